#pragma once
// The real track-prep program run once with a command line, as its controlling process runs it.
#include <string>
#include <vector>

namespace ravo::trackprep::testing {

struct ProgramRun {
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

ProgramRun runTrackPrepProgram(const std::vector<std::string>& arguments);

}  // namespace ravo::trackprep::testing
