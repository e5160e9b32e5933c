// Where a command's output goes and where its input comes from: standard
// output or a file written beside its place, standard input or a file,
// never waiting on a named pipe without a program at its other end.
#pragma once

#ifdef _WIN32
#include "WindowsCompat.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "StoreAccess.h"
#include "TempFiles.h"

// Whether both names are the same file.
bool SameFile(const std::string& A, const std::string& B);

// Where a command's output goes: standard output, or a file.  A regular
// file is written beside its place and put there only when it is complete,
// as the store puts a new index in place: written, flushed, renamed over the
// old one, the folder flushed.  A failure, an interruption or a power cut
// leaves what was there before.  The new file keeps the access rights and,
// where the system lets this user give it, the owner of the one it replaces;
// a file that was not there gets the rights the umask leaves.
class TOutput {
public:
  TOutput() : FOut(stdout), FName("standard output") {}
  TOutput(const std::optional<std::string>& File, const TStorePaths& Store) {
    if (!File || *File == "-") {
      FOut = stdout;
      FName = "standard output";
      return;
    }
    FName = *File;
    if (SameFile(FName, Store.Data) || SameFile(FName, Store.Index))
      Fail(kExitUsage, FName + ": is a file of the store itself");
    struct stat St;
    const bool Exists = ::stat(FName.c_str(), &St) == 0;
    if (Exists && !S_ISREG(St.st_mode)) {
      OpenSpecial(St.st_mode);
    } else {
      TempFiles::TSignalsHeld Held;  // the file is tracked as soon as it is there
      // Made open to its owner alone, and opened up to its final rights only
      // after it has its final owner: nobody the old file kept out can open
      // the new one, at any moment.  (O_EXCL: a name taken, by a file or a
      // link, is never written through.)
      int Fd = -1;
      for (int Attempt = 0; Fd < 0 && Attempt < 100; ++Attempt) {
        FTemp = FName + "." + RandomSuffix();
        Fd = ::open(FTemp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (Fd < 0 && errno != EEXIST) break;
      }
      if (Fd >= 0) {
        TempFiles::Track(FTemp);
        if (Exists) {
          TakeOwnerOf(Fd, St);
          ::fchmod(Fd, St.st_mode & 0777);
        } else {
          const auto Mask = static_cast<mode_t>(::umask(0));
          ::umask(Mask);
          ::fchmod(Fd, 0666 & ~Mask);
        }
        FOut = ::fdopen(Fd, "wb");
      } else {
        FTemp.clear();
      }
    }
    if (!FOut) Fail(kExitFailed, FName + ": cannot be created: " + std::strerror(errno));
  }
  ~TOutput() {
    if (FOut && FOut != stdout) std::fclose(FOut);
    RemoveTemp();  // left unfinished
  }
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  bool ToTerminal() const { return FOut == stdout && ::isatty(STDOUT_FILENO) == 1; }
  void Write(std::string_view Bytes) {
    if (!Bytes.empty() && std::fwrite(Bytes.data(), 1, Bytes.size(), FOut) != Bytes.size()) WriteFailed();
  }
  void Close() {
    if (std::fflush(FOut) != 0 || std::ferror(FOut)) WriteFailed();
    if (FOut == stdout) return;
    // The bytes are on the disk before the name is given to them.
    if (!FTemp.empty() && ::fsync(::fileno(FOut)) != 0) WriteFailed();
    const int R = std::fclose(FOut);
    FOut = nullptr;
    if (R != 0) WriteFailed();
    if (!FTemp.empty()) {
#ifdef _WIN32
      if (kvx_rename(FTemp.c_str(), FName.c_str()) != 0) WriteFailed();
#else
      if (::rename(FTemp.c_str(), FName.c_str()) != 0) WriteFailed();
#endif
      TempFiles::Untrack(FTemp);
      FTemp.clear();
      SyncFolder();
    }
  }

private:
  // The owner and group of the file replaced, as far as this user may give
  // them: the group alone where the owner cannot be given.
  static void TakeOwnerOf(int Fd, const struct stat& Old) {
    struct stat New;
    if (::fstat(Fd, &New) != 0 || (New.st_uid == Old.st_uid && New.st_gid == Old.st_gid)) return;
    if (::fchown(Fd, Old.st_uid, Old.st_gid) != 0) (void)::fchown(Fd, static_cast<uid_t>(-1), Old.st_gid);
  }

  // Until its folder is flushed the new name may not last.  A folder that
  // cannot be opened, or whose file system flushes no folders, is left as
  // the system keeps it, as the store leaves it.
  void SyncFolder() {
    const size_t Slash = FName.find_last_of('/');
    const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : FName.substr(0, Slash);
    const int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0) return;
    const bool Failed = ::fsync(Fd) != 0 && errno != EINVAL && errno != ENOTSUP;
    const int E = errno;
    ::close(Fd);
    if (Failed)
      Fail(kExitFailed, FName + ": is written, but its folder cannot be flushed, so a power cut may yet undo it: " +
                            std::strerror(E));
  }

