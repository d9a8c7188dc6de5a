#pragma once

namespace ravo::tone {

// The tone host process: loads the amp plug-in, announces the status report (or why it could
// not start), then serves requests until "shutdown" or the end of standard input.
int toneHostMain(int argc, char** argv);

}  // namespace ravo::tone
