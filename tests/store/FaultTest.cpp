// Failures of the file services: every one is reported, and none loses the
// published index or leaves an entry pointing at bytes that are not there.
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FaultyFiles.h"
#include "TestFiles.h"

using namespace kvx;

namespace {

using Fault = TFaultyFiles::Fault;
using Effect = TFaultyFiles::Effect;

struct IndexFault {
  const char* Name;
  Fault F;
  const char* Message;  // of the error Save raises; %s is the file name
};

const IndexFault kIndexFaults[] = {
    {"create fails", {FileCall::Create, ".KVI.new", 0, Effect::Error, DosError::AccessDenied}, "%s seems to be in use"},
    {"write fails", {FileCall::Write, ".KVI.new", 0, Effect::Error, -1005}, "Unknown error code -1005"},
    {"disk full", {FileCall::Write, ".KVI.new", 0, Effect::Error, DosError::DiskFull}, "Disk is full"},
    {"short write", {FileCall::Write, ".KVI.new", 0, Effect::Short, 0}, "Disk is full"},
    {"short later chunk", {FileCall::Write, ".KVI.new", 1, Effect::Short, 0}, "Disk is full"},
    {"index flush fails", {FileCall::Sync, ".KVI.new", 0, Effect::Error, -1005}, "Unknown error code -1005"},
    {"data flush fails", {FileCall::Sync, ".KVX", 0, Effect::Error, -1005}, "Unknown error code -1005"},
    {"rename fails", {FileCall::Rename, ".KVI", 0, Effect::Error, DosError::AccessDenied}, "%s seems to be in use"},
};

void PrintTo(const IndexFault& F, std::ostream* Os) { *Os << F.Name; }

class IndexFaultTest : public ::testing::TestWithParam<IndexFault> {
protected:
  // A store whose published index holds 600 keys (several chunks), with one
  // more key added since.
  void SetUp() override {
    Store.SetFileName(Dir / "s");
    for (int I = 0; I < 600; ++I) Store.Add("v", 1, NumberedKey(I));
    Store.Save();
    Published = ReadFileBytes(Dir / "s.KVI");
    Store.Add("w", 1, "unsaved");
    Files.Inject(GetParam().F);
  }
  void ExpectPublishedIndexWhole() {
    EXPECT_EQ(Files.Strikes(), 1) << "the fault was never reached";
    EXPECT_EQ(ReadFileBytes(Dir / "s.KVI"), Published);
    EXPECT_EQ(NewIndexFilesIn(Dir.Path()), std::vector<std::string>{});
  }

  TTempDir Dir;
  TFaultyFiles Files;
  TKVX Store{nullptr, &Files};
  Bytes Published;
};

}  // namespace

TEST_P(IndexFaultTest, SaveReportsTheFailureAndKeepsThePreviousIndex) {
  const std::string Name = Store.FileName();
  try {
    Store.Save();
    ADD_FAILURE() << "Save reported success";
  } catch (const EKVXFileError& E) {
    EXPECT_EQ(E.Message(), Format(GetParam().Message, Name));
  }
  ExpectPublishedIndexWhole();
  EXPECT_EQ(Store.Count(), 601);  // the store is still open and whole
  Store.Save();                   // still modified: the next Save writes it
  EXPECT_EQ(ParseIndex(ReadFileBytes(Dir / "s.KVI")).size(), 601u);
}

TEST_P(IndexFaultTest, CloseFailureKeepsThePreviousIndexAndLeavesNothingOpen) {
  Store.SetFileName("");
  EXPECT_EQ(Store.FileName(), "");
  EXPECT_EQ(Store.Count(), 0);
  ExpectPublishedIndexWhole();
  EXPECT_EQ(Files.OpenHandles(), 0);
  TKVX Again;
  Again.SetFileName(Dir / "s");
  EXPECT_EQ(Again.Count(), 600);
}

INSTANTIATE_TEST_SUITE_P(Faults, IndexFaultTest, ::testing::ValuesIn(kIndexFaults), [](const auto& Info) {
  std::string N = Info.param.Name;
  for (char& C : N)
    if (!isalnum(static_cast<unsigned char>(C))) C = '_';
  return N;
});

