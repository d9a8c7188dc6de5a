#pragma once
// The program's whole run: the result line on standard output and status 0, the usage text and
// a non-zero status for a wrong command line, or one failure line on standard error and status 1.
namespace ravo::trackprep {

// A wrong command line (sysexits' EX_USAGE); it never reaches the failure line.
inline constexpr int kUsageExitStatus = 64;
inline constexpr int kFailureExitStatus = 1;

int runTrackPrep(int argc, const char* const* argv);

}  // namespace ravo::trackprep
