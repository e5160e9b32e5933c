// Runs every workload on every store at every size, in rounds that run each
// store once in turn, measures each store's memory with its items open, and
// prints the tables: the time of each, every ratio with its spread over the
// rounds, how the cost grows with the number of items, and the targets.
//
//   kvx_bench [--work=DIR] [--rounds=R] [--filter=REGEX] [--min-time=S] [--min-ops=K]
//             [--json=FILE] [--no-memory] [--no-cold] [--cold-block=B] [--cold-bytes=MIB]
//
// DIR (default ./kvx-bench-data) holds the stores while they are measured.
// A row is one workload at one size ("lookup/16368"); --filter keeps the rows
// whose name it finds (--benchmark_filter is taken too).  In a round each
// store repeats its operation until it has taken S seconds (default 0.1) and
// at least K times (default 5), the stores' operations interleaved in a
// shuffled order, so that what the machine's other work does falls on all of
// them alike.  --json writes every
// round's times for the charts (bench/charts.py).
//
// Each lookup row also runs cold ("lookup-cold/16368"): every store held
// open, each single lookup timed alone with the cycle counter just after
// more than the last-level cache has been written (the cache's size from
// the system and half again, 48 MiB at least; --cold-bytes), so that the
// store's memory, the page tables and the TLB are cold, as on a machine
// whose other work has just run.  A round is a block of B lookups (default
// 200, at least 200), the same keys for every store, each store taking them
// in an order of its own, the stores taking turns lookup by lookup.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "HeapCounter.h"
#include "Peers.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const int kSizes[] = {100, 1000, 4000, 16368};
const int kMemorySizes[] = {16368, 1000};
const char* const kWorkloads[] = {"build", "open", "lookup", "lookup-cold", "scan", "filter", "update"};
constexpr int kFloor = 0, kKvx = 1, kFirstPeer = 2;

int Rounds = 9;
double MinSample = 0.1;  // seconds a store's operations take in a round, at least
int MinOperations = 5;   // and operations a store does in a round, at least: a
                         // round's time of one or two operations is one burst
std::string WorkDir = "kvx-bench-data";
std::vector<std::unique_ptr<Peer>> Peers;
// "workload/N/store" -> seconds per operation, one a round
std::map<std::string, std::vector<double>> Times;
std::map<std::string, std::string> Errors;
bool WithCold = true;
int ColdBlock = 200;
size_t ColdBytes = 0;  // 0: from the system's last-level cache

std::string Key(const std::string& Workload, int N, const std::string& Store) {
  return Workload + "/" + std::to_string(N) + "/" + Store;
}

std::string DirOf(int N, const std::string& Name) { return WorkDir + "/" + std::to_string(N) + "/" + Name; }

void Fresh(const std::string& Dir) {
  fs::remove_all(Dir);
  fs::create_directories(Dir);
}

void SyncFile(const std::string& Path) {
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0 || ::fsync(Fd) != 0) Fail("cannot flush " + Path);
  ::close(Fd);
}

void SyncAll(const std::string& Dir) {
  for (const auto& E : fs::directory_iterator(Dir))
    if (E.is_regular_file()) SyncFile(E.path().string());
  SyncFile(Dir);
}

// Copies every file of From into a fresh To and flushes the copies, so that
// the work measured next does not pay for writing them back.
void CopyStore(const std::string& From, const std::string& To) {
  Fresh(To);
  for (const auto& E : fs::directory_iterator(From)) {
    if (!E.is_regular_file()) continue;
    const fs::path Target = fs::path(To) / E.path().filename();
    fs::copy_file(E.path(), Target);
  }
  SyncAll(To);
}

// The folder where a store's files for N keys lie; the floor uses the
// store's own files.
std::string StoreDir(int P, int N) { return DirOf(N, Peers[static_cast<size_t>(P == kFloor ? kKvx : P)]->Name()); }

// ---------------------------------------------------------------------------
// What each operation must read: the sums of digests the peers' checks give

uint64_t ScanSum(const Workload& W, const std::vector<int>& ItemOf) {
  uint64_t Sum = 0;
  for (size_t K = 0; K < W.Keys.size(); ++K) {
    const std::string& Item = W.Items[static_cast<size_t>(ItemOf[K])];
    Sum += Digest(W.Keys[K], Item.data(), Item.size());
  }
  return Sum;
}

std::vector<int> Identity(const Workload& W) {
  std::vector<int> Of(W.Keys.size());
  for (size_t K = 0; K < Of.size(); ++K) Of[K] = static_cast<int>(K);
  return Of;
}

// Each key's item after every replacement of W.Updates.
std::vector<int> Updated(const Workload& W) {
  std::vector<int> Of = Identity(W);
  for (const Workload::Update& U : W.Updates) Of[static_cast<size_t>(U.Key)] = U.Source;
  return Of;
}

