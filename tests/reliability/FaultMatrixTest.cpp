// Every file call of every store operation, made to fail in turn: with an
// error, with a full disk, and (for transfers) by moving only part of the
// bytes.  Whichever call fails, the operation reports it as the store's own
// error (or, for assigning a file name, which never raises, leaves the store
// closed), no file stays open, and the store opens afterwards with what was
// published before or, where the failure came after publishing, with what
// was being published: never less.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "FaultyFiles.h"
#include "MemoryFiles.h"
#include "TestFiles.h"

using namespace kvx;

namespace {

// Where a case's files live: in memory, or in a temporary folder on disk.
class TFiles {
public:
  explicit TFiles(bool OnDisk) {
    if (OnDisk) FDir = std::make_unique<TTempDir>();
    else FMem = std::make_unique<TMemoryFiles>();
  }
  TFileServices& Services() { return FMem ? *FMem : SystemFileServices(); }
  std::string Base() const { return FMem ? MemoryPath("/store/s") : *FDir / "s"; }
  Bytes Read(const char* Ext) const { return FMem ? FMem->File(Base() + Ext) : ReadFileBytes(Base() + Ext); }
  void Write(const char* Ext, const Bytes& B) {
    if (FMem) FMem->SetFile(Base() + Ext, B);
    else WriteFileBytes(Base() + Ext, B);
  }

private:
  std::unique_ptr<TMemoryFiles> FMem;
  std::unique_ptr<TTempDir> FDir;
};

using Content = std::map<std::string, Bytes>;  // key -> item bytes


// Equal contents, or a short account of the first difference.
::testing::AssertionResult Same(const std::optional<Content>& Got, const Content& Want) {
  if (!Got) return ::testing::AssertionFailure() << "the store does not open";
  if (*Got == Want) return ::testing::AssertionSuccess();
  auto F = ::testing::AssertionFailure() << Got->size() << " keys where " << Want.size() << " were expected";
  for (const auto& [K, B] : Want) {
    auto It = Got->find(K);
    if (It == Got->end()) return F << "; lost: " << K;
    if (It->second != B) return F << "; other bytes: " << K;
  }
  for (const auto& [K, B] : *Got)
    if (!Want.count(K)) return F << "; more: " << K;
  return F;
}

// What the files say, read without the store: an index entry whose bytes
// are not all in the data file is a failure of its own.
Content DiskContent(const TFiles& Files) {
  const Bytes Data = Files.Read(".KVX");
  Content C;
  for (const IndexEntry& E : ParseIndex(Files.Read(".KVI"))) {
    EXPECT_GE(E.Offset, 0) << E.Key;
    EXPECT_LE(int64_t{E.Offset} + E.Size, static_cast<int64_t>(Data.size())) << E.Key;
    if (E.Offset < 0 || int64_t{E.Offset} + E.Size > static_cast<int64_t>(Data.size())) continue;
    C[E.Key] = Bytes(Data.begin() + E.Offset, Data.begin() + E.Offset + E.Size);
  }
  return C;
}

// Opens the store on files without faults, as the next program would.
std::optional<Content> Reopen(TFiles& Files) {
  TKVX Store(nullptr, &Files.Services());
  Store.SetFileName(Files.Base());
  if (Store.FileName().empty()) return std::nullopt;
  Content C = StoreItems(Store);
  Store.SetFileName("");
  return C;
}

// The published store the faults strike: enough keys for two index chunks.
const Content& Published() {
  static const Content C = [] {
    Content P;
    for (int I = 0; I < 700; ++I) P[NumberedKey(I)] = ItemBytes(I);
    return P;
  }();
  return C;
}

struct PublishedFiles {
  Bytes Data, Index;
};
const PublishedFiles& PublishedBytes() {
  static const PublishedFiles F = [] {
    TFiles Files(false);
    TKVX Store(nullptr, &Files.Services());
    Store.SetFileName(Files.Base());
    for (const auto& [K, B] : Published()) Store.Add(B.data(), static_cast<uint16_t>(B.size()), K);
    Store.SetFileName("");
    return PublishedFiles{Files.Read(".KVX"), Files.Read(".KVI")};
  }();
  return F;
}

// The edits made before the operation that is struck: an added key, a
// changed item and a deleted one.
void Edit(TKVX& Store, Content& Model) {
  const Bytes New = ItemBytes(9001, 40), Changed = ItemBytes(9002, 300);
  Store.Add(New.data(), static_cast<uint16_t>(New.size()), "added");
  Model["added"] = New;
  ASSERT_TRUE(Store.Find(NumberedKey(5)));
  Store.Change(Changed.data(), static_cast<uint16_t>(Changed.size()));
  Model[NumberedKey(5)] = Changed;
  ASSERT_TRUE(Store.Find(NumberedKey(6)));
  Store.Delete();
  Model.erase(NumberedKey(6));
}

struct Effect {
  const char* Name;
  int Code;
  bool Short;
};
const Effect kEffects[] = {{"error", -1005, false}, {"disk full", DosError::DiskFull, false}, {"short", 0, true}};

// The calls that can move part of what they were asked to.  (A read of a
// file that the store holds open moves less only at the end of the file, so
// a short index read is the end of the index.)
bool IsTransfer(FileCall C) { return C == FileCall::Write || C == FileCall::WriteAt || C == FileCall::ReadAt; }

// One case: the files, the faulty services over them, and a store.
struct Case {
  TFiles Files;
  TFaultyFiles Faulty{Files.Services()};
  std::unique_ptr<TKVX> Store = std::make_unique<TKVX>(nullptr, &Faulty);
  bool Reported = false;  // the operation raised the store's error
  std::string Where;      // for messages: the operation, call and effect

