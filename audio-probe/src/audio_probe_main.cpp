/*
 * Picks one of two reports from the command line, builds it from the hardware the JACK backend
 * shows, and turns it into one string that is written in a single call. Building and serialising
 * each have their own catch, and both lead to fail(), whose result becomes the exit status.
 */
#include "audio_probe_main.h"

#include "hardware_report.h"
#include "voice_status.h"

#include "ravo/platform/jack_backend.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace ravo::probe {

namespace {
constexpr std::string_view kVoiceStatusArgument = "--voice-status";
constexpr const char* kNotSerialisableMessage = "The probe report could not be serialised.";

int fail(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  return EXIT_FAILURE;
}
}  // namespace

int AudioProbeMain(int argc, char** argv) {
  bool voice = false;
  // Starts at 1 to skip the program's name. Unknown arguments are ignored, not refused.
  for (int i = 1; i < argc; ++i) voice = voice || argv[i] == kVoiceStatusArgument;

  const auto backend = platform::makeJackBackend();
  Json report;
  try {
    report = voice ? voiceStatusReport(backend->hardware())
                   : hardwareReport(platform::ComponentRegistry::shared(), backend->hardware());
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  // Serialised whole before anything is written, so a failure leaves standard output empty.
  std::string line;
  try {
    // strict makes dump throw on text that is not valid UTF-8, rather than replace or drop bytes;
    // the indent of -1 keeps the report on one line.
    line = report.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return fail(kNotSerialisableMessage);
  }
  if (!writeAll(STDOUT_FILENO, line + "\n")) return EXIT_FAILURE;
  return EXIT_SUCCESS;
}

}  // namespace ravo::probe
