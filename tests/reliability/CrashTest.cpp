// Sudden death: a child process edits a store at random and is killed with
// SIGKILL at a random moment, again and again.  Before each save and close
// the child notes in a log what the store holds (a digest of every key and
// its bytes), and again once the save or close has returned.  After every
// kill the store must open, every index entry must lie inside the data file,
// and the store must hold exactly what the last finished save or close
// published, or what the one in progress was publishing.
//
// On Windows the child is this program started again, ended with
// TerminateProcess; its random moment counts from its first act, since a
// program takes longer to start there than the window of the kill.
//
// KVX_CRASH_ROUNDS sets the number of kills (default 200, 60 on Windows,
// where each round starts a program); KVX_CRASH_SEED
// the seed (default: from the clock; printed, so that a failure can be run
// again).  scripts/crash-test runs a long one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#endif

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "ChildProcess.h"
#include "FaultyFiles.h"
#include "TestFiles.h"

using namespace kvx;

namespace {

// The store's content as a model: folded key -> (key, bytes).
using Model = std::map<std::string, std::pair<std::string, Bytes>>;

std::string Folded(std::string K) {
  for (char& C : K) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return K;
}

uint64_t Digest(const Model& M) {
  uint64_t H = 14695981039346656037ull;
  auto Mix = [&](unsigned char B) { H = (H ^ B) * 1099511628211ull; };
  for (const auto& [F, Item] : M) {
    for (char C : Item.first) Mix(static_cast<unsigned char>(C));
    Mix(0);
    Mix(static_cast<unsigned char>(Item.second.size()));
    Mix(static_cast<unsigned char>(Item.second.size() >> 8));
    for (unsigned char B : Item.second) Mix(B);
  }
  return H;
}

Model Read(TKVX& Store) {
  Model M;
  for (int16_t I = 0; I < Store.Count(); ++I) {
    Store.GoTo(I);
    Bytes B(Store.ItemSize());
    Store.Get(B.data());
    M[Folded(Store.Key())] = {Store.Key(), B};
  }
  return M;
}

// The child's side.  Keys are short texts of a few letters and digits in
// both cases, so that adds often meet a key that is there already.
[[noreturn]] void Child(const std::string& Base, const std::string& LogPath, uint32_t Seed) {
  // Each line goes out in one write(2): what a write has handed to the
  // kernel survives the kill (no flush to the disk is needed for that).
#ifdef _WIN32
  const int Log = ::open(LogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_BINARY, 0644);
#else
  const int Log = ::open(LogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC, 0644);
#endif
  if (Log < 0) ::_exit(10);
  auto Note = [&](char What, const Model& M) {
    char Line[64];
    const int N = std::snprintf(Line, sizeof Line, "%c %016llx %zu\n", What, static_cast<unsigned long long>(Digest(M)),
                                M.size());
    if (::write(Log, Line, static_cast<size_t>(N)) != N) ::_exit(11);
  };
  try {
    std::mt19937 Rng(Seed);
    auto Pick = [&](uint32_t N) { return static_cast<uint32_t>(Rng() % N); };
    TKVX Store;
    Store.SetFileName(Base);
    if (Store.FileName().empty()) ::_exit(12);
    Model M = Read(Store);
    auto RandomKey = [&] {
      static const char Letters[] = "aAbBcC01";
      std::string K(1 + Pick(3), ' ');
      for (char& C : K) C = Letters[Pick(8)];
      return K;
    };
    auto RandomBytes = [&] {
      Bytes B(Pick(50) == 0 ? Pick(20000) : Pick(300));
      for (unsigned char& C : B) C = static_cast<unsigned char>(Rng());
      return B;
    };
    auto FindExisting = [&]() -> Model::iterator {
      if (M.empty()) return M.end();
      auto It = M.begin();
      std::advance(It, Pick(static_cast<uint32_t>(M.size())));
      if (!Store.Find(It->second.first)) ::_exit(13);
      return It;
    };
    // Saves and closes take most of the time (they flush), so one child in
    // four only edits, and its kill strikes an edit.
    const bool EditsOnly = Seed % 4 == 0;
    const uint32_t Saves = EditsOnly ? 0 : 18, Closes = EditsOnly ? 0 : 5;
    for (int Op = 0; Op < 100000; ++Op) {
      const uint32_t R = Pick(72 + Saves + Closes + 5);
      if (R < 40) {
        const std::string K = RandomKey();
        const Bytes B = RandomBytes();
        Store.Add(B.data(), static_cast<uint16_t>(B.size()), K);
        M.emplace(Folded(K), std::make_pair(K, B));  // a key there already stays as it was
      } else if (R < 60) {
        auto It = FindExisting();
        if (It == M.end()) continue;
        const Bytes B = RandomBytes();
        Store.Change(B.data(), static_cast<uint16_t>(B.size()));
        It->second.second = B;
      } else if (R < 72) {
        auto It = FindExisting();
        if (It == M.end()) continue;
        Store.Delete();
        M.erase(It);
      } else if (R < 72 + Saves) {
        Note('B', M);
        Store.Save();
        Note('E', M);
      } else if (R < 72 + Saves + Closes) {
        Note('B', M);
        Store.SetFileName("");
        if (!Store.FileName().empty()) ::_exit(14);
        Note('E', M);
        Store.SetFileName(Base);
        if (Store.FileName().empty()) ::_exit(15);
      } else {
        auto It = FindExisting();
        if (It == M.end()) continue;
        Bytes B(Store.ItemSize());
        Store.Get(B.data());
        if (B != It->second.second) ::_exit(16);
      }
      if (Store.Count() != static_cast<int16_t>(M.size())) ::_exit(17);
    }
    ::_exit(0);
  } catch (...) {
    ::_exit(18);
  }
}

struct LogState {
  std::string Published;  // digest of the last finished save or close ("" for none)
  std::string InFlight;   // digest of a save or close that had begun ("" for none)
};

LogState ReadLog(const std::string& Path) {
  LogState S;
  const Bytes Text = ReadFileBytes(Path);
  std::istringstream In(std::string(Text.begin(), Text.end()));
  std::string Line;
  while (std::getline(In, Line)) {
    if (In.eof()) break;  // a line cut short by the kill
    std::istringstream L(Line);
    char What;
    std::string Hash;
    L >> What >> Hash;
    if (What == 'B') {
      S.InFlight = Hash;
    } else if (What == 'E') {
      S.Published = Hash;
      S.InFlight.clear();
    }
  }
  return S;
}

std::string Hex(uint64_t H) {
  char B[17];
  std::snprintf(B, sizeof B, "%016llx", static_cast<unsigned long long>(H));
  return B;
}

#ifndef _WIN32
timespec Now() {
  timespec T;
  ::clock_gettime(CLOCK_MONOTONIC, &T);
  return T;
}
double Seconds(const timespec& From, const timespec& To) {
  return static_cast<double>(To.tv_sec - From.tv_sec) + static_cast<double>(To.tv_nsec - From.tv_nsec) / 1e9;
}
#endif

uint32_t FromEnvironment(const char* Name, uint32_t Default) {
  const char* V = std::getenv(Name);
  return V && *V ? static_cast<uint32_t>(std::strtoul(V, nullptr, 10)) : Default;
}

#ifdef _WIN32
constexpr uint32_t kDefaultRounds = 60;

const bool kCrashChild = RegisterChildRole("crash child", [](const std::vector<std::string>& A) -> int {
  if (A.size() != 3) return 2;
  Child(A[0], A[1], static_cast<uint32_t>(std::strtoul(A[2].c_str(), nullptr, 10)));
});

// Makes the store at A[0]; with A[1] "pause", stops between its two files
// (and says so in a file beside them) until it is killed.
const bool kMakeStore = RegisterChildRole("make store", [](const std::vector<std::string>& A) -> int {
  if (A.size() != 2) return 2;
  TFaultyFiles Files;
  if (A[1] == "pause")
    Files.BeforeCall = [&](FileCall Call, const std::string& Path) {
      if (Call != FileCall::Create || Path != A[0] + ".KVI") return;
      WriteFileBytes(A[0] + ".between", {'b'});
      ::Sleep(60000);
    };
  TKVX Store(nullptr, &Files);
  Store.SetFileName(A[0]);
  return 0;
});

// Waits until Path exists or the child ends (30 s at most).
void AwaitFile(TChildProgram& C, const std::string& Path) {
  for (int I = 0; I < 30000 && !PathExists(Path) && C.Running(); ++I) ::Sleep(1);
}

// Runs a child of the edits and kills it at a random moment; true when the
// kill ended it, else Code is its exit code.
bool RunAndKill(const std::string& Base, const std::string& LogPath, uint32_t ChildSeed, std::mt19937& Rng, int& Code) {
  TChildProgram C("crash child", {Base, LogPath, std::to_string(ChildSeed)});
  if (!C.Started()) {
    Code = TChildProgram::kLost;
    return false;
  }
  AwaitFile(C, LogPath);
  ::Sleep(Rng() % 40);  // up to 40 ms
  C.Kill();
  Code = C.Wait();
  return Code == TChildProgram::kKilled;
}

// Makes a store at Base in a child and kills it: on even rounds between its
// two files, on odd ones at a random moment.
void KillWhileCreating(const std::string& Base, uint32_t Round, std::mt19937& Rng) {
  TChildProgram C("make store", {Base, Round % 2 == 0 ? "pause" : "go"});
  if (Round % 2 == 0) AwaitFile(C, Base + ".between");
  else ::Sleep(Rng() % 20);
  C.Kill();
  C.Wait();
  std::remove((Base + ".between").c_str());
}
#else
constexpr uint32_t kDefaultRounds = 200;

bool RunAndKill(const std::string& Base, const std::string& LogPath, uint32_t ChildSeed, std::mt19937& Rng, int& Code) {
  const pid_t Pid = ::fork();
  if (Pid < 0) {
    Code = 100;
    return false;
  }
  if (Pid == 0) Child(Base, LogPath, ChildSeed);
  const timespec Delay{0, static_cast<long>(Rng() % 40'000'000)};  // up to 40 ms
  ::nanosleep(&Delay, nullptr);
  ::kill(Pid, SIGKILL);
  int Status = 0;
  if (::waitpid(Pid, &Status, 0) != Pid) {
    Code = 100;
    return false;
  }
  Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 100;
  return WIFSIGNALED(Status);
}

void KillWhileCreating(const std::string& Base, uint32_t Round, std::mt19937& Rng) {
  const pid_t Pid = ::fork();
  if (Pid < 0) return;
  if (Pid == 0) {
    TKVX Store;
    Store.SetFileName(Base);
    ::_exit(0);
  }
  if (Round % 2 == 0) {
    // Kill as soon as the data file is there: the moment between the two
    // files, which a random delay seldom meets.
    const timespec Start = Now();
    while (!PathExists(Base + ".KVX") && Seconds(Start, Now()) < 5) {}
  } else {
    ::usleep(static_cast<useconds_t>(Rng() % 600));
  }
  ::kill(Pid, SIGKILL);
  ::waitpid(Pid, nullptr, 0);
}
#endif

}  // namespace