namespace {

class ItemFaultTest : public ::testing::Test {
protected:
  void SetUp() override {
    Store.SetFileName(Dir / "s");
    Store.Add("old bytes", 9, "k");
    Store.Add("other", 5, "j");
    Store.Find("k");
  }
  std::string Current() {
    std::string B(Store.ItemSize(), '\0');
    Store.Get(B.data());
    return B;
  }
  void ExpectMessage(const std::function<void()>& Op, const std::string& Want) {
    try {
      Op();
      ADD_FAILURE() << "no error";
    } catch (const EKVXFileError& E) {
      EXPECT_EQ(E.Message(), Format(Want, Store.FileName()));
    }
  }

  TTempDir Dir;
  TFaultyFiles Files;
  TKVX Store{nullptr, &Files};
};

}  // namespace

// Item bytes are gathered in memory and written by Save: a write that fails
// there is reported, the open store keeps the items, and the next Save puts
// their bytes where they belong, once.
TEST_F(ItemFaultTest, FailedWriteOfGatheredItemsIsReportedBySaveAndDoneByTheNext) {
  for (Effect E : {Effect::Short, Effect::Error}) {
    const int Strikes = Files.Strikes();
    Files.Inject({FileCall::WriteAt, ".KVX", 0, E, DosError::DiskFull});
    Store.Add("new bytes", 9, "n");
    Store.Change("changed!", 8);
    EXPECT_EQ(Files.Strikes(), Strikes);  // nothing written yet
    ExpectMessage([&] { Store.Save(); }, "Data file cannot be extended");
    EXPECT_EQ(Store.Count(), 3);
    EXPECT_EQ(Current(), "changed!");
    ASSERT_TRUE(Store.Find("j"));
    EXPECT_EQ(Current(), "other");
    Store.Save();
    Store.SetFileName("");
    const std::string Data = "old bytesothernew byteschanged!";
    EXPECT_EQ(ReadFileBytes(Dir / "s.KVX"), Bytes(Data.begin(), Data.end()));
    EXPECT_EQ(ParseIndex(ReadFileBytes(Dir / "s.KVI")),
              (std::vector<IndexEntry>{{"n", 23, 8}, {"k", 0, 9}, {"j", 9, 5}}));
    std::filesystem::remove(Dir / "s.KVX");
    std::filesystem::remove(Dir / "s.KVI");
    SetUp();
  }
}

// An edit that finds the room for gathered bytes full writes them first: when
// that fails, the edit is not made and raises, and nothing gathered is lost.
TEST_F(ItemFaultTest, EditThatCannotWriteTheGatheredBytesFailsAndLosesNothing) {
  const Bytes Big(60000, 'b');
  for (int I = 0; I < 4; ++I) Store.Add(Big.data(), 60000, "big " + std::to_string(I));
  Files.Inject({FileCall::WriteAt, ".KVX", 0, Effect::Short, 0});
  ExpectMessage([&] { Store.Add(Big.data(), 60000, "one more"); }, "Data file cannot be extended");
  EXPECT_FALSE(Store.Find("one more"));
  ASSERT_TRUE(Store.Find("k"));
  Files.Inject({FileCall::WriteAt, ".KVX", 0, Effect::Error, DosError::DiskFull});
  ExpectMessage([&] { Store.Change(Big.data(), 60000); }, "Data file cannot be extended");
  EXPECT_EQ(Current(), "old bytes");
  EXPECT_EQ(Store.Count(), 6);
  Store.Add(Big.data(), 60000, "one more");
  Store.SetFileName("");
  EXPECT_EQ(FileLength(Dir / "s.KVX"), 14 + 5 * 60000);
  Store.SetFileName(Dir / "s");
  EXPECT_EQ(Store.Count(), 7);
}

TEST_F(ItemFaultTest, DataFilePast2GiBTakesNoMoreItems) {
  Store.SetFileName("");
  Files.FakeLength(".KVX", int64_t{1} << 31);
  Store.SetFileName(Dir / "s");
  ASSERT_TRUE(Store.Find("k"));
  ExpectMessage([&] { Store.Add("x", 1, "n"); }, "Data file cannot be extended");
  ExpectMessage([&] { Store.Change("x", 1); }, "Data file cannot be extended");
  EXPECT_EQ(Store.Count(), 2);
  EXPECT_EQ(Current(), "old bytes");
}

