// Durability on real files: a save and two closes, run in a child process
// under a library loaded with LD_PRELOAD (SyncShim.c) that writes down every
// write, flush and rename the process asks of the system in the store's
// folder.  What reaches the disk must come in the order that lets a power
// failure at any moment leave a whole store: the item bytes written and
// flushed, then the new index written and flushed, renamed over the old one,
// and the folder flushed; the old index is never written in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"

extern char** environ;

using namespace kvx;

namespace {

std::string Self;

// Marks the start of a step in the log: a write to a file of its own.
void Mark(const std::string& Dir, const std::string& Step) {
  const int Fd = ::open((Dir + "/mark-" + Step).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Fd < 0 || ::write(Fd, Step.data(), Step.size()) != static_cast<ssize_t>(Step.size())) ::_exit(7);
  ::close(Fd);
}

// The child's side: makes a store, adds and saves, edits and closes, then
// opens and closes it again unchanged (which writes nothing).
int Child(const std::string& Dir) {
  const std::string Base = Dir + "/s";
  TKVX Store;
  Store.SetFileName(Base);
  if (Store.FileName().empty()) return 2;
  for (const char* Key : {"Lee, Ann", "Smith, John", "Jones, Mary"}) Store.Add(Key, uint16_t(std::strlen(Key)), Key);
  Mark(Dir, "save");
  Store.Save();
  Mark(Dir, "edits");
  Store.Add("555 0101", 8, "Other, Ann");
  if (!Store.Find("Lee, Ann")) return 3;
  Store.Change("Ann Lee, 2 Mill Lane", 20);
  Mark(Dir, "close");
  Store.SetFileName("");
  Store.SetFileName(Base);
  if (Store.Count() != 4) return 4;
  Mark(Dir, "unchanged-close");
  Store.SetFileName("");
  Mark(Dir, "end");
  return 0;
}

// The log of one step, each call as a word for the file it concerned
// ("data", "index", "new" for the new index, "folder"); a run of the same
// call on the same file is one word.
using Steps = std::map<std::string, std::vector<std::string>>;

Steps ReadLog(const std::string& Path, const std::string& Dir) {
  Steps Out;
  std::ifstream In(Path);
  std::string Line, Step = "make";
  auto Name = [&](std::string P) {
    if (P == Dir) return std::string("folder");
    if (P.rfind(Dir + "/", 0) == 0) P = P.substr(Dir.size() + 1);
    if (P == "s.KVX") return std::string("data");
    if (P == "s.KVI") return std::string("index");
    if (P.rfind("s.KVI.new-", 0) == 0) return std::string("new");
    return P;
  };
  while (std::getline(In, Line)) {
    std::istringstream L(Line);
    std::string Call, A, B;
    L >> Call >> A >> B;
    A = Name(A);
    if (A.rfind("mark-", 0) == 0) {
      Step = A.substr(5);
      Out[Step];
      continue;
    }
    std::string Word = Call == "syncdir"  ? "flush folder"
                       : Call == "sync"   ? "flush " + A
                       : Call == "rename" ? "rename " + A + " to " + Name(B)
                                          : Call + " " + A;
    auto& Words = Out[Step];
    if (Words.empty() || Words.back() != Word) Words.push_back(Word);
  }
  return Out;
}

std::string Joined(const std::vector<std::string>& Words) {
  std::string S;
  for (const auto& W : Words) S += (S.empty() ? "" : ", ") + W;
  return S;
}

}  // namespace

TEST(DurabilityTest, ItemBytesThenTheNewIndexAreFlushedBeforeItReplacesTheOldAndTheFolderAfter) {
  TTempDir Dir;
  const std::string Folder = Dir / "store", Log = Dir / "log";
  ASSERT_EQ(::mkdir(Folder.c_str(), 0700), 0);
  char Real[PATH_MAX];
  ASSERT_TRUE(::realpath(Folder.c_str(), Real));

  // The child: this program again, with the shim loaded.
  std::vector<std::string> Env = {"LD_PRELOAD=" + std::string(SYNC_SHIM), "KVX_SHIM_DIR=" + std::string(Real),
                                  "KVX_SHIM_LOG=" + Log};
  for (char** E = environ; *E; ++E)
    if (std::strncmp(*E, "LD_PRELOAD=", 11) != 0) Env.push_back(*E);
  std::vector<char*> EnvP, Args;
  for (auto& E : Env) EnvP.push_back(E.data());
  EnvP.push_back(nullptr);
  std::string A0 = Self, A1 = "--child", A2 = Real;
  Args = {A0.data(), A1.data(), A2.data(), nullptr};
  pid_t Pid;
  ASSERT_EQ(::posix_spawn(&Pid, Self.c_str(), nullptr, nullptr, Args.data(), EnvP.data()), 0);
  int Status = 0;
  ASSERT_EQ(::waitpid(Pid, &Status, 0), Pid);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "the child ended with " << Status;

  const Steps Log1 = ReadLog(Log, Real);
  ASSERT_TRUE(Log1.count("end")) << "the shim wrote no log: was it loaded?";
  const std::vector<std::string> Publish = {"flush new", "rename new to index", "flush folder"};
  auto Changed = std::vector<std::string>{"write data", "flush data", "write new"};
  Changed.insert(Changed.end(), Publish.begin(), Publish.end());
  EXPECT_EQ(Joined(Log1.at("save")), Joined(Changed));
  EXPECT_EQ(Joined(Log1.at("edits")), "");  // gathered in memory
  EXPECT_EQ(Joined(Log1.at("close")), Joined(Changed));
  EXPECT_EQ(Joined(Log1.at("unchanged-close")), "");  // its index already as a close writes it

  // And the store holds what was published.
  TKVX Store;
  Store.SetFileName(std::string(Real) + "/s");
  ASSERT_EQ(Store.Count(), 4);
  ASSERT_TRUE(Store.Find("lee, ann"));
  std::string Item(Store.ItemSize(), '\0');
  Store.Get(Item.data());
  EXPECT_EQ(Item, "Ann Lee, 2 Mill Lane");
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    try {
      return Child(argv[2]);
    } catch (...) {
      return 5;
    }
  }
  char Path[PATH_MAX];
  const ssize_t N = ::readlink("/proc/self/exe", Path, sizeof Path - 1);
  if (N <= 0) return 6;
  Self.assign(Path, static_cast<size_t>(N));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
