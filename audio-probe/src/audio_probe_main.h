#pragma once
// The audio-probe program: one report as one line of JSON on standard output, exit status 0;
// or, when the report cannot be made (the device inventory in the default mode, or serialising),
// the reason on standard error, a non-zero status and nothing on standard output.
namespace ravo::probe {

int AudioProbeMain(int argc, char** argv);

}  // namespace ravo::probe
