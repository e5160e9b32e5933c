// The few POSIX calls the kvx tool makes for its own files (its output
// written beside its place, its input, the temporary store of load and
// import), given their Windows meaning, so that the tool's code is one for
// both systems.  The store itself reaches Windows only through its file
// services.
//
// Names are UTF-8: the tool runs with UTF-8 as its code page (its manifest
// asks for it), so the C library's calls take them as they are.  Files are
// opened in binary mode: no byte is ever translated.
#pragma once

#ifndef _WIN32
#error "WindowsCompat.h is for the Windows build"
#endif

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "FileServices.h"

// Every open the tool makes names O_CLOEXEC; on Windows, where handles are
// not inherited by the programs the tool starts (it starts none), the flag
// opens the file in binary mode instead of the C library's text mode.
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_BINARY
#endif
// What Windows has no use for: an open never waits on a pipe, and no file
// becomes a controlling terminal.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
// A folder cannot be opened as a file, so it cannot be flushed: an open
// with this flag fails, which the callers take as "nothing to flush".
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x40000000
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(Mode) 0
#endif
#ifndef S_IFSOCK
#define S_IFSOCK 0140000
#endif
#ifndef S_IFLNK
#define S_IFLNK 0120000
#endif
#define getc_unlocked _getc_nolock
#ifndef S_ISLNK
#define S_ISLNK(Mode) 0
#endif
#ifndef F_GETFL
#define F_GETFL 3
#define F_SETFL 4
#endif
#ifndef ENOTSUP
#define ENOTSUP 129
#endif

using uid_t = int;
using gid_t = int;

namespace kvx_windows {

// errno for the last Win32 error.
inline int ErrnoOf(DWORD Error) {
  switch (Error) {
    case ERROR_FILE_NOT_FOUND: return ENOENT;
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOTSUP;
    default: return EIO;
  }
}

inline std::wstring Wide(const char* Utf8) {
  const int N = ::MultiByteToWideChar(CP_UTF8, 0, Utf8, -1, nullptr, 0);
  std::wstring W(N > 0 ? static_cast<size_t>(N) : 1, L'\0');
  if (N > 0) ::MultiByteToWideChar(CP_UTF8, 0, Utf8, -1, W.data(), N);
  W.resize(W.size() - 1);
  return W;
}

inline int Failed(DWORD Error) {
  errno = ErrnoOf(Error);
  return -1;
}

}  // namespace kvx_windows

// The lock of the file services' hold (a byte far past any end), so that the
// tool and a store that holds the file shut each other out.
inline int flock(int Fd, int Operation) {
  const HANDLE H = reinterpret_cast<HANDLE>(::_get_osfhandle(Fd));
  if (H == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED At{};
  At.Offset = static_cast<DWORD>(kvx::kWin32HoldOffset & 0xFFFFFFFFu);
  At.OffsetHigh = static_cast<DWORD>(kvx::kWin32HoldOffset >> 32);
  if (Operation & 8 /* LOCK_UN */) return ::UnlockFileEx(H, 0, 1, 0, &At) ? 0 : kvx_windows::Failed(::GetLastError());
  const DWORD Flags = LOCKFILE_EXCLUSIVE_LOCK | ((Operation & 4 /* LOCK_NB */) ? LOCKFILE_FAIL_IMMEDIATELY : 0);
  return ::LockFileEx(H, Flags, 0, 1, 0, &At) ? 0 : kvx_windows::Failed(::GetLastError());
}
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

// A rename that never replaces: MoveFileExW without REPLACE_EXISTING.
#define AT_FDCWD (-100)
#define RENAME_NOREPLACE 1
inline int renameat2(int, const char* From, int, const char* To, unsigned Flags) {
  const DWORD Move = MOVEFILE_WRITE_THROUGH | ((Flags & RENAME_NOREPLACE) ? 0 : MOVEFILE_REPLACE_EXISTING);
  return ::MoveFileExW(kvx_windows::Wide(From).c_str(), kvx_windows::Wide(To).c_str(), Move)
             ? 0
             : kvx_windows::Failed(::GetLastError());
}

inline int link(const char* From, const char* To) {
  return ::CreateHardLinkW(kvx_windows::Wide(To).c_str(), kvx_windows::Wide(From).c_str(), nullptr)
             ? 0
             : kvx_windows::Failed(::GetLastError());
}

// Windows replaces a file by rename only through MoveFileEx.
inline int kvx_rename(const char* From, const char* To) { return renameat2(AT_FDCWD, From, AT_FDCWD, To, 0); }

inline int fsync(int Fd) { return ::_commit(Fd); }
// A new file takes its folder's access rules (ACL): there are no mode bits
// or owners to give it.
inline int fchmod(int, unsigned) { return 0; }
inline int fchown(int, uid_t, gid_t) { return 0; }
inline int fcntl(int, int, ...) { return 0; }
// Without links, a name is what it names.
inline int lstat(const char* Path, struct stat* St) { return ::stat(Path, St); }
