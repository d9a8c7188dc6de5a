// The song engine's request channel: line framing, JSON, the object rule, the "id" echoed as
// given, and the number rules.
#include "request_line_fuzzing.h"
#include "song_session_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ravo::fuzzing::fuzzRequestLines(data, size, ravo::song::kRequestLineLimit - 1,
                                  [](const ravo::Json& request) { return ravo::replyId(request); });
  return 0;
}
