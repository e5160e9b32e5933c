/*
 * Gives tests temporary folders, raw access to file bytes, and logs of what a store reports.
 * BuildIndex and ParseIndex are inverses over one entry format: the key, a zero byte, a four-byte
 * offset and a two-byte size, both with the low byte first. The event and progress logs put
 * handlers that point back at themselves into a store, so a log must stay at one address while
 * attached, and the store must outlive it. ItemBytes and NumberedKey compute contents from a
 * number, so a test can work out again what an item should hold.
 */
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

using namespace kvx;

#ifdef _WIN32
// The system's folder for temporary files (TMP, TEMP), in its native form,
// and a new folder in it whose name nobody else has taken.
TTempDir::TTempDir() {
  std::error_code E;
  const std::filesystem::path Base = std::filesystem::temp_directory_path(E);
  if (E) throw std::runtime_error("no folder for temporary files");
  std::random_device Random;
  for (int Try = 0; Try < 100; ++Try) {
    char Name[32];
    std::snprintf(Name, sizeof Name, "kvxtest.%08x", static_cast<unsigned>(Random()));
    const std::filesystem::path Dir = (Base / Name).make_preferred();
    // True only when this call made the folder, so a name already taken leads to another try with
    // a new random number.
    if (std::filesystem::create_directory(Dir, E)) {
      FPath = Dir.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}
#else
TTempDir::TTempDir() {
  const char* Base = std::getenv("TMPDIR");
  std::string Templ = std::string(Base && *Base ? Base : "/tmp") + "/kvxtest.XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in a zero
  // byte.
  std::vector<char> Buf(Templ.begin(), Templ.end());
  Buf.push_back('\0');
  if (!::mkdtemp(Buf.data())) throw std::runtime_error("cannot make a temporary folder");
  FPath = Buf.data();
}
#endif

TTempDir::~TTempDir() {
  std::error_code E;
  // The overload with an error code reports a failed removal there instead of throwing out of the
  // destructor; the result is ignored.
  std::filesystem::remove_all(FPath, E);
}

Bytes ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& Path, const Bytes& Content) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Content.data()), static_cast<std::streamsize>(Content.size()));
}

bool PathExists(const std::string& Path) {
  struct stat St;
  return ::stat(Path.c_str(), &St) == 0;
}

int64_t FileLength(const std::string& Path) {
  struct stat St;
  return ::stat(Path.c_str(), &St) == 0 ? St.st_size : -1;
}

// Key "a" with offset 2 and size 3 becomes the 8 bytes 61 00 02 00 00 00 03 00. A negative offset
// goes out in two's complement, so -4 is FC FF FF FF.
static void AppendEntry(Bytes& Out, const IndexEntry& E) {
  Out.insert(Out.end(), E.Key.begin(), E.Key.end());
  Out.push_back(0);
  const auto O = static_cast<uint32_t>(E.Offset);
  for (int I = 0; I < 4; ++I) Out.push_back(static_cast<unsigned char>(O >> (8 * I)));
  Out.push_back(static_cast<unsigned char>(E.Size));
  Out.push_back(static_cast<unsigned char>(E.Size >> 8));
}

Bytes BuildIndex(const std::vector<IndexEntry>& Entries) {
  // Chunks are back to back, so the layout is the plain concatenation.
  Bytes Out;
  for (const IndexEntry& E : Entries) AppendEntry(Out, E);
  return Out;
}

