// File services for tests: the real ones, with faults injected on request and
// a log of every call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FileServices.h"

using namespace kvx;

enum class FileCall : uint8_t {
  Exists,
  Create,
  Open,
  Read,
  Write,
  ReadAt,
  WriteAt,
  Seek,
  Sync,
  Close,
  Rename,
  Remove,
  SyncDir,
  Map
};
const char* FileCallName(FileCall Call);

class TFaultyFiles final : public TFileServices {
public:
  enum class Effect : uint8_t {
    Error,  // the call fails with Code (-1005 where Code is not negative) and does nothing
    Short,  // a read or write moves half its bytes (at least one less than asked) and reports
            // that; any other call fails as with Error
  };
  struct Fault {
    FileCall Call;
    std::string PathPart;  // only calls on a path holding this text ("" for any)
    int Skip = 0;          // let this many matching calls through first
    Effect What = Effect::Error;
    int Code = DosError::DiskFull;
    bool Once = true;  // off after it struck once
  };
  struct Entry {
    FileCall Call;
    std::string Path;
    unsigned Rights = 0;      // Create: the access rights asked for
    bool ForWriting = false;  // Open: for reading and writing
  };

  explicit TFaultyFiles(TFileServices& Real = SystemFileServices()) : FReal(Real) {}

  void Inject(const Fault& F) { FFaults.push_back(F); }
  // Fails the Nth file call from now on (0-based), whatever it is, with Code
  // or, for a write, with a short write when ShortWrite is set.
  void FailCallNumber(int64_t N, int Code, bool ShortWrite = false) {
    FFailAt = FCalls + N;
    FFailCode = Code;
    FFailShort = ShortWrite;
  }
  void ClearFaults() {
    FFaults.clear();
    FFailAt = -1;
  }
  int Strikes() const { return FStrikes; }

  // Refuses every map, as a file system that cannot map files does: the
  // store then reads with ReadAt.  A refused map is not a logged call.
  void RefuseMaps(bool Value) { FRefuseMaps = Value; }
  int LiveMaps() const { return FLiveMaps; }

  // A Seek to the end of a file whose path holds PathPart reports Length.
  void FakeLength(const std::string& PathPart, int64_t Length) { FFakeLength[PathPart] = Length; }

  // Called before every call is made: a test can act in the middle of an
  // operation (another program opening the same store, say).
  std::function<void(FileCall Call, const std::string& Path)> BeforeCall;

  const std::vector<Entry>& Log() const { return FLog; }
  void ClearLog() { FLog.clear(); }
  int64_t Calls() const { return FCalls; }
  int OpenHandles() const { return static_cast<int>(FPaths.size()); }

  bool FileExists(const std::string& Path) override;
  int Create(const std::string& Path, TCreateMode Mode, unsigned Rights) override;
  int Open(const std::string& Path, TOpenMode Mode) override;
  int64_t Read(THandle H, void* Buffer, size_t Count) override;
  int64_t Write(THandle H, const void* Buffer, size_t Count) override;
  int64_t ReadAt(THandle H, void* Buffer, size_t Count, int64_t Offset) override;
  int64_t WriteAt(THandle H, const void* Buffer, size_t Count, int64_t Offset) override;
  int64_t Seek(THandle H, int64_t Offset, int Whence) override;
  int Sync(THandle H) override;
  int Close(THandle H) override;
  const void* Map(THandle H, size_t& Length) override;
  void Unmap(const void* Address, size_t Length) override;
  int TakeAccessOf(THandle H, const std::string& Like) override { return FReal.TakeAccessOf(H, Like); }
  int Rename(const std::string& From, const std::string& To) override;
  int Remove(const std::string& Path) override;
  int SyncDirectoryOf(const std::string& Path) override;

private:
  // Logs the call and tells whether a fault strikes it.
  const Fault* Strike(FileCall Call, const std::string& Path);
  std::string PathOf(THandle H) const;

  TFileServices& FReal;
  std::vector<Fault> FFaults;
  Fault FNumbered;
  std::vector<Entry> FLog;
  std::map<THandle, std::string> FPaths;
  std::map<std::string, int64_t> FFakeLength;
  int64_t FCalls = 0;
  int64_t FFailAt = -1;
  int FFailCode = 0;
  bool FFailShort = false;
  int FStrikes = 0;
  bool FRefuseMaps = false;
  int FLiveMaps = 0;
};