void Expect(const char* Store, const char* What, uint64_t Got, uint64_t Want) {
  if (Got != Want) Fail(std::string(Store) + ": " + What + " read the wrong bytes");
}

// Reads the store in Dir every way there is and compares every byte with
// what it should hold (ItemOf: each key's item).
void CheckStore(Peer& S, const std::string& Dir, const Workload& W, const std::vector<int>& ItemOf) {
  S.SetChecking(true);
  try {
    const std::string& First = W.Items[static_cast<size_t>(ItemOf[static_cast<size_t>(W.FirstKey)])];
    Expect(S.Name(), "the first item", S.OpenFirst(Dir, W), Digest(First.data(), First.size()));
    uint64_t Lookups = 0;
    for (const Workload::Lookup& L : W.Lookups) {
      const std::string& Item = W.Items[static_cast<size_t>(ItemOf[static_cast<size_t>(L.Key)])];
      Lookups += Digest(Item.data(), Item.size());
    }
    Expect(S.Name(), "the lookups", S.Lookup(Dir, W), Lookups);
    Expect(S.Name(), "the scan", S.Scan(Dir, W), ScanSum(W, ItemOf));
    S.Hold(Dir, W);
    uint64_t Matches = 0;
    for (const std::string& K : W.Keys)
      if (K.find(W.FilterText) != std::string::npos) Matches += Digest(K.data(), K.size());
    const uint64_t Filtered = S.Filter(W.FilterText);
    S.Release();
    Expect(S.Name(), "the filter", Filtered, Matches);
  } catch (...) {
    S.SetChecking(false);
    throw;
  }
  S.SetChecking(false);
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
  SyncAll(Dir);
  CheckStore(S, Dir, W, Identity(W));
  if (P == kKvx) {
    const int64_t Size = static_cast<int64_t>(fs::file_size(Dir + "/store.KVI"));
    if (Size != W.IndexSize) Fail("KVX: index file of unexpected size");
  }
}

// ---------------------------------------------------------------------------
// The rounds

// One operation of workload What by store P on N keys; the seconds it took,
// without what it needs made ready first (a fresh folder, a fresh copy).
double Once(int P, int N, const std::string& What) {
  Peer& S = *Peers[static_cast<size_t>(P)];
  const Workload& W = WorkloadOf(N);
  if (What == "build") {
    const std::string Dir = DirOf(N, std::string(S.Name()) + "-build");
    Fresh(Dir);
    const auto T0 = Clock::now();
    S.Build(Dir, W);
    return std::chrono::duration<double>(Clock::now() - T0).count();
  }
  const std::string Dir = StoreDir(P, N);
  if (What == "update") {
    const std::string Copy = DirOf(N, std::string(S.Name()) + "-update");
    CopyStore(Dir, Copy);
    const auto T0 = Clock::now();
    S.Update(Copy, W);
    return std::chrono::duration<double>(Clock::now() - T0).count();
  }
  const auto T0 = Clock::now();
  if (What == "open") benchmark::DoNotOptimize(S.OpenFirst(Dir, W));
  else if (What == "lookup") benchmark::DoNotOptimize(S.Lookup(Dir, W));
  else if (What == "scan") benchmark::DoNotOptimize(S.Scan(Dir, W));
  else if (What == "filter") benchmark::DoNotOptimize(S.Filter(W.FilterText));
  return std::chrono::duration<double>(Clock::now() - T0).count();
}

// The seconds per operation of Count operations in a row.
double Sample(int P, int N, const std::string& What, int Count) {
  Peer& S = *Peers[static_cast<size_t>(P)];
  const bool Held = What == "filter";
  if (Held) S.Hold(StoreDir(P, N), WorkloadOf(N));
  double Sum = 0;
  try {
    for (int I = 0; I < Count; ++I) Sum += Once(P, N, What);
  } catch (...) {
    if (Held) S.Release();
    throw;
  }
  if (Held) S.Release();
  return Sum / Count;
}

// Before a row is timed, each store does its work once with every byte
// checked: build and update then read back what they wrote.
void CheckRow(int P, int N, const std::string& What) {
  Peer& S = *Peers[static_cast<size_t>(P)];
  const Workload& W = WorkloadOf(N);
  if (P == kFloor) return;  // reads the store's files: nothing of its own to check
  if (What == "build") {
    Once(P, N, What);
    CheckStore(S, DirOf(N, std::string(S.Name()) + "-build"), W, Identity(W));
  } else if (What == "update") {
    Once(P, N, What);
    CheckStore(S, DirOf(N, std::string(S.Name()) + "-update"), W, Updated(W));
  }
  // open, lookup, scan and filter were checked on the store just built
}

