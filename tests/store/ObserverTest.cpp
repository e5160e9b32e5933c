// Observers: listeners beside the event slots.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MemoryFiles.h"
#include "TestFiles.h"

using namespace kvx;

namespace {

const char* NoticeName(TKVXNotice N) {
  static const char* const Names[] = {"OnNavigate", "OnAdded",        "OnDeleted",     "OnChanged",
                                      "OnFound",    "OnFileAssigned", "WarnDuplicate", "WarnOutOfBounds",
                                      "WarnNoData", "WarnReadOnly",   "FilterSet",     "StoreLost"};
  return Names[N];
}

// Writes "name@position" for each notice into a log shared with the slots,
// and keeps what the store looked like when it heard it.
struct TRecorder : TKVXObserver {
  std::vector<std::string>* Log;
  std::string Tag;
  std::function<void(TKVX&, TKVXNotice, int16_t)> Then;  // runs after the entry is written
  std::vector<std::string> States;
  int Destroyed = 0;
  std::string FileNameAtDestroy;
  int CountAtDestroy = -1;

  TRecorder(std::vector<std::string>& L, std::string T = "obs") : Log(&L), Tag(std::move(T)) {}
  void KVXNotify(TKVX& Store, TKVXNotice Notice, int16_t Position) override {
    Log->push_back(Tag + ":" + NoticeName(Notice) + "@" + std::to_string(Position));
    States.push_back(std::to_string(Store.ItemIndex()) + "/" + Store.Key() + "/" + std::to_string(Store.Count()));
    if (Then) Then(Store, Notice, Position);
  }
  void KVXDestroying(TKVX& Store) override {
    ++Destroyed;
    FileNameAtDestroy = Store.FileName();
    CountAtDestroy = Store.Count();
  }
  // The reading helpers, for the tests.
  using TKVXObserver::EntryAt;
  using TKVXObserver::MatchingPositions;
  using TKVXObserver::ReadItemAt;
};

std::string Joined(const std::vector<std::string>& V) {
  std::string S;
  for (const auto& X : V) S += (S.empty() ? "" : ",") + X;
  return S;
}

struct StoreFixture : ::testing::Test {
  TMemoryFiles Files;
  std::unique_ptr<TKVX> Store = std::make_unique<TKVX>(nullptr, &Files);
  TEventLog Events;  // the slots write their names here