  // A device or a pipe is written as it is.  A named pipe that no program
  // reads from would keep the open waiting: it is refused instead.
  void OpenSpecial(mode_t Mode) {
    if (S_ISDIR(Mode) || S_ISSOCK(Mode)) FailNotRegular(FName, Mode, "a file that can be written");
    const int Fd = ::open(FName.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0 && errno == ENXIO && S_ISFIFO(Mode))
      Fail(kExitSpecial, FName + ": is a named pipe (FIFO) that no program reads from");
    if (Fd < 0) return;
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
    FOut = ::fdopen(Fd, "wb");
  }
  void RemoveTemp() {
    if (FTemp.empty()) return;
    ::unlink(FTemp.c_str());
    TempFiles::Untrack(FTemp);
    FTemp.clear();
  }
  [[noreturn]] void WriteFailed() {
    const int E = errno;
    RemoveTemp();
    Fail(kExitFailed, FName + ": cannot be written: " + std::strerror(E));
  }

  FILE* FOut = nullptr;
  std::string FName;
  std::string FTemp;  // the file being written, when it is renamed at the end
};

// Where a command's input comes from: standard input, or a file.  A pipe
// or a device is read as it is; the open never waits for the other end of a
// named pipe.
class TInput {
public:
  explicit TInput(const std::string* File) {
    if (!File || *File == "-") {
      FIn = stdin;
      Name = "standard input";
      return;
    }
    Name = *File;
    const int Fd = ::open(File->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0) Fail(kExitFailed, Name + ": cannot be read: " + std::strerror(errno));
    struct stat St;
    if (::fstat(Fd, &St) != 0) {
      const int E = errno;
      ::close(Fd);
      Fail(kExitFailed, Name + ": cannot be read: " + std::strerror(E));
    }
    if (S_ISDIR(St.st_mode) || S_ISSOCK(St.st_mode)) {
      ::close(Fd);
      FailNotRegular(Name, St.st_mode, "a file that can be read");
    }
    int First = EOF;
    if (S_ISFIFO(St.st_mode)) {
      // Without a writer a named pipe reads as empty, which would pass for
      // an empty input.  A writer that has not written yet is waited for.
      unsigned char C;
      ssize_t N;
      while ((N = ::read(Fd, &C, 1)) < 0 && errno == EINTR) {}
      if (N == 0) {
        ::close(Fd);
        Fail(kExitSpecial, Name + ": is a named pipe (FIFO) that no program writes to");
      }
      if (N == 1) First = C;
      else if (errno != EAGAIN) {
        const int E = errno;
        ::close(Fd);
        Fail(kExitFailed, Name + ": cannot be read: " + std::strerror(E));
      }
    }
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
    FIn = ::fdopen(Fd, "rb");
    if (!FIn) {
      const int E = errno;
      ::close(Fd);
      Fail(kExitFailed, Name + ": cannot be read: " + std::strerror(E));
    }
    if (First != EOF) std::ungetc(First, FIn);
    FOwned = true;
  }
  ~TInput() {
    if (FOwned) std::fclose(FIn);
  }
  TInput(const TInput&) = delete;
  TInput& operator=(const TInput&) = delete;

  // Reads everything, refusing more than Limit bytes.
  std::string ReadAll(size_t Limit, const char* TooLong) {
    std::string Bytes;
    char Buffer[65536];
    size_t N;
    while ((N = std::fread(Buffer, 1, sizeof Buffer, FIn)) > 0) {
      Bytes.append(Buffer, N);
      if (Bytes.size() > Limit) Fail(kExitFailed, Name + ": " + TooLong);
    }
    if (std::ferror(FIn)) Fail(kExitFailed, Name + ": cannot be read: " + std::strerror(errno));
    return Bytes;
  }
  // How far reading has got, in percent, when the input is a file.
  int Percent() {
    struct stat St;
    if (::fstat(::fileno(FIn), &St) != 0 || !S_ISREG(St.st_mode) || St.st_size == 0) return 0;
    const long At = std::ftell(FIn);
    return At < 0 ? 0 : static_cast<int>(At * 100 / St.st_size);
  }

  FILE* FIn = nullptr;
  std::string Name;

private:
  bool FOwned = false;
};