TEST(CrashTest, KilledAtAnyMomentTheStoreKeepsWhatWasPublished) {
  const uint32_t Rounds = FromEnvironment("KVX_CRASH_ROUNDS", kDefaultRounds);
  const uint32_t Seed = FromEnvironment("KVX_CRASH_SEED", static_cast<uint32_t>(::time(nullptr)));
  std::printf("crash test: %u rounds, KVX_CRASH_SEED=%u\n", Rounds, Seed);
  std::fflush(stdout);
  TTempDir Dir;
  const std::string Base = Dir / "s", LogPath = Dir / "log";
  {
    TKVX Store;  // the store exists before the first kill
    Store.SetFileName(Base);
    ASSERT_FALSE(Store.FileName().empty());
  }
  std::string Known = Hex(Digest(Model()));  // what the store holds between rounds
  std::mt19937 Rng(Seed);
  uint32_t DuringWrite = 0, NewOnes = 0, Finished = 0, Largest = 0, Fresh = 0;
  for (uint32_t Round = 0; Round < Rounds; ++Round) {
    // A child killed before it makes its log leaves none: no log of the
    // round before may speak for it.
    std::remove(LogPath.c_str());
    int Code = 0;
    if (!RunAndKill(Base, LogPath, Seed * 7919u + Round, Rng, Code)) {
      // It ran to its end before the kill (or stopped with a fault of its own).
      ASSERT_EQ(Code, 0) << "round " << Round << ": the child stopped with code " << Code;
      ++Finished;
    }
    const LogState Log = ReadLog(LogPath);
    const std::string Published = Log.Published.empty() ? Known : Log.Published;
    if (!Log.InFlight.empty()) ++DuringWrite;

    const int64_t DataLength = FileLength(Base + ".KVX");
    for (const IndexEntry& E : ParseIndex(ReadFileBytes(Base + ".KVI")))
      ASSERT_TRUE(E.Offset >= 0 && int64_t{E.Offset} + E.Size <= DataLength)
          << "round " << Round << ": " << E.Key << " points outside the data file";
    TKVX Store;
    Store.SetFileName(Base);
    ASSERT_FALSE(Store.FileName().empty()) << "round " << Round << ": the store does not open";
    const Model M = Read(Store);
    const std::string Now = Hex(Digest(M));
    ASSERT_TRUE(Now == Published || Now == Log.InFlight)
        << "round " << Round << " (seed " << Seed << "): the store holds " << M.size() << " items (" << Now
        << "); published " << Published << (Log.InFlight.empty() ? "" : ", being written " + Log.InFlight);
    Store.SetFileName("");
    if (!Log.InFlight.empty() && Now == Log.InFlight && Now != Published) ++NewOnes;
    Known = Now;
    Largest = std::max<uint32_t>(Largest, static_cast<uint32_t>(M.size()));
    if (FileLength(Base + ".KVX") > (int64_t{32} << 20)) {
      // The data file only grows: start again with a new store now and then.
      ASSERT_EQ(std::remove((Base + ".KVX").c_str()), 0);
      ASSERT_EQ(std::remove((Base + ".KVI").c_str()), 0);
      Store.SetFileName(Base);
      ASSERT_FALSE(Store.FileName().empty());
      Store.SetFileName("");
      Known = Hex(Digest(Model()));
      ++Fresh;
    }
  }
  std::printf(
      "crash test: %u kills, %u during a save or close (%u of them had already published), "
      "%u runs that ended first; nothing lost; up to %u items; %u new stores begun\n",
      Rounds - Finished, DuringWrite, NewOnes, Finished, Largest, Fresh);
  // Without kills inside a save or close, nothing above was tested.
  EXPECT_GT(DuringWrite, 0u) << "no kill struck a save or close in " << Rounds << " rounds";
}

TEST(CrashTest, KilledWhileCreatingAStoreTheNameStillOpens) {
  // Making a new store makes two files; a kill between them leaves only the
  // first.  Whenever the kill strikes, the name opens afterwards.
  const uint32_t Rounds = FromEnvironment("KVX_CRASH_ROUNDS", kDefaultRounds);
  std::mt19937 Rng(FromEnvironment("KVX_CRASH_SEED", static_cast<uint32_t>(::time(nullptr))));
  TTempDir Dir;
  uint32_t Halves = 0;
  for (uint32_t Round = 0; Round < Rounds; ++Round) {
    const std::string Base = Dir / ("s" + std::to_string(Round));
    KillWhileCreating(Base, Round, Rng);
    if (PathExists(Base + ".KVX") != PathExists(Base + ".KVI")) ++Halves;
    TKVX Store;
    Store.SetFileName(Base);
    ASSERT_FALSE(Store.FileName().empty()) << "round " << Round << ": the name no longer opens";
    EXPECT_EQ(Store.Count(), 0);
  }
  std::printf("crash test: %u kills while creating, %u of them between the two files\n", Rounds, Halves);
  EXPECT_GT(Halves, 0u) << "no kill struck between the two files in " << Rounds << " rounds";
}