  void SetUp() override {
    Store->SetFileName("s.kvx");
    ASSERT_FALSE(Store->FileName().empty());
    for (const char* K : {"b", "d", "f"}) Store->Add(K, 1, K);
    Events.Attach(*Store);
    Store->GoTo(0);
    Events.Clear();
  }
  void DestroyStore() {
    Events.Store = nullptr;  // its handlers go with it
    Store.reset();
  }
};

using ObserverTest = StoreFixture;

// Each operation's events, slot then observer, with the position each
// notice names; the observer sees the state the slot saw.
TEST_F(ObserverTest, HearsEveryEventAfterItsSlotWithThePositionOfTheChange) {
  TRecorder Obs(Events.Names);
  Store->AddObserver(&Obs);
  std::vector<std::string> SlotStates;
  auto Keep = [&](TObject*) {
    SlotStates.push_back(std::to_string(Store->ItemIndex()) + "/" + Store->Key() + "/" +
                         std::to_string(Store->Count()));
  };
  for (TNotifyEvent* E : {&Store->OnAdded, &Store->OnDeleted, &Store->OnChanged, &Store->OnFound})
    *E = [Logged = *E, Keep](TObject* S) {
      Logged(S);
      Keep(S);
    };

  struct Case {
    const char* Name;
    std::function<void(TKVX&)> Run;
    const char* Expected;
  };
  const Case Cases[] = {
      {"Add", [](TKVX& S) { S.Add("c", 1, "c"); }, "OnNavigate,obs:OnNavigate@1,OnAdded,obs:OnAdded@1"},
      {"Change", [](TKVX& S) { S.Change("cc", 2); }, "OnChanged,obs:OnChanged@1"},
      {"Find", [](TKVX& S) { S.Find("F"); }, "OnNavigate,obs:OnNavigate@3,OnFound,obs:OnFound@3"},
      {"Delete", [](TKVX& S) { S.Delete(); }, "OnNavigate,obs:OnNavigate@2,OnDeleted,obs:OnDeleted@3"},
      {"duplicate", [](TKVX& S) { S.Add("x", 1, "B"); }, "WarnDuplicate,obs:WarnDuplicate@2"},
      {"out of bounds", [](TKVX& S) { S.GoTo(9); }, "WarnOutOfBounds,obs:WarnOutOfBounds@2"},
      {"filter", [](TKVX& S) { S.SetFilter("<d"); }, "obs:FilterSet@2"},
      {"read-only",
       [](TKVX& S) {
         S.SetReadOnly(true);
         S.Delete();
         S.SetReadOnly(false);
       },
       "WarnReadOnly,obs:WarnReadOnly@2"},
      {"close", [](TKVX& S) { S.SetFileName(""); }, "OnFileAssigned,obs:OnFileAssigned@0"},
      {"empty",
       [](TKVX& S) {
         S.First();
         S.KeyAt(0);
       },
       "WarnNoData,obs:WarnNoData@0,WarnNoData,obs:WarnNoData@0"},
  };
  for (const Case& C : Cases) {
    Events.Clear();
    C.Run(*Store);
    EXPECT_EQ(Joined(Events.Names), C.Expected) << C.Name;
  }
  // What the slots of the edits and of Find saw, and the observer after them.
  const std::vector<std::string> Expected = {"1/c/4", "1/c/4", "3/f/4", "2/d/3"};
  EXPECT_EQ(SlotStates, Expected);
  // The observer's states for OnAdded, OnChanged, OnFound, OnDeleted.
  EXPECT_EQ(Obs.States[1], "1/c/4");
  EXPECT_EQ(Obs.States[2], "1/c/4");
  EXPECT_EQ(Obs.States[4], "3/f/4");
  EXPECT_EQ(Obs.States[6], "2/d/3");
}

// A handler that moves the current item before the observer hears of an
// edit does not change the position the notice names.
TEST_F(ObserverTest, PositionNamesTheEntryEvenWhenAHandlerMovedMeanwhile) {
  std::vector<std::string> Log;
  TRecorder Obs(Log);
  Store->AddObserver(&Obs);
  Store->OnNavigate = nullptr;
  Store->OnAdded = [&](TObject*) { Store->Last(); };
  Store->OnDeleted = [&](TObject*) { Store->First(); };
  Store->Add("e", 1, "e");  // position 2; the handler moves to 3
  Store->GoTo(2);
  Store->Delete();  // removes position 2; the handler moves to 0
  EXPECT_EQ(Joined(Log),
            "obs:OnNavigate@2,obs:OnNavigate@3,obs:OnAdded@2,obs:OnNavigate@2,obs:OnNavigate@1,"
            "obs:OnNavigate@0,obs:OnDeleted@2");
}

TEST_F(ObserverTest, SeveralObserversHearInTheOrderTheyWereAddedOnceEach) {
  std::vector<std::string> Log;
  TRecorder A(Log, "a"), B(Log, "b");
  Store->AddObserver(&A);
  Store->AddObserver(&B);
  Store->AddObserver(&A);
  Store->RemoveObserver(nullptr);
  Store->Find("d");
  EXPECT_EQ(Joined(Log), "a:OnNavigate@1,b:OnNavigate@1,a:OnFound@1,b:OnFound@1");
  Store->RemoveObserver(&A);
  Store->RemoveObserver(&A);
  Log.clear();
  Store->GoTo(0);
  EXPECT_EQ(Joined(Log), "b:OnNavigate@0");
}

TEST_F(ObserverTest, AnObserverThatGoesFirstIsNeverToldAgain) {
  std::vector<std::string> Log;
  auto Obs = std::make_unique<TRecorder>(Log);
  Store->AddObserver(Obs.get());
  Obs.reset();
  Store->GoTo(1);  // under AddressSanitizer, a call to the gone observer would be caught
  DestroyStore();
  EXPECT_TRUE(Log.empty());
}

TEST_F(ObserverTest, AStoreThatGoesFirstTellsItsObserversWhileStillOpenAndForgetsThem) {
  std::vector<std::string> Log;
  TRecorder A(Log, "a");
  {
    TRecorder B(Log, "b");
    Store->AddObserver(&B);
    Store->AddObserver(&A);
    auto Other = std::make_unique<TKVX>(nullptr, &Files);
    Other->AddObserver(&A);  // one observer of two stores
    Other.reset();
    EXPECT_EQ(A.Destroyed, 1);
    EXPECT_EQ(A.FileNameAtDestroy, "");
    Store->GoTo(1);
  }  // B leaves Store
  const std::string Name = Store->FileName();
  DestroyStore();
  EXPECT_EQ(A.Destroyed, 2);
  EXPECT_EQ(A.FileNameAtDestroy, Name);
  EXPECT_EQ(A.CountAtDestroy, 3);
  EXPECT_EQ(Joined(Log), "b:OnNavigate@1,a:OnNavigate@1");
}  // A's destruction touches neither store

// An observer may remove another one, or itself, or add one, while a notice
// goes out: a removed one hears nothing more, an added one from the next
// notice on.
TEST_F(ObserverTest, ObserversComingAndGoingWhileANoticeGoesOut) {
  std::vector<std::string> Log;
  TRecorder A(Log, "a"), C(Log, "c"), D(Log, "d");
  auto B = std::make_unique<TRecorder>(Log, "b");
  A.Then = [&](TKVX& S, TKVXNotice N, int16_t) {
    if (N != knNavigate) return;
    B.reset();  // destroyed in the middle of the loop
    S.AddObserver(&D);
    S.RemoveObserver(&A);
  };
  Store->AddObserver(&A);
  Store->AddObserver(B.get());
  Store->AddObserver(&C);
  Store->Find("f");
  EXPECT_EQ(Joined(Log), "a:OnNavigate@2,c:OnNavigate@2,c:OnFound@2,d:OnFound@2");
}

// The error of an observer passes on once every observer has heard the
// notice; the slot's own error comes first.  The change stands.
TEST_F(ObserverTest, AnObserverThatRaises) {
  std::vector<std::string> Log;
  TRecorder A(Log, "a"), B(Log, "b");
  A.Then = [](TKVX&, TKVXNotice N, int16_t) {
    if (N == knAdded || N == knFilterSet) throw std::runtime_error("observer a");
  };
  B.Then = [](TKVX&, TKVXNotice N, int16_t) {
    if (N == knAdded) throw std::runtime_error("observer b");
  };
  Store->AddObserver(&A);
  Store->AddObserver(&B);
  try {
    Store->Add("x", 1, "e");
    FAIL() << "no error";
  } catch (const std::runtime_error& E) {
    EXPECT_STREQ(E.what(), "observer a");
  }
  EXPECT_EQ(Joined(Log), "a:OnNavigate@2,b:OnNavigate@2,a:OnAdded@2,b:OnAdded@2");
  EXPECT_EQ(Store->Count(), 4);
  EXPECT_EQ(Store->Key(), "e");

  Store->OnAdded = [](TObject*) { throw std::runtime_error("slot"); };
  Log.clear();
  try {
    Store->Add("x", 1, "g");
    FAIL() << "no error";
  } catch (const std::runtime_error& E) {
    EXPECT_STREQ(E.what(), "slot");
  }
  EXPECT_EQ(Joined(Log), "a:OnNavigate@4,b:OnNavigate@4,a:OnAdded@4,b:OnAdded@4");

  EXPECT_THROW(Store->SetFilter("g>"), std::runtime_error);
  EXPECT_EQ(Store->Filter(), "g>");
}

// Assigning a name never raises: when an observer (or the slot) raises on
// OnFileAssigned, the store closes as it does for a slot, and the observers
// hear that it is closed.  So does a failed open.
TEST_F(ObserverTest, AStoreThatClosesWithoutOnFileAssignedTellsItsObservers) {
  std::vector<std::string> Log;
  TRecorder A(Log, "a");
  A.Then = [](TKVX&, TKVXNotice N, int16_t) {
    if (N == knFileAssigned) throw std::runtime_error("observer");
  };
  Store->AddObserver(&A);
  Store->OnFileAssigned = nullptr;
  Store->SetFileName("other.kvx");
  EXPECT_EQ(Store->FileName(), "");
  EXPECT_EQ(Joined(Log), "a:OnFileAssigned@0,a:StoreLost@0");
  EXPECT_EQ(A.States.back(), "0//0");

  A.Then = nullptr;
  Store->SetFileName("s.kvx");
  Files.SetFile(ChangeFileExt(ExpandFileName("half.kvx"), ".KVX"), {1, 2, 3});  // no index
  Log.clear();
  Store->SetFileName("half.kvx");  // closes s.kvx, then fails
  EXPECT_EQ(Store->FileName(), "");
  EXPECT_EQ(Joined(Log), "a:StoreLost@0");
}

// An observer is a handler like any other: from ProgressUpdate (here through
// GoTo) it may read, but not edit.
TEST_F(ObserverTest, AnObserverCalledFromAProgressHandlerMayReadButNotEdit) {
  std::vector<std::string> Log;
  TRecorder A(Log, "a");
  int Refused = 0;
  std::string Read;
  A.Then = [&](TKVX& S, TKVXNotice N, int16_t) {
    if (N != knNavigate) return;
    Read = S.KeyAt(1);
    try {
      S.Add("x", 1, "new");
    } catch (const EKVXError&) {
      ++Refused;
    }
  };
  Store->AddObserver(&A);
  bool Once = false;
  Store->ProgressUpdate = [&](TObject*, TPercentage, TProgressOrigin K) {
    if (K == poListing && !Once) {
      Once = true;
      Store->GoTo(2);
    }
  };
  Store->GetKeyList();
  EXPECT_EQ(Refused, 1);
  EXPECT_EQ(Read, "d");
  EXPECT_EQ(Store->Count(), 3);
}

// The reading helpers neither move the current item nor fire a warning.
TEST_F(ObserverTest, ReadingHelpersLeaveTheCurrentItemAndFireNothing) {
  std::vector<std::string> Log;
  TRecorder A(Log);
  Store->AddObserver(&A);
  Store->Change("dd", 2);  // position 0 now holds "dd" under "b"
  Events.Clear();
  Log.clear();
  std::string_view Key;
  uint16_t Size = 0;
  ASSERT_TRUE(TRecorder::EntryAt(*Store, 0, Key, Size));
  EXPECT_EQ(Key, "b");
  EXPECT_EQ(Size, 2);
  EXPECT_FALSE(TRecorder::EntryAt(*Store, 3, Key, Size));
  EXPECT_FALSE(TRecorder::EntryAt(*Store, -1, Key, Size));
  char Buffer[4] = {};
  ASSERT_TRUE(TRecorder::ReadItemAt(*Store, 2, Buffer));
  EXPECT_EQ(Buffer[0], 'f');
  EXPECT_TRUE(TRecorder::ReadItemAt(*Store, 0, Buffer));
  EXPECT_EQ(std::string(Buffer, 2), "dd");
  EXPECT_FALSE(TRecorder::ReadItemAt(*Store, 3, Buffer));
  std::vector<int16_t> Positions;
  TRecorder::MatchingPositions(*Store, Positions);
  EXPECT_EQ(Positions, (std::vector<int16_t>{0, 1, 2}));
  Store->SetFilter("<d>");
  TRecorder::MatchingPositions(*Store, Positions);
  EXPECT_EQ(Positions, (std::vector<int16_t>{1}));
  Store->SetFileName("");
  EXPECT_FALSE(TRecorder::ReadItemAt(*Store, 0, Buffer));
  TRecorder::MatchingPositions(*Store, Positions);
  EXPECT_TRUE(Positions.empty());
  EXPECT_EQ(Store->ItemIndex(), 0);
  EXPECT_EQ(Joined(Events.Names), "OnFileAssigned");
}

}  // namespace
