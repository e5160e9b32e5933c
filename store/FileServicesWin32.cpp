// The file services over Win32, for the Windows build.
//
// Names are UTF-8 and reach the system as UTF-16 through the W calls, made
// full and put in the "\\?\" form so that no length limit and no name
// rewriting applies.  A handle is a number of this layer's own, standing for
// the system's handle and the file position of Read, Write and Seek; every
// transfer names its offset, so ReadAt and WriteAt leave the position alone.
//
// The exclusive hold of a store's file is a lock on one byte far past any
// end a file reaches, not a share mode: other programs (backups, viewers)
// can still open and read the file, and every opener through this layer
// finds the byte locked.
#include "FileServices.h"

#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <vector>

#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace kvx {

namespace {

constexpr DWORD kHoldOffsetHigh = static_cast<DWORD>(kWin32HoldOffset >> 32);
constexpr DWORD kHoldOffsetLow = static_cast<DWORD>(kWin32HoldOffset & 0xFFFFFFFFu);

// How often a rename that meets a file held for a moment (an antivirus
// scanner, a search indexer) is tried, and the first pause between tries.
constexpr int kRenameTries = 6;
constexpr DWORD kRenameFirstPause = 10;  // milliseconds, doubled each time

int CodeOf(DWORD Error) {
  switch (Error) {
    case ERROR_FILE_NOT_FOUND: return DosError::FileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return DosError::PathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return DosError::TooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED: return DosError::AccessDenied;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_DISK_QUOTA_EXCEEDED: return DosError::DiskFull;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return DosError::AlreadyExists;
    default: return DosErrorFromWin32(Error);
  }
}

int LastCode() { return CodeOf(::GetLastError()); }

std::wstring Widen(const std::string& Text) {
  if (Text.empty()) return {};
  const int N =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
  if (N <= 0) return {};
  std::wstring Wide(static_cast<size_t>(N), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Text.data(), static_cast<int>(Text.size()), Wide.data(), N);
  return Wide;
}

std::string Narrow(const std::wstring& Wide) {
  if (Wide.empty()) return {};
  const int N =
      ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), nullptr, 0, nullptr, nullptr);
  std::string Text(static_cast<size_t>(std::max(N, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), Text.data(), N, nullptr, nullptr);
  return Text;
}

bool IsSeparator(wchar_t C) { return C == L'\\' || C == L'/'; }

std::wstring FullPath(const std::wstring& Name) {
  std::wstring Full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD N = ::GetFullPathNameW(Name.c_str(), static_cast<DWORD>(Full.size()), Full.data(), nullptr);
    if (N == 0) return {};
    if (N < Full.size()) {
      Full.resize(N);
      return Full;
    }
    Full.resize(N);
  }
}

// The names Windows keeps for its devices, in any folder and with any
// extension: CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and the superscript
// digits), CONIN$, CONOUT$.
bool IsDeviceName(std::wstring Part) {
  const size_t Dot = Part.find(L'.');
  if (Dot != std::wstring::npos) Part.resize(Dot);
  while (!Part.empty() && (Part.back() == L' ' || Part.back() == L'.')) Part.pop_back();
  for (wchar_t& C : Part) C = static_cast<wchar_t>(std::towupper(C));
  if (Part == L"CON" || Part == L"PRN" || Part == L"AUX" || Part == L"NUL" || Part == L"CONIN$" || Part == L"CONOUT$")
    return true;
  if (Part.size() != 4 || (Part.compare(0, 3, L"COM") != 0 && Part.compare(0, 3, L"LPT") != 0)) return false;
  const wchar_t D = Part[3];
  return (D >= L'0' && D <= L'9') || D == L'\u00B9' || D == L'\u00B2' || D == L'\u00B3';
}

// The system's name for Path, or a code: PathNotFound for a name that is no
// UTF-8, NotRegularFile for a device.
struct TSystemName {
  std::wstring Name;
  int Code = 0;
};