  Case(bool OnDisk, bool WithFiles) : Files(OnDisk) {
    if (WithFiles) {
      Files.Write(".KVX", PublishedBytes().Data);
      Files.Write(".KVI", PublishedBytes().Index);
    }
  }
  std::string Base() const { return Files.Base(); }
  // Runs Op with call N failing; false when Op makes fewer calls than that.
  bool Strike(int64_t N, const Effect& E, const std::function<void(Case&)>& Op) {
    Faulty.ClearLog();
    Faulty.FailCallNumber(N, E.Code, E.Short);
    try {
      Op(*this);
    } catch (const EKVXFileError& X) {
      Reported = true;
      EXPECT_FALSE(X.Message().empty()) << Where;
    } catch (const EKVXIndexError& X) {
      Reported = true;
      EXPECT_FALSE(X.Message().empty()) << Where;
    } catch (const std::exception& X) {
      ADD_FAILURE() << Where << ": raised " << X.what();
    } catch (...) {
      ADD_FAILURE() << Where << ": raised something that is not the store's error";
    }
    Faulty.ClearFaults();
    if (Faulty.Strikes() == 0) return false;
    const auto& Log = Faulty.Log();
    const FileCall Call = Log[static_cast<size_t>(N)].Call;
    Where += std::string(": ") + FileCallName(Call) + " " + Log[static_cast<size_t>(N)].Path;
    return true;
  }
  FileCall StruckCall(int64_t N) const { return Faulty.Log()[static_cast<size_t>(N)].Call; }
};

// Runs Check for every call of Op and every effect; Prepare (unfaulted)
// brings each fresh case to the moment before Op.  Returns the number of
// cases run.
int ForEveryFault(bool OnDisk, const char* Operation, bool WithFiles, const std::function<void(Case&)>& Prepare,
                  const std::function<void(Case&)>& Op, const std::function<void(Case&)>& Check) {
  int Cases = 0;
  int64_t N = 0;
  for (;; ++N) {
    bool Reached = false;
    for (const Effect& E : kEffects) {
      Case C(OnDisk, WithFiles);
      Prepare(C);
      C.Where = std::string(Operation) + ", call " + std::to_string(N) + " (" + E.Name + ")";
      if (!C.Strike(N, E, Op)) break;
      Reached = true;
      if (E.Short && !IsTransfer(C.StruckCall(N))) continue;  // the same as an error
      ++Cases;
      Check(C);
      if (::testing::Test::HasFatalFailure()) return Cases;
    }
    if (!Reached) break;
  }
  EXPECT_GT(Cases, 0) << Operation << " made no file call";
  std::printf("%-20s %3lld file calls, %3d fault cases (%s)\n", Operation, static_cast<long long>(N), Cases,
              OnDisk ? "on disk" : "in memory");
  return Cases;
}

void OpenStore(Case& C) {
  C.Store->SetFileName(C.Base());
  ASSERT_FALSE(C.Store->FileName().empty());
}

class FaultMatrixTest : public ::testing::TestWithParam<bool> {};  // on disk?

}  // namespace

INSTANTIATE_TEST_SUITE_P(Files, FaultMatrixTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "OnDisk" : "InMemory"; });

