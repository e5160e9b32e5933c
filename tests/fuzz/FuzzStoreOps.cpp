// Random sequences of store operations over files in memory, with file
// calls made to fail at random points among them: one call, or every call
// of a kind for a while (a disk that stays full), or the power, after which
// the disk holds only what the flushes made lasting.  The input is read as a
// program: each byte picks an operation, the bytes after it its arguments.
//
// A model follows the store: the items it holds, and the contents the files
// may hold (what the last save or close published, or what a failed one was
// publishing).  Whatever fails, an operation that reports success did what
// it says, one that raises the store's error changed nothing, no file stays
// open that should not, and the store always opens again with one of the
// contents it may hold.
//
// Handlers can be made to call back into the store at random, from every
// event: from ProgressUpdate (the index half read or half written) every
// call that would open, close, save or edit must be refused with EKVXError
// and change nothing, and reading calls must be answered; from the other
// events the handler adds and deletes keys of its own ("~1", "~2"...), which
// the model follows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "FaultyFiles.h"
#include "KVX.h"
#include "KeyOrder.h"
#include "MemoryFiles.h"

using namespace kvx;

namespace {

#define Check(Ok) ((Ok) ? void() : Broken(__LINE__, #Ok " does not hold"))
[[noreturn]] void Broken(int Line, const char* What) {
  std::fprintf(stderr, "FuzzStoreOps.cpp:%d: %s\n", Line, What);
  std::abort();
}

const std::string kBase = MemoryPath("/fuzz/ops");

// folded key -> (key, bytes)
using Model = std::map<std::string, std::pair<std::string, std::string>>;

std::string Folded(const std::string& Key) {
  std::string F = Key;
  for (char& C : F) C = static_cast<char>(KeyOrder::Fold(static_cast<uint8_t>(C)));
  return F;
}

class TProgram {
public:
  TProgram(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  bool More() const { return FPos < FSize; }
  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }

private:
  const uint8_t* FData;
  size_t FSize, FPos = 0;
};

Model Contents(TKVX& Store) {
  Model M;
  for (int16_t I = 0; I < Store.Count(); ++I) {
    Store.GoTo(I);
    std::string B(Store.ItemSize(), '\0');
    Store.Get(B.data());
    M[Folded(Store.Key())] = {Store.Key(), B};
  }
  return M;
}

// KVX_FUZZ_TRACE=1 prints each operation, to follow a finding.
const bool kTrace = std::getenv("KVX_FUZZ_TRACE") != nullptr;
#define Trace(...) (kTrace ? (void)std::fprintf(stderr, __VA_ARGS__) : void())

bool Among(const Model& M, const std::vector<Model>& Candidates) {
  for (const Model& C : Candidates)
    if (C == M) return true;
  return false;
}

// Runs one operation that may raise the store's error; true when it did not.
template <class Op>
bool Try(Op Run) {
  try {
    Run();
    return true;
  } catch (const EKVXFileError&) {
  } catch (const EKVXIndexError&) {}
  return false;
}

// Handlers that call back into the store, driven by a generator of their own
// (seeded by the program), so that they strike at any point of an operation.
class TReentry {
public:
  TReentry(TKVX& Store, TMemoryFiles& Mem, Model& Live) : FStore(Store), FMem(Mem), FLive(Live) {}
  ~TReentry() { Stop(); }  // the store outlives this, and closes after it

  void Start(uint8_t Seed, uint8_t Rate) {
    FState = Seed * 2654435761u + 1;
    FRate = 1 + Rate % 4;  // one call in FRate acts
    FOn = true;
    FStore.ProgressUpdate = [this](TObject*, TPercentage, TProgressOrigin Kind) { FromProgress(Kind); };
    for (TNotifyEvent* E : {&FStore.OnNavigate, &FStore.OnAdded, &FStore.OnDeleted, &FStore.OnChanged, &FStore.OnFound})
      *E = [this](TObject*) { FromEvent(); };
    for (TWarningEvent* E : {&FStore.WarnOutOfBounds, &FStore.WarnNoData, &FStore.WarnReadOnly})
      *E = [this](TObject*) { FromEvent(); };
    FStore.OnFileAssigned = [this](TObject*) {
      const TDepth D(FDepth);
      Read();
    };
  }
  void Stop() {
    FOn = false;
    FStore.ProgressUpdate = nullptr;
    FStore.OnNavigate = FStore.OnAdded = FStore.OnDeleted = FStore.OnChanged = FStore.OnFound = nullptr;
    FStore.WarnOutOfBounds = FStore.WarnNoData = FStore.WarnReadOnly = nullptr;
    FStore.OnFileAssigned = nullptr;
  }
  // While the fuzzer reads the whole store back to compare it with the model.
  bool Paused = false;

