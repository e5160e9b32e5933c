// File services held wholly in memory, for fuzzing and for tests that make
// thousands of stores: no disk, no directories, the same answers as the real
// services for everything the store asks of them.
//
// They also keep what a disk would still hold after a power failure: the
// bytes of a file as its last flush left them, under the names the last
// flush of the folder left (all files count as one folder).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileServices.h"

using namespace kvx;

// A full name for a file in memory, in the form of the system's names (the
// store makes every name full): Path ("/store/s") as it stands on POSIX, on
// drive C: with '\\' on Windows ("C:\\store\\s").
inline std::string MemoryPath(std::string Path) {
#ifdef _WIN32
  for (char& C : Path)
    if (C == '/') C = '\\';
  return "C:" + Path;
#else
  return Path;
#endif
}

class TMemoryFiles final : public TFileServices {
public:
  using Content = std::vector<unsigned char>;

  // Puts a file in place (replacing one of that name) or takes it out.
  void SetFile(const std::string& Path, Content Bytes);
  // The bytes of a file; empty when there is none.
  Content File(const std::string& Path) const;
  int OpenHandles() const { return static_cast<int>(FHandles.size()); }
  std::vector<std::string> Names() const;

  // Takes everything as flushed to the disk now.
  void FlushAll();
  // The power fails at the Nth call from now (0-based), before it does
  // anything: that call and every later one fails.  Afterwards Disk puts in
  // Out the files as the disk then held them.
  void PowerFailAtCall(int64_t N) { FFailAt = FCalls + N; }
  void KeepPowerOn() { FFailAt = -1; }  // a failure to come is called off
  bool PoweredOff() const { return FDead; }
  void Disk(TMemoryFiles& Out) const;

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
  // A map is a copy of the file that every later write to it updates too,
  // so it shows what a shared map of a real file shows.
  const void* Map(THandle H, size_t& Length) override;
  void Unmap(const void* Address, size_t Length) override;
  // With false, every map is refused, as a file system that cannot map
  // files does.
  void SetMappable(bool Value) { FMappable = Value; }
  int LiveMaps() const { return static_cast<int>(FMaps.size()); }
  int TakeAccessOf(THandle, const std::string&) override { return 0; }  // files in memory have no access rights
  int Rename(const std::string& From, const std::string& To) override;
  int Remove(const std::string& Path) override;
  int SyncDirectoryOf(const std::string& Path) override;

private:
  struct Shadow {
    unsigned char* Bytes;
    size_t Length;
  };
  struct Node {
    Content Bytes;
    std::vector<Shadow> Maps;
    Content Flushed;  // the bytes as the last flush left them
    int Locks = 0;    // opens with exclusive sharing still holding it
  };
  struct Handle {
    std::shared_ptr<Node> File;
    int64_t Position = 0;
    bool Writable = false;
    bool Locked = false;
  };
  Handle* Find(THandle H);
  // Brings the maps of N up to date with its bytes from From to To.
  static void UpdateMaps(Node& N, size_t From, size_t To);
  int NewHandle(Handle H);
  // Counts a call; true when the power is off for it.
  bool Off();

  std::map<std::string, std::shared_ptr<Node>> FFiles;
  std::map<THandle, Handle> FHandles;
  THandle FNext = 3;
  std::map<std::string, std::shared_ptr<Node>> FFlushedNames;  // as the last folder flush left them
  std::map<std::string, Content> FDisk;                        // what the disk held when the power failed
  std::map<const void*, std::shared_ptr<Node>> FMaps;
  bool FMappable = true;
  int64_t FCalls = 0, FFailAt = -1;
  bool FDead = false;
};
