// The kvx command-line tool; main only hands it the command line.
#pragma once

// Runs one command and returns the exit code.
int RunKvxTool(int Argc, char** Argv);
