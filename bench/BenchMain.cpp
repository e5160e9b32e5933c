// Runs every workload on every store at both sizes with Google Benchmark,
// measures each store's memory with its items open, and prints one table.
//
//   kvx_bench [--work=DIR] [--no-table] [benchmark flags]
//
// DIR (default ./kvx-bench-data) holds the stores while they are measured.
// --no-table runs the benchmarks chosen and nothing else (for a profiler).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "HeapCounter.h"
#include "Peers.h"

namespace fs = std::filesystem;

namespace {

const int kSizes[] = {16368, 1000};
const char* const kWorkloads[] = {"build", "open", "lookup", "scan", "filter", "update"};
constexpr int kFloor = 0, kKvx = 1;
constexpr int kRepetitions = 3;  // the table shows the median

std::string WorkDir = "kvx-bench-data";
std::vector<std::unique_ptr<Peer>> Peers;
std::map<std::string, double> Seconds;  // "workload/N/store" -> seconds per operation
std::map<std::string, std::string> Errors;

std::string Key(const std::string& Workload, int N, const std::string& Store) {
  return Workload + "/" + std::to_string(N) + "/" + Store;
}

std::string DirOf(int N, const std::string& Name) {
  return WorkDir + "/" + std::to_string(N) + "/" + Name;
}

void Fresh(const std::string& Dir) {
  fs::remove_all(Dir);
  fs::create_directories(Dir);
}

void SyncFile(const std::string& Path) {
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0 || ::fsync(Fd) != 0) Fail("cannot flush " + Path);
  ::close(Fd);
}

// Copies every file of From into a fresh To and flushes the copies, so that
// the work measured next does not pay for writing them back.
void CopyStore(const std::string& From, const std::string& To) {
  Fresh(To);
  for (const auto& E : fs::directory_iterator(From)) {
    if (!E.is_regular_file()) continue;
    const fs::path Target = fs::path(To) / E.path().filename();
    fs::copy_file(E.path(), Target);
    SyncFile(Target.string());
  }
  SyncFile(To);
}

// The folder where a store's files for N keys lie; the floor uses the
// store's own files.
std::string StoreDir(int P, int N) {
  return DirOf(N, Peers[static_cast<size_t>(P == kFloor ? kKvx : P)]->Name());
}

std::set<std::pair<int, int>> Ready;

// Builds the store once per run and checks that it holds what it should.
void EnsureStore(int P, int N) {
  if (P == kFloor) P = kKvx;
  if (!Ready.insert({P, N}).second) return;
  Peer& S = *Peers[static_cast<size_t>(P)];
  const Workload& W = WorkloadOf(N);
  const std::string Dir = StoreDir(P, N);
  Fresh(Dir);
  S.Build(Dir, W);
  for (const auto& E : fs::directory_iterator(Dir))
    if (E.is_regular_file()) SyncFile(E.path().string());
  const auto Name = std::string(S.Name());
  if (S.OpenFirst(Dir, W) != W.Items[static_cast<size_t>(W.FirstKey)].size())
    Fail(Name + ": the first item is not the first key's");
  uint64_t Expected = 0;
  for (const Workload::Lookup& L : W.Lookups) Expected += W.Items[static_cast<size_t>(L.Key)].size();
  if (S.Lookup(Dir, W) != Expected) Fail(Name + ": lookups read the wrong bytes");
  if (S.Scan(Dir, W) != static_cast<uint64_t>(W.DataSize)) Fail(Name + ": the scan read the wrong bytes");
  S.Hold(Dir, W);
  const size_t Matches = S.Filter(W.FilterText);
  S.Release();
  if (Matches != W.FilterMatches) Fail(Name + ": the filter found the wrong keys");
  if (P == kKvx) {
    const int64_t Size = static_cast<int64_t>(fs::file_size(Dir + "/store.KVI"));
    if (Size != W.IndexSize) Fail("KVX: index file of unexpected size");
  }
}

