/*
 * Turns a store's name into two paths, checks what the disk holds under them, and opens, creates
 * and publishes stores; a failure that ends the command is thrown as a TToolError. A command goes
 * from StorePaths to a TStoreSession, which checks the files before the store opens them and has
 * the index written in Commit. TNewStore runs such a session on two temporary files, and its
 * Publish comes last, since it ends the session behind Store(). The sessions share one progress
 * bar, which they attach to their store and wipe when they are done.
 */
#include "StoreAccess.h"

#ifdef _WIN32
#include "WindowsCompat.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "FileServices.h"
#include "Quoting.h"
#include "TempFiles.h"
#include "Windows1252.h"

using namespace kvx;

void Fail(int Code, const std::string& Message) { throw TToolError{Code, Message}; }

namespace {

// Suffix has to be given in lower case, since only the characters of S are folded.
bool EndsWithNoCase(const std::string& S, const char* Suffix) {
  const size_t N = std::strlen(Suffix);
  if (S.size() < N) return false;
  for (size_t I = 0; I < N; ++I)
    if (std::tolower(static_cast<unsigned char>(S[S.size() - N + I])) != Suffix[I]) return false;
  return true;
}

}  // namespace

TStorePaths StorePaths(const std::string& Name) {
  TStorePaths Paths;
  Paths.Name = Name;
  std::string Base = ExpandFileName(Name);
  if (Base.empty())
    Fail(kExitFailed, Name + ": the current folder no longer exists, so a relative name names no place");
  // Both extensions are four characters long, so "Books", "Books.kvx" and "Books.KVI" all lead to
  // Books.KVX and Books.KVI.
  if (EndsWithNoCase(Base, ".kvx") || EndsWithNoCase(Base, ".kvi")) Base.resize(Base.size() - 4);
  Paths.Data = Base + ".KVX";
  Paths.Index = Base + ".KVI";
  return Paths;
}

std::string FileKind(unsigned Mode) {
  switch (Mode & S_IFMT) {
    case S_IFIFO: return "a named pipe (FIFO)";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFDIR: return "a folder";
    case S_IFSOCK: return "a socket";
    default: return "not a regular file";
  }
}

void FailNotRegular(const std::string& Path, unsigned Mode, const char* Wanted) {
  Fail(kExitSpecial, Path + ": is " + FileKind(Mode) + ", not " + Wanted);
}

bool StoreFileExists(const std::string& Path) {
  struct stat St;
  // stat follows links: a link to a regular file counts as a store file, and a dangling one as no
  // file.
  if (::stat(Path.c_str(), &St) != 0) return false;
  if (!S_ISREG(St.st_mode)) FailNotRegular(Path, St.st_mode, "a store file (a store's files are regular files)");
  return true;
}

bool NameTaken(const std::string& Path) {
  struct stat St;
  // lstat looks at the link itself, so a link that leads nowhere still takes the name.
  return ::lstat(Path.c_str(), &St) == 0;
}

bool IsNewStoreCutShort(const TStorePaths& Paths) {
  struct stat St;
  return StoreFileExists(Paths.Data) && !StoreFileExists(Paths.Index) && ::stat(Paths.Data.c_str(), &St) == 0 &&
         St.st_size == 0;
}

void RequireStore(const TStorePaths& Paths) {
  const bool Data = StoreFileExists(Paths.Data), Index = StoreFileExists(Paths.Index);
  if (!Data && !Index)
    Fail(kExitMissing, Paths.Data + ": no such store (neither " + Paths.Data + " nor " + Paths.Index + " exists)");
  // Has to stand before the next check, which would report the lone empty data file as a corrupt
  // store.
  if (!Index && IsNewStoreCutShort(Paths)) return;
  if (!Index) Fail(kExitCorrupt, Paths.Index + ": the index file is missing (the data file is there)");
  if (!Data) Fail(kExitCorrupt, Paths.Data + ": the data file is missing (the index file is there)");
}

