// track-prep: slows a backing track for practice, keeping its pitch.
#include "track_prep_main.h"

int main(int argc, char** argv) { return ravo::trackprep::runTrackPrep(argc, argv); }
