/*
 * Passes the process arguments to toneHostMain and returns its exit status.
 */
#include "tone_host_main.h"

int main(int argc, char** argv) { return ravo::tone::toneHostMain(argc, argv); }