void RequireNoStore(const TStorePaths& Paths, const char* Why) {
  for (const std::string* P : {&Paths.Data, &Paths.Index})
    if (NameTaken(*P)) Fail(kExitFailed, *P + ": already exists; " + Why);
}

int OpenRegularFile(const std::string& Path, int Flags) {
  // O_NONBLOCK lets the open of a pipe return at once, and O_NOCTTY keeps a terminal from becoming
  // the controlling one. The kind is then read from the descriptor, not the name, so the file
  // checked is the file opened. Once it is known to be regular, the flag is taken off again.
  const int Fd = ::open(Path.c_str(), Flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) return -1;
  struct stat St;
  if (::fstat(Fd, &St) != 0) {
    // close may change errno, which the caller reads.
    const int E = errno;
    ::close(Fd);
    errno = E;
    return -1;
  }
  if (!S_ISREG(St.st_mode)) {
    ::close(Fd);
    FailNotRegular(Path, St.st_mode, "a regular file");
  }
  ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
  return Fd;
}

std::string KeyArgument(const std::string& Utf8) {
  std::string Key, Problem;
  // The conversion comes first so that KeyFault judges the bytes the store would hold: 255 times
  // "é" is 510 bytes in UTF-8 but a key of 255 characters.
  if (!Windows1252::FromUtf8(Utf8, Key, Problem)) Fail(kExitUsage, "key " + QuoteText(Utf8) + ": " + Problem);
  switch (KeyFault(Key)) {
    case kfNone: break;
    case kfEmpty: Fail(kExitUsage, "a key cannot be empty");
    case kfTooLong:
      Fail(kExitUsage, "key " + QuoteKey(Key) + ": it is " + std::to_string(Key.size()) +
                           " characters long; a key has at most 255");
    case kfZeroChar: Fail(kExitUsage, "key " + QuoteKey(Key) + ": a key cannot hold a zero character");
  }
  return Key;
}

std::string PatternArgument(const std::string& Utf8) {
  std::string Pattern, Problem;
  if (!Windows1252::FromUtf8(Utf8, Pattern, Problem)) Fail(kExitUsage, "pattern " + QuoteText(Utf8) + ": " + Problem);
  // The length is that of the converted pattern. An empty pattern passes, unlike an empty key.
  if (Pattern.size() > 255) Fail(kExitUsage, "pattern " + QuoteText(Utf8) + ": a pattern has at most 255 characters");
  return Pattern;
}

// ---------------------------------------------------------------------------
// Progress

TProgressBar& TProgressBar::Instance() {
  static TProgressBar Bar;
  return Bar;
}

TProgressBar::TProgressBar() : FEnabled(::isatty(STDERR_FILENO) == 1) {}

void TProgressBar::Report(int Percent, const char* Activity) {
  if (!FEnabled) return;
  // Compares the pointers, not the letters, and keeps the pointer: one activity should come from
  // the same string each time, and that string must outlive its use here. A new pointer wipes the
  // line and starts afresh.
  if (Activity != FActivity) {
    Clear();
    FActivity = Activity;
  }
  Percent = std::clamp(Percent, 0, 100);
  // Spares the terminal a redraw that would show the same figure.
  if (FShown && Percent == FLast) return;
  FLast = Percent;
  FShown = true;
  constexpr int Width = 30;
  // Rounds down, so the bar is full only at 100: 50 fills 15 of the 30 places and 99 fills 29.
  const int Filled = Percent * Width / 100;
  std::fprintf(stderr, "\r%-10s [%s%s] %3d%%", Activity, std::string(Filled, '#').c_str(),
               std::string(Width - Filled, '.').c_str(), Percent);
  std::fflush(stderr);
}

void TProgressBar::Counted(int64_t Done, const char* Activity) {
  if (!FEnabled) return;
  if (Activity != FActivity) {
    Clear();
    FActivity = Activity;
  }
  FShown = true;
  // Each call draws, with no check for an unchanged figure, so the caller sets the pace.
  std::fprintf(stderr, "\r%-10s %lld rows", Activity, static_cast<long long>(Done));
  std::fflush(stderr);
}