// Runs one row: every store checked, then each store's sample size found
// (enough operations for MinSample, and MinOperations at least), then the
// rounds.
void RunRow(const std::string& What, int N, std::mt19937& Rng) {
  std::vector<int> Order;
  std::vector<int> Count(Peers.size(), 1);
  for (size_t P = 0; P < Peers.size(); ++P) {
    const int I = static_cast<int>(P);
    const std::string Name = Key(What, N, Peers[P]->Name());
    try {
      EnsureStore(I, N);
      CheckRow(I, N, What);
      const double One = Sample(I, N, What, 1);  // also warms the caches
      Count[P] = std::clamp(static_cast<int>(std::ceil(MinSample / std::max(One, 1e-9))), MinOperations, 100000);
      Order.push_back(I);
    } catch (const std::exception& E) {
      Errors[Name] = E.what();
    }
  }
  // A round runs every store's operations interleaved, each store's spread
  // evenly over the round (the k-th of C at (k + 1/2) / C of the way, ties
  // in a shuffled order), so that a burst of the machine's other work falls
  // on all of them, not on one store's whole sample.
  for (int R = 0; R < Rounds; ++R) {
    std::shuffle(Order.begin(), Order.end(), Rng);
    std::vector<std::pair<double, int>> Plan;
    for (size_t Rank = 0; Rank < Order.size(); ++Rank) {
      const int P = Order[Rank];
      const int C = Count[static_cast<size_t>(P)];
      for (int K = 0; K < C; ++K) Plan.push_back({(K + 0.5) / C + static_cast<double>(Rank) * 1e-9, P});
    }
    std::sort(Plan.begin(), Plan.end());
    std::vector<double> Sum(Peers.size(), 0);
    std::vector<bool> Held(Peers.size(), false);
    for (const auto& [At, P] : Plan) {
      const auto I = static_cast<size_t>(P);
      const std::string Name = Key(What, N, Peers[I]->Name());
      if (Errors.count(Name)) continue;
      try {
        if (What == "filter" && !Held[I]) {
          Peers[I]->Hold(StoreDir(P, N), WorkloadOf(N));
          Held[I] = true;
        }
        Sum[I] += Once(P, N, What);
      } catch (const std::exception& E) {
        Errors[Name] = E.what();
        Times.erase(Name);
      }
    }
    for (const int P : Order) {
      const auto I = static_cast<size_t>(P);
      if (Held[I]) Peers[I]->Release();
      const std::string Name = Key(What, N, Peers[I]->Name());
      if (!Errors.count(Name)) Times[Name].push_back(Sum[I] / Count[I]);
    }
  }
  std::fprintf(stderr, "%-14s", (What + "/" + std::to_string(N)).c_str());
  for (size_t P = 0; P < Peers.size(); ++P) {
    const auto It = Times.find(Key(What, N, Peers[P]->Name()));
    std::fprintf(stderr, "  %s %s", Peers[P]->Name(), It == Times.end() ? "-" : Time(Median(It->second)).c_str());
  }
  std::fprintf(stderr, "\n");
}

// ---------------------------------------------------------------------------
// Cold lookups

