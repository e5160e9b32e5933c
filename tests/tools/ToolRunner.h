// Runs the built kvx binary and collects what it did.
#pragma once

#include <string>
#include <vector>

struct TToolRun {
  int Code = -1;        // exit code; -1 when it did not exit normally
  std::string Out;      // standard output
  std::string Err;      // standard error
};

// Runs kvx with Args in Folder, feeding Input on standard input.
TToolRun RunKvx(const std::vector<std::string>& Args, const std::string& Folder, const std::string& Input = "");

// Whether this machine can give a program a terminal of its own.
bool CanOpenTerminal();

// Runs kvx with its standard error on a terminal of its own; gives what the
// terminal received.  Standard input and output are as for RunKvx.
TToolRun RunKvxOnTerminal(const std::vector<std::string>& Args, const std::string& Folder);
