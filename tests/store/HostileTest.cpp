// A second program at the wrong moment, and file systems that hold something
// else than a store where a store's files should be.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "ChildProcess.h"
#include "FaultyFiles.h"
#include "TestFiles.h"

using namespace kvx;

#ifndef _WIN32
namespace {

// Runs Program in a child process and gives its exit status.
template <class Fn>
int InChild(Fn Program) {
  const pid_t Pid = ::fork();
  if (Pid == 0) ::_exit(Program());
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 100;
}

}  // namespace
#endif

namespace {

// The other program: adds one item under the key Args[1] to the store at
// Args[0]; 0 when it did and closed the store, 1 when the store would not
// open.
int AddToStore(const std::vector<std::string>& Args) {
  if (Args.size() != 2) return 2;
  TKVX Other;
  Other.SetFileName(Args[0]);
  if (Other.FileName().empty()) return 1;
  Other.Add("other", 5, Args[1]);
  Other.SetFileName("");
  return 0;
}
[[maybe_unused]] const bool kAddToStore = RegisterChildRole("add to store", AddToStore);

// Another program (this one, started again) adds one item under Key to the
// store at Base: AddToStore's status.
int AddFromAnotherProgram(const std::string& Base, const std::string& Key) {
  return RunChildRole("add to store", {Base, Key});
}

// Another program tries to add to the store at Base in the window between
// the creates of its two files; Other gets its status.
void InTheWindow(TFaultyFiles& Files, const std::string& Base, int& Other) {
  Files.BeforeCall = [&Other, Base](FileCall Call, const std::string& Path) {
    if (Call == FileCall::Create && Path == Base + ".KVI" && Other < 0)
      Other = AddFromAnotherProgram(Base, "from the other");
  };
}

}  // namespace

// A second program that comes upon a store while the first is making it --
// after the data file, before the index -- finds it in use, and the first
// makes it whole.  Before, the second took the half-made store over, the
// first then removed the data file the second was writing, and its items
// were gone.
TEST(SecondProgramTest, AStoreBeingMadeIsInUseUntilItIsWhole) {
  TTempDir Dir;
  TFaultyFiles Files;
  int Other = -1;
  InTheWindow(Files, Dir / "s", Other);
  TKVX Store(nullptr, &Files);
  Store.SetFileName(Dir / "s");
  EXPECT_EQ(Other, 1) << "the other program opened a half-made store";
  ASSERT_FALSE(Store.FileName().empty());
  Store.Add("first", 5, "from the first");
  Store.SetFileName("");

  TKVX After;
  After.SetFileName(Dir / "s");
  ASSERT_FALSE(After.FileName().empty());
  EXPECT_TRUE(After.Find("from the first"));
  EXPECT_EQ(After.Count(), Other == 0 ? 2 : 1);
}

// The empty data file a program left when it died while making a store is
// taken over by one program at a time.
TEST(SecondProgramTest, AStoreCutShortIsMadeAgainByOneProgramAtATime) {
  TTempDir Dir;
  WriteFileBytes(Dir / "s.KVX", {});
  TFaultyFiles Files;
  int Other = -1;
  InTheWindow(Files, Dir / "s", Other);
  TKVX Store(nullptr, &Files);
  Store.SetFileName(Dir / "s");
  EXPECT_EQ(Other, 1);
  ASSERT_FALSE(Store.FileName().empty());
  Store.SetFileName("");
  EXPECT_EQ(AddFromAnotherProgram(Dir / "s", "later"), 0);  // and it opens for the next one
}

#ifdef _WIN32
TEST(HostileFilesTest, TheNewIndexNeverFollowsALinkNorReplacesAFile) {
  GTEST_SKIP() << "symbolic links on Windows need a privilege that tests do not have";
}
#else
// The new index is written under a name of its own, made exclusively: a link
// or a file already under such a name is neither written through nor
// removed, and the save goes on under another name.
TEST(HostileFilesTest, TheNewIndexNeverFollowsALinkNorReplacesAFile) {
  TTempDir Dir;
  TFaultyFiles Files;
  TKVX Store(nullptr, &Files);
  Store.SetFileName(Dir / "s");
  Store.Add("1", 1, "one");
  Store.Save();
  std::string Used;
  for (const auto& E : Files.Log())
    if (E.Call == FileCall::Create && E.Path.find(".KVI.new") != std::string::npos) Used = E.Path;
  ASSERT_FALSE(Used.empty());
  // The names the next saves would take: the one after it, and more.
  const std::string Stem = Used.substr(0, Used.find_last_of('-') + 1);
  const int Serial = std::atoi(Used.c_str() + Stem.size());
  WriteFileBytes(Dir / "victim", {'v'});
  std::vector<std::string> Planted = {Dir / "s.KVI.new"};
  for (int I = 1; I <= 20; ++I) Planted.push_back(Stem + std::to_string(Serial + I));
  for (size_t I = 0; I < Planted.size(); ++I) {
    if (I % 3 == 2) WriteFileBytes(Planted[I], {'f'});
    else ASSERT_EQ(::symlink(I % 3 ? (Dir / "nowhere").c_str() : (Dir / "victim").c_str(), Planted[I].c_str()), 0);
  }
  Store.Add("2", 1, "two");
  Store.Save();
  Store.Add("3", 1, "three");
  Store.SetFileName("");

  EXPECT_EQ(ReadFileBytes(Dir / "victim"), Bytes{'v'});
  EXPECT_FALSE(PathExists(Dir / "nowhere"));
  for (size_t I = 0; I < Planted.size(); ++I) {
    struct stat St;
    ASSERT_EQ(::lstat(Planted[I].c_str(), &St), 0) << Planted[I];
    EXPECT_EQ(S_ISLNK(St.st_mode), I % 3 != 2) << Planted[I];
  }
  EXPECT_EQ(NewIndexFilesIn(Dir.Path()).size(), Planted.size());  // what was there, and nothing more
  TKVX After;
  After.SetFileName(Dir / "s");
  EXPECT_EQ(After.Count(), 3);
}
#endif