  // For the handlers the fuzzer sets itself.
  void FromEvent() {
    if (!FOn || Paused || FDepth > 0 || !Roll()) return;
    const TDepth D(FDepth);
    const std::string Current = FStore.Key();
    if (Next() % 3 == 0 && FMarkers > 0) {
      // Not the current item: the fuzzer may be about to work on it.
      const std::string K = "~" + std::to_string(1 + Next() % FMarkers);
      if (K != Current && FStore.Find(K)) {
        FStore.Delete();
        Trace("  a handler deletes %s\n", K.c_str());
        FLive.erase(K);
      }
    } else {
      const std::string K = "~" + std::to_string(++FMarkers);
      const std::string B(Next() % 40, static_cast<char>(FMarkers));
      try {
        FStore.Add(B.data(), static_cast<uint16_t>(B.size()), K);
        if (!FStore.FileName().empty()) {
          Trace("  a handler adds %s\n", K.c_str());
          FLive[K] = {K, B};
        }
      } catch (const EKVXFileError&) {
      } catch (const EKVXIndexError&) {}
    }
    // The fuzzer's own operation goes on with the item it had made current.
    if (!Current.empty() && FStore.Count() > 0) FStore.Find(Current);
  }

private:
  struct TDepth {
    explicit TDepth(int& D) : FD(D) { ++FD; }
    ~TDepth() { --FD; }
    int& FD;
  };
  uint32_t Next() {
    FState = FState * 1103515245u + 12345u;
    return FState >> 8;
  }
  bool Roll() { return Next() % FRate == 0; }

  void FromProgress(TProgressOrigin Kind) {
    if (!FOn || Paused || FDepth > 0 || !Roll()) return;
    const TDepth D(FDepth);
    Read();
    const int16_t Count = FStore.Count();
    const std::string Name = FStore.FileName();
    const int What = static_cast<int>(Next() % 7);
    Trace("  a %d progress handler tries call %d\n", Kind, What);
    try {
      switch (What) {
        case 0: FStore.Add("h", 1, "~new"); break;
        case 1: FStore.Change("h", 1); break;
        case 2: FStore.Delete(); break;
        case 3: FStore.Save(); break;
        case 4: FStore.SetFileName(""); break;
        case 5: FStore.SetFileName(kBase + "-other"); break;
        default: return;  // reading only
      }
      Broken(__LINE__, "a call that changes the store went through");
    } catch (const EKVXFileError&) {
      Broken(__LINE__, "refused as a file error");
    } catch (const EKVXIndexError&) {
      Broken(__LINE__, "refused as an index error");
    } catch (const EKVXError&) {}
    Check(FStore.Count() == Count && FStore.FileName() == Name);
    Check(!FMem.FileExists(kBase + "-other.KVX"));
  }

  // Reading calls, answered whatever the store is doing.
  void Read() {
    const int16_t N = FStore.Count();
    if (N > 0) {
      FStore.Find(FStore.Key());
      std::string B(FStore.MaxItemSize(), '\0');
      try {
        FStore.Get(B.data());
      } catch (const EKVXFileError&) {  // a failing disk
      }
    }
    FStore.Find("~1");
  }

