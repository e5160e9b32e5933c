// What every command of the tool needs around the store: exit codes and the
// error that carries one, the names of a store's two files, opening a store
// with a diagnosis of why it would not open, and the progress bar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KVX.h"

using namespace kvx;

// The tool's exit codes, as documented in its help and its manual page
// (docs/kvx-tool.md, EXIT STATUS).
enum TExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,    // the work could not be done (a file, a full store, a bad dump, ...)
  kExitUsage = 2,     // the command line is wrong
  kExitMissing = 3,   // no store of that name
  kExitInUse = 4,     // another program has the store open
  kExitCorrupt = 5,   // the store is damaged (check: problems were found)
  kExitNotFound = 6,  // the store has no such key
  kExitSpecial = 7,   // a named pipe, a device, a folder or a socket where a file belongs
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
  std::string Name;   // as the user wrote it, for messages and suggestions
  std::string Data;   // full path of <base>.KVX
  std::string Index;  // full path of <base>.KVI
};
TStorePaths StorePaths(const std::string& Name);

// Whether a store file of that name exists.  Only regular files are store
// files: anything else at the name (a named pipe, a device, a folder) fails
// with kExitSpecial, before anything opens it.
bool StoreFileExists(const std::string& Path);
// Whether the name is taken by anything at all, a dangling link included.
bool NameTaken(const std::string& Path);
// An empty data file without its index: what making a new store leaves when
// the program dies between its two files.  The store opens it as a new store.
bool IsNewStoreCutShort(const TStorePaths& Paths);
// Fails unless the store exists: kExitMissing when neither file does,
// kExitCorrupt when one half is gone (but for a new store cut short).
void RequireStore(const TStorePaths& Paths);
// Fails when either name is taken.
void RequireNoStore(const TStorePaths& Paths, const char* Why);

// Opens Path (open(2) flags) without ever waiting for the other end of a
// named pipe or for a device: a file that is not regular is refused with
// kExitSpecial.  Gives the descriptor, or -1 with errno set.
int OpenRegularFile(const std::string& Path, int Flags);
// "a named pipe (FIFO)", "a folder", ... for a file that is not regular.
std::string FileKind(unsigned Mode);
[[noreturn]] void FailNotRegular(const std::string& Path, unsigned Mode, const char* Wanted);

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
  // For work whose end is not known yet: how many things are done.
  void Counted(int64_t Done, const char* Activity);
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
  // kRead: the store must exist, and no file is made, changed or even opened
  // for writing: a new store cut short reads as the empty store it is, its
  // data file held locked meanwhile.
  // kExisting: the store must exist; kCreateIfMissing: it is made if neither
  // file exists.
  enum TMode { kRead, kExisting, kCreateIfMissing };
  TStoreSession(const TStorePaths& Paths, TMode Mode);
  ~TStoreSession();
  TStoreSession(const TStoreSession&) = delete;
  TStoreSession& operator=(const TStoreSession&) = delete;

  TKVX& Store() { return *FStore; }
  const TStorePaths& Paths() const { return FPaths; }
  // kRead found a new store cut short: Store() is open, empty, and has no
  // index file.
  bool NewStoreCutShort() const { return FCutShort; }
  // Writes the index (raising on failure) and closes the store.
  void Commit();

private:
  [[noreturn]] void FailedOpen() const;

  TStorePaths FPaths;
  std::unique_ptr<TKVX> FStore;
  bool FCommitted = false;
  bool FCutShort = false;
};

// A store that a command makes from nothing (load, compact).  It is made
// under a temporary name beside its place, and moved there only when it is
// complete, the index first, never over a file of either name: another
// program never finds it half made, and nothing that this command did not
// make is ever removed.  Until Publish, the temporary files go when the
// object goes or a signal ends the tool.
class TNewStore {
public:
  TNewStore(const TStorePaths& Dest, const char* Why);
  ~TNewStore();
  TNewStore(const TNewStore&) = delete;
  TNewStore& operator=(const TNewStore&) = delete;

  TKVX& Store() { return FSession->Store(); }
  // Writes the index, closes the store and moves both files into place.
  void Publish();

private:
  void RemoveTemporary();

  TStorePaths FDest, FTemp;
  std::unique_ptr<TStoreSession> FSession;
  bool FMade = false;
};

// Six letters and digits at random, for a name of a file of one's own.
std::string RandomSuffix();

// Gives From the name To, only where nothing has that name; false (with
// errno set, EEXIST when the name is taken) otherwise.
bool MoveNoReplace(const std::string& From, const std::string& To);

// The bytes of the store's current item.
std::string ItemOf(TKVX& Store);

// The content of a regular file, up to Limit bytes; false (with errno set)
// when it cannot be read.
bool ReadWholeFile(const std::string& Path, std::vector<unsigned char>& Content, size_t Limit);

// More than the longest index a store can have: 16368 entries of 262 bytes.
constexpr size_t kIndexReadLimit = size_t{16} << 20;