void TProgressBar::Clear() {
  if (FShown) {
    // Blanks out 50 columns: a bar takes 48 of them as long as its activity has at most ten
    // letters.
    std::fprintf(stderr, "\r%*s\r", 50, "");
    std::fflush(stderr);
  }
  FShown = false;
  FActivity = nullptr;
  // No percentage equals -1, so the next report is drawn whatever its figure.
  FLast = -1;
}

void TProgressBar::Attach(TKVX& Store) {
  Store.ProgressUpdate = [this](TObject*, TPercentage Percent, TProgressOrigin Kind) {
    // Indexed by TProgressOrigin, so the order must follow that type; a kind beyond poListing
    // takes the name of poReserved.
    static const char* const Names[] = {"loading", "closing", "saving", "working", "listing"};
    const char* Activity = Names[Kind <= poListing ? Kind : poReserved];
    // Each run of reports ends with 0.
    if (Percent == 0 && FActivity == Activity && FLast > 0) {
      // A 0 that opens a run finds FLast at -1 or another activity and is drawn. In 0, 50, 100, 0
      // the first three show a bar and the last wipes it.
      Clear();
      return;
    }
    Report(Percent, Activity);
  };
}

// ---------------------------------------------------------------------------
// Sessions

TStoreSession::TStoreSession(const TStorePaths& Paths, TMode Mode) : FPaths(Paths) {
  // Both names are known to be regular files or nothing before the store
  // opens them: a named pipe would keep its open waiting for ever.
  if (Mode == kRead || Mode == kExisting) RequireStore(Paths);
  // One file alone must pass the same check as an existing store, so that creation goes ahead only
  // where neither file exists or a new store was cut short.
  if (Mode == kCreateIfMissing && (StoreFileExists(Paths.Data) || StoreFileExists(Paths.Index))) RequireStore(Paths);
  FStore = std::make_unique<TKVX>();
  TProgressBar::Instance().Attach(*FStore);
  // A command that only reads opens the files for reading only: a store it
  // may read but not write (files of mode 0444, a folder it cannot write)
  // opens all the same, and nothing is written.  A new store cut short
  // opens so as the empty store it is, its data file held meanwhile: nobody
  // makes its index while it is read.
  FStore->SetReadOpenOnly(Mode == kRead);
  // Setting the name is what opens the store, so the read-only mode and the progress handler have
  // to be set before it. A name that is empty afterwards means that the open failed.
  FStore->SetFileName(Paths.Data);
  TProgressBar::Instance().Clear();
  if (FStore->FileName().empty()) FailedOpen();
  struct stat St;
  FCutShort = Mode == kRead && ::stat(Paths.Index.c_str(), &St) != 0;
}

TStoreSession::~TStoreSession() {
  // Without a commit the store goes away as a form designer's would: its
  // data file is closed and nothing is written.
  if (!FCommitted && FStore) FStore->SetDesigning(true);
  FStore.reset();
  TProgressBar::Instance().Clear();
}

void TStoreSession::Commit() {
  FStore->Save();
  // An empty name closes the store.
  FStore->SetFileName("");
  TProgressBar::Instance().Clear();
  // Set last: if Save raises, the destructor still takes the path that writes nothing.
  FCommitted = true;
}