TEST_P(FaultMatrixTest, OpeningAStore) {
  ForEveryFault(
      GetParam(), "open", true, [](Case&) {}, [](Case& C) { C.Store->SetFileName(C.Base()); },
      [](Case& C) {
        EXPECT_FALSE(C.Reported) << C.Where << ": assigning a file name raised";
        if (C.Store->FileName().empty()) {
          EXPECT_EQ(C.Store->Count(), 0) << C.Where;
          EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
        } else {
          EXPECT_TRUE(Same(StoreItems(*C.Store), Published())) << C.Where;
          C.Store->SetFileName("");
        }
        EXPECT_TRUE(C.Files.Read(".KVX") == PublishedBytes().Data) << C.Where << ": the data file changed";
        EXPECT_TRUE(C.Files.Read(".KVI") == PublishedBytes().Index) << C.Where << ": the index file changed";
        EXPECT_TRUE(Same(Reopen(C.Files), Published())) << C.Where;
      });
}

TEST_P(FaultMatrixTest, CreatingAStore) {
  ForEveryFault(
      GetParam(), "create", false, [](Case&) {}, [](Case& C) { C.Store->SetFileName(C.Base()); },
      [](Case& C) {
        EXPECT_FALSE(C.Reported) << C.Where << ": assigning a file name raised";
        if (C.Store->FileName().empty()) {
          EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
        } else {
          EXPECT_EQ(C.Store->Count(), 0) << C.Where;
          C.Store->SetFileName("");
          EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
        }
        // A failed create leaves no half of a store behind: the name can be
        // opened (or created) as soon as the fault is gone.
        EXPECT_TRUE(Same(Reopen(C.Files), Content())) << C.Where;
      });
}

TEST_P(FaultMatrixTest, OpeningAStoreWhoseCreateWasCutShort) {
  // An empty data file alone: a program died while making the store.
  ForEveryFault(
      GetParam(), "open cut-short create", false, [](Case& C) { C.Files.Write(".KVX", {}); },
      [](Case& C) { C.Store->SetFileName(C.Base()); },
      [](Case& C) {
        EXPECT_FALSE(C.Reported) << C.Where << ": assigning a file name raised";
        if (!C.Store->FileName().empty()) {
          EXPECT_EQ(C.Store->Count(), 0) << C.Where;
          C.Store->SetFileName("");
        }
        EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
        EXPECT_TRUE(Same(Reopen(C.Files), Content())) << C.Where;
      });
}

// Item bytes are gathered in memory and written by Save (or close), or by
// the edit that finds no more room for them: a failed write loses nothing
// of the open store, and the next write puts the bytes where they belong.
static void ExpectKeptAndPublishedNext(Case& C, const Content& Want) {
  EXPECT_TRUE(Same(StoreItems(*C.Store), Want)) << C.Where << ": the open store lost edits";
  const Content OnDisk = DiskContent(C.Files);
  if (C.Reported) EXPECT_TRUE(Same(OnDisk, Published()) || Same(OnDisk, Want)) << C.Where;
  else EXPECT_TRUE(Same(OnDisk, Want)) << C.Where;
  C.Store->Save();
  EXPECT_TRUE(Same(DiskContent(C.Files), Want)) << C.Where;
  C.Store->SetFileName("");
  EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
  EXPECT_TRUE(Same(Reopen(C.Files), Want)) << C.Where;
}

TEST_P(FaultMatrixTest, AddingAnItemAndSaving) {
  const Bytes New = ItemBytes(7777, 123);
  ForEveryFault(
      GetParam(), "add and save", true, OpenStore,
      [&](Case& C) {
        C.Store->Add(New.data(), static_cast<uint16_t>(New.size()), "new key");
        C.Store->Save();
      },
      [&](Case& C) {
        Content Want = Published();
        Want["new key"] = New;
        ExpectKeptAndPublishedNext(C, Want);
      });
}

TEST_P(FaultMatrixTest, AddingAnItemWhenTheGatheredBytesMustBeWritten) {
  const Bytes New = ItemBytes(7779, 30000);
  Content Gathered = Published();
  for (int I = 0; I < 4; ++I) Gathered["big " + std::to_string(I)] = ItemBytes(8000 + I, 60000);
  ForEveryFault(
      GetParam(), "add, room full", true,
      [&](Case& C) {
        OpenStore(C);
        for (int I = 0; I < 4; ++I) {
          const Bytes& B = Gathered.at("big " + std::to_string(I));
          C.Store->Add(B.data(), static_cast<uint16_t>(B.size()), "big " + std::to_string(I));
        }
      },
      [&](Case& C) { C.Store->Add(New.data(), static_cast<uint16_t>(New.size()), "new key"); },
      [&](Case& C) {
        Content Want = Gathered;
        if (!C.Reported) Want["new key"] = New;
        EXPECT_TRUE(Same(StoreItems(*C.Store), Want)) << C.Where << ": the open store lost edits";
        C.Store->Save();
        EXPECT_TRUE(Same(DiskContent(C.Files), Want)) << C.Where;
        C.Store->SetFileName("");
        EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
        EXPECT_TRUE(Same(Reopen(C.Files), Want)) << C.Where;
      });
}

