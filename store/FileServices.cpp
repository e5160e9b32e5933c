#include "FileServices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kvx {

static_assert(DosError::AlreadyExists == -1000 - EEXIST, "an existing name is EEXIST in the errno numbering");

namespace {

bool DirectoryExists(const std::string& Dir) {
  struct stat St;
  return ::stat(Dir.empty() ? "." : Dir.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

class PosixFiles final : public TFileServices {
public:
  bool FileExists(const std::string& Path) override {
    struct stat St;
    return ::stat(Path.c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
  }

  // O_EXCL with O_CREAT never follows a link, dangling or not.
  int Create(const std::string& Path, TCreateMode Mode, unsigned Rights) override {
    TFileFault Fault;
    return CreateExplained(Path, Mode, Rights, Fault);
  }

  int CreateExplained(const std::string& Path, TCreateMode Mode, unsigned Rights, TFileFault& Fault) override {
    Fault = {};
    const int Flags = O_RDWR | O_CREAT | O_CLOEXEC | (Mode == TCreateMode::Replace ? O_TRUNC : O_EXCL);
    const int Fd = ::open(Path.c_str(), Flags, static_cast<mode_t>(Rights & 0777));
    if (Fd < 0) return Failed(errno, Path, Fault);
    // Another program may find the new file before it is locked; then that
    // one has it, and this create fails without touching it.
    return Mode == TCreateMode::NewLocked ? Lock(Fd, Path, Fault) : Fd;
  }

  int Open(const std::string& Path, TOpenMode Mode) override {
    TFileFault Fault;
    return OpenExplained(Path, Mode, Fault);
  }

  // Opened without blocking, so that a FIFO cannot hold the open up, and
  // refused unless it is a regular file.
  int OpenExplained(const std::string& Path, TOpenMode Mode, TFileFault& Fault) override {
    Fault = {};
    const int Flags = (Mode == TOpenMode::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    const int Fd = ::open(Path.c_str(), Flags);
    if (Fd < 0) {
      const int Code = Failed(errno, Path, Fault);
      return Fault.SystemError == EISDIR ? DosError::NotRegularFile : Code;
    }
    struct stat St;
    if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
      ::close(Fd);
      return DosError::NotRegularFile;
    }
    ::fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK);  // changes only the status flags, as opened
    return Lock(Fd, Path, Fault);
  }

  int64_t Read(THandle H, void* Buffer, size_t Count) override {
    for (;;) {
      const ssize_t N = ::read(H, Buffer, Count);
      if (N >= 0) return N;
      if (errno != EINTR) return DosErrorFromErrno(errno, {});
    }
  }

  int64_t Write(THandle H, const void* Buffer, size_t Count) override {
    return Transfer(Count,
                    [&](size_t Done) { return ::write(H, static_cast<const char*>(Buffer) + Done, Count - Done); });
  }

  int64_t ReadAt(THandle H, void* Buffer, size_t Count, int64_t Offset) override {
    for (;;) {
      const ssize_t N = ::pread(H, Buffer, Count, Offset);
      if (N >= 0) return N;
      if (errno != EINTR) return DosErrorFromErrno(errno, {});
    }
  }

  int64_t WriteAt(THandle H, const void* Buffer, size_t Count, int64_t Offset) override {
    return Transfer(Count, [&](size_t Done) {
      return ::pwrite(H, static_cast<const char*>(Buffer) + Done, Count - Done, Offset + static_cast<int64_t>(Done));
    });
  }

  int64_t Seek(THandle H, int64_t Offset, int Whence) override {
    const off_t P = ::lseek(H, Offset, Whence);
    return P >= 0 ? P : DosErrorFromErrno(errno, {});
  }

  int Sync(THandle H) override { return ::fdatasync(H) == 0 ? 0 : DosErrorFromErrno(errno, {}); }

  void StartWriting(THandle H, int64_t Offset, int64_t Length) override {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(H, Offset, Length, SYNC_FILE_RANGE_WRITE);
#else
    (void)H, (void)Offset, (void)Length;
#endif
  }

  int Close(THandle H) override { return ::close(H) == 0 ? 0 : DosErrorFromErrno(errno, {}); }

  const void* Map(THandle H, size_t& Length) override {
    void* P = ::mmap(nullptr, Length, PROT_READ, MAP_SHARED, H, 0);
    return P == MAP_FAILED ? nullptr : P;
  }

  void Unmap(const void* Address, size_t Length) override {
    if (Address) ::munmap(const_cast<void*>(Address), Length);
  }

  int TakeAccessOf(THandle H, const std::string& Like) override {
    struct stat St;
    if (::stat(Like.c_str(), &St) != 0) return errno == ENOENT ? 0 : DosErrorFromErrno(errno, Like);
    return ::fchmod(H, St.st_mode & 0777) == 0 ? 0 : DosErrorFromErrno(errno, Like);
  }

  int Rename(const std::string& From, const std::string& To) override {
    return ::rename(From.c_str(), To.c_str()) == 0 ? 0 : DosErrorFromErrno(errno, To);
  }

  int Remove(const std::string& Path) override {
    return ::unlink(Path.c_str()) == 0 ? 0 : DosErrorFromErrno(errno, Path);
  }

  // A folder that cannot be opened for reading, or whose file system does
  // not flush folders, is left as the system keeps it: there is nothing more
  // to do.  A flush that fails is reported.
  int SyncDirectoryOf(const std::string& Path) override {
    const int Fd = ::open(DirectoryOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0) return errno == EACCES || errno == EPERM ? 0 : DosErrorFromErrno(errno, Path);
    const int R = ::fsync(Fd) == 0 || errno == EINVAL || errno == ENOTSUP ? 0 : DosErrorFromErrno(errno, Path);
    ::close(Fd);
    return R;
  }

private:
  static int Failed(int Errno, const std::string& Path, TFileFault& Fault) {
    Fault.SystemError = Errno;
    return DosErrorFromErrno(Errno, Path);
  }

  static int Lock(int Fd, const std::string& Path, TFileFault& Fault) {
    if (::flock(Fd, LOCK_EX | LOCK_NB) == 0) return Fd;
    const int E = errno;
    ::close(Fd);
    Fault.Held = E == EWOULDBLOCK;
    return Failed(E, Path, Fault);
  }

  // A write that moved only part of the bytes is continued; the retry tells
  // why the rest cannot go (usually a full disk).  A transfer that moves
  // nothing more ends with the count so far.
  template <class Step>
  static int64_t Transfer(size_t Count, Step Once) {
    size_t Done = 0;
    while (Done < Count) {
      const ssize_t N = Once(Done);
      if (N > 0) {
        Done += static_cast<size_t>(N);
        continue;
      }
      if (N < 0 && errno == EINTR) continue;
      if (N < 0 && Done == 0) return DosErrorFromErrno(errno, {});
      break;
    }
    return static_cast<int64_t>(Done);
  }
};

}  // namespace

std::string DirectoryOf(const std::string& Path) {
  const auto Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

TFileServices& SystemFileServices() { return PosixFileServices(); }

TFileServices& PosixFileServices() {
  static PosixFiles Files;
  return Files;
}

int DosErrorFromErrno(int Errno, const std::string& Path) {
  switch (Errno) {
    case ENOENT:
      // A missing directory on the way is "path not found".
      return (!Path.empty() && !DirectoryExists(DirectoryOf(Path))) ? DosError::PathNotFound : DosError::FileNotFound;
    case ENOTDIR: return DosError::PathNotFound;
    case EMFILE:
    case ENFILE: return DosError::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EWOULDBLOCK:
    case ETXTBSY: return DosError::AccessDenied;
    case ENOSPC:
    case EDQUOT: return DosError::DiskFull;
    default: return -1000 - Errno;
  }
}

std::string ExpandFileName(const std::string& Name) {
  std::string Full;
  if (!Name.empty() && Name[0] == '/') {
    Full = Name;
  } else {
    std::vector<char> Buf(4096);
    while (!::getcwd(Buf.data(), Buf.size())) {
      if (errno != ERANGE) return {};  // no folder to resolve the name in
      Buf.resize(Buf.size() * 2);
    }
    Full = Buf.data();
    if (Full.empty() || Full[0] != '/') return {};  // "(unreachable)/..."
    if (!Name.empty()) Full += "/" + Name;
  }
  // Resolve "." and ".." by the text.
  std::vector<std::string> Parts;
  size_t I = 0;
  while (I <= Full.size()) {
    size_t J = Full.find('/', I);
    if (J == std::string::npos) J = Full.size();
    const std::string Part = Full.substr(I, J - I);
    if (Part == "..") {
      if (!Parts.empty()) Parts.pop_back();
    } else if (!Part.empty() && Part != ".") {
      Parts.push_back(Part);
    }
    I = J + 1;
  }
  std::string Out;
  for (const std::string& P : Parts) Out += "/" + P;
  if (Out.empty()) Out.push_back('/');  // (not = "/": GCC 12 then warns of an overlap that cannot be)
  if (Full.size() > 1 && Full.back() == '/' && Out != "/") Out += "/";
  return Out;
}

std::string ChangeFileExt(const std::string& Name, const std::string& Ext) {
  const auto Slash = Name.find_last_of('/');
  const size_t PartStart = Slash == std::string::npos ? 0 : Slash + 1;
  const size_t NameStart = Name.find_first_not_of('.', PartStart);
  const auto Dot = Name.find_last_of('.');
  if (NameStart == std::string::npos || Dot == std::string::npos || Dot < NameStart) return Name + Ext;
  return Name.substr(0, Dot) + Ext;
}

}  // namespace kvx
