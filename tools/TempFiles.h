// Files that exist only while a command works on them (a -o file being
// written, a store being made under a temporary name).  When the tool is
// ended by SIGINT, SIGTERM or SIGHUP, the handler removes every file still
// tracked and then lets the signal end the tool as it would have.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

#include <string>

namespace TempFiles {

// Removes Path if a signal ends the tool before Untrack(Path).
void Track(const std::string& Path);
void Untrack(const std::string& Path);

// Keeps the three signals back while it lives, so that a step of several
// file calls (moving a finished store into place) is never cut in two; a
// signal that came meanwhile ends the tool when the block goes.
class TSignalsHeld {
public:
  TSignalsHeld();
  ~TSignalsHeld();
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;

private:
#ifndef _WIN32
  sigset_t FBefore;
#endif
};

}  // namespace TempFiles