#ifdef _WIN32
TEST(HostileFilesTest, OnlyRegularFilesAreOpenedAsStoreFiles) {
  GTEST_SKIP() << "FIFOs and /dev are POSIX's; Windows's device names are refused by the Windows file tests";
}
#else
// Something other than a regular file where a store file should be is
// refused at once: never waited on (a FIFO), never read as an index (a
// folder claims an enormous length), and nothing of it is removed.
TEST(HostileFilesTest, OnlyRegularFilesAreOpenedAsStoreFiles) {
  struct Case {
    const char* Name;
    const char* Data;  // "file", "empty", "fifo", "dir", "device"
    const char* Index;
  };
  const Case Cases[] = {
      {"FIFO as the index", "file", "fifo"},
      {"FIFO as the data file", "fifo", "file"},
      {"both FIFOs", "fifo", "fifo"},
      {"folder as the index", "empty", "dir"},
      {"device as the index", "file", "device"},
      {"device as the data file", "device", "file"},
  };
  ::alarm(60);  // a hang fails the test instead of holding the run up
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    auto Make = [&](const std::string& Path, const std::string& What) {
      int R = 0;
      if (What == "file") WriteFileBytes(Path, Path.back() == 'I' ? Bytes{0} : Bytes{'x'});  // an empty index
      if (What == "empty") WriteFileBytes(Path, {});
      if (What == "fifo") R = ::mkfifo(Path.c_str(), 0600);
      if (What == "dir") R = ::mkdir(Path.c_str(), 0700);
      if (What == "device") R = ::symlink("/dev/zero", Path.c_str());
      ASSERT_EQ(R, 0) << Path;
    };
    Make(Dir / "s.KVX", C.Data);
    Make(Dir / "s.KVI", C.Index);
    TKVX Store;
    Store.SetFileName(Dir / "s");
    EXPECT_EQ(Store.FileName(), "");
    EXPECT_EQ(Store.Count(), 0);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(Dir / "s.KVX")));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(Dir / "s.KVI")));
    EXPECT_EQ(NewIndexFilesIn(Dir.Path()), std::vector<std::string>{});
  }
  ::alarm(0);
}
#endif

// An index whose file claims the largest length a file can have is read
// for what it holds, without overflow in the progress steps.
TEST(HostileFilesTest, AnIndexOfEnormousClaimedLengthIsReadForWhatItHolds) {
  TTempDir Dir;
  {
    TKVX Store;
    Store.SetFileName(Dir / "s");
    Store.Add("abc", 3, "k");
  }
  TFaultyFiles Files;
  Files.FakeLength(".KVI", INT64_MAX);
  TKVX Store(nullptr, &Files);
  Store.SetFileName(Dir / "s");
  ASSERT_FALSE(Store.FileName().empty());
  EXPECT_EQ(Store.Count(), 1);
}

TEST(FileNameTest, ExtensionsAndNamesThatBeginWithADot) {
  const std::pair<const char*, const char*> Cases[] = {
      {"addresses", "addresses.kvx"},
      {"addresses.KVI", "addresses.kvx"},
      {".addresses", ".addresses.kvx"},
      {"/d/.addresses", "/d/.addresses.kvx"},
      {"/d/.addresses.kvi", "/d/.addresses.kvx"},
      {"/d.x/addresses", "/d.x/addresses.kvx"},
      {"/d/..a", "/d/..a.kvx"},
      {"a.b.c", "a.b.kvx"},
  };
  for (const auto& [Name, Want] : Cases) EXPECT_EQ(ChangeFileExt(Name, ".kvx"), Want) << Name;

  TTempDir Dir;
  TKVX Store;
  Store.SetFileName(Dir / ".addresses");
  EXPECT_EQ(Store.FileName(), Dir / ".addresses.kvx");
  Store.SetFileName("");
  EXPECT_TRUE(PathExists(Dir / ".addresses.KVX"));
  EXPECT_TRUE(PathExists(Dir / ".addresses.KVI"));
  EXPECT_FALSE(PathExists(Dir / ".KVX"));
}

#ifdef _WIN32
TEST(FileNameTest, ARelativeNameWithoutACurrentFolderOpensNothing) {
  GTEST_SKIP() << "Windows does not remove the current folder of a running program";
}
#else
// With the current folder removed, a relative name names no place: nothing
// is opened or made (before, it resolved against the root folder).
TEST(FileNameTest, ARelativeNameWithoutACurrentFolderOpensNothing) {
  TTempDir Dir;
  const std::string Name = "kvx-test-" + std::to_string(::getpid());
  const int Status = InChild([&] {
    if (::mkdir((Dir / "gone").c_str(), 0700) != 0 || ::chdir((Dir / "gone").c_str()) != 0) return 10;
    if (::rmdir((Dir / "gone").c_str()) != 0) return 11;
    if (!ExpandFileName(Name).empty()) return 2;
    if (ExpandFileName("/abs/name") != "/abs/name") return 3;
    TKVX Store;
    Store.SetFileName(Name);
    return Store.FileName().empty() ? 0 : 4;
  });
  const bool MadeAtRoot = PathExists("/" + Name + ".KVX");
  std::remove(("/" + Name + ".KVX").c_str());
  std::remove(("/" + Name + ".KVI").c_str());
  EXPECT_EQ(Status, 0);
  EXPECT_FALSE(MadeAtRoot);
}
#endif
