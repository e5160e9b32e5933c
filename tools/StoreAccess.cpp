#include "StoreAccess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FileServices.h"
#include "IndexFile.h"
#include "Windows1252.h"

void Fail(int Code, const std::string& Message) { throw TToolError{Code, Message}; }

namespace {

bool EndsWithNoCase(const std::string& S, const char* Suffix) {
  const size_t N = std::strlen(Suffix);
  if (S.size() < N) return false;
  for (size_t I = 0; I < N; ++I)
    if (std::tolower(static_cast<unsigned char>(S[S.size() - N + I])) != Suffix[I]) return false;
  return true;
}

std::string Quoted(const std::string& Utf8) { return "\"" + Utf8 + "\""; }

}  // namespace

TStorePaths StorePaths(const std::string& Name) {
  TStorePaths Paths;
  Paths.Name = Name;
  std::string Base = ExpandFileName(Name);
  if (EndsWithNoCase(Base, ".kvx") || EndsWithNoCase(Base, ".kvi")) Base.resize(Base.size() - 4);
  Paths.Data = Base + ".KVX";
  Paths.Index = Base + ".KVI";
  return Paths;
}

bool RegularFileExists(const std::string& Path) {
  struct stat St;
  return ::stat(Path.c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
}

void RequireStore(const TStorePaths& Paths) {
  const bool Data = RegularFileExists(Paths.Data), Index = RegularFileExists(Paths.Index);
  if (!Data && !Index)
    Fail(kExitMissing, Paths.Data + ": no such store (neither " + Paths.Data + " nor " + Paths.Index + " exists)");
  if (!Index) Fail(kExitCorrupt, Paths.Index + ": the index file is missing (the data file is there)");
  if (!Data) Fail(kExitCorrupt, Paths.Data + ": the data file is missing (the index file is there)");
}

void RequireNoStore(const TStorePaths& Paths, const char* Why) {
  for (const std::string* P : {&Paths.Data, &Paths.Index})
    if (RegularFileExists(*P) || ::access(P->c_str(), F_OK) == 0)
      Fail(kExitFailed, *P + ": already exists; " + Why);
}

void RemoveStore(const TStorePaths& Paths) {
  ::unlink(Paths.Data.c_str());
  ::unlink(Paths.Index.c_str());
  ::unlink((Paths.Index + ".new").c_str());
}

std::string KeyArgument(const std::string& Utf8) {
  std::string Key, Problem;
  if (!Windows1252::FromUtf8(Utf8, Key, Problem)) Fail(kExitUsage, "key " + Quoted(Utf8) + ": " + Problem);
  if (Key.empty()) Fail(kExitUsage, "a key cannot be empty");
  if (Key.size() > 255)
    Fail(kExitUsage, "key " + QuoteKey(Key) + ": it is " + std::to_string(Key.size()) +
                         " characters long; a key has at most 255");
  return Key;
}

std::string PatternArgument(const std::string& Utf8) {
  std::string Pattern, Problem;
  if (!Windows1252::FromUtf8(Utf8, Pattern, Problem)) Fail(kExitUsage, "pattern " + Quoted(Utf8) + ": " + Problem);
  if (Pattern.size() > 255) Fail(kExitUsage, "pattern " + Quoted(Utf8) + ": a pattern has at most 255 characters");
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
  if (Activity != FActivity) {
    Clear();
    FActivity = Activity;
  }
  Percent = std::clamp(Percent, 0, 100);
  if (FShown && Percent == FLast) return;
  FLast = Percent;
  FShown = true;
  constexpr int Width = 30;
  const int Filled = Percent * Width / 100;
  std::fprintf(stderr, "\r%-10s [%s%s] %3d%%", Activity, std::string(Filled, '#').c_str(),
               std::string(Width - Filled, '.').c_str(), Percent);
  std::fflush(stderr);
}

void TProgressBar::Clear() {
  if (FShown) {
    std::fprintf(stderr, "\r%*s\r", 50, "");
    std::fflush(stderr);
  }
  FShown = false;
  FActivity = nullptr;
  FLast = -1;
}

void TProgressBar::Attach(TKVX& Store) {
  Store.ProgressUpdate = [this](TObject*, TPercentage Percent, TProgressOrigin Kind) {
    static const char* const Names[] = {"loading", "closing", "saving", "working", "listing"};
    const char* Activity = Names[Kind <= poListing ? Kind : poReserved];
    // Each run of reports ends with 0.
    if (Percent == 0 && FActivity == Activity && FLast > 0) { Clear(); return; }
    Report(Percent, Activity);
  };
}

// ---------------------------------------------------------------------------
// Sessions

TStoreSession::TStoreSession(const TStorePaths& Paths, TMode Mode) : FPaths(Paths) {
  if (Mode == kExisting) RequireStore(Paths);
  if (Mode == kCreate) RequireNoStore(Paths, "choose a name that is not taken");
  if (Mode == kCreateIfMissing && (RegularFileExists(Paths.Data) || RegularFileExists(Paths.Index)))
    RequireStore(Paths);
  FStore = std::make_unique<TKVX>();
  TProgressBar::Instance().Attach(*FStore);
  FStore->SetFileName(Paths.Data);
  TProgressBar::Instance().Clear();
  if (FStore->FileName().empty()) DiagnoseFailedOpen();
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
  FStore->SetFileName("");
  TProgressBar::Instance().Clear();
  FCommitted = true;
}

// The store refuses to open without saying why; the files tell.
void TStoreSession::DiagnoseFailedOpen() const {
  for (const std::string* P : {&FPaths.Data, &FPaths.Index}) {
    const int Fd = ::open(P->c_str(), (P == &FPaths.Data ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (Fd < 0) {
      const int E = errno;
      Fail(kExitFailed, *P + ": cannot be " + (RegularFileExists(*P) ? "opened" : "created") + ": " +
                            std::strerror(E));
    }
    const bool Locked = ::flock(Fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(Fd);
    if (Locked) Fail(kExitInUse, *P + ": the store is in use by another program");
  }
  Fail(kExitCorrupt, FPaths.Index + ": the store is damaged and cannot be opened; \"kvx check " + FPaths.Name +
                         "\" tells what is wrong");
}

bool ReadWholeFile(const std::string& Path, std::vector<unsigned char>& Content, size_t Limit) {
  Content.clear();
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  unsigned char Buffer[65536];
  for (;;) {
    const ssize_t N = ::read(Fd, Buffer, std::min(sizeof Buffer, Limit - Content.size()));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) { const int E = errno; ::close(Fd); errno = E; return false; }
    if (N == 0) break;
    Content.insert(Content.end(), Buffer, Buffer + N);
  }
  ::close(Fd);
  return true;
}