TSystemName SystemName(const std::string& Path) {
  const std::wstring Wide = Widen(Path);
  if (Wide.empty()) return {{}, Path.empty() ? DosError::FileNotFound : DosError::PathNotFound};
  if (Wide.rfind(L"\\\\?\\", 0) == 0) return {Wide, 0};
  if (Wide.rfind(L"\\\\.\\", 0) == 0) return {{}, DosError::NotRegularFile};
  std::wstring Full = FullPath(Wide);
  if (Full.empty()) return {{}, LastCode()};
  if (Full.rfind(L"\\\\.\\", 0) == 0) return {{}, DosError::NotRegularFile};
  const size_t Last = Full.find_last_of(L"\\/");
  if (IsDeviceName(Last == std::wstring::npos ? Full : Full.substr(Last + 1))) return {{}, DosError::NotRegularFile};
  if (Full.size() > 2 && IsSeparator(Full[0]) && IsSeparator(Full[1])) return {L"\\\\?\\UNC\\" + Full.substr(2), 0};
  return {L"\\\\?\\" + Full, 0};
}

struct TOpenFile {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  int64_t Position = 0;
};

// What the last Open or Create of this thread met beyond its code, for the
// Explained forms: whether another opener holds the file, and the C
// library's error number that stands for the system's error, where one does.
thread_local TFileFault GLastFault;

int ErrnoOf(DWORD Error) {
  switch (Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return ENOSPC;
    default: return 0;
  }
}

void NoteFault(DWORD Error) {
  GLastFault.SystemError = ErrnoOf(Error);
  // A sharing violation: another opener shares the file with nobody (this
  // store shares it with everyone); a lock violation: another store holds it.
  GLastFault.Held = Error == ERROR_SHARING_VIOLATION || Error == ERROR_LOCK_VIOLATION;
}

class Win32Files final : public TFileServices {
public:
  int OpenExplained(const std::string& Path, TOpenMode Mode, TFileFault& Fault) override {
    GLastFault = {};
    const int R = Open(Path, Mode);
    Fault = R < 0 ? GLastFault : TFileFault{};
    return R;
  }

  int CreateExplained(const std::string& Path, TCreateMode Mode, unsigned Rights, TFileFault& Fault) override {
    GLastFault = {};
    const int R = Create(Path, Mode, Rights);
    Fault = R < 0 ? GLastFault : TFileFault{};
    return R;
  }

  bool FileExists(const std::string& Path) override {
    const TSystemName S = SystemName(Path);
    if (S.Code != 0) return S.Code == DosError::NotRegularFile;
    const DWORD A = ::GetFileAttributesW(S.Name.c_str());
    return A != INVALID_FILE_ATTRIBUTES && !(A & FILE_ATTRIBUTE_DIRECTORY);
  }

