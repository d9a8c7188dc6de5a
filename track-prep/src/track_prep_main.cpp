/*
 * Turns a command line into one line of text and an exit status. Arguments are parsed first, a
 * valid set goes to convertTrack, and its result is serialised for standard output.
 */
#include "track_prep_main.h"

#include "arguments.h"
#include "conversion_failure.h"
#include "result_object.h"
#include "track_conversion.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace ravo::trackprep {

namespace {
constexpr const char* kResultNotSerialisable = "The result could not be written as JSON.";

int fail(const std::string& text) {
  writeAll(STDERR_FILENO, kFailurePrefix + text + "\n");
  return kFailureExitStatus;
}
}  // namespace

int runTrackPrep(int argc, const char* const* argv) {
  const auto arguments = parseArguments(argc, argv);
  if (!arguments) {
    writeAll(STDERR_FILENO, std::string(kUsageText) + "\n");
    return kUsageExitStatus;
  }
  const auto result = convertTrack(*arguments);
  if (!result) return fail(result.error());
  const auto line = serializeLine(resultObject(result.value()));
  if (!line) return fail(kResultNotSerialisable);
  // The line is complete before it is written, so a failed serialisation leaves standard output
  // empty.
  writeAll(STDOUT_FILENO, *line);
  return 0;
}

}  // namespace ravo::trackprep
