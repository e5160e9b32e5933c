/*
 * Hands the command line to RunKvxTool and exits with its result.
 */
#include "Commands.h"

int main(int Argc, char** Argv) { return RunKvxTool(Argc, Argv); }