// Reads from the file, where it cannot be mapped.
TEST_F(ItemFaultTest, FailedOrShortReadIsReported) {
  Store.SetFileName("");
  Files.RefuseMaps(true);
  Store.SetFileName(Dir / "s");
  ASSERT_TRUE(Store.Find("k"));
  std::string B(9, '-');
  Files.Inject({FileCall::ReadAt, ".KVX", 0, Effect::Error, -1005});
  ExpectMessage([&] { Store.Get(B.data()); }, "%s is not of KVX format");
  Files.Inject({FileCall::ReadAt, ".KVX", 0, Effect::Short, 0});
  ExpectMessage([&] { Store.Get(B.data()); }, "%s is not of KVX format");
  EXPECT_EQ(Current(), "old bytes");
}

TEST(LoadFaultTest, FailuresWhileOpeningLeaveTheStoreClosedAndNothingOpen) {
  struct Case {
    const char* Name;
    Fault F;
  };
  const Case Cases[] = {
      {"data open: too many files", {FileCall::Open, ".KVX", 0, Effect::Error, DosError::TooManyOpenFiles}},
      {"index open refused", {FileCall::Open, ".KVI", 0, Effect::Error, DosError::AccessDenied}},
      {"index length unknown", {FileCall::Seek, ".KVI", 0, Effect::Error, -1005}},
      {"index read fails", {FileCall::ReadAt, ".KVI", 0, Effect::Error, -1005}},
      {"second index read fails", {FileCall::ReadAt, ".KVI", 1, Effect::Error, -1005}},
  };
  TTempDir Dir;
  {
    // An index longer than is read in one go: 2600 entries of 219 bytes.
    TKVX Store;
    Store.SetFileName(Dir / "s");
    for (int I = 0; I < 2600; ++I) Store.Add("v", 1, NumberedKey(I) + std::string(204, 'x'));
  }
  const Bytes Index = ReadFileBytes(Dir / "s.KVI");
  for (const Case& C : Cases) {
    TFaultyFiles Files;
    Files.Inject(C.F);
    TKVX Store(nullptr, &Files);
    Store.SetFileName(Dir / "s");
    EXPECT_EQ(Files.Strikes(), 1) << C.Name;
    EXPECT_EQ(Store.FileName(), "") << C.Name;
    EXPECT_EQ(Store.Count(), 0) << C.Name;
    EXPECT_EQ(Files.OpenHandles(), 0) << C.Name;
    EXPECT_EQ(ReadFileBytes(Dir / "s.KVI"), Index) << C.Name;
  }
}

TEST(LoadFaultTest, FailedCreateLeavesNoHalfStoreBehind) {
  for (const char* Half : {".KVX", ".KVI"}) {
    TTempDir Dir;
    TFaultyFiles Files;
    Files.Inject({FileCall::Create, Half, 0, Effect::Error, DosError::DiskFull});
    TKVX Store(nullptr, &Files);
    Store.SetFileName(Dir / "s");
    EXPECT_EQ(Store.FileName(), "") << Half;
    EXPECT_FALSE(PathExists(Dir / "s.KVX")) << Half;
    EXPECT_FALSE(PathExists(Dir / "s.KVI")) << Half;
    Store.SetFileName(Dir / "s");  // the name is free: the next try creates the store
    EXPECT_NE(Store.FileName(), "") << Half;
    EXPECT_EQ(Files.OpenHandles(), 1) << Half;
  }
}

TEST(LoadFaultTest, AFailedExistenceCheckNeverEmptiesAStore) {
  // A check that cannot tell (stat failing) reads as "no such file"; making
  // the store anew must then leave the files that are there alone.
  TTempDir Dir;
  {
    TKVX Store;
    Store.SetFileName(Dir / "s");
    Store.Add("bytes", 5, "k");
  }
  const Bytes Data = ReadFileBytes(Dir / "s.KVX"), Index = ReadFileBytes(Dir / "s.KVI");
  for (const char* Missed : {".KVX", ".KVI", ""}) {
    TFaultyFiles Files;
    Files.Inject({FileCall::Exists, Missed, 0, Effect::Error, 0, /*Once=*/false});
    TKVX Store(nullptr, &Files);
    Store.SetFileName(Dir / "s");
    if (!Store.FileName().empty()) {
      EXPECT_TRUE(Store.Find("k")) << Missed;
    }
    Store.SetFileName("");
    EXPECT_EQ(ReadFileBytes(Dir / "s.KVX"), Data) << Missed;
    EXPECT_EQ(ParseIndex(ReadFileBytes(Dir / "s.KVI")), ParseIndex(Index)) << Missed;
    EXPECT_EQ(Files.OpenHandles(), 0) << Missed;
  }
}

