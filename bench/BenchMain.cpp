// Runs every workload on every store at every size, in rounds that run each
// store once in turn, measures each store's memory with its items open, and
// prints the tables: the time of each, every ratio with its spread over the
// rounds, how the cost grows with the number of items, and the targets.
//
//   kvx_bench [--work=DIR] [--rounds=R] [--filter=REGEX] [--min-time=S] [--min-ops=K]
//             [--json=FILE] [--no-memory]
//
// DIR (default ./kvx-bench-data) holds the stores while they are measured.
// A row is one workload at one size ("lookup/16368"); --filter keeps the rows
// whose name it finds (--benchmark_filter is taken too).  In a round each
// store repeats its operation until it has taken S seconds (default 0.1) and
// at least K times (default 5), the stores' operations interleaved in a
// shuffled order, so that what the machine's other work does falls on all of
// them alike.  --json writes every
// round's times for the charts (bench/charts.py).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
const char* const kWorkloads[] = {"build", "open", "lookup", "scan", "filter", "update"};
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
std::string StoreDir(int P, int N) {
  return DirOf(N, Peers[static_cast<size_t>(P == kFloor ? kKvx : P)]->Name());
}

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
      for (int K = 0; K < C; ++K) Plan.push_back({(K + 0.5) / C + Rank * 1e-9, P});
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
// The tables

std::string Bytes(int64_t B) {
  char Out[32];
  if (B < 0) return "-";
  if (B < 10 * 1024) std::snprintf(Out, sizeof Out, "%" PRId64 " B", B);
  else if (B < 10 * 1024 * 1024) std::snprintf(Out, sizeof Out, "%.0f KiB", B / 1024.0);
  else std::snprintf(Out, sizeof Out, "%.1f MiB", B / 1048576.0);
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
  std::printf("\nTime per operation (wall clock, median of %d rounds, each interleaving every store's operations in "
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
  std::printf("\nHow the cost grows: the time per key (build, open, scan, filter), per lookup (lookup: 100000 a run) "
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
  struct Row { const char* W; int N; double AtLeast; };
  const Row Ahead[] = {{"build", 16368, 1.2}, {"build", 1000, 1.2}, {"lookup", 16368, 1.2}, {"lookup", 1000, 1.2},
                       {"scan", 16368, 1.2},  {"filter", 16368, 1.2}, {"filter", 1000, 1.2}, {"update", 16368, 1.2},
                       {"scan", 1000, 0.95},  {"open", 1000, 0.95}};
  char Text[256];
  for (const Row& R : Ahead) {
    if (!Selected(R.W, R.N)) continue;
    const Spread L = LeadOf(R.W, R.N);
    std::snprintf(Text, sizeof Text, "%s %d: the fastest peer's time / KVX's at least %.2f: lowest round %.2f, median %.2f",
                  R.W, R.N, R.AtLeast, L.Low, L.Median);
    Verdict(Text, L.Measured(), L.Low >= R.AtLeast);
  }
  if (Selected("open", 16368)) {
    const Spread F = RatioOf("open", 16368, kKvx, kFloor);
    std::snprintf(Text, sizeof Text, "open 16368 within 7x of the floor (a read of the index): highest round %.2fx, median %.2fx",
                  F.High, F.Median);
    Verdict(Text, F.Measured(), F.High <= 7.0);
  }
  if (Selected("update", 1000)) {
    const Spread U = RatioOf("update", 1000, 3, kKvx);
    std::snprintf(Text, sizeof Text, "update 1000 at least 0.6 of LMDB (LMDB's time / KVX's): lowest round %.2f, median %.2f",
                  U.Low, U.Median);
    Verdict(Text, U.Measured(), U.Low >= 0.6);
  }
  for (const auto& [N, M] : KvxMemory) {
    const int64_t Limit = 2 * WorkloadOf(N).IndexSize + 1048576;
    std::snprintf(Text, sizeof Text, "memory with %d keys open under 2 x index + 1 MiB (%s): heap %s, RSS %s", N,
                  Bytes(Limit).c_str(), Bytes(M.Heap).c_str(), Bytes(M.Rss).c_str());
    Verdict(Text, M.Heap >= 0, M.Heap < Limit && M.Rss < Limit);
  }
  for (const auto& [Name, Msg] : Errors) std::printf("! %s failed: %s\n", Name.c_str(), Msg.c_str());
}

std::map<int, Memory> PrintMemory() {
  std::printf("\nMemory with the store open and its first item read (heap peak; growth of the resident set)\n\n");
  std::printf("| N | index file | target (2 x index + 1 MiB) | KVX heap | KVX RSS | SQLite heap | SQLite RSS | LMDB heap | LMDB RSS | gdbm heap | gdbm RSS |\n");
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
    else if (std::sscanf(A, "--memory-of=%d:%d", &MemoryOf, &MemoryN) == 2) {}
    else {
      std::fprintf(stderr, "kvx_bench: unknown argument %s\n"
                           "usage: kvx_bench [--work=DIR] [--rounds=R] [--filter=REGEX] [--min-time=S] [--min-ops=K] [--json=FILE] [--no-memory]\n",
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
      std::printf("%" PRId64 " %" PRId64 "\n", M.Heap, M.Rss);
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
  for (const int N : kSizes)
    for (const char* W : kWorkloads)
      if (std::regex_search(std::string(W) + "/" + std::to_string(N), Pick)) RunRow(W, N, Rng);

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