// The store would not open; it tells why.
void TStoreSession::FailedOpen() const {
  // Fail does not return, so a case that ends in it needs no break; the cases that do break get
  // the general message at the end.
  const TOpenFailure F = FStore->OpenFailure();
  const std::string& Path = F.File == sfIndex ? FPaths.Index : FPaths.Data;
  switch (F.Reason) {
    case orInUse: Fail(kExitInUse, Path + ": the store is in use by another program");
    case orNoSuchStore:
      Fail(kExitMissing, FPaths.Data + ": no such store (neither " + FPaths.Data + " nor " + FPaths.Index + " exists)");
    case orMissingFile:
      if (F.File == sfIndex) Fail(kExitCorrupt, FPaths.Index + ": the index file is missing (the data file is there)");
      Fail(kExitCorrupt, FPaths.Data + ": the data file is missing (the index file is there)");
    case orNotRegularFile: Fail(kExitSpecial, Path + ": is not a regular file (a store's files are regular files)");
    case orDamaged:
      Fail(kExitCorrupt, FPaths.Index + ": the store is damaged and cannot be opened; \"kvx check " + FPaths.Name +
                             "\" tells what is wrong");
    case orOutOfMemory: Fail(kExitFailed, FPaths.Index + ": there is not memory enough to hold the index");
    case orNoSuchFolder:
    case orAccessDenied:
    case orNameTaken:
    case orTooManyOpenFiles:
    case orDiskFull:
    case orFileError:
      // Without a call that failed there is no "created", "read" or "opened" to name.
      if (F.Call == fcNone) break;
      Fail(kExitFailed, Path +
                            (F.Call == fcCreate ? ": cannot be created: "
                             : F.Call == fcRead ? ": cannot be read: "
                                                : ": cannot be opened: ") +
                            (F.SystemError != 0 ? std::string(std::strerror(F.SystemError)) : FStore->OpenError()));
    case orNone:
    case orCloseFailed:
    case orHandlerFailed: break;
  }
  Fail(kExitFailed, FPaths.Data + ": cannot be opened: " + FStore->OpenError());
}

bool ReadWholeFile(const std::string& Path, std::vector<unsigned char>& Content, size_t Limit) {
  Content.clear();
  const int Fd = OpenRegularFile(Path, O_RDONLY);
  if (Fd < 0) return false;
  unsigned char Buffer[65536];
  for (;;) {
    // (Windows's read takes an unsigned count.)
    const auto Want = static_cast<unsigned>(std::min(sizeof Buffer, Limit - Content.size()));
    // At Limit the count wanted is 0, read gives 0 and the loop ends as at the end of the file: a
    // longer file is cut there and the result is still true. With a Limit of 100000 the reads ask
    // for at most 65536, then 34464, then 0 bytes.
    const ssize_t N = ::read(Fd, Buffer, Want);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      const int E = errno;
      ::close(Fd);
      errno = E;
      return false;
    }
    if (N == 0) break;
    Content.insert(Content.end(), Buffer, Buffer + N);
  }
  ::close(Fd);
  return true;
}

// ---------------------------------------------------------------------------
// New stores

std::string RandomSuffix() {
  static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 Random{std::random_device{}()};
  std::string S(6, ' ');
  // The size less one leaves out the closing zero of Letters, so the index runs from 0 to 61.
  for (char& C : S) C = Letters[Random() % (sizeof Letters - 1)];
  return S;
}