void Run(benchmark::State& St, int P, int N, const std::string& What) {
  Peer& S = *Peers[static_cast<size_t>(P)];
  const Workload& W = WorkloadOf(N);
  try {
    if (What == "build") {
      const std::string Dir = DirOf(N, std::string(S.Name()) + "-build");
      for (auto _ : St) {
        St.PauseTiming();
        Fresh(Dir);
        St.ResumeTiming();
        S.Build(Dir, W);
      }
      return;
    }
    EnsureStore(P, N);
    const std::string Dir = StoreDir(P, N);
    if (What == "open") {
      for (auto _ : St) benchmark::DoNotOptimize(S.OpenFirst(Dir, W));
    } else if (What == "lookup") {
      for (auto _ : St) benchmark::DoNotOptimize(S.Lookup(Dir, W));
    } else if (What == "scan") {
      for (auto _ : St) benchmark::DoNotOptimize(S.Scan(Dir, W));
    } else if (What == "filter") {
      S.Hold(Dir, W);
      for (auto _ : St) benchmark::DoNotOptimize(S.Filter(W.FilterText));
      S.Release();
    } else if (What == "update") {
      const std::string Copy = DirOf(N, std::string(S.Name()) + "-update");
      for (auto _ : St) {
        St.PauseTiming();
        CopyStore(Dir, Copy);
        St.ResumeTiming();
        S.Update(Copy, W);
      }
    }
  } catch (const std::exception& E) {
    St.SkipWithError(E.what());
  }
}

class TableReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run& R : Runs) {
      const std::string Name = R.run_name.function_name;
      if (R.error_occurred) { Errors[Name] = R.error_message; continue; }
      if (R.run_type == Run::RT_Aggregate && R.aggregate_name == "median")
        Seconds[Name] = R.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(R.time_unit);
    }
  }
};

// ---------------------------------------------------------------------------
// Memory

struct Memory { int64_t Heap = -1, Rss = -1; };

int64_t StatusField(const char* Field) {
  std::ifstream In("/proc/self/status");
  std::string Line;
  const size_t Len = std::strlen(Field);
  while (std::getline(In, Line))
    if (Line.compare(0, Len, Field) == 0) return std::stoll(Line.substr(Len + 1)) * 1024;
  return -1;
}

// In a fresh process (this program again, with --memory-of), so that
// nothing measured before counts: the heap peak and the growth of the
// resident set while the store is opened, its first item read, and the
// store held open.
std::string Self;

Memory MeasureInThisProcess(int P, int N) {
  Memory M;
  Peer& S = *Peers[static_cast<size_t>(P)];
  const Workload Nothing;  // the stores measured need no data to open
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak resident set starts anew
  const int64_t Before = StatusField("VmRSS:");
  HeapCounter::Start();
  S.Hold(StoreDir(P, N), Nothing);
  M.Heap = HeapCounter::Peak();
  HeapCounter::Stop();
  M.Rss = StatusField("VmHWM:") - Before;
  S.Release();
  return M;
}

Memory MeasureMemory(int P, int N) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) return {};
  std::fflush(nullptr);
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::dup2(Pipe[1], STDOUT_FILENO);
    ::close(Pipe[0]);
    ::close(Pipe[1]);
    const std::string Which = "--memory-of=" + std::to_string(P) + ":" + std::to_string(N);
    const std::string Work = "--work=" + WorkDir;
    ::execl(Self.c_str(), Self.c_str(), Which.c_str(), Work.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(Pipe[1]);
  std::string Out;
  char Buf[256];
  for (ssize_t Got; (Got = ::read(Pipe[0], Buf, sizeof Buf)) > 0;) Out.append(Buf, static_cast<size_t>(Got));
  ::close(Pipe[0]);
  ::waitpid(Child, nullptr, 0);
  Memory M;
  if (std::sscanf(Out.c_str(), "%" SCNd64 " %" SCNd64, &M.Heap, &M.Rss) != 2) M = {};
  return M;
}

// ---------------------------------------------------------------------------
// The table