TEST_P(FaultMatrixTest, ChangingAnItemAndSaving) {
  const Bytes New = ItemBytes(7778, 2000);
  ForEveryFault(
      GetParam(), "change and save", true,
      [](Case& C) {
        OpenStore(C);
        C.Store->Find(NumberedKey(3));
      },
      [&](Case& C) {
        C.Store->Change(New.data(), static_cast<uint16_t>(New.size()));
        C.Store->Save();
      },
      [&](Case& C) {
        Content Want = Published();
        Want[NumberedKey(3)] = New;
        ExpectKeptAndPublishedNext(C, Want);
      });
}

TEST_P(FaultMatrixTest, ReadingAnItem) {
  // Through a map, Get makes no file call; reading from the file makes one.
  ForEveryFault(
      GetParam(), "get", true,
      [](Case& C) {
        C.Faulty.RefuseMaps(true);
        OpenStore(C);
        C.Store->Find(NumberedKey(3));
      },
      [](Case& C) {
        Bytes B(C.Store->ItemSize());
        C.Store->Get(B.data());
        if (B != Published().at(NumberedKey(3))) ADD_FAILURE() << "Get gave other bytes without an error";
      },
      [](Case& C) {
        C.Store->SetFileName("");
        EXPECT_TRUE(Same(Reopen(C.Files), Published())) << C.Where;
      });
}

TEST_P(FaultMatrixTest, SavingEdits) {
  Content Edited;
  ForEveryFault(
      GetParam(), "save after edits", true,
      [&](Case& C) {
        OpenStore(C);
        Edited = Published();
        Edit(*C.Store, Edited);
      },
      [](Case& C) { C.Store->Save(); },
      [&](Case& C) {
        // The published index is the one before or, once the new one is in
        // place, the new one; a failure reported after that (the folder flush)
        // leaves the new one in place, not yet sure to last.
        const Content OnDisk = DiskContent(C.Files);
        if (C.Reported) EXPECT_TRUE(Same(OnDisk, Published()) || Same(OnDisk, Edited)) << C.Where;
        else EXPECT_TRUE(Same(OnDisk, Edited)) << C.Where;
        EXPECT_TRUE(Same(StoreItems(*C.Store), Edited)) << C.Where << ": the open store lost edits";
        C.Store->Save();  // once the fault is gone, saving again publishes the edits
        EXPECT_TRUE(Same(DiskContent(C.Files), Edited)) << C.Where;
        C.Store->SetFileName("");
        EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
        EXPECT_TRUE(Same(Reopen(C.Files), Edited)) << C.Where;
      });
}

TEST_P(FaultMatrixTest, ClosingAfterEdits) {
  Content Edited;
  ForEveryFault(
      GetParam(), "close after edits", true,
      [&](Case& C) {
        OpenStore(C);
        Edited = Published();
        Edit(*C.Store, Edited);
      },
      [](Case& C) { C.Store->SetFileName(""); },
      [&](Case& C) {
        EXPECT_FALSE(C.Reported) << C.Where << ": assigning a file name raised";
        EXPECT_EQ(C.Store->FileName(), "") << C.Where;
        EXPECT_EQ(C.Store->Count(), 0) << C.Where;
        EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
        const auto After = Reopen(C.Files);
        ASSERT_TRUE(After.has_value()) << C.Where << ": the store no longer opens";
        EXPECT_TRUE(*After == Published() || *After == Edited) << C.Where << ": " << After->size() << " keys";
      });
}

TEST_P(FaultMatrixTest, ClosingUnchanged) {
  ForEveryFault(
      GetParam(), "close unchanged", true, OpenStore, [](Case& C) { C.Store->SetFileName(""); },
      [](Case& C) {
        EXPECT_EQ(C.Store->FileName(), "") << C.Where;
        EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
        EXPECT_TRUE(Same(Reopen(C.Files), Published())) << C.Where;
      });
}

TEST_P(FaultMatrixTest, ClosingWhenSavedInKeyOrder) {
  // Saved, then closed unchanged: closing writes the index again, in its own order.
  ForEveryFault(
      GetParam(), "close after save", true,
      [](Case& C) {
        OpenStore(C);
        C.Store->Add("x", 1, "added");
        C.Store->Save();
      },
      [](Case& C) { C.Store->SetFileName(""); },
      [](Case& C) {
        EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
        Content Want = Published();
        Want["added"] = Bytes{'x'};
        EXPECT_TRUE(Same(Reopen(C.Files), Want)) << C.Where;
      });
}
