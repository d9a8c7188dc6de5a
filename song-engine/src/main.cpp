/*
 * Passes the process arguments to the session main and returns its exit code.
 */
#include "song_session_main.h"

int main(int argc, char** argv) { return ravo::song::SongSessionMain(argc, argv); }
