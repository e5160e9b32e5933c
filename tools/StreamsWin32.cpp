/*
 * Compares two paths by the identity Windows reports for the opened files; a path that cannot be
 * opened matches nothing.
 */
#include "Streams.h"

#include <windows.h>

namespace {

// The volume and file number of a file, which name it whatever the name.
bool FileId(const std::string& Path, BY_HANDLE_FILE_INFORMATION& Info) {
  // Length -1 makes N count the closing zero too.
  const int N = ::MultiByteToWideChar(CP_UTF8, 0, Path.c_str(), -1, nullptr, 0);
  if (N <= 0) return false;
  std::wstring W(static_cast<size_t>(N), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, Path.c_str(), -1, W.data(), N);
  // Access 0 is enough to query the file, and the backup flag lets a folder be opened as well.
  const HANDLE H = ::CreateFileW(W.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (H == INVALID_HANDLE_VALUE) return false;
  const bool Got = ::GetFileInformationByHandle(H, &Info) != 0;
  ::CloseHandle(H);
  return Got;
}

}  // namespace

bool SameFile(const std::string& A, const std::string& B) {
  BY_HANDLE_FILE_INFORMATION IA, IB;
  return FileId(A, IA) && FileId(B, IB) && IA.dwVolumeSerialNumber == IB.dwVolumeSerialNumber &&
         IA.nFileIndexHigh == IB.nFileIndexHigh && IA.nFileIndexLow == IB.nFileIndexLow;
}
