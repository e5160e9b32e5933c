#include "TempFiles.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace TempFiles {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler reads these, so they are plain arrays, written only while the
// signals are held.
constexpr int kSlots = 8;
char Paths[kSlots][PATH_MAX];
volatile sig_atomic_t Used[kSlots];
bool Installed = false;

void RemoveAndDie(int Signal) {
  for (int I = 0; I < kSlots; ++I)
    if (Used[I]) ::unlink(Paths[I]);
  // SA_RESETHAND has put the default back: the signal ends the tool once
  // this handler returns.
  ::raise(Signal);
}

void Install() {
  if (Installed) return;
  Installed = true;
  for (const int Signal : kSignals) {
    struct sigaction Old {};
    // A signal that the caller had ignored (nohup, a background job) stays ignored.
    if (::sigaction(Signal, nullptr, &Old) != 0 || Old.sa_handler == SIG_IGN) continue;
    struct sigaction New {};
    New.sa_handler = RemoveAndDie;
    ::sigemptyset(&New.sa_mask);
    for (const int S : kSignals) ::sigaddset(&New.sa_mask, S);
    New.sa_flags = SA_RESETHAND;
    ::sigaction(Signal, &New, nullptr);
  }
}

}  // namespace

TSignalsHeld::TSignalsHeld() {
  sigset_t Set;
  ::sigemptyset(&Set);
  for (const int S : kSignals) ::sigaddset(&Set, S);
  ::sigprocmask(SIG_BLOCK, &Set, &FBefore);
}

// Blocks nest: the signals come through when the outermost one goes.
TSignalsHeld::~TSignalsHeld() { ::sigprocmask(SIG_SETMASK, &FBefore, nullptr); }

void Track(const std::string& Path) {
  if (Path.size() >= PATH_MAX) return;  // no file of that name can be made
  TSignalsHeld Held;
  Install();
  for (int I = 0; I < kSlots; ++I)
    if (!Used[I]) {
      std::memcpy(Paths[I], Path.c_str(), Path.size() + 1);
      Used[I] = 1;
      return;
    }
}

void Untrack(const std::string& Path) {
  TSignalsHeld Held;
  for (int I = 0; I < kSlots; ++I)
    if (Used[I] && Path == Paths[I]) {
      Used[I] = 0;
      return;
    }
}

}  // namespace TempFiles