TEST(SaveFaultTest, AFailedFolderFlushIsAFailedSaveAndTheNextSaveTriesAgain) {
  // Until the folder holding the index is flushed, the renamed index may
  // not survive a power failure: the save has not succeeded yet.
  TTempDir Dir;
  TFaultyFiles Files;
  TKVX Store(nullptr, &Files);
  Store.SetFileName(Dir / "s");
  Store.Add("v", 1, "k");
  Files.Inject({FileCall::SyncDir, "", 0, Effect::Error, -1005});
  EXPECT_THROW(Store.Save(), EKVXFileError);
  EXPECT_EQ(Files.Strikes(), 1);
  Files.ClearLog();
  Store.Save();  // still to be saved: written and flushed again
  int FolderFlushes = 0;
  for (const auto& E : Files.Log()) FolderFlushes += E.Call == FileCall::SyncDir;
  EXPECT_EQ(FolderFlushes, 1);
  EXPECT_EQ(ParseIndex(ReadFileBytes(Dir / "s.KVI")).size(), 1u);
}

// The fault-injecting services themselves: a struck call that moves no bytes
// fails with a negative code whatever the fault's kind and code, and gives
// out no handle, so that a test never passes on an outcome the system cannot
// produce.
TEST(FaultyFilesTest, AStruckCallThatMovesNoBytesFailsWhateverTheFault) {
  struct Kind {
    const char* Name;
    Effect What;
    int Code;
  };
  const Kind Kinds[] = {{"short, code 0", Effect::Short, 0},
                        {"error, code 0", Effect::Error, 0},
                        {"error, code -5", Effect::Error, DosError::AccessDenied}};
  TTempDir Dir;
  WriteFileBytes(Dir / "f", Bytes{'x', 'y'});
  for (const Kind& K : Kinds) {
    for (const bool Numbered : {false, true}) {
      const std::string Where = std::string(K.Name) + (Numbered ? ", numbered" : ", injected");
      TFaultyFiles Files;
      auto Arm = [&](FileCall Call) {
        if (Numbered) Files.FailCallNumber(0, K.Code, K.What == Effect::Short);
        else Files.Inject({Call, "", 0, K.What, K.Code});
      };
      Arm(FileCall::Create);
      EXPECT_LT(Files.Create(Dir / "new", TCreateMode::Replace, 0600), 0) << Where;
      EXPECT_FALSE(PathExists(Dir / "new")) << Where;
      Arm(FileCall::Open);
      EXPECT_LT(Files.Open(Dir / "f", TOpenMode::ReadWrite), 0) << Where;
      EXPECT_EQ(Files.OpenHandles(), 0) << Where;

      const THandle H = Files.Open(Dir / "f", TOpenMode::ReadWrite);
      ASSERT_GE(H, 0);
      Arm(FileCall::Seek);
      EXPECT_LT(Files.Seek(H, 0, SEEK_END), 0) << Where;
      Arm(FileCall::Sync);
      EXPECT_LT(Files.Sync(H), 0) << Where;
      Arm(FileCall::Close);
      EXPECT_LT(Files.Close(H), 0) << Where;
      EXPECT_EQ(Files.OpenHandles(), 0) << Where;
      Arm(FileCall::Rename);
      EXPECT_LT(Files.Rename(Dir / "f", Dir / "g"), 0) << Where;
      Arm(FileCall::Remove);
      EXPECT_LT(Files.Remove(Dir / "f"), 0) << Where;
      Arm(FileCall::SyncDir);
      EXPECT_LT(Files.SyncDirectoryOf(Dir / "f"), 0) << Where;
      EXPECT_TRUE(PathExists(Dir / "f") && !PathExists(Dir / "g")) << Where;
      if (K.Code < 0) {
        Arm(FileCall::Open);
        EXPECT_EQ(Files.Open(Dir / "f", TOpenMode::Read), K.Code) << Where;
      }
    }
  }
}

