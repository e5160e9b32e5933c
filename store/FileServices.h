// The operating system's file services, behind one narrow interface so that
// tests can put a fault-injecting implementation in place of the real one.
//
// Failures come back as negative numbers in the DOS numbering the store's
// messages are written for:
//   -2 file not found, -3 path not found, -4 too many open files,
//   -5 access denied (also: another opener holds the file), -101 disk full,
//   -1900 not a regular file (a folder, FIFO, device or socket),
//   anything else: -1000 - errno (on Windows: -5000 - the system's error
//   code, except the low codes that are the DOS numbers themselves).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvx {

using THandle = int;
constexpr THandle kNoHandle = -1;

namespace DosError {
constexpr int FileNotFound = -2;
constexpr int PathNotFound = -3;
constexpr int TooManyOpenFiles = -4;
constexpr int AccessDenied = -5;
constexpr int DiskFull = -101;
constexpr int NotRegularFile = -1900;
// Create with New found something of that name: EEXIST in the numbering
// above, on every system.
constexpr int AlreadyExists = -1017;
}  // namespace DosError

enum class TOpenMode : uint8_t { Read, ReadWrite };

// What the system told of an Open or Create that failed, beyond its code.
struct TFileFault {
  int SystemError = 0;  // the system's own error number (errno), 0 when not known
  bool Held = false;    // another opener holds the file with exclusive sharing
};

// The access rights of a new file where nothing else is asked for: everyone
// may read and write it, less what the umask takes away.
constexpr unsigned kDefaultRights = 0666;
// Of a file that is to get the rights of another one later (TakeAccessOf):
// until then only its owner may open it.
constexpr unsigned kOwnerOnlyRights = 0600;
enum class TCreateMode : uint8_t {
  Replace,    // a file of that name is emptied
  New,        // anything of that name (a file, a link) is left alone, and the create fails
  NewLocked,  // as New, and the new file is held with exclusive sharing, as Open does:
              // another opener that finds it gets AccessDenied until it is closed
};

class TFileServices {
public:
  virtual ~TFileServices() = default;

  virtual bool FileExists(const std::string& Path) = 0;
  // Creates a file for reading and writing, with the access rights Rights
  // (permission bits, less the umask) from the moment it exists, so that
  // nobody the rights shut out can open it before it has its final ones;
  // returns a handle or a negative code.  Only NewLocked locks the new file.
  virtual int Create(const std::string& Path, TCreateMode Mode, unsigned Rights) = 0;
  // Opens an existing regular file with exclusive sharing: a second opener,
  // in this or another process, gets AccessDenied.  Anything else of that
  // name gets NotRegularFile, without waiting on it (a FIFO).  Returns a
  // handle or a code.
  virtual int Open(const std::string& Path, TOpenMode Mode) = 0;
  // Sequential transfer at the file position.  Return the bytes moved or a
  // negative code; Write keeps going after a partial transfer, so a short
  // count means the rest could not be written.
  virtual int64_t Read(THandle H, void* Buffer, size_t Count) = 0;
  virtual int64_t Write(THandle H, const void* Buffer, size_t Count) = 0;
  // Transfer at an offset, leaving the file position alone.
  virtual int64_t ReadAt(THandle H, void* Buffer, size_t Count, int64_t Offset) = 0;
  virtual int64_t WriteAt(THandle H, const void* Buffer, size_t Count, int64_t Offset) = 0;
  // Whence as for lseek (SEEK_SET, SEEK_CUR, SEEK_END); new position or code.
  virtual int64_t Seek(THandle H, int64_t Offset, int Whence) = 0;
  // Flushes the file's bytes to the disk; 0 or a code.
  virtual int Sync(THandle H) = 0;
  // Asks the system to begin writing the range, just written, to the disk
  // now, so that a Sync later has less left to wait for.  Only a hint: it
  // tells nothing, and a failure to write shows in the Sync.
  virtual void StartWriting(THandle /*H*/, int64_t /*Offset*/, int64_t /*Length*/) {}
  virtual int Close(THandle H) = 0;
  // Maps up to Length bytes of the file from its start for reading, shared,
  // and sets Length to the bytes mapped: on POSIX all that were asked for,
  // and bytes written to the file later show through the map at once, also
  // past the length the file had when it was mapped (so a map larger than
  // the file follows it as it grows); on Windows no more than the file holds
  // now.  Only bytes inside the file and the map may be read through it.
  // nullptr when the file cannot be mapped; the caller then reads with
  // ReadAt.  The map stays valid after the file is closed, until Unmap,
  // which is given the mapped length.
  virtual const void* Map(THandle H, size_t& Length) = 0;
  virtual void Unmap(const void* Address, size_t Length) = 0;
  // Gives H, a file just made to replace the one at Like, Like's access
  // rights (its permission bits), so that the replacement is open to no one
  // the old file was closed to; 0 or a code.  0 and nothing done when there
  // is no file at Like.
  virtual int TakeAccessOf(THandle H, const std::string& Like) = 0;
  // Replaces To by From in one step; 0 or a code.
  virtual int Rename(const std::string& From, const std::string& To) = 0;
  virtual int Remove(const std::string& Path) = 0;
  // Flushes the directory holding Path, so that a rename in it lasts; 0 or
  // a code (0 also where the folder cannot be flushed at all).
  virtual int SyncDirectoryOf(const std::string& Path) = 0;

  // Open and Create, telling in Fault why a failure happened (an empty
  // Fault after a success).  These tell the store an open that another
  // opener refused from one that the rights refused, which share a code.
  // The defaults know nothing beyond the code.
  virtual int OpenExplained(const std::string& Path, TOpenMode Mode, TFileFault& Fault) {
    Fault = {};
    return Open(Path, Mode);
  }
  virtual int CreateExplained(const std::string& Path, TCreateMode Mode, unsigned Rights, TFileFault& Fault) {
    Fault = {};
    return Create(Path, Mode, Rights);
  }
};

// The real services of the system built for: POSIX, or Win32 on Windows.
TFileServices& SystemFileServices();
#ifdef _WIN32
// The byte of a file that the hold locks on Windows (see Open): far past any
// end a file reaches, so that reading the file is never in the way.
constexpr uint64_t kWin32HoldOffset = 0x7FFFFFFFFFFFFFF0ull;
// A Win32 error code (GetLastError) that has no meaning of its own in the
// numbering above, mapped into it.
int DosErrorFromWin32(unsigned long Error);
#else
TFileServices& PosixFileServices();
// errno mapped into the numbering above.
int DosErrorFromErrno(int Errno, const std::string& Path);
#endif

// Full path of Name relative to the current directory, with "." and ".."
// resolved by the text alone (links are not followed).  Empty when Name is
// relative and the current directory has no path (it was removed).  On
// Windows by its path rules: drive letters, UNC names, '\\' and '/'.
std::string ExpandFileName(const std::string& Name);

// Name with its extension (from the last dot of the last path part) replaced
// by Ext, which includes the dot; a name without an extension gets Ext.
// Dots that begin the last part belong to the name: ".addresses" has none.
std::string ChangeFileExt(const std::string& Name, const std::string& Ext);

// The folder part of Path: "." when it has none, the root kept whole.
std::string DirectoryOf(const std::string& Path);

}  // namespace kvx