  TKVX& FStore;
  TMemoryFiles& FMem;
  Model& FLive;
  uint32_t FState = 1;
  uint32_t FRate = 1;
  int FDepth = 0;
  int FMarkers = 0;
  bool FOn = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TProgram P(Data, Size);
  TMemoryFiles Mem;
  // Items are read through a map of the data file, or from the file where
  // it cannot be mapped: every other input does the latter.
  Mem.SetMappable(Size % 2 == 0);
  TFaultyFiles Files(Mem);
  TKVX Store(nullptr, &Files);
  Model Live;  // what the open store holds
  TReentry Reentry(Store, Mem, Live);
  std::vector<Model> OnDisk{Model()};  // what the files may hold
  // What they may hold after a power failure: a save makes its content last
  // only when it wrote and flushed it all (the store is new, and nothing
  // about it lasts yet).
  std::vector<Model> Lasting{Model()};
  bool Open = false;

  auto Reopen = [&] {
    Store.SetFileName(kBase);  // never raises
    Open = !Store.FileName().empty();
    Trace("open: %s\n", Open ? "opened" : "failed");
    if (!Open) {
      Check(Store.Count() == 0 && Files.OpenHandles() == 0);
      return;
    }
    Files.ClearFaults();  // reading the items back is not under test here
    if (Mem.PoweredOff()) return;
    try {
      Reentry.Paused = true;
      Live = Contents(Store);
      Reentry.Paused = false;
    } catch (const EKVXFileError&) {
      Reentry.Paused = false;
      Check(Mem.PoweredOff());
      return;
    }
    Trace("  %zu items; %zu contents possible\n", Live.size(), OnDisk.size());
    Check(Among(Live, OnDisk));
    OnDisk = {Live};
  };
  auto Key = [&] {
    static const char Letters[] = {'a', 'A', 'b', 'B', '\xE9', '\xC9', '1'};
    std::string K(1 + P.Byte() % 3, ' ');
    for (char& C : K) C = Letters[P.Byte() % sizeof Letters];
    return K;
  };
  auto Existing = [&]() -> Model::iterator {
    if (Live.empty()) return Live.end();
    auto It = Live.begin();
    std::advance(It, P.Byte() % Live.size());
    return It;
  };

