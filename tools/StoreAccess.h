// What every command of the tool needs around the store: exit codes and the
// error that carries one, the names of a store's two files, opening a store
// with a diagnosis of why it would not open, and the progress bar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KVX.h"

// The tool's exit codes, as documented in its help and the README.
enum TExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,     // the work could not be done (a file, a full store, a bad dump, ...)
  kExitUsage = 2,      // the command line is wrong
  kExitMissing = 3,    // no store of that name
  kExitInUse = 4,      // another program has the store open
  kExitCorrupt = 5,    // the store is damaged (check: problems were found)
  kExitNotFound = 6,   // the store has no such key
};

// Ends a command: main prints Message on standard error and exits with Code.
struct TToolError {
  int Code;
  std::string Message;
};
[[noreturn]] void Fail(int Code, const std::string& Message);

// The two files of a store named by any of its spellings: a base name, or
// either file's name with its extension in any letter case.
struct TStorePaths {
  std::string Name;    // as the user wrote it, for messages and suggestions
  std::string Data;    // full path of <base>.KVX
  std::string Index;   // full path of <base>.KVI
};
TStorePaths StorePaths(const std::string& Name);

bool RegularFileExists(const std::string& Path);
// Fails unless both files exist: kExitMissing when neither does, kExitCorrupt
// when one half is gone.
void RequireStore(const TStorePaths& Paths);
// Fails when either file exists.
void RequireNoStore(const TStorePaths& Paths, const char* Why);
// Removes both files (after a failed load or compact that made them).
void RemoveStore(const TStorePaths& Paths);

// Keys and patterns from the command line, UTF-8, in the store's
// Windows-1252; a text it cannot hold, an empty or an overlong key is a
// usage error.
std::string KeyArgument(const std::string& Utf8);
std::string PatternArgument(const std::string& Utf8);

// Draws a bar on standard error while long work goes on, only when standard
// error is a terminal; the bar is wiped when the work is done.
class TProgressBar {
public:
  static TProgressBar& Instance();
  void Report(int Percent, const char* Activity);
  void Clear();
  // Feeds the bar from a store's progress events.
  void Attach(TKVX& Store);

private:
  TProgressBar();
  bool FEnabled;
  bool FShown = false;
  const char* FActivity = nullptr;
  int FLast = -1;
};

// A store opened for one command.  A session that is not committed leaves
// the files exactly as it found them (the index is not written back), so
// reading commands change nothing, and an edit that failed leaves the index
// as it was.
class TStoreSession {
public:
  enum TMode { kExisting, kCreateIfMissing, kCreate };
  TStoreSession(const TStorePaths& Paths, TMode Mode);
  ~TStoreSession();
  TStoreSession(const TStoreSession&) = delete;
  TStoreSession& operator=(const TStoreSession&) = delete;

  TKVX& Store() { return *FStore; }
  const TStorePaths& Paths() const { return FPaths; }
  // Writes the index (raising on failure) and closes the store.
  void Commit();

private:
  [[noreturn]] void DiagnoseFailedOpen() const;

  TStorePaths FPaths;
  std::unique_ptr<TKVX> FStore;
  bool FCommitted = false;
};

// The content of a file, up to Limit bytes; false (with errno set) when it
// cannot be read.
bool ReadWholeFile(const std::string& Path, std::vector<unsigned char>& Content, size_t Limit);

// More than the longest index a store can have: 16368 entries of 262 bytes.
constexpr size_t kIndexReadLimit = size_t{16} << 20;
