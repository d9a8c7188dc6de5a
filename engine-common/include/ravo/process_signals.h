#pragma once
// Signals that would end an engine in the middle of a write. A controlling process that closes
// our output raises SIGPIPE, and a file that passes the user's file-size limit raises SIGXFSZ;
// ignored, each becomes a write error that the engine reports like any other.
namespace ravo {

// Called first thing in an engine's main, before any thread starts.
void ignoreWriteFailureSignals();

}  // namespace ravo