std::vector<IndexEntry> ParseIndex(const Bytes& Content, std::vector<size_t>* Chunks) {
  std::vector<IndexEntry> Out;
  size_t P = 0, ChunkStart = 0;
  // A zero byte where a key would begin ends the index, so an empty file and a single zero byte
  // both give no entries.
  while (P < Content.size() && Content[P] != 0) {
    size_t Z = P;
    while (Z < Content.size() && Content[Z] != 0) ++Z;
    // Z is at the key's zero byte and six bytes must follow it: key "a" at 0 has Z at 1, and the
    // next entry starts at 8. A key with no zero byte leaves Z at the end and fails here too. The
    // test then fails, but the entries read so far are returned.
    if (Z + 7 > Content.size()) {
      ADD_FAILURE() << "entry runs past the end at " << P;
      break;
    }
    IndexEntry E;
    E.Key.assign(reinterpret_cast<const char*>(&Content[P]), Z - P);
    // The top byte is made unsigned before the shift, so that a set high bit is not shifted into
    // the sign of an int; the outer cast brings a negative offset back.
    E.Offset = static_cast<int32_t>(Content[Z + 1] | Content[Z + 2] << 8 | Content[Z + 3] << 16 |
                                    static_cast<uint32_t>(Content[Z + 4]) << 24);
    E.Size = static_cast<uint16_t>(Content[Z + 5] | Content[Z + 6] << 8);
    Out.push_back(E);
    P = Z + 7;
    // With entries of 12 bytes, 660 of them end at 7920 and the chunk goes on; the next ends at
    // 7932 and closes it.
    if (P - ChunkStart >= 7930) {
      if (Chunks) Chunks->push_back(P - ChunkStart);
      ChunkStart = P;
    }
  }
  if (Chunks && P > ChunkStart) Chunks->push_back(P - ChunkStart);
  return Out;
}

TEventLog::~TEventLog() {
  // The handlers hold a pointer to this log, so any left in the store would write to a destroyed
  // object.
  if (!Store) return;
  for (TNotifyEvent* E : {&Store->OnNavigate, &Store->OnAdded, &Store->OnDeleted, &Store->OnChanged, &Store->OnFound,
                          &Store->OnFileAssigned, &Store->WarnDuplicate, &Store->WarnOutOfBounds, &Store->WarnNoData,
                          &Store->WarnReadOnly})
    *E = nullptr;
}

void TEventLog::Attach(TKVX& Watched) {
  Store = &Watched;
  // Only the pointer to the name is captured, which is enough because string literals last for the
  // whole run.
  auto Note = [this](const char* Name) { return [this, Name](TObject*) { Names.emplace_back(Name); }; };
  Watched.OnNavigate = Note("OnNavigate");
  Watched.OnAdded = Note("OnAdded");
  Watched.OnDeleted = Note("OnDeleted");
  Watched.OnChanged = Note("OnChanged");
  Watched.OnFound = Note("OnFound");
  Watched.OnFileAssigned = Note("OnFileAssigned");
  Watched.WarnDuplicate = Note("WarnDuplicate");
  Watched.WarnOutOfBounds = Note("WarnOutOfBounds");
  Watched.WarnNoData = Note("WarnNoData");
  Watched.WarnReadOnly = Note("WarnReadOnly");
}

std::string TEventLog::Joined() const {
  std::string S;
  for (const std::string& N : Names) S += (S.empty() ? "" : ",") + N;
  return S;
}

void TProgressLog::Attach(TKVX& Watched) {
  Store = &Watched;
  Watched.ProgressUpdate = [this](TObject*, TPercentage P, TProgressOrigin K) {
    Percents.push_back(P);
    Kinds.push_back(K);
  };
}

Bytes ItemBytes(int I, size_t Length) {
  // Length 0 asks for a length that varies with I, from 7 to 56 bytes: item 12 gets 19.
  if (Length == 0) Length = 7 + static_cast<size_t>(I) % 50;
  Bytes B(Length);
  // Values wrap at 256: item 9 starts with 279 - 256 = 23.
  for (size_t J = 0; J < Length; ++J) B[J] = static_cast<unsigned char>(I * 31 + J * 7);
  return B;
}

std::string NumberedKey(int I) {
  char Buf[16];
  // The zero padding makes keys sort as text in the order of their numbers, up to 99999.
  std::snprintf(Buf, sizeof Buf, "key%05d", I);
  return Buf;
}

std::map<std::string, Bytes> StoreItems(TKVX& Store) {
  std::map<std::string, Bytes> Items;
  for (int16_t I = 0; I < Store.Count(); ++I) {
    // The calls below take no index but work on the current item, so they must follow GoTo. The
    // store is left at its last item.
    Store.GoTo(I);
    Bytes B(Store.ItemSize());
    Store.Get(B.data());
    Items[Store.Key()] = B;
  }
  return Items;
}

std::vector<std::string> NewIndexFilesIn(const std::string& Dir) {
  std::vector<std::string> Names;
  for (const auto& E : std::filesystem::directory_iterator(Dir)) {
    const std::string Name = E.path().filename().string();
    if (Name.find(".KVI.new") != std::string::npos) Names.push_back(Name);
  }
  return Names;
}
