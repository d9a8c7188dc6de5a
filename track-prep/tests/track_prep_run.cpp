#include "track_prep_run.h"

#include "engine_process.h"

namespace ravo::trackprep::testing {

namespace {
// Generous for a sanitizer build on a busy machine; a normal build needs a fraction of it.
constexpr ravo::testing::EngineProcess::Duration kRunTimeout{300000};
}  // namespace

ProgramRun runTrackPrepProgram(const std::vector<std::string>& arguments) {
  ravo::testing::EngineProcess process(TRACK_PREP_PATH, arguments);
  process.closeInput();
  ProgramRun run;
  while (auto line = process.readLine(kRunTimeout)) run.output += *line + "\n";
  run.errors = process.readAllErrors(kRunTimeout);
  run.status = process.waitExit(kRunTimeout).value_or(-1);
  return run;
}

}  // namespace ravo::trackprep::testing
