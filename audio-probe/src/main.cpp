/*
 * Hands the command line to AudioProbeMain and returns its exit status.
 */
#include "audio_probe_main.h"

int main(int argc, char** argv) { return ravo::probe::AudioProbeMain(argc, argv); }
