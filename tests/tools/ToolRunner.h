// Runs the built kvx binary and collects what it did.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct TToolRun {
  int Code = -1;    // exit code; -1 when it did not exit normally
  int Signal = 0;   // the signal that ended it, if one did
  std::string Out;  // standard output
  std::string Err;  // standard error
};

// Runs kvx with Args in Folder, feeding Input on standard input.
TToolRun RunKvx(const std::vector<std::string>& Args, const std::string& Folder, const std::string& Input = "");

// Runs kvx as the user nobody (through setpriv; the caller must be root),
// in Folder, with its output streams in the folder Streams.
TToolRun RunKvxAsNobody(const std::vector<std::string>& Args, const std::string& Folder, const std::string& Streams);

// Runs kvx with its standard input and output on the files named (such as
// /dev/zero or /dev/full); Out stays empty.
TToolRun RunKvxOn(const std::vector<std::string>& Args, const std::string& Folder, const std::string& InputPath,
                  const std::string& OutputPath);

// Whether this machine can give a program a terminal of its own.
bool CanOpenTerminal();

// Runs kvx with its standard error (and with OutputToo its standard output)
// on a terminal of its own; Err gives what the terminal received.
TToolRun RunKvxOnTerminal(const std::vector<std::string>& Args, const std::string& Folder, bool OutputToo = false);

// A kvx that runs while the test feeds its standard input through a pipe.
class TKvxProcess {
public:
  TKvxProcess(const std::vector<std::string>& Args, const std::string& Folder);
  ~TKvxProcess();  // kills it if it still runs
  TKvxProcess(const TKvxProcess&) = delete;
  TKvxProcess& operator=(const TKvxProcess&) = delete;

  pid_t Pid() const { return FPid; }
  void Feed(const std::string& Text);
  void EndInput();
  TToolRun Wait();

private:
  std::string FFolder;
  pid_t FPid = -1;
  int FInput = -1;
};