TEST(FaultyFilesTest, AShortReadOrWriteMovesLessThanAsked) {
  TTempDir Dir;
  TFaultyFiles Files;
  const THandle H = Files.Create(Dir / "f", TCreateMode::Replace, 0600);
  ASSERT_GE(H, 0);
  Files.Inject({FileCall::Write, "", 0, Effect::Short, 0});
  EXPECT_EQ(Files.Write(H, "abcd", 4), 2);
  Files.Inject({FileCall::WriteAt, "", 0, Effect::Short, 0});
  EXPECT_EQ(Files.WriteAt(H, "efgh", 4, 2), 2);
  char B[4] = {};
  Files.Inject({FileCall::ReadAt, "", 0, Effect::Short, 0});
  EXPECT_EQ(Files.ReadAt(H, B, 4, 0), 2);
  ASSERT_EQ(Files.Seek(H, 0, SEEK_SET), 0);
  Files.Inject({FileCall::Read, "", 0, Effect::Short, 0});
  EXPECT_EQ(Files.Read(H, B, 4), 2);
  EXPECT_EQ(std::string(B, 2), "ab");
  EXPECT_EQ(Files.Close(H), 0);
  EXPECT_EQ(ReadFileBytes(Dir / "f"), (Bytes{'a', 'b', 'e', 'f'}));
}

#ifdef _WIN32
TEST(FaultyFilesTest, NoFaultLeadsTheStoreToStandardInput) {
  GTEST_SKIP() << "tells standard input by its inode and mode bits, which Windows's C library does not give";
}
#else
// Whatever call of opening, editing, saving and closing fails, and however,
// the store works only on what the file services handed out: standard input
// (here a file of mode 600) stays open, with its mode and its bytes.
TEST(FaultyFilesTest, NoFaultLeadsTheStoreToStandardInput) {
  TTempDir Dir;
  const std::string Input = Dir / "stdin";
  WriteFileBytes(Input, Bytes{'k', 'e', 'e', 'p'});
  ASSERT_EQ(::chmod(Input.c_str(), 0600), 0);
  struct stat Want {};
  ASSERT_EQ(::stat(Input.c_str(), &Want), 0);
  const int Saved = ::dup(0);
  ASSERT_GE(Saved, 0);
  auto Redirect = [&] {
    const int In = ::open(Input.c_str(), O_RDONLY);
    ASSERT_GE(In, 0);
    if (In != 0) {
      ASSERT_EQ(::dup2(In, 0), 0);
      ::close(In);
    }
  };
  Redirect();
  int Cases = 0;
  for (const bool Short : {true, false}) {
    for (int64_t N = 0;; ++N) {
      TFaultyFiles Files;
      {
        TKVX Store(nullptr, &Files);
        Files.FailCallNumber(N, Short ? 0 : -1005, Short);
        try {
          Store.SetFileName(Dir / "s");
          Store.Add("bytes", 5, "k" + std::to_string(N));
          Store.Save();
          Store.SetFileName("");
          Store.SetFileName(Dir / "s");
        } catch (const Exception&) {}
      }
      if (Files.Strikes() == 0) break;
      ++Cases;
      const std::string Where = "call " + std::to_string(N) + (Short ? " short" : " error");
      struct stat Now {
      }, File{};
      const bool Open = ::fstat(0, &Now) == 0;
      EXPECT_TRUE(Open && Now.st_ino == Want.st_ino && Now.st_dev == Want.st_dev)
          << Where << ": standard input was closed or replaced";
      ASSERT_EQ(::stat(Input.c_str(), &File), 0);
      EXPECT_EQ(File.st_mode & 07777, 0600u) << Where << ": standard input's mode changed";
      EXPECT_EQ(ReadFileBytes(Input), (Bytes{'k', 'e', 'e', 'p'})) << Where;
      if (::testing::Test::HasFailure()) {
        Redirect();
        break;
      }
    }
  }
  ::dup2(Saved, 0);
  ::close(Saved);
  EXPECT_GT(Cases, 10);
}
#endif