  // CREATE_NEW fails on anything of that name, a link too, without following it.
  int Create(const std::string& Path, TCreateMode Mode, unsigned /*Rights*/) override {
    const TSystemName S = SystemName(Path);
    if (S.Code != 0) return S.Code;
    // WRITE_DAC: TakeAccessOf may give it the rules of the file it replaces.
    const HANDLE H =
        ::CreateFileW(S.Name.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, kShareAll, nullptr,
                      Mode == TCreateMode::Replace ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (H == INVALID_HANDLE_VALUE) return OpenFailure(S.Name);
    return Mode == TCreateMode::NewLocked ? Hold(H) : Keep(H);
  }

  // A reparse point that stands for another name (a symbolic link, a
  // junction) is opened as itself and refused, as are folders and devices.
  // Other reparse points are files of their own that a driver keeps (a
  // cloud file not yet on the disk, a deduplicated one): they are opened as
  // files, which brings their bytes in.
  int Open(const std::string& Path, TOpenMode Mode) override {
    const TSystemName S = SystemName(Path);
    if (S.Code != 0) return S.Code;
    const DWORD Access = Mode == TOpenMode::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    HANDLE H = ::CreateFileW(S.Name.c_str(), Access, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (H == INVALID_HANDLE_VALUE) return OpenFailure(S.Name);
    FILE_ATTRIBUTE_TAG_INFO Tag{};
    if (::GetFileType(H) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandleEx(H, FileAttributeTagInfo, &Tag, sizeof Tag) ||
        (Tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        ((Tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(Tag.ReparseTag))) {
      ::CloseHandle(H);
      return DosError::NotRegularFile;
    }
    if (Tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // Opened again, it must be the same file: nothing else put in its place.
      BY_HANDLE_FILE_INFORMATION Before, After;
      const bool Known = ::GetFileInformationByHandle(H, &Before);
      ::CloseHandle(H);
      if (!Known) return DosError::NotRegularFile;
      H = ::CreateFileW(S.Name.c_str(), Access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (H == INVALID_HANDLE_VALUE) return OpenFailure(S.Name);
      if (!::GetFileInformationByHandle(H, &After) || After.dwVolumeSerialNumber != Before.dwVolumeSerialNumber ||
          After.nFileIndexHigh != Before.nFileIndexHigh || After.nFileIndexLow != Before.nFileIndexLow ||
          (After.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(H);
        return DosError::NotRegularFile;
      }
    }
    return Hold(H);
  }

  int64_t Read(THandle H, void* Buffer, size_t Count) override {
    TOpenFile* F = Find(H);
    if (!F) return InvalidHandle();
    const int64_t N = ReadAt(H, Buffer, Count, F->Position);
    if (N > 0) F->Position += N;
    return N;
  }

  int64_t Write(THandle H, const void* Buffer, size_t Count) override {
    TOpenFile* F = Find(H);
    if (!F) return InvalidHandle();
    const int64_t N = WriteAt(H, Buffer, Count, F->Position);
    if (N > 0) F->Position += N;
    return N;
  }

  int64_t ReadAt(THandle H, void* Buffer, size_t Count, int64_t Offset) override {
    TOpenFile* F = Find(H);
    if (!F) return InvalidHandle();
    if (Offset < 0) return CodeOf(ERROR_NEGATIVE_SEEK);
    size_t Done = 0;
    while (Done < Count) {
      const DWORD Ask = static_cast<DWORD>(std::min<size_t>(Count - Done, kMostAtOnce));
      OVERLAPPED At = AtOffset(Offset + static_cast<int64_t>(Done));
      DWORD Got = 0;
      if (!::ReadFile(F->Handle, static_cast<char*>(Buffer) + Done, Ask, &Got, &At)) {
        const DWORD E = ::GetLastError();
        if (E == ERROR_HANDLE_EOF) break;
        if (Done == 0) return CodeOf(E);
        break;
      }
      if (Got == 0) break;
      Done += Got;
    }
    return static_cast<int64_t>(Done);
  }

  // A write that moved only part of the bytes is continued; the retry tells
  // why the rest cannot go (usually a full disk).
  int64_t WriteAt(THandle H, const void* Buffer, size_t Count, int64_t Offset) override {
    TOpenFile* F = Find(H);
    if (!F) return InvalidHandle();
    if (Offset < 0) return CodeOf(ERROR_NEGATIVE_SEEK);
    size_t Done = 0;
    while (Done < Count) {
      const DWORD Ask = static_cast<DWORD>(std::min<size_t>(Count - Done, kMostAtOnce));
      OVERLAPPED At = AtOffset(Offset + static_cast<int64_t>(Done));
      DWORD Put = 0;
      if (!::WriteFile(F->Handle, static_cast<const char*>(Buffer) + Done, Ask, &Put, &At)) {
        if (Done == 0) return LastCode();
        break;
      }
      if (Put == 0) break;
      Done += Put;
    }
    return static_cast<int64_t>(Done);
  }

  int64_t Seek(THandle H, int64_t Offset, int Whence) override {
    TOpenFile* F = Find(H);
    if (!F) return InvalidHandle();
    int64_t Base = 0;
    if (Whence == SEEK_CUR) {
      Base = F->Position;
    } else if (Whence == SEEK_END) {
      LARGE_INTEGER Size;
      if (!::GetFileSizeEx(F->Handle, &Size)) return LastCode();
      Base = Size.QuadPart;
    } else if (Whence != SEEK_SET) {
      return CodeOf(ERROR_INVALID_PARAMETER);
    }
    if (Base + Offset < 0) return CodeOf(ERROR_NEGATIVE_SEEK);
    F->Position = Base + Offset;
    return F->Position;
  }

  int Sync(THandle H) override {
    TOpenFile* F = Find(H);
    if (!F) return InvalidHandle();
    return ::FlushFileBuffers(F->Handle) ? 0 : LastCode();
  }

  // Closing the handle lets go of its lock.
  int Close(THandle H) override {
    HANDLE System = INVALID_HANDLE_VALUE;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      const size_t Slot = SlotOf(H);
      if (Slot >= FFiles.size() || FFiles[Slot].Handle == INVALID_HANDLE_VALUE) return InvalidHandle();
      System = FFiles[Slot].Handle;
      FFiles[Slot] = TOpenFile{};
    }
    return ::CloseHandle(System) ? 0 : LastCode();
  }

  // Windows maps no more of a file than it holds, and a view does not grow
  // with the file: the map covers what the file holds now, up to Length,
  // and says so in Length.  An empty file cannot be mapped.
  const void* Map(THandle H, size_t& Length) override {
    TOpenFile* F = Find(H);
    LARGE_INTEGER Size;
    if (!F || !::GetFileSizeEx(F->Handle, &Size) || Size.QuadPart <= 0) return nullptr;
    const size_t Have = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(Size.QuadPart), Length));
    if (Have == 0) return nullptr;
    const HANDLE Mapping = ::CreateFileMappingW(F->Handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!Mapping) return nullptr;
    const void* View = ::MapViewOfFile(Mapping, FILE_MAP_READ, 0, 0, Have);
    ::CloseHandle(Mapping);  // the view keeps the mapping for as long as it lasts
    if (View) Length = Have;
    return View;
  }

  void Unmap(const void* Address, size_t /*Length*/) override {
    if (Address) ::UnmapViewOfFile(Address);
  }

  // The access rules of Windows are a file's ACL: the new file gets the
  // rules set on the old one itself (its explicit entries, and whether it
  // takes those of its folder), and those it inherits from the folder as
  // any new file there does.  A file system without ACLs (FAT) has nothing
  // to carry over.
  int TakeAccessOf(THandle H, const std::string& Like) override {
    TOpenFile* F = Find(H);
    if (!F) return InvalidHandle();
    const TSystemName S = SystemName(Like);
    if (S.Code != 0) return S.Code == DosError::FileNotFound ? 0 : S.Code;
    PACL Dacl = nullptr;
    PSECURITY_DESCRIPTOR Descriptor = nullptr;
    DWORD E = ::GetNamedSecurityInfoW(S.Name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &Dacl, nullptr, &Descriptor);
    if (E == ERROR_FILE_NOT_FOUND) return 0;
    if (E == ERROR_NOT_SUPPORTED || E == ERROR_INVALID_FUNCTION) return 0;
    if (E != ERROR_SUCCESS) return CodeOf(E);
    SECURITY_DESCRIPTOR_CONTROL Control = 0;
    DWORD Revision = 0;
    ::GetSecurityDescriptorControl(Descriptor, &Control, &Revision);
    const SECURITY_INFORMATION Info =
        DACL_SECURITY_INFORMATION |
        ((Control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    E = Dacl ? ::SetSecurityInfo(F->Handle, SE_FILE_OBJECT, Info, nullptr, nullptr, Dacl, nullptr) : ERROR_SUCCESS;
    ::LocalFree(Descriptor);
    if (E == ERROR_NOT_SUPPORTED || E == ERROR_INVALID_FUNCTION) return 0;
    return E == ERROR_SUCCESS ? 0 : CodeOf(E);
  }

  // MOVEFILE_WRITE_THROUGH returns only when the rename is on the disk.
  int Rename(const std::string& From, const std::string& To) override {
    const TSystemName F = SystemName(From), T = SystemName(To);
    if (F.Code != 0) return F.Code;
    if (T.Code != 0) return T.Code;
    DWORD Pause = kRenameFirstPause;
    for (int Try = 1;; ++Try) {
      if (::MoveFileExW(F.Name.c_str(), T.Name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
      const DWORD E = ::GetLastError();
      if ((E != ERROR_ACCESS_DENIED && E != ERROR_SHARING_VIOLATION) || Try == kRenameTries) return CodeOf(E);
      ::Sleep(Pause);
      Pause *= 2;
    }
  }

  int Remove(const std::string& Path) override {
    const TSystemName S = SystemName(Path);
    if (S.Code != 0) return S.Code;
    return ::DeleteFileW(S.Name.c_str()) ? 0 : LastCode();
  }

  // A folder cannot be flushed on Windows; the rename that needs it was
  // made with MOVEFILE_WRITE_THROUGH.
  int SyncDirectoryOf(const std::string& /*Path*/) override { return 0; }

private:
  static constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  static constexpr size_t kMostAtOnce = size_t{1} << 30;
  // Handles are numbered from here, clear of the numbers of the standard streams.
  static constexpr int kFirstHandle = 3;

  static OVERLAPPED AtOffset(int64_t Offset) {
    OVERLAPPED At{};
    At.Offset = static_cast<DWORD>(static_cast<uint64_t>(Offset) & 0xFFFFFFFFu);
    At.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(Offset) >> 32);
    return At;
  }

  static int InvalidHandle() { return CodeOf(ERROR_INVALID_HANDLE); }

  // A folder opened as a file is refused with access denied: it is told apart.
  static int OpenFailure(const std::wstring& Name) {
    const DWORD E = ::GetLastError();
    NoteFault(E);
    if (E == ERROR_ACCESS_DENIED) {
      const DWORD A = ::GetFileAttributesW(Name.c_str());
      if (A != INVALID_FILE_ATTRIBUTES && (A & FILE_ATTRIBUTE_DIRECTORY)) return DosError::NotRegularFile;
    }
    return CodeOf(E);
  }

  static size_t SlotOf(THandle H) { return H < kFirstHandle ? SIZE_MAX : static_cast<size_t>(H - kFirstHandle); }

  TOpenFile* Find(THandle H) {
    std::lock_guard<std::mutex> Guard(FLock);
    const size_t Slot = SlotOf(H);
    if (Slot >= FFiles.size() || FFiles[Slot].Handle == INVALID_HANDLE_VALUE) return nullptr;
    return &FFiles[Slot];
  }

  int Keep(HANDLE H) {
    std::lock_guard<std::mutex> Guard(FLock);
    auto Free =
        std::find_if(FFiles.begin(), FFiles.end(), [](const TOpenFile& F) { return F.Handle == INVALID_HANDLE_VALUE; });
    if (Free == FFiles.end()) {
      // Entries are found by pointer outside the lock: the table never moves.
      if (FFiles.size() == FFiles.capacity()) {
        ::CloseHandle(H);
        return DosError::TooManyOpenFiles;
      }
      Free = FFiles.emplace(FFiles.end());
    }
    Free->Handle = H;
    Free->Position = 0;
    return kFirstHandle + static_cast<int>(Free - FFiles.begin());
  }

  int Hold(HANDLE H) {
    OVERLAPPED At{};
    At.Offset = kHoldOffsetLow;
    At.OffsetHigh = kHoldOffsetHigh;
    if (!::LockFileEx(H, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &At)) {
      const DWORD E = ::GetLastError();
      ::CloseHandle(H);
      NoteFault(E == ERROR_IO_PENDING ? ERROR_LOCK_VIOLATION : E);
      return E == ERROR_LOCK_VIOLATION || E == ERROR_IO_PENDING ? DosError::AccessDenied : CodeOf(E);
    }
    return Keep(H);
  }

  std::mutex FLock;
  std::vector<TOpenFile> FFiles = [] {
    std::vector<TOpenFile> Files;
    Files.reserve(kMostOpen);
    return Files;
  }();
  static constexpr size_t kMostOpen = 16384;
};

}  // namespace

TFileServices& SystemFileServices() {
  static Win32Files Files;
  return Files;
}

int DosErrorFromWin32(unsigned long Error) {
  // The low system codes are the DOS numbers themselves; the rest lie below
  // the range the DOS numbers and NotRegularFile use.
  if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND || Error == ERROR_TOO_MANY_OPEN_FILES ||
      Error == ERROR_ACCESS_DENIED)
    return -static_cast<int>(Error);
  return -5000 - static_cast<int>(std::min<unsigned long>(Error, 27000));
}

// The system resolves the name by the rules of Windows paths: drive letters,
// a drive's own current folder ("C:name"), UNC names, '\' and '/'.
std::string ExpandFileName(const std::string& Name) {
  const std::wstring Wide = Widen(Name);
  if (Wide.empty() && !Name.empty()) return {};
  if (Wide.rfind(L"\\\\?\\", 0) == 0) return Name;
  return Narrow(FullPath(Wide.empty() ? std::wstring(L".") : Wide));
}

std::string ChangeFileExt(const std::string& Name, const std::string& Ext) {
  const auto Separator = Name.find_last_of("\\/:");
  const size_t PartStart = Separator == std::string::npos ? 0 : Separator + 1;
  const size_t NameStart = Name.find_first_not_of('.', PartStart);
  const auto Dot = Name.find_last_of('.');
  if (NameStart == std::string::npos || Dot == std::string::npos || Dot < NameStart) return Name + Ext;
  return Name.substr(0, Dot) + Ext;
}

std::string DirectoryOf(const std::string& Path) {
  const auto Separator = Path.find_last_of("\\/");
  // "C:name" lies in the current folder of drive C.
  if (Separator == std::string::npos) return Path.size() >= 2 && Path[1] == ':' ? Path.substr(0, 2) : ".";
  // The root of a drive ("C:\") or of the current drive ("\") keeps its separator.
  if (Separator == 0 || (Separator == 2 && Path[1] == ':')) return Path.substr(0, Separator + 1);
  return Path.substr(0, Separator);
}

}  // namespace kvx
