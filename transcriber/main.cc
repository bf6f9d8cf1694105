/*
 * Passes the command line to whisper_driver_main and exits with its result.
 */
#include "driver.h"

int main(int argc, char** argv) { return whisper_driver_main(argc, argv); }
