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

namespace {

const std::string kBase = "/store/s";
const std::string kData = kBase + ".KVX";
const std::string kIndex = kBase + ".KVI";

using Content = std::map<std::string, Bytes>;  // key -> item bytes

Content StoreContent(TKVX& Store) {
  Content C;
  for (int16_t I = 0; I < Store.Count(); ++I) {
    Store.GoTo(I);
    Bytes B(Store.ItemSize());
    Store.Get(B.data());
    C[Store.Key()] = B;
  }
  return C;
}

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
Content DiskContent(TMemoryFiles& Mem) {
  const Bytes Data = Mem.File(kData);
  Content C;
  for (const IndexEntry& E : ParseIndex(Mem.File(kIndex))) {
    EXPECT_GE(E.Offset, 0) << E.Key;
    EXPECT_LE(int64_t{E.Offset} + E.Size, static_cast<int64_t>(Data.size())) << E.Key;
    if (E.Offset < 0 || int64_t{E.Offset} + E.Size > static_cast<int64_t>(Data.size())) continue;
    C[E.Key] = Bytes(Data.begin() + E.Offset, Data.begin() + E.Offset + E.Size);
  }
  return C;
}

// Opens the store on files without faults, as the next program would.
std::optional<Content> Reopen(TMemoryFiles& Mem) {
  TKVX Store(nullptr, &Mem);
  Store.SetFileName(kBase);
  if (Store.FileName().empty()) return std::nullopt;
  Content C = StoreContent(Store);
  Store.SetFileName("");
  EXPECT_EQ(Mem.OpenHandles(), 0);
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
const PublishedFiles& Files() {
  static const PublishedFiles F = [] {
    TMemoryFiles Mem;
    TKVX Store(nullptr, &Mem);
    Store.SetFileName(kBase);
    for (const auto& [K, B] : Published()) Store.Add(B.data(), static_cast<uint16_t>(B.size()), K);
    Store.SetFileName("");
    return PublishedFiles{Mem.File(kData), Mem.File(kIndex)};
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
bool IsTransfer(FileCall C) {
  return C == FileCall::Write || C == FileCall::WriteAt || C == FileCall::ReadAt;
}

// One case: the files, the faulty services over them, and a store.
struct Case {
  TMemoryFiles Mem;
  TFaultyFiles Faulty{Mem};
  std::unique_ptr<TKVX> Store = std::make_unique<TKVX>(nullptr, &Faulty);
  bool Reported = false;  // the operation raised the store's error
  std::string Where;      // for messages: the operation, call and effect

  explicit Case(bool WithFiles = true) {
    if (WithFiles) {
      Mem.SetFile(kData, Files().Data);
      Mem.SetFile(kIndex, Files().Index);
    }
  }
  // Runs Op with call N failing; false when Op makes fewer calls than that.
  bool Strike(int64_t N, const Effect& E, const std::function<void(TKVX&)>& Op) {
    Faulty.ClearLog();
    Faulty.FailCallNumber(N, E.Code, E.Short);
    try {
      Op(*Store);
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
int ForEveryFault(const char* Operation, bool WithFiles, const std::function<void(Case&)>& Prepare,
                  const std::function<void(TKVX&)>& Op, const std::function<void(Case&)>& Check) {
  int Cases = 0;
  for (int64_t N = 0;; ++N) {
    bool Reached = false;
    for (const Effect& E : kEffects) {
      Case C(WithFiles);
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
  std::printf("%-28s %3d fault cases\n", Operation, Cases);
  return Cases;
}

void OpenStore(Case& C) {
  C.Store->SetFileName(kBase);
  ASSERT_FALSE(C.Store->FileName().empty());
}

}  // namespace

TEST(FaultMatrixTest, OpeningAStore) {
  ForEveryFault("open", true, [](Case&) {}, [](TKVX& S) { S.SetFileName(kBase); }, [](Case& C) {
    EXPECT_FALSE(C.Reported) << C.Where << ": assigning a file name raised";
    if (C.Store->FileName().empty()) {
      EXPECT_EQ(C.Store->Count(), 0) << C.Where;
      EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
    } else {
      EXPECT_TRUE(Same(StoreContent(*C.Store), Published())) << C.Where;
      C.Store->SetFileName("");
    }
    EXPECT_TRUE(C.Mem.File(kData) == Files().Data) << C.Where << ": the data file changed";
    EXPECT_TRUE(C.Mem.File(kIndex) == Files().Index) << C.Where << ": the index file changed";
    EXPECT_TRUE(Same(Reopen(C.Mem), Published())) << C.Where;
  });
}

TEST(FaultMatrixTest, CreatingAStore) {
  ForEveryFault("create", false, [](Case&) {}, [](TKVX& S) { S.SetFileName(kBase); }, [](Case& C) {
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
    EXPECT_TRUE(Same(Reopen(C.Mem), Content())) << C.Where;
  });
}

TEST(FaultMatrixTest, AddingAnItem) {
  const Bytes New = ItemBytes(7777, 123);
  ForEveryFault("add", true, OpenStore,
                [&](TKVX& S) { S.Add(New.data(), static_cast<uint16_t>(New.size()), "new key"); },
                [&](Case& C) {
    Content Want = Published();
    if (!C.Reported) Want["new key"] = New;
    EXPECT_TRUE(Same(StoreContent(*C.Store), Want)) << C.Where;
    C.Store->SetFileName("");
    EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
    EXPECT_TRUE(Same(Reopen(C.Mem), Want)) << C.Where;
  });
}

TEST(FaultMatrixTest, ChangingAnItem) {
  const Bytes New = ItemBytes(7778, 2000);
  ForEveryFault("change", true, [](Case& C) { OpenStore(C); C.Store->Find(NumberedKey(3)); },
                [&](TKVX& S) { S.Change(New.data(), static_cast<uint16_t>(New.size())); },
                [&](Case& C) {
    Content Want = Published();
    if (!C.Reported) Want[NumberedKey(3)] = New;
    EXPECT_TRUE(Same(StoreContent(*C.Store), Want)) << C.Where;
    C.Store->SetFileName("");
    EXPECT_TRUE(Same(Reopen(C.Mem), Want)) << C.Where;
  });
}

TEST(FaultMatrixTest, ReadingAnItem) {
  ForEveryFault("get", true, [](Case& C) { OpenStore(C); C.Store->Find(NumberedKey(3)); },
                [](TKVX& S) {
                  Bytes B(S.ItemSize());
                  S.Get(B.data());
                  if (B != Published().at(NumberedKey(3))) ADD_FAILURE() << "Get gave other bytes without an error";
                },
                [](Case& C) {
    C.Store->SetFileName("");
    EXPECT_TRUE(Same(Reopen(C.Mem), Published())) << C.Where;
  });
}

TEST(FaultMatrixTest, SavingEdits) {
  Content Edited;
  ForEveryFault("save after edits", true,
                [&](Case& C) { OpenStore(C); Edited = Published(); Edit(*C.Store, Edited); },
                [](TKVX& S) { S.Save(); }, [&](Case& C) {
    // The published index is the one before or, once the new one is in
    // place, the new one; a failure reported is one from before.
    const Content OnDisk = DiskContent(C.Mem);
    if (C.Reported) EXPECT_TRUE(Same(OnDisk, Published())) << C.Where;
    else EXPECT_TRUE(Same(OnDisk, Edited)) << C.Where;
    EXPECT_TRUE(Same(StoreContent(*C.Store), Edited)) << C.Where << ": the open store lost edits";
    C.Store->Save();  // once the fault is gone, saving again publishes the edits
    EXPECT_TRUE(Same(DiskContent(C.Mem), Edited)) << C.Where;
    C.Store->SetFileName("");
    EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
    EXPECT_TRUE(Same(Reopen(C.Mem), Edited)) << C.Where;
  });
}

TEST(FaultMatrixTest, ClosingAfterEdits) {
  Content Edited;
  ForEveryFault("close after edits", true,
                [&](Case& C) { OpenStore(C); Edited = Published(); Edit(*C.Store, Edited); },
                [](TKVX& S) { S.SetFileName(""); }, [&](Case& C) {
    EXPECT_FALSE(C.Reported) << C.Where << ": assigning a file name raised";
    EXPECT_EQ(C.Store->FileName(), "") << C.Where;
    EXPECT_EQ(C.Store->Count(), 0) << C.Where;
    EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
    const auto After = Reopen(C.Mem);
    ASSERT_TRUE(After.has_value()) << C.Where << ": the store no longer opens";
    EXPECT_TRUE(*After == Published() || *After == Edited) << C.Where << ": " << After->size() << " keys";
  });
}

TEST(FaultMatrixTest, ClosingUnchanged) {
  ForEveryFault("close unchanged", true, OpenStore, [](TKVX& S) { S.SetFileName(""); }, [](Case& C) {
    EXPECT_EQ(C.Store->FileName(), "") << C.Where;
    EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
    EXPECT_TRUE(Same(Reopen(C.Mem), Published())) << C.Where;
  });
}

TEST(FaultMatrixTest, ClosingWhenSavedInKeyOrder) {
  // Saved, then closed unchanged: closing writes the index again, in its own order.
  ForEveryFault("close after save", true,
                [](Case& C) {
                  OpenStore(C);
                  C.Store->Add("x", 1, "added");
                  C.Store->Save();
                },
                [](TKVX& S) { S.SetFileName(""); }, [](Case& C) {
    EXPECT_EQ(C.Faulty.OpenHandles(), 0) << C.Where;
    Content Want = Published();
    Want["added"] = Bytes{'x'};
    EXPECT_TRUE(Same(Reopen(C.Mem), Want)) << C.Where;
  });
}
