// Helpers for tests that make stores in temporary folders and look at the
// bytes on disk.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KVX.h"

using namespace kvx;

// A new empty folder, removed with everything in it when the object goes.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& Name) const { return FPath + kSeparator + Name; }
#ifdef _WIN32
  static constexpr char kSeparator = '\\';
#else
  static constexpr char kSeparator = '/';
#endif

private:
  std::string FPath;
};

using Bytes = std::vector<unsigned char>;

Bytes ReadFileBytes(const std::string& Path);  // empty when missing
void WriteFileBytes(const std::string& Path, const Bytes& Content);
bool PathExists(const std::string& Path);
int64_t FileLength(const std::string& Path);  // -1 when missing
// The names in Dir that a new index was written under (".KVI.new-..."):
// none once a save is over, whether it worked or not.
std::vector<std::string> NewIndexFilesIn(const std::string& Dir);

// One entry of an index file.
struct IndexEntry {
  std::string Key;
  int32_t Offset;
  uint16_t Size;
  bool operator==(const IndexEntry&) const = default;
};

// The entries laid out in chunks as the store's writer lays them out.
Bytes BuildIndex(const std::vector<IndexEntry>& Entries);
// Reads an index file laid out like that; also gives the length of each
// chunk (a chunk ends at the first entry end at or past 7930 bytes).
std::vector<IndexEntry> ParseIndex(const Bytes& Content, std::vector<size_t>* Chunks = nullptr);

// Records the events a store fires, in order, by name.
// Both logs take their handlers off the store when they go.
struct TEventLog {
  std::vector<std::string> Names;
  TKVX* Store = nullptr;
  ~TEventLog();
  void Attach(TKVX& Watched);
  std::string Joined() const;  // "OnNavigate,OnAdded"
  void Clear() { Names.clear(); }
};

// Records the progress reports a store sends.
struct TProgressLog {
  std::vector<int> Percents;
  std::vector<TProgressOrigin> Kinds;
  TKVX* Store = nullptr;
  ~TProgressLog() {
    if (Store) Store->ProgressUpdate = nullptr;
  }
  void Attach(TKVX& Watched);
  void Clear() {
    Percents.clear();
    Kinds.clear();
  }
};

// Every item of an open store, key -> bytes (read with GoTo and Get).
std::map<std::string, Bytes> StoreItems(TKVX& Store);

// A store with Count items whose keys are "key00000"... and whose bytes are
// ItemBytes(I).
Bytes ItemBytes(int I, size_t Length = 0);
std::string NumberedKey(int I);