std::string Bytes(int64_t B) {
  char Out[32];
  if (B < 0) return "-";
  if (B < 10 * 1024) std::snprintf(Out, sizeof Out, "%" PRId64 " B", B);
  else if (B < 10 * 1024 * 1024) std::snprintf(Out, sizeof Out, "%.0f KiB", B / 1024.0);
  else std::snprintf(Out, sizeof Out, "%.1f MiB", B / 1048576.0);
  return Out;
}

double Get(const std::string& W, int N, int P) {
  const auto It = Seconds.find(Key(W, N, Peers[static_cast<size_t>(P)]->Name()));
  return It == Seconds.end() ? -1 : It->second;
}

std::string Ratio(double A, double B) {
  if (A <= 0 || B <= 0) return "-";
  char Out[32];
  std::snprintf(Out, sizeof Out, "%.2f", A / B);
  return Out;
}

void PrintTable() {
  std::printf("\nTime per operation (wall clock, median of %d runs; warm page cache; lower is better)\n\n",
              kRepetitions);
  std::printf("| workload | N | floor | KVX | SQLite | LMDB | gdbm | KVX/floor | SQLite/KVX | LMDB/KVX | gdbm/KVX |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::vector<std::string> Wins, Losses;
  for (const int N : kSizes)
    for (const char* W : kWorkloads) {
      std::printf("| %s | %d |", W, N);
      for (size_t P = 0; P < Peers.size(); ++P) {
        const double S = Get(W, N, static_cast<int>(P));
        std::printf(" %s |", S < 0 ? "-" : Time(S).c_str());
      }
      const double Kvx = Get(W, N, kKvx);
      std::printf(" %s |", Ratio(Kvx, Get(W, N, kFloor)).c_str());
      double Best = -1;
      for (size_t P = 2; P < Peers.size(); ++P) {
        const double S = Get(W, N, static_cast<int>(P));
        std::printf(" %s |", Ratio(S, Kvx).c_str());
        if (S > 0 && (Best < 0 || S < Best)) Best = S;
      }
      std::printf("\n");
      const std::string Name = std::string(W) + " " + std::to_string(N);
      if (Kvx > 0 && Best > 0) (Best > Kvx ? Wins : Losses).push_back(Name + " (" + Ratio(Best, Kvx) + ")");
    }

  std::printf("\nMemory with the store open and its first item read (heap peak; growth of the resident set)\n\n");
  std::printf("| N | index file | target (2 x index + 1 MiB) | KVX heap | KVX RSS | SQLite heap | SQLite RSS | LMDB heap | LMDB RSS | gdbm heap | gdbm RSS |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::map<int, Memory> KvxMemory;
  for (const int N : kSizes) {
    const int64_t Index = WorkloadOf(N).IndexSize;
    std::printf("| %d | %s | %s |", N, Bytes(Index).c_str(), Bytes(2 * Index + 1048576).c_str());
    for (size_t P = kKvx; P < Peers.size(); ++P) {
      const Memory M = MeasureMemory(static_cast<int>(P), N);
      if (P == kKvx) KvxMemory[N] = M;
      std::printf(" %s | %s |", Bytes(M.Heap).c_str(), Bytes(M.Rss).c_str());
    }
    std::printf("\n");
  }

  std::printf("\nTargets\n\n");
  // The fastest peer's time over the store's.
  auto Lead = [](const char* W, int N) {
    const double Kvx = Get(W, N, kKvx);
    double Best = -1;
    for (size_t P = 2; P < Peers.size(); ++P) {
      const double S = Get(W, N, static_cast<int>(P));
      if (S > 0 && (Best < 0 || S < Best)) Best = S;
    }
    return Kvx > 0 && Best > 0 ? Best / Kvx : -1.0;
  };
  auto Verdict = [](bool Measured, bool Holds) { return !Measured ? "not measured" : Holds ? "holds" : "missed"; };
  struct Row { const char* W; int N; double AtLeast; };
  const Row Ahead[] = {{"build", 16368, 1.2}, {"build", 1000, 1.2}, {"lookup", 16368, 1.2}, {"lookup", 1000, 1.2},
                       {"scan", 16368, 1.2},  {"filter", 16368, 1.2}, {"filter", 1000, 1.2}, {"update", 16368, 1.2},
                       {"scan", 1000, 0.95},  {"open", 1000, 0.95}};
  for (const Row& R : Ahead) {
    const double L = Lead(R.W, R.N);
    std::printf("- %s %d: the fastest peer's time / KVX's at least %.2f: %.2f, %s\n", R.W, R.N, R.AtLeast, L,
                Verdict(L > 0, L >= R.AtLeast));
  }
  {
    const double Kvx = Get("open", 16368, kKvx), Floor = Get("open", 16368, kFloor);
    std::printf("- open 16368 within 7x of the floor (a read of the index): %.2fx, %s\n", Kvx / Floor,
                Verdict(Kvx > 0 && Floor > 0, Kvx / Floor <= 7.0));
    const double Lmdb = Get("update", 1000, 3), Mine = Get("update", 1000, kKvx);
    std::printf("- update 1000 at least 0.6 of LMDB (LMDB's time / KVX's): %.2f, %s\n", Lmdb / Mine,
                Verdict(Lmdb > 0 && Mine > 0, Lmdb / Mine >= 0.6));
  }
  for (const int N : kSizes) {
    const int64_t Index = WorkloadOf(N).IndexSize;
    const Memory M = KvxMemory[N];
    const int64_t Limit = 2 * Index + 1048576;
    std::printf("- memory with %d keys open under 2 x index + 1 MiB (%s): heap %s, RSS %s, %s\n", N,
                Bytes(Limit).c_str(), Bytes(M.Heap).c_str(), Bytes(M.Rss).c_str(),
                Verdict(M.Heap >= 0, M.Heap < Limit && M.Rss < Limit));
  }
  for (const auto& [Name, Msg] : Errors) std::printf("! %s failed: %s\n", Name.c_str(), Msg.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> Args;
  bool Table = true;
  int MemoryOf = -1, MemoryN = 0;
  for (int I = 0; I < argc; ++I) {
    if (std::strncmp(argv[I], "--work=", 7) == 0) WorkDir = argv[I] + 7;
    else if (std::strcmp(argv[I], "--no-table") == 0) Table = false;
    else if (std::sscanf(argv[I], "--memory-of=%d:%d", &MemoryOf, &MemoryN) == 2) {}
    else Args.push_back(argv[I]);
  }
  Self = fs::read_symlink("/proc/self/exe").string();
  int Count = static_cast<int>(Args.size());
  benchmark::Initialize(&Count, Args.data());

  Peers.push_back(MakeFloor());
  Peers.push_back(MakeKvx());
  Peers.push_back(MakeSqlite());
  Peers.push_back(MakeLmdb());
  Peers.push_back(MakeGdbm());
  WorkDir = fs::absolute(WorkDir).string();
  if (MemoryOf >= 0) {  // one measurement, for the process that started this one
    try {
      const Memory M = MeasureInThisProcess(MemoryOf, MemoryN);
      std::printf("%" PRId64 " %" PRId64 "\n", M.Heap, M.Rss);
      return 0;
    } catch (const std::exception& E) {
      std::fprintf(stderr, "%s\n", E.what());
      return 1;
    }
  }
  fs::create_directories(WorkDir);

  for (const int N : kSizes)
    for (const char* W : kWorkloads)
      for (size_t P = 0; P < Peers.size(); ++P) {
        const std::string What = W;
        const int I = static_cast<int>(P);
        benchmark::RegisterBenchmark(Key(W, N, Peers[P]->Name()).c_str(),
                                     [=](benchmark::State& St) { Run(St, I, N, What); })
            ->UseRealTime()
            ->MinTime(0.3)
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMicrosecond);
      }

  TableReporter Reporter;  // its lines go to stderr; the table alone to stdout
  Reporter.SetOutputStream(&std::cerr);
  Reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  if (!Table) return Errors.empty() ? 0 : 1;
  try {
    for (const int N : kSizes)
      for (size_t P = kKvx; P < Peers.size(); ++P) EnsureStore(static_cast<int>(P), N);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  PrintTable();
  benchmark::Shutdown();
  return Errors.empty() ? 0 : 1;
}
