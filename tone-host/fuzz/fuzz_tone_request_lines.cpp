// The tone host's request channel: line framing, JSON, the object rule, the integer-only reply
// "id", and the number rules.
#include "request_line_fuzzing.h"
#include "tone_host_main.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ravo::fuzzing::fuzzRequestLines(data, size, ravo::tone::kRequestLineLimit, [](const ravo::Json& request) {
    ravo::Json id = ravo::integerReplyId(request);
    if (!id.is_number_integer()) std::abort();
    return id;
  });
  return 0;
}
