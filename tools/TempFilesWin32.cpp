// The temporary files of the tool on Windows: Ctrl+C, Ctrl+Break, the
// console window closed, the user logging off or the system shutting down
// reach the tool as console control events, handled on a thread of their
// own.  The handler removes every file still tracked and lets the event end
// the tool as it would have.
#include "TempFiles.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace TempFiles {
namespace {

// Held by TSignalsHeld (which nests) and by the handler: an event that comes
// during a held step waits for the step to end.
std::recursive_mutex& Guard() {
  static std::recursive_mutex M;
  return M;
}
std::vector<std::wstring>& Tracked() {
  static std::vector<std::wstring> Paths;
  return Paths;
}
bool Installed = false;

std::wstring Wide(const std::string& Utf8) {
  const int N = ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
  std::wstring W(static_cast<size_t>(N > 0 ? N : 0), L'\0');
  if (N > 0) ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), W.data(), N);
  return W;
}

BOOL WINAPI RemoveAndEnd(DWORD /*Event*/) {
  // The guard is taken and kept: nothing is tracked or moved into place
  // from now on, while the next handler (the system's) ends the tool.
  Guard().lock();
  for (const std::wstring& P : Tracked()) ::DeleteFileW(P.c_str());
  Tracked().clear();
  return FALSE;
}

void Install() {
  if (Installed) return;
  Installed = true;
  ::SetConsoleCtrlHandler(RemoveAndEnd, TRUE);
}

}  // namespace

TSignalsHeld::TSignalsHeld() { Guard().lock(); }
TSignalsHeld::~TSignalsHeld() { Guard().unlock(); }

void Track(const std::string& Path) {
  TSignalsHeld Held;
  Install();
  Tracked().push_back(Wide(Path));
}

void Untrack(const std::string& Path) {
  TSignalsHeld Held;
  const std::wstring W = Wide(Path);
  auto& Paths = Tracked();
  for (auto It = Paths.begin(); It != Paths.end(); ++It)
    if (*It == W) {
      Paths.erase(It);
      return;
    }
}

}  // namespace TempFiles