// The largest cache the system reports for the first processor (its
// last-level cache), in bytes; 0 when it tells none.
size_t LastLevelCache() {
  size_t Most = 0;
  for (int I = 0; I < 16; ++I) {
    std::ifstream In("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(I) + "/size");
    std::string Size;
    if (!(In >> Size)) break;
    size_t Bytes = std::strtoull(Size.c_str(), nullptr, 10);
    if (Size.back() == 'K') Bytes <<= 10;
    else if (Size.back() == 'M') Bytes <<= 20;
    Most = std::max(Most, Bytes);
  }
  return Most;
}

// Memory written all over before each cold lookup: every cache line of it
// is stored to (a plain store per line, where memset could pass the cache
// by), in pages of 4 KiB, so that the TLB is emptied too.
class TEvictor {
public:
  explicit TEvictor(size_t Bytes) : FBytes(Bytes) {
    FMem = static_cast<char*>(::mmap(nullptr, FBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (FMem == MAP_FAILED) Fail("cannot map " + std::to_string(FBytes) + " bytes to write the caches out");
    ::madvise(FMem, FBytes, MADV_NOHUGEPAGE);
    std::memset(FMem, 1, FBytes);
  }
  ~TEvictor() { ::munmap(FMem, FBytes); }
  TEvictor(const TEvictor&) = delete;
  TEvictor& operator=(const TEvictor&) = delete;
  void Run() {
    ++FRound;
    for (size_t I = 0; I < FBytes; I += 64) FMem[I] = static_cast<char>(FRound + I);
    // Until the stores have left the processor: else the lookup timed next
    // waits for them too, whatever it does.
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  size_t Bytes() const { return FBytes; }

private:
  char* FMem;
  size_t FBytes;
  unsigned FRound = 0;
};

// The processor's cycle counter where there is one (read after every
// earlier instruction has finished), else the steady clock in nanoseconds;
// TicksPerSecond() converts.
inline uint64_t Ticks() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned Aux;
  const uint64_t T = __rdtscp(&Aux);
  _mm_lfence();
  return T;
#else
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
#endif
}

double TicksPerSecond() {
  static const double Rate = [] {
    const auto C0 = Clock::now();
    const uint64_t T0 = Ticks();
    while (Clock::now() - C0 < std::chrono::milliseconds(200)) {}
    const uint64_t T1 = Ticks();
    return static_cast<double>(T1 - T0) / std::chrono::duration<double>(Clock::now() - C0).count();
  }();
  return Rate;
}

// A lookup that takes longer than this was cut by the machine (an
// interrupt, another program's turn): a cold lookup of any store here takes
// a few microseconds.  It is timed again, after the caches are written out
// again, up to twice.
constexpr double kCutShort = 100e-6;

// The cold row of lookups at N: every store held open and used first (its
// first lookups checked, which also lets a store make what it makes for
// lookups, as KVX's table), then the rounds.
void RunColdRow(int N, std::mt19937& Rng) {
  const Workload& W = WorkloadOf(N);
  const std::string What = "lookup-cold";
  std::vector<int> Order;
  for (size_t P = 0; P < Peers.size(); ++P) {
    const int I = static_cast<int>(P);
    Peer& S = *Peers[P];
    const std::string Name = Key(What, N, S.Name());
    try {
      EnsureStore(I, N);
      S.Hold(StoreDir(I, N), W);
      S.SetChecking(true);
      const size_t Warm = std::min(W.Lookups.size(), static_cast<size_t>(std::max(2 * N / 16 + 64, 2000)));
      for (size_t K = 0; K < Warm; ++K) {
        const Workload::Lookup& L = W.Lookups[K];
        const std::string& Item = W.Items[static_cast<size_t>(L.Key)];
        Expect(S.Name(), "a cold lookup", S.HeldLookup(L), Digest(Item.data(), Item.size()));
      }
      S.SetChecking(false);
      Order.push_back(I);
    } catch (const std::exception& E) {
      S.SetChecking(false);
      Errors[Name] = E.what();
      try {
        S.Release();
      } catch (...) {}
    }
  }
  TEvictor Evict(ColdBytes);
  const double Rate = TicksPerSecond();
  uint64_t Sink = 0;
  for (int R = 0; R < Rounds; ++R) {
    // The block's keys, from further on in the lookups than the warm-up's.
    std::vector<const Workload::Lookup*> Block;
    for (int K = 0; K < ColdBlock; ++K)
      Block.push_back(&W.Lookups[(W.Lookups.size() / 2 + static_cast<size_t>(R * ColdBlock + K)) % W.Lookups.size()]);
    std::vector<std::vector<const Workload::Lookup*>> Mine(Peers.size(), Block);
    for (const int P : Order)
      std::shuffle(Mine[static_cast<size_t>(P)].begin(), Mine[static_cast<size_t>(P)].end(), Rng);
    std::vector<double> Sum(Peers.size(), 0);
    for (int K = 0; K < ColdBlock; ++K) {
      std::shuffle(Order.begin(), Order.end(), Rng);
      for (const int P : Order) {
        const auto I = static_cast<size_t>(P);
        const std::string Name = Key(What, N, Peers[I]->Name());
        if (Errors.count(Name)) continue;
        try {
          double Took = 0;
          for (int Try = 0; Try < 3; ++Try) {
            Evict.Run();
            const uint64_t T0 = Ticks();
            Sink += Peers[I]->HeldLookup(*Mine[I][static_cast<size_t>(K)]);
            const uint64_t T1 = Ticks();
            Took = static_cast<double>(T1 - T0) / Rate;
            if (Took < kCutShort) break;
          }
          Sum[I] += Took;
        } catch (const std::exception& E) {
          Errors[Name] = E.what();
          Times.erase(Name);
        }
      }
    }
    for (const int P : Order) {
      const std::string Name = Key(What, N, Peers[static_cast<size_t>(P)]->Name());
      if (!Errors.count(Name)) Times[Name].push_back(Sum[static_cast<size_t>(P)] / ColdBlock);
    }
  }
  benchmark::DoNotOptimize(Sink);
  for (const int P : Order) Peers[static_cast<size_t>(P)]->Release();
  std::fprintf(stderr, "%-14s", (What + "/" + std::to_string(N)).c_str());
  for (size_t P = 0; P < Peers.size(); ++P) {
    const auto It = Times.find(Key(What, N, Peers[P]->Name()));
    std::fprintf(stderr, "  %s %s", Peers[P]->Name(), It == Times.end() ? "-" : Time(Median(It->second)).c_str());
  }
  std::fprintf(stderr, "\n");
}

// ---------------------------------------------------------------------------
// Memory

// Held: the heap in use once the store is open (the peak less what the
// open freed).  Table: the bytes of the store's own lookup structures once
// it has been looked up in for a while (KVX's lookup table; -1 for the
// others), and TableHeap the heap that making them took.
struct Memory {
  int64_t Heap = -1, Rss = -1, Held = -1, Table = -1, TableHeap = -1;
};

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
  const Workload Nothing;                             // the stores measured need no data to open
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak resident set starts anew
  const int64_t Before = StatusField("VmRSS:");
  HeapCounter::Start();
  S.Hold(StoreDir(P, N), Nothing);
  M.Heap = HeapCounter::Peak();
  M.Held = HeapCounter::Current();
  HeapCounter::Stop();
  M.Rss = StatusField("VmHWM:") - Before;
  if (S.HeldLookupBytes() >= 0) {
    // The keys of the lookups, which the store was opened without.
    const Workload& W = WorkloadOf(N);
    HeapCounter::Start();
    for (size_t K = 0; K < std::min<size_t>(W.Lookups.size(), 4000); ++K) S.HeldLookup(W.Lookups[K]);
    M.TableHeap = HeapCounter::Current();
    HeapCounter::Stop();
    M.Table = S.HeldLookupBytes();
  }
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
  if (std::sscanf(Out.c_str(), "%" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64, &M.Heap, &M.Rss, &M.Held,
                  &M.Table, &M.TableHeap) != 5)
    M = {};
  return M;
}

// ---------------------------------------------------------------------------
// The tables

std::string Bytes(int64_t B) {
  char Out[32];
  if (B < 0) return "-";
  if (B < 10 * 1024) std::snprintf(Out, sizeof Out, "%" PRId64 " B", B);
  else if (B < 10 * 1024 * 1024) std::snprintf(Out, sizeof Out, "%.0f KiB", static_cast<double>(B) / 1024.0);
  else std::snprintf(Out, sizeof Out, "%.1f MiB", static_cast<double>(B) / 1048576.0);
  return Out;
}

const std::vector<double>* RoundsOf(const std::string& W, int N, int P) {
  const auto It = Times.find(Key(W, N, Peers[static_cast<size_t>(P)]->Name()));
  return It == Times.end() || It->second.size() != static_cast<size_t>(Rounds) ? nullptr : &It->second;
}

double Get(const std::string& W, int N, int P) {
  const auto* R = RoundsOf(W, N, P);
  return R ? Median(*R) : -1;
}

// A ratio in every round: its median, lowest and highest.
struct Spread {
  double Median = -1, Low = -1, High = -1;
  bool Measured() const { return Median > 0; }
};

Spread SpreadOf(const std::vector<double>& PerRound) {
  Spread S;
  if (PerRound.empty()) return S;
  S.Median = Median(PerRound);
  S.Low = *std::min_element(PerRound.begin(), PerRound.end());
  S.High = *std::max_element(PerRound.begin(), PerRound.end());
  return S;
}

// Round by round, A's time over B's.
Spread RatioOf(const std::string& W, int N, int A, int B) {
  const auto *RA = RoundsOf(W, N, A), *RB = RoundsOf(W, N, B);
  if (!RA || !RB) return {};
  std::vector<double> R;
  for (size_t I = 0; I < RA->size(); ++I) R.push_back((*RA)[I] / (*RB)[I]);
  return SpreadOf(R);
}

// Round by round, the fastest peer's time over the store's.
Spread LeadOf(const std::string& W, int N) {
  const auto* Kvx = RoundsOf(W, N, kKvx);
  if (!Kvx) return {};
  std::vector<double> R;
  for (size_t I = 0; I < Kvx->size(); ++I) {
    double Best = -1;
    for (size_t P = kFirstPeer; P < Peers.size(); ++P)
      if (const auto* T = RoundsOf(W, N, static_cast<int>(P)); T && (Best < 0 || (*T)[I] < Best)) Best = (*T)[I];
    if (Best < 0) return {};
    R.push_back(Best / (*Kvx)[I]);
  }
  return SpreadOf(R);
}

std::string Show(const Spread& S) {
  if (!S.Measured()) return "-";
  char Out[64];
  std::snprintf(Out, sizeof Out, "%.2f (%.2f-%.2f)", S.Median, S.Low, S.High);
  return Out;
}

bool Selected(const std::string& W, int N) {
  for (size_t P = 0; P < Peers.size(); ++P)
    if (Times.count(Key(W, N, Peers[P]->Name())) || Errors.count(Key(W, N, Peers[P]->Name()))) return true;
  return false;
}

void PrintTimes() {
  std::printf(
      "\nTime per operation (wall clock, median of %d rounds, each interleaving every store's operations in "
      "a shuffled order; warm page cache; lower is better). Each ratio is the median of the rounds' ratios, with the "
      "lowest and the highest round in brackets.\n\n",
      Rounds);
  std::printf("| workload | N | floor | KVX | SQLite | LMDB | gdbm | KVX/floor | SQLite/KVX | LMDB/KVX | gdbm/KVX |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const char* W : kWorkloads)
    for (const int N : kSizes) {
      if (!Selected(W, N)) continue;
      std::printf("| %s | %d |", W, N);
      for (size_t P = 0; P < Peers.size(); ++P) {
        const double S = Get(W, N, static_cast<int>(P));
        std::printf(" %s |", S < 0 ? "-" : Time(S).c_str());
      }
      std::printf(" %s |", Show(RatioOf(W, N, kKvx, kFloor)).c_str());
      for (size_t P = kFirstPeer; P < Peers.size(); ++P)
        std::printf(" %s |", Show(RatioOf(W, N, static_cast<int>(P), kKvx)).c_str());
      std::printf("\n");
    }
}

// What one operation handles: per key, per lookup, per replacement.
int PerOperation(const std::string& W, int N) {
  if (W == "lookup") return Workload::kLookups;
  if (W == "lookup-cold") return 1;
  if (W == "update") return Workload::kUpdates;
  return N;
}

// k in time ~ N^k between two sizes, from the medians.
std::string Growth(const std::string& W, int From, int To, int P) {
  const double A = Get(W, From, P), B = Get(W, To, P);
  if (A <= 0 || B <= 0) return "-";
  char Out[16];
  std::snprintf(Out, sizeof Out, "%.2f", std::log(B / A) / std::log(static_cast<double>(To) / From));
  return Out;
}

void PrintScaling() {
  std::printf(
      "\nHow the cost grows: the time per key (build, open, scan, filter), per lookup (lookup: 100000 a run) "
      "and per replacement (update: 10000 a run), median of the rounds; and k, where one operation's time "
      "grows as N^k between two sizes (1: as the number of keys; 0: not at all)\n\n");
  std::printf("| workload | store |");
  for (const int N : kSizes) std::printf(" N = %d |", N);
  std::printf(" k, 100 to 1000 | k, 1000 to 4000 | k, 4000 to 16368 |\n|---|---|");
  for (size_t I = 0; I < std::size(kSizes) + 3; ++I) std::printf("---:|");
  std::printf("\n");
  for (const char* W : kWorkloads) {
    bool Any = false;
    for (const int N : kSizes) Any |= Selected(W, N);
    if (!Any) continue;
    for (size_t P = 0; P < Peers.size(); ++P) {
      std::printf("| %s | %s |", W, Peers[P]->Name());
      for (const int N : kSizes) {
        const double S = Get(W, N, static_cast<int>(P));
        std::printf(" %s |", S < 0 ? "-" : Time(S / PerOperation(W, N)).c_str());
      }
      for (size_t I = 0; I + 1 < std::size(kSizes); ++I)
        std::printf(" %s |", Growth(W, kSizes[I], kSizes[I + 1], static_cast<int>(P)).c_str());
      std::printf("\n");
    }
  }
}

void WriteJson(const std::string& Path) {
  std::ofstream Out(Path);
  Out << "{\"rounds\": " << Rounds << ", \"sizes\": [";
  for (size_t I = 0; I < std::size(kSizes); ++I) Out << (I ? ", " : "") << kSizes[I];
  Out << "], \"stores\": [";
  for (size_t P = 0; P < Peers.size(); ++P) Out << (P ? ", " : "") << '"' << Peers[P]->Name() << '"';
  Out << "],\n \"per_operation\": {\"lookup\": " << Workload::kLookups << ", \"update\": " << Workload::kUpdates
      << "},\n \"seconds\": {";
  bool First = true;
  for (const auto& [Name, PerRound] : Times) {
    Out << (First ? "\n  " : ",\n  ") << '"' << Name << "\": [";
    First = false;
    for (size_t I = 0; I < PerRound.size(); ++I) {
      char B[32];
      std::snprintf(B, sizeof B, "%.9g", PerRound[I]);
      Out << (I ? ", " : "") << B;
    }
    Out << "]";
  }
  Out << "\n }\n}\n";
  if (!Out) std::fprintf(stderr, "cannot write %s\n", Path.c_str());
}

// A target's line ends with its verdict, so that a script can read it:
// "holds", "missed" or "not measured".  A ratio holds only when it holds in
// the lowest round.
void Verdict(const std::string& Text, bool Measured, bool Holds) {
  std::printf("- %s: %s\n", Text.c_str(), !Measured ? "not measured" : Holds ? "holds" : "missed");
}

void PrintTargets(const std::map<int, Memory>& KvxMemory) {
  std::printf("\nTargets (a ratio holds when it holds in the lowest round of %d)\n\n", Rounds);
  struct Row {
    const char* W;
    int N;
    double AtLeast;
  };
  const Row Ahead[] = {{"build", 16368, 1.2}, {"build", 1000, 1.2},   {"lookup", 16368, 1.2}, {"lookup", 1000, 1.2},
                       {"scan", 16368, 1.2},  {"filter", 16368, 1.2}, {"filter", 1000, 1.2},  {"update", 16368, 1.2},
                       {"scan", 1000, 0.95},  {"open", 1000, 0.95}};
  char Text[256];
  for (const Row& R : Ahead) {
    if (!Selected(R.W, R.N)) continue;
    const Spread L = LeadOf(R.W, R.N);
    std::snprintf(Text, sizeof Text,
                  "%s %d: the fastest peer's time / KVX's at least %.2f: lowest round %.2f, median %.2f", R.W, R.N,
                  R.AtLeast, L.Low, L.Median);
    Verdict(Text, L.Measured(), L.Low >= R.AtLeast);
  }
  // Against gdbm, the fastest peer at lookups here: warm, and cold.
  constexpr int kGdbm = 4;
  struct Lead {
    const char* W;
    int N;
    double AtLeast;
    const char* Round;
  };
  for (const Lead& R : {Lead{"lookup", 16368, 2.5, "round"}, Lead{"lookup-cold", 16368, 1.5, "block"}}) {
    if (!Selected(R.W, R.N)) continue;
    const Spread G = RatioOf(R.W, R.N, kGdbm, kKvx);
    std::snprintf(Text, sizeof Text, "%s %d: gdbm's time / KVX's at least %.2f: lowest %s %.2f, median %.2f", R.W, R.N,
                  R.AtLeast, R.Round, G.Low, G.Median);
    Verdict(Text, G.Measured(), G.Low >= R.AtLeast);
  }
  if (Selected("open", 16368)) {
    const Spread F = RatioOf("open", 16368, kKvx, kFloor);
    std::snprintf(Text, sizeof Text,
                  "open 16368 within 7x of the floor (a read of the index): highest round %.2fx, median %.2fx", F.High,
                  F.Median);
    Verdict(Text, F.Measured(), F.High <= 7.0);
  }
  if (Selected("update", 1000)) {
    const Spread U = RatioOf("update", 1000, 3, kKvx);
    std::snprintf(Text, sizeof Text,
                  "update 1000 at least 0.6 of LMDB (LMDB's time / KVX's): lowest round %.2f, median %.2f", U.Low,
                  U.Median);
    Verdict(Text, U.Measured(), U.Low >= 0.6);
  }
  for (const auto& [N, M] : KvxMemory) {
    const int64_t Limit = 2 * WorkloadOf(N).IndexSize + 1048576;
    std::snprintf(Text, sizeof Text, "memory with %d keys open under 2 x index + 1 MiB (%s): heap %s, RSS %s", N,
                  Bytes(Limit).c_str(), Bytes(M.Heap).c_str(), Bytes(M.Rss).c_str());
    Verdict(Text, M.Heap >= 0, M.Heap < Limit && M.Rss < Limit);
  }
  for (const auto& [N, M] : KvxMemory) {
    std::snprintf(Text, sizeof Text, "KVX's lookup table with %d keys at most 32 bytes a key: %.1f", N,
                  static_cast<double>(M.Table) / N);
    Verdict(Text, M.Table > 0, M.Table <= 32 * int64_t{N});
  }
  for (const auto& [Name, Msg] : Errors) std::printf("! %s failed: %s\n", Name.c_str(), Msg.c_str());
}

std::map<int, Memory> PrintMemory() {
  std::printf("\nMemory with the store open and its first item read (heap peak; growth of the resident set)\n\n");
  std::printf(
      "| N | index file | target (2 x index + 1 MiB) | KVX heap | KVX RSS | SQLite heap | SQLite RSS | LMDB heap | "
      "LMDB RSS | gdbm heap | gdbm RSS |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::map<int, Memory> KvxMemory;
  for (const int N : kMemorySizes) {
    const int64_t Index = WorkloadOf(N).IndexSize;
    std::printf("| %d | %s | %s |", N, Bytes(Index).c_str(), Bytes(2 * Index + 1048576).c_str());
    for (size_t P = kKvx; P < Peers.size(); ++P) {
      const Memory M = MeasureMemory(static_cast<int>(P), N);
      if (P == kKvx) KvxMemory[N] = M;
      std::printf(" %s | %s |", Bytes(M.Heap).c_str(), Bytes(M.Rss).c_str());
    }
    std::printf("\n");
  }
  std::printf(
      "\nKVX's lookup table, made once a store has been looked up in for a while (not in the heap above, "
      "which is taken at the open):\n\n");
  for (const auto& [N, M] : KvxMemory)
    if (M.Table >= 0)
      std::printf(
          "- %d keys: %s, %.1f bytes a key (the heap it took: %s); the heap in use with it %s, where the "
          "open's peak (with the buffer the index is read into) was %s\n",
          N, Bytes(M.Table).c_str(), static_cast<double>(M.Table) / N, Bytes(M.TableHeap).c_str(),
          Bytes(M.Held + M.TableHeap).c_str(), Bytes(M.Heap).c_str());
  return KvxMemory;
}

}  // namespace

int main(int argc, char** argv) {
  std::string Filter, Json;
  bool WithMemory = true;
  int MemoryOf = -1, MemoryN = 0;
  for (int I = 1; I < argc; ++I) {
    const char* A = argv[I];
    if (std::strncmp(A, "--work=", 7) == 0) WorkDir = A + 7;
    else if (std::strncmp(A, "--rounds=", 9) == 0) Rounds = std::max(1, std::atoi(A + 9));
    else if (std::strncmp(A, "--filter=", 9) == 0) Filter = A + 9;
    else if (std::strncmp(A, "--benchmark_filter=", 19) == 0) Filter = A + 19;
    else if (std::strncmp(A, "--min-time=", 11) == 0) MinSample = std::atof(A + 11);
    else if (std::strncmp(A, "--min-ops=", 10) == 0) MinOperations = std::clamp(std::atoi(A + 10), 1, 100000);
    else if (std::strncmp(A, "--json=", 7) == 0) Json = A + 7;
    else if (std::strcmp(A, "--no-memory") == 0) WithMemory = false;
    else if (std::strcmp(A, "--no-cold") == 0) WithCold = false;
    else if (std::strncmp(A, "--cold-block=", 13) == 0) ColdBlock = std::max(200, std::atoi(A + 13));
    else if (std::strncmp(A, "--cold-bytes=", 13) == 0)
      ColdBytes = static_cast<size_t>(std::max(1, std::atoi(A + 13))) << 20;
    else if (std::sscanf(A, "--memory-of=%d:%d", &MemoryOf, &MemoryN) == 2) {
    } else {
      std::fprintf(stderr,
                   "kvx_bench: unknown argument %s\n"
                   "usage: kvx_bench [--work=DIR] [--rounds=R] [--filter=REGEX] [--min-time=S] [--min-ops=K] "
                   "[--json=FILE] [--no-memory]\n"
                   "                 [--no-cold] [--cold-block=B] [--cold-bytes=MIB]\n",
                   A);
      return 2;
    }
  }
  Self = fs::read_symlink("/proc/self/exe").string();

  Peers.push_back(MakeFloor());
  Peers.push_back(MakeKvx());
  Peers.push_back(MakeSqlite());
  Peers.push_back(MakeLmdb());
  Peers.push_back(MakeGdbm());
  WorkDir = fs::absolute(WorkDir).string();
  if (MemoryOf >= 0) {  // one measurement, for the process that started this one
    try {
      const Memory M = MeasureInThisProcess(MemoryOf, MemoryN);
      std::printf("%" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "\n", M.Heap, M.Rss, M.Held, M.Table,
                  M.TableHeap);
      return 0;
    } catch (const std::exception& E) {
      std::fprintf(stderr, "%s\n", E.what());
      return 1;
    }
  }
  fs::create_directories(WorkDir);

  std::regex Pick;
  try {
    Pick = std::regex(Filter.empty() ? "." : Filter);
  } catch (const std::regex_error&) {
    std::fprintf(stderr, "kvx_bench: not a regular expression: %s\n", Filter.c_str());
    return 2;
  }
  std::mt19937 Rng(0x4B5658);
  if (ColdBytes == 0) ColdBytes = std::max<size_t>(size_t{48} << 20, LastLevelCache() / 2 * 3);
  for (const int N : kSizes)
    for (const char* W : kWorkloads) {
      const std::string Row = std::string(W) + "/" + std::to_string(N);
      if (!std::regex_search(Row, Pick)) continue;
      if (std::strcmp(W, "lookup-cold") != 0) RunRow(W, N, Rng);
      else if (WithCold) {
        try {
          RunColdRow(N, Rng);
        } catch (const std::exception& E) {
          Errors[Row] = E.what();
        }
      }
    }
  if (WithCold)
    std::printf("\nCold lookups: %s written before each, in pages of 4 KiB (the last-level cache: %s)\n",
                Bytes(static_cast<int64_t>(ColdBytes)).c_str(), Bytes(static_cast<int64_t>(LastLevelCache())).c_str());

  PrintTimes();
  PrintScaling();
  std::map<int, Memory> KvxMemory;
  if (WithMemory) {
    try {
      for (const int N : kMemorySizes)
        for (size_t P = kKvx; P < Peers.size(); ++P) EnsureStore(static_cast<int>(P), N);
      KvxMemory = PrintMemory();
    } catch (const std::exception& E) {
      std::fprintf(stderr, "%s\n", E.what());
      Errors["memory"] = E.what();
    }
  }
  PrintTargets(KvxMemory);
  if (!Json.empty()) WriteJson(Json);
  return Errors.empty() ? 0 : 1;
}
