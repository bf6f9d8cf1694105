/*
 * Hands the argument list to runAudioTap and returns its status.
 */
#include "command.h"

int main(int argc, char** argv) { return orlent::runAudioTap(argc, argv); }
