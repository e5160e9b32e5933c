// Why an open failed, as the store records it and as the C interface reports
// it, for every case of cases.tsv (which the Python module's and the tool's
// test read too), and for the failures that only injected faults reach.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "FaultyFiles.h"
#include "TestFiles.h"
#include "kvx_c.h"

using namespace kvx;

namespace {

struct TCase {
  std::string Name, Setup, Open, Reason, File, CStatus, CWords, PyClass, ToolExit, ToolWords;
};

std::vector<TCase> ReadCases() {
  std::ifstream In(KVX_OPEN_FAILURE_CASES);
  if (!In) throw std::runtime_error("cannot read " KVX_OPEN_FAILURE_CASES);
  std::vector<TCase> Cases;
  std::string Line;
  while (std::getline(In, Line)) {
    if (Line.empty() || Line[0] == '#') continue;
    std::vector<std::string> F;
    std::stringstream S(Line);
    for (std::string Field; std::getline(S, Field, '\t');) F.push_back(Field);
    if (F.size() != 10) throw std::runtime_error("a case of " KVX_OPEN_FAILURE_CASES " has not 10 columns: " + Line);
    Cases.push_back({F[0], F[1], F[2], F[3], F[4], F[5], F[6], F[7], F[8], F[9]});
  }
  return Cases;
}

const char* ReasonName(TOpenReason R) {
  switch (R) {
    case orNone: return "orNone";
    case orNoSuchStore: return "orNoSuchStore";
    case orMissingFile: return "orMissingFile";
    case orNoSuchFolder: return "orNoSuchFolder";
    case orInUse: return "orInUse";
    case orAccessDenied: return "orAccessDenied";
    case orNotRegularFile: return "orNotRegularFile";
    case orNameTaken: return "orNameTaken";
    case orTooManyOpenFiles: return "orTooManyOpenFiles";
    case orDiskFull: return "orDiskFull";
    case orFileError: return "orFileError";
    case orDamaged: return "orDamaged";
    case orOutOfMemory: return "orOutOfMemory";
    case orCloseFailed: return "orCloseFailed";
    case orHandlerFailed: return "orHandlerFailed";
  }
  return "?";
}

const char* FileName(TStoreFile F) { return F == sfData ? "data" : F == sfIndex ? "index" : "none"; }

const char* StatusName(kvx_status S) {
  switch (S) {
    case KVX_IO: return "KVX_IO";
    case KVX_DAMAGED: return "KVX_DAMAGED";
    case KVX_IN_USE: return "KVX_IN_USE";
    case KVX_NO_MEMORY: return "KVX_NO_MEMORY";
    case KVX_ERROR: return "KVX_ERROR";
    case KVX_OK: return "KVX_OK";
    default: return "another status";
  }
}

// A store's files in the state a case's setup names, at Dir/s (or, for
// no-folder, in a folder that does not exist).  Holds the data file as
// another opener would, for "held".
class TSetup {
public:
  TSetup(const TTempDir& Dir, const std::string& Kind) {
    FBase = Dir / "s";
    const Bytes Entry = {'k', 0, 0, 0, 0, 0, 3, 0, 0};  // "k": 3 bytes at 0, then the end
    if (Kind == "data-only") WriteFileBytes(FBase + ".KVX", {'a', 'b', 'c'});
    else if (Kind == "index-only") WriteFileBytes(FBase + ".KVI", {0});
    else if (Kind == "no-folder") FBase = Dir / "nowhere/s";
    else if (Kind == "held" || Kind == "unreadable") {
      WriteFileBytes(FBase + ".KVX", {'a', 'b', 'c'});
      WriteFileBytes(FBase + ".KVI", Entry);
      if (Kind == "unreadable") ::chmod((FBase + ".KVX").c_str(), 0);
      // Others may look for the files, to be refused by their rights.
      ::chmod(Dir.Path().c_str(), 0755);
      if (Kind == "held") {
        FHeld = ::open((FBase + ".KVX").c_str(), O_RDONLY | O_CLOEXEC);
        if (FHeld < 0 || ::flock(FHeld, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("cannot hold the data file");
      }
    } else if (Kind == "folder-data") {
      ::mkdir((FBase + ".KVX").c_str(), 0755);
      WriteFileBytes(FBase + ".KVI", {0});
    } else if (Kind == "dangling-data") {
      if (::symlink("nothing-here", (FBase + ".KVX").c_str()) != 0) throw std::runtime_error("cannot make a link");
    } else if (Kind == "damaged") {
      WriteFileBytes(FBase + ".KVX", {'a', 'b', 'c'});
      WriteFileBytes(FBase + ".KVI", {'k', 0, 0, 0, 0, 0, 100, 0, 0});  // 100 bytes where 3 are
    } else if (Kind != "empty") {
      throw std::runtime_error("no such setup: " + Kind);
    }
    // Root is refused by no access rights: the open runs as nobody.
    FAsNobody = Kind == "unreadable" && ::geteuid() == 0;
  }
  ~TSetup() {
    if (FHeld >= 0) ::close(FHeld);
  }
  TSetup(const TSetup&) = delete;
  TSetup& operator=(const TSetup&) = delete;

  const std::string& Base() const { return FBase; }

  // What Observe gives, run in this process, or as nobody in a child.
  std::string Run(const std::function<std::string()>& Observe) const {
    if (!FAsNobody) return Observe();
    int Pipe[2];
    if (::pipe(Pipe) != 0) return "no pipe";
    const pid_t Child = ::fork();
    if (Child == 0) {
      ::close(Pipe[0]);
      std::string Out = "cannot become nobody";
      if (::setgid(65534) == 0 && ::setuid(65534) == 0) Out = Observe();
      const ssize_t W = ::write(Pipe[1], Out.data(), Out.size());
      ::_exit(W == static_cast<ssize_t>(Out.size()) ? 0 : 1);
    }
    ::close(Pipe[1]);
    std::string Out;
    char Buf[512];
    for (ssize_t N; (N = ::read(Pipe[0], Buf, sizeof Buf)) > 0;) Out.append(Buf, static_cast<size_t>(N));
    ::close(Pipe[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    return Out;
  }

private:
  std::string FBase;
  int FHeld = -1;
  bool FAsNobody = false;
};

std::string StoreSays(const TCase& C, const std::string& Base) {
  TKVX Store;
  Store.SetReadOpenOnly(C.Open == "read");
  Store.SetFileName(Base);
  if (!Store.FileName().empty()) return "opened";
  const TOpenFailure F = Store.OpenFailure();
  return std::string(ReasonName(F.Reason)) + " " + FileName(F.File) + "\n" + Store.OpenError();
}

std::string InterfaceSays(const TCase& C, const std::string& Base) {
  kvx_store* S = nullptr;
  const kvx_status Status =
      kvx_open_ex(Base.c_str(), C.Open == "read" ? KVX_OPEN_READ_ONLY : 0, 0666, nullptr, nullptr, &S);
  if (S) kvx_close(S);
  return std::string(StatusName(Status)) + "\n" + kvx_errmsg(nullptr);
}

TEST(OpenFailureTableTest, EveryLayerTellsEachReasonApart) {
  const std::vector<TCase> Cases = ReadCases();
  ASSERT_FALSE(Cases.empty());
  std::vector<std::string> InterfaceMessages;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    const TSetup Setup(Dir, C.Setup);
    const std::string Store = Setup.Run([&] { return StoreSays(C, Setup.Base()); });
    const std::string Interface = Setup.Run([&] { return InterfaceSays(C, Setup.Base()); });
    EXPECT_EQ(Store.substr(0, Store.find('\n')), C.Reason + " " + C.File) << Store;
    EXPECT_EQ(Interface.substr(0, Interface.find('\n')), C.CStatus) << Interface;
    EXPECT_NE(Interface.find(C.CWords), std::string::npos) << Interface;
    InterfaceMessages.push_back(Interface);
    // The files are as the setup left them: a failed open makes nothing.
    struct stat St;
    if (C.Setup == "empty" || C.Setup == "no-folder") {
      EXPECT_NE(::lstat((Setup.Base() + ".KVX").c_str(), &St), 0);
      EXPECT_NE(::lstat((Setup.Base() + ".KVI").c_str(), &St), 0);
    }
  }
  // A case's words are found in no message of a case of another reason.
  for (size_t I = 0; I < Cases.size(); ++I) {
    for (size_t J = 0; J < Cases.size(); ++J) {
      if (Cases[I].Reason == Cases[J].Reason && Cases[I].File == Cases[J].File) continue;
      EXPECT_EQ(InterfaceMessages[J].find(Cases[I].CWords), std::string::npos)
          << Cases[I].Name << "'s words in the message of " << Cases[J].Name;
    }
  }
}

// A lock that the other opener lets go of after the failure changes nothing
// of what the failure was.
TEST(OpenFailureTableTest, ReasonIsWhatTheOpenMetNotWhatHoldsLater) {
  TTempDir Dir;
  auto Setup = std::make_unique<TSetup>(Dir, "held");
  TKVX Store;
  Store.SetFileName(Setup->Base());
  Setup.reset();  // the other opener is gone
  EXPECT_EQ(Store.OpenFailure().Reason, orInUse);
  EXPECT_EQ(Store.OpenFailure().SystemError, EWOULDBLOCK);
  EXPECT_EQ(Store.OpenError(), Dir / "s.kvx seems to be in use");
  // The next open goes through and clears the record.
  Store.SetFileName(Dir / "s");
  ASSERT_FALSE(Store.FileName().empty());
  EXPECT_EQ(Store.OpenFailure().Reason, orNone);
  EXPECT_EQ(Store.OpenError(), "");
}

// Failures that only injected faults (or handlers) bring about.
TEST(OpenFailureFaultTest, FaultsAndHandlersAreToldApart) {
  using Fault = TFaultyFiles::Fault;
  struct TRow {
    const char* Name;
    bool Existing;  // a store is there before (else a new one is made)
    std::function<void(TFaultyFiles&, TKVX&)> Arrange;
    TOpenReason Reason;
    TStoreFile File;
    TFileCall Call;
    int Code;
  };
  const std::vector<TRow> Rows = {
      {"no more files", true,
       [](TFaultyFiles& F, TKVX&) {
         F.Inject(Fault{FileCall::Open, ".KVX", 0, {}, -4});
       },
       orTooManyOpenFiles, sfData, fcOpen, -4},
      {"disk full making the index", false,
       [](TFaultyFiles& F, TKVX&) {
         F.Inject(Fault{FileCall::Create, ".KVI", 0, {}, DosError::DiskFull});
       },
       orDiskFull, sfIndex, fcCreate, DosError::DiskFull},
      {"index unreadable", true,
       [](TFaultyFiles& F, TKVX&) {
         F.Inject(Fault{FileCall::ReadAt, ".KVI", 0, {}, -1005});
       },
       orFileError, sfIndex, fcRead, -1005},
      {"rights refuse the index", true,
       [](TFaultyFiles& F, TKVX&) {
         F.Inject(Fault{FileCall::Open, ".KVI", 0, {}, DosError::AccessDenied});
       },
       orAccessDenied, sfIndex, fcOpen, DosError::AccessDenied},
      {"OnFileAssigned raises", true,
       [](TFaultyFiles&, TKVX& S) { S.OnFileAssigned = [](TObject*) { throw EKVXError("no"); }; }, orHandlerFailed,
       sfNone, fcNone, 0},
      {"ProgressUpdate raises while loading", true,
       [](TFaultyFiles&, TKVX& S) {
         S.ProgressUpdate = [](TObject*, TPercentage, TProgressOrigin) { throw std::runtime_error("stop"); };
       },
       orHandlerFailed, sfNone, fcNone, 0},
  };
  for (const TRow& R : Rows) {
    SCOPED_TRACE(R.Name);
    TTempDir Dir;
    if (R.Existing) {
      TKVX Made;
      Made.SetFileName(Dir / "s");
      Made.Add("abc", 3, "k");
    }
    TFaultyFiles Files;
    TKVX Store(nullptr, &Files);
    R.Arrange(Files, Store);
    Store.SetFileName(Dir / "s");
    EXPECT_EQ(Store.FileName(), "");
    const TOpenFailure F = Store.OpenFailure();
    EXPECT_STREQ(ReasonName(F.Reason), ReasonName(R.Reason));
    EXPECT_EQ(F.File, R.File);
    EXPECT_EQ(F.Call, R.Call);
    EXPECT_EQ(F.Code, R.Code);
    EXPECT_NE(Store.OpenError(), "");
  }
}

// The store open before cannot write its index: the next name is not opened.
TEST(OpenFailureFaultTest, CloseThatFailsIsTheReason) {
  TTempDir Dir;
  TFaultyFiles Files;
  TKVX Store(nullptr, &Files);
  Store.SetFileName(Dir / "a");
  ASSERT_FALSE(Store.FileName().empty());
  Store.Add("abc", 3, "k");
  Files.Inject(TFaultyFiles::Fault{FileCall::Create, ".KVI", 0, {}, DosError::DiskFull});
  Store.SetFileName(Dir / "b");
  EXPECT_EQ(Store.FileName(), "");
  EXPECT_EQ(Store.OpenFailure().Reason, orCloseFailed);
  EXPECT_EQ(Store.OpenFailure().Code, DosError::DiskFull);
  EXPECT_EQ(Store.OpenError(), "Disk is full");
  EXPECT_FALSE(PathExists(Dir / "b.KVX"));
}

}  // namespace