namespace {

bool SameFile(const struct stat& A, const std::string& Path) {
  struct stat B;
  // Device and inode together identify a file, and they stay the same when it is renamed within
  // its file system.
  return ::lstat(Path.c_str(), &B) == 0 && A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

}  // namespace

bool MoveNoReplace(const std::string& From, const std::string& To) {
  if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These three errors tell that the flag is not supported; any other, EEXIST among them, is the
  // answer itself.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without the flag: a link is made only where nothing is.
  if (::link(From.c_str(), To.c_str()) != 0) return false;
  ::unlink(From.c_str());
  return true;
}

std::string ItemOf(TKVX& Store) {
  std::string Bytes(Store.ItemSize(), '\0');
  Store.Get(Bytes.data());
  return Bytes;
}

TNewStore::TNewStore(const TStorePaths& Dest, const char* Why) : FDest(Dest) {
  RequireNoStore(Dest, Why);
  // Takes off the ".KVX" that StorePaths put there. The temporary files thus lie in the same
  // folder as their final names, which a rename or a link needs.
  const std::string Base = Dest.Data.substr(0, Dest.Data.size() - 4);
  for (int Attempt = 1;; ++Attempt) {
    TempFiles::TSignalsHeld Held;  // what is made is tracked at once
    FTemp = StorePaths(Base + ".partial-" + RandomSuffix() + ".KVX");
    const int Data = ::open(FTemp.Data.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Data < 0) {
      // Only a name already taken is worth another try with a new suffix, up to 100 attempts in
      // all.
      if (errno == EEXIST && Attempt < 100) continue;
      Fail(kExitFailed, Dest.Data + ": cannot be created: " + std::strerror(errno));
    }
    ::close(Data);
    TempFiles::Track(FTemp.Data);
    const int Index = ::open(FTemp.Index.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Index < 0) {
      // FMade is not set yet, so RemoveTemporary would do nothing here: the data file is removed
      // by hand.
      const int E = errno;
      ::unlink(FTemp.Data.c_str());
      TempFiles::Untrack(FTemp.Data);
      if (E == EEXIST && Attempt < 100) continue;
      Fail(kExitFailed, Dest.Index + ": cannot be created: " + std::strerror(E));
    }
    TempFiles::Track(FTemp.Index);
    FMade = true;
    // kExisting asks for both files, so the index has to hold an empty store's content before the
    // session opens it.
    const unsigned char End = 0;  // the index of a store without keys
    const bool Written = ::write(Index, &End, 1) == 1;
    const int E = errno;
    ::close(Index);
    if (!Written) {
      RemoveTemporary();
      Fail(kExitFailed, Dest.Index + ": cannot be written: " + std::strerror(E));
    }
    break;
  }
  try {
    FSession = std::make_unique<TStoreSession>(FTemp, TStoreSession::kExisting);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the files must go
    // here.
    RemoveTemporary();
    throw;
  }
}

TNewStore::~TNewStore() {
  // The store closes its files before they are removed. After Publish both steps find nothing to
  // do.
  FSession.reset();
  RemoveTemporary();
}

void TNewStore::RemoveTemporary() {
  if (!FMade) return;
  FMade = false;
  for (const std::string& P : {FTemp.Data, FTemp.Index}) {
    ::unlink(P.c_str());
    TempFiles::Untrack(P);
  }
}

void TNewStore::Publish() {
  // A signal waits until the store is in place: cut short, the index's own
  // writing would leave its file behind under a name only the store knows.
  TempFiles::TSignalsHeld Held;
  // If this throws, FMade is still set and the destructor removes the temporary files.
  FSession->Commit();
  FSession.reset();
  // The index goes first: an index without its data file opens nowhere,
  // while a data file alone may open as a new store.
  struct stat Index;
  // The index's identity is taken before the move, for the check further down whether the file at
  // its final name is still this one.
  if (::stat(FTemp.Index.c_str(), &Index) != 0 || !MoveNoReplace(FTemp.Index, FDest.Index)) {
    const int E = errno;
    RemoveTemporary();
    if (E == EEXIST)
      Fail(kExitFailed, FDest.Index + ": already exists: it was made by someone else meanwhile and is left as it is");
    Fail(kExitFailed, FDest.Index + ": cannot be created: " + std::strerror(E));
  }
  if (!MoveNoReplace(FTemp.Data, FDest.Data)) {
    const int E = errno;
    // Takes the index back, so that no half store stays behind, but not if another file has taken
    // its name since.
    if (SameFile(Index, FDest.Index)) ::unlink(FDest.Index.c_str());
    RemoveTemporary();
    if (E == EEXIST)
      Fail(kExitFailed, FDest.Data + ": already exists: it was made by someone else meanwhile and is left as it is");
    Fail(kExitFailed, FDest.Data + ": cannot be created: " + std::strerror(E));
  }
  // Both temporary names are free now.
  FMade = false;
  for (const std::string& P : {FTemp.Data, FTemp.Index}) TempFiles::Untrack(P);
  // Both files share one folder, so one call serves for the two moves.
  SystemFileServices().SyncDirectoryOf(FDest.Data);
}