  // Opens the store; a failed open is tried again once the fault is gone,
  // and then it opens.
  auto OpenAnyway = [&] {
    Reopen();
    if (Open || Mem.PoweredOff()) return;
    Files.ClearFaults();
    Reopen();
    Check(Open || Mem.PoweredOff());
  };
  OpenAnyway();
  while (P.More() && !Mem.PoweredOff()) {
    if (!Open) OpenAnyway();
    if (Mem.PoweredOff()) break;
    switch (P.Byte() % 13) {
      case 0:
      case 1: {  // add
        const std::string K = Key();
        const std::string B(P.Byte() * 3u, static_cast<char>(P.Byte()));
        const bool Taken = Live.count(Folded(K)) > 0;
        bool Duplicate = false;
        Store.WarnDuplicate = [&](TObject*) {
          Duplicate = true;
          Reentry.FromEvent();
        };
        const bool Done = Try([&] { Store.Add(B.data(), static_cast<uint16_t>(B.size()), K); });
        Store.WarnDuplicate = nullptr;
        Trace("add %zu bytes: %s\n", B.size(), Duplicate ? "duplicate" : Done ? "done" : "failed");
        Check(Duplicate == (Taken && Done));
        if (Done && !Taken) Live[Folded(K)] = {K, B};
        break;
      }
      case 2: {  // change
        auto It = Existing();
        if (It == Live.end()) break;
        Check(Store.Find(It->second.first));
        const std::string B(P.Byte() * 5u, static_cast<char>(P.Byte()));
        const bool Done = Try([&] { Store.Change(B.data(), static_cast<uint16_t>(B.size())); });
        Trace("change to %zu bytes: %s\n", B.size(), Done ? "done" : "failed");
        if (Done) It->second.second = B;
        break;
      }
      case 3: {  // delete
        auto It = Existing();
        if (It == Live.end()) break;
        Check(Store.Find(It->second.first));
        Store.Delete();
        Trace("delete\n");
        Live.erase(It);
        break;
      }
      case 4: {  // read
        auto It = Existing();
        if (It == Live.end()) break;
        Check(Store.Find(It->second.first));
        std::string B(Store.ItemSize(), '\0');
        const bool Done = Try([&] { Store.Get(B.data()); });
        Trace("get: %s\n", Done ? "done" : "failed");
        if (Done) Check(B == It->second.second);
        break;
      }
      case 5: {  // save
        const int64_t Before = Files.Calls();
        const bool Done = Try([&] { Store.Save(); });
        Trace("save: %s\n", Done ? "done" : "failed");
        if (Done) {
          OnDisk = {Live};
          if (Files.Calls() > Before) Lasting = {Live};
        } else {
          OnDisk.push_back(Live);
          Lasting.push_back(Live);
        }
        break;
      }
      case 6:  // close
        Store.SetFileName("");
        Trace("close\n");
        Check(Store.FileName().empty() && Store.Count() == 0 && Files.OpenHandles() == 0);
        OnDisk.push_back(Live);
        Lasting.push_back(Live);
        Open = false;
        break;
      case 7: {  // a coming file call fails
        const uint8_t How = P.Byte();
        const int Codes[] = {-1005, DosError::DiskFull, DosError::AccessDenied};
        Files.FailCallNumber(How % 12, Codes[(How / 12) % 3], How >= 128);
        Trace("call %d from now fails (%s)\n", How % 12, How >= 128 ? "short" : "error");
        break;
      }
      case 8: {  // calls of one kind fail from now on (after a few), until cleared
        const uint8_t Which = P.Byte(), How = P.Byte();
        TFaultyFiles::Fault F;
        F.Call = static_cast<FileCall>(Which % 13);
        F.Skip = How % 4;
        F.What = How & 4 ? TFaultyFiles::Effect::Short : TFaultyFiles::Effect::Error;
        F.Code = How & 8 ? DosError::DiskFull : -1005;
        F.Once = false;
        Files.Inject(F);
        Trace("%s calls fail after %d (%s)\n", FileCallName(F.Call), F.Skip, How & 4 ? "short" : "error");
        break;
      }
      case 9:
        Files.ClearFaults();
        Trace("faults cleared\n");
        break;
      case 10: {
        const int N = P.Byte() % 24;
        Mem.PowerFailAtCall(N);
        Trace("the power fails at call %d from now\n", N);
        break;
      }
      case 11: {  // handlers call back into the store from now on, or no more
        const uint8_t Seed = P.Byte(), Rate = P.Byte();
        if (Seed % 4 == 0) Reentry.Stop();
        else Reentry.Start(Seed, Rate);
        Trace("handlers %s\n", Seed % 4 == 0 ? "stop calling back" : "call back");
        break;
      }
      case 12: {  // the keys listed
        const auto Keys = Store.GetKeyList();
        Trace("list: %d keys\n", Keys->Count());
        Check(Keys->Count() == static_cast<int>(Live.size()));
        int I = 0;
        for (const auto& [Folded, Item] : Live) Check(Keys->IndexOf(Item.first) >= 0 && ++I > 0);
        break;
      }
    }
    if (Open && !Mem.PoweredOff()) {
      Check(!Store.FileName().empty());
      Check(Store.Count() == static_cast<int16_t>(Live.size()));
      Check(Files.OpenHandles() == 1);
    }
  }
  if (Mem.PoweredOff()) {
    // What the disk kept opens, with a content the files may hold.
    TMemoryFiles Disk;
    Mem.Disk(Disk);
    TKVX After(nullptr, &Disk);
    After.SetFileName(kBase);
    Check(!After.FileName().empty());
    Check(Among(Contents(After), Lasting));
    return 0;
  }
  // Without faults, the store closes and opens with a content it may hold.
  Files.ClearFaults();
  Mem.KeepPowerOn();
  Store.SetFileName("");
  Check(Files.OpenHandles() == 0);
  if (Open) OnDisk.push_back(Live);
  TKVX Again(nullptr, &Mem);
  Again.SetFileName(kBase);
  Check(!Again.FileName().empty());
  Check(Among(Contents(Again), OnDisk));
  return 0;
}
