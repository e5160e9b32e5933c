#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Classes.h"
#include "KVX.h"
#include "KeyOrder.h"

using namespace kvx;

TEST(FormatTest, ReplacesPercentSOnly) {
  EXPECT_EQ(Format("%s seems to be in use", "/a/b.kvx"), "/a/b.kvx seems to be in use");
  EXPECT_EQ(Format("Disk is full", "/a.kvx"), "Disk is full");
  EXPECT_EQ(Format("%s is 100%% %s", "x"), "x is 100% x");
  EXPECT_EQ(Format("Could not find %s", "odd%sname"), "Could not find odd%sname");
}

TEST(StringListTest, SortedListRejectsDuplicatesInAnyLetterCase) {
  TStringList L;
  L.SetSorted(true);
  L.SetDuplicates(dupError);
  L.Add("pear");
  L.Add("Apple");
  L.Add("banana");
  EXPECT_THROW(L.Add("APPLE"), EListError);
  ASSERT_EQ(L.Count(), 3);
  EXPECT_EQ(L.Strings(0), "Apple");
  EXPECT_EQ(L.Strings(1), "banana");
  EXPECT_EQ(L.Strings(2), "pear");
  int Index = -1;
  EXPECT_TRUE(L.Find("BANANA", Index));
  EXPECT_EQ(Index, 1);
  EXPECT_FALSE(L.Find("cherry", Index));
  EXPECT_EQ(Index, 2);  // where it would go
  EXPECT_EQ(L.IndexOf("PEAR"), 2);
  EXPECT_EQ(L.IndexOf("plum"), -1);

  L.SetDuplicates(dupIgnore);
  EXPECT_EQ(L.Add("apple"), 0);
  EXPECT_EQ(L.Count(), 3);
  EXPECT_THROW(L.Insert(0, "x"), EListError);  // no insert at a place into a sorted list
}

TEST(StringListTest, PositionsOutsideTheListRaiseAndChangeNothing) {
  TStringList L;
  L.Add("a");
  TObject Obj;
  L.PutObject(0, &Obj);
  for (int Bad : {-1, 1, 100}) {
    EXPECT_THROW(L.Strings(Bad), EListError) << Bad;
    EXPECT_THROW(L.Objects(Bad), EListError) << Bad;
    EXPECT_THROW(L.Delete(Bad), EListError) << Bad;
  }
  EXPECT_EQ(L.Count(), 1);
  EXPECT_EQ(L.Objects(0), &Obj);
}

TEST(StringListTest, UnsortedAppendsThenSortsOnceWithDuplicatesKept) {
  TStringList L;
  for (const char* S : {"delta", "Alpha", "charlie", "alpha", "bravo"}) L.Add(S);
  EXPECT_EQ(L.Strings(0), "delta");
  L.SetSorted(true);
  ASSERT_EQ(L.Count(), 5);
  EXPECT_EQ(KeyOrder::Compare(L.View(0), "alpha"), 0);
  EXPECT_EQ(KeyOrder::Compare(L.View(1), "alpha"), 0);
  EXPECT_EQ(L.Strings(2), "bravo");
  EXPECT_EQ(L.Strings(4), "delta");

  // Entries appended as an index is loaded have their order followed as they
  // come; any other change in between makes the switch sort them.
  const std::string Padded = std::string("abcz") + std::string(32, '\0');
  for (const auto& Change : std::vector<std::function<void(TStringList&)>>{
           [](TStringList& T) { T.InsertObject(0, "z", nullptr); }, [](TStringList& T) { T.Add("0"); },
           [](TStringList& T) {
             T.Delete(1);
             T.InsertObject(1, "z", nullptr);
           }}) {
    TStringList Loaded;
    for (size_t I = 0; I < 3; ++I) Loaded.AppendLoaded(std::string_view(Padded).substr(I, 1), nullptr);
    Change(Loaded);
    Loaded.SetSorted(true);
    for (int I = 1; I < Loaded.Count(); ++I) EXPECT_LT(KeyOrder::Compare(Loaded.View(I - 1), Loaded.View(I)), 0);
  }

  TStringList Desc;  // a list in reverse order comes out ascending too
  for (const char* S : {"d", "c", "b", "a"}) Desc.Add(S);
  Desc.SetSorted(true);
  EXPECT_EQ(Desc.Strings(0), "a");
  EXPECT_EQ(Desc.Strings(3), "d");
}

TEST(StringListTest, CapacityIs16368Entries) {
  TStringList L;
  L.SetSorted(true);
  L.SetDuplicates(dupError);
  for (int I = 0; I < TStringList::MaxListSize; ++I) L.Add(std::to_string(I));
  EXPECT_THROW(L.Add("one more"), EListError);
  EXPECT_EQ(L.Count(), 16368);
  TStringList U;
  for (int I = 0; I < TStringList::MaxListSize; ++I) U.Add("x");
  EXPECT_THROW(U.Add("x"), EListError);
}

// Adds and deletes anywhere in a list of thousands of entries, against a
// plain model of it: every entry keeps its place, text and object, Find
// answers for every key, and a list that has been edited so sorts, copies
// and empties as a fresh one.
TEST(StringListTest, ManyAddsAndDeletesAnywhereKeepEveryEntryInItsPlace) {
  struct Entry {
    std::string Text;
    TObject* Object;
  };
  std::vector<Entry> Model;
  auto Less = [](const Entry& A, const Entry& B) { return KeyOrder::Compare(A.Text, B.Text) < 0; };
  std::mt19937 Rng(7);
  auto RandomKey = [&] {
    std::string K(1 + Rng() % 12, ' ');
    for (char& C : K) C = "aBcDeFgHiJ"[Rng() % 10];
    return K;
  };
  auto Tag = [](size_t N) { return reinterpret_cast<TObject*>((N + 1) * 16); };
  auto Check = [&](const TStringList& L) {
    ASSERT_EQ(static_cast<size_t>(L.Count()), Model.size());
    for (size_t I = 0; I < Model.size(); ++I) {
      ASSERT_EQ(L.View(static_cast<int>(I)), Model[I].Text) << "entry " << I;
      ASSERT_EQ(L.Objects(static_cast<int>(I)), Model[I].Object) << "entry " << I;
    }
  };
  TStringList L;
  L.SetSorted(true);
  L.SetDuplicates(dupError);
  size_t Made = 0;
  // Grows to the full 16368 entries, then shrinks to a few hundred, then
  // grows again: adds go everywhere, deletes too.
  for (const auto& [Target, AddShare] : std::vector<std::pair<size_t, unsigned>>{{16368, 9}, {300, 2}, {5000, 8}}) {
    while (Model.size() != Target) {
      if (Model.size() < Target ? Rng() % 10 < AddShare + (Model.size() < 10 ? 10 : 0) : Rng() % 10 < AddShare) {
        if (Model.size() == static_cast<size_t>(TStringList::MaxListSize)) continue;
        Entry E{RandomKey(), Tag(Made++)};
        auto At = std::lower_bound(Model.begin(), Model.end(), E, Less);
        if (At != Model.end() && KeyOrder::Compare(At->Text, E.Text) == 0) {
          EXPECT_THROW(L.AddObject(E.Text, E.Object), EListError);
          continue;
        }
        ASSERT_EQ(L.AddObject(E.Text, E.Object), At - Model.begin());
        Model.insert(At, E);
      } else if (!Model.empty()) {
        const size_t I = Rng() % Model.size();
        L.Delete(static_cast<int>(I));
        Model.erase(Model.begin() + static_cast<long>(I));
      }
    }
    Check(L);
    for (size_t I = 0; I < Model.size(); I += 7) {
      int Index = -1;
      ASSERT_TRUE(L.Find(Model[I].Text, Index));
      EXPECT_EQ(Index, static_cast<int>(I));
    }
  }
  // Entries moved to other places in unsorted mode, then sorted again.
  L.SetSorted(false);
  for (int N = 0; N < 2000; ++N) {
    const size_t From = Rng() % Model.size(), To = Rng() % Model.size();
    const Entry E = Model[From];
    L.Delete(static_cast<int>(From));
    Model.erase(Model.begin() + static_cast<long>(From));
    L.InsertObject(static_cast<int>(To), E.Text, E.Object);
    Model.insert(Model.begin() + static_cast<long>(To), E);
  }
  Check(L);
  TStringList Copy;
  Copy.Assign(L);
  L.SetSorted(true);
  std::sort(Model.begin(), Model.end(), Less);
  Check(L);
  L.Clear();
  EXPECT_EQ(L.Count(), 0);
  L.Add("again");
  EXPECT_EQ(L.Strings(0), "again");
  Copy.SetSorted(true);
  Check(Copy);
}

// A list looked up many times between changes finds keys through a table of
// its own: every answer, found or not, and the place a missing key would go,
// must be the binary search's, in any letter case, with accented letters,
// long keys alike but for their ends, and equal keys an unsorted list kept.
TEST(StringListTest, ManyFindsAnswerAsTheSearchDoesBetweenAndAfterChanges) {
  std::mt19937 Rng(11);
  const std::string Letters = "aAbBeE\xE9\xC9\xE8nN\xF1 ,-";
  auto RandomKey = [&] {
    std::string K = Rng() % 3 == 0 ? "Schwarzenegger, Arnold " : "";
    for (size_t N = 1 + Rng() % 9; N > 0; --N) K += Letters[Rng() % Letters.size()];
    return K;
  };
  auto OtherCase = [&](std::string K) {
    for (char& C : K) {
      const auto U = static_cast<uint8_t>(C);
      if (Rng() % 2 == 0 && ((U >= 'a' && U <= 'z') || (U >= 0xE0 && U <= 0xFE && U != 0xF7)))
        C = static_cast<char>(U - 32);
    }
    return K;
  };
  std::vector<std::string> Model;  // in key order
  auto Place = [&](const std::string& K) {
    return std::lower_bound(Model.begin(), Model.end(), K,
                            [](const std::string& A, const std::string& B) { return KeyOrder::Compare(A, B) < 0; });
  };
  TStringList L;
  L.SetSorted(true);
  while (Model.size() < 3000) {
    const std::string K = RandomKey();
    auto At = Place(K);
    if (At != Model.end() && KeyOrder::Compare(*At, K) == 0) continue;
    L.Add(K);
    Model.insert(At, K);
  }
  for (int Round = 0; Round < 6; ++Round) {
    for (int N = 0; N < 4000; ++N) {
      const std::string K = Rng() % 4 == 0 ? RandomKey() : OtherCase(Model[Rng() % Model.size()]);
      const auto At = Place(K);
      const bool Held = At != Model.end() && KeyOrder::Compare(*At, K) == 0;
      int Index = -1;
      ASSERT_EQ(L.Find(K, Index), Held) << K;
      ASSERT_EQ(Index, At - Model.begin()) << K;
    }
    // A change between rounds: a delete, or an add.
    if (Round % 2 == 0) {
      const size_t I = Rng() % Model.size();
      L.Delete(static_cast<int>(I));
      Model.erase(Model.begin() + static_cast<long>(I));
    } else {
      std::string K;
      do K = RandomKey();
      while (Place(K) != Model.end() && KeyOrder::Compare(*Place(K), K) == 0);
      L.Add(K);
      Model.insert(Place(K), K);
    }
  }

  // Equal keys kept by an unsorted list: the first of them is found.
  TStringList U;
  for (int I = 0; I < 1000; ++I) U.Add(std::to_string(I % 500));
  U.SetSorted(true);
  for (int N = 0; N < 2000; ++N) {
    int Index = -1;
    ASSERT_TRUE(U.Find(std::to_string(N % 500), Index));
    ASSERT_EQ(U.View(Index), std::to_string(N % 500));
    ASSERT_TRUE(Index == 0 || U.View(Index - 1) != U.View(Index)) << N;
  }
  // And still after an entry before them has gone.
  U.Delete(0);
  for (int N = 1; N < 500; ++N) {
    int Index = -1;
    ASSERT_TRUE(U.Find(std::to_string(N), Index));
    ASSERT_TRUE(Index == 0 || U.View(Index - 1) != U.View(Index)) << N;
  }
}

TEST(StringListTest, AssignCopiesTextsObjectsAndMode) {
  TStringList A;
  A.SetSorted(true);
  TObject O1, O2;
  A.AddObject("b", &O2);
  A.AddObject("a", &O1);
  TStringList B;
  B.Add("old");
  B.Assign(A);
  ASSERT_EQ(B.Count(), 2);
  EXPECT_EQ(B.Strings(0), "a");
  EXPECT_EQ(B.Objects(0), &O1);
  EXPECT_EQ(B.Objects(1), &O2);
  EXPECT_TRUE(B.Sorted());
  A.Clear();
  EXPECT_EQ(B.Strings(1), "b");  // a copy, not shared
}

namespace {
struct Tracked : TComponent {
  std::vector<std::string>* Log;
  std::string Name;
  Tracked(TComponent* Owner, std::vector<std::string>* L, std::string N)
      : TComponent(Owner), Log(L), Name(std::move(N)) {}
  ~Tracked() override { Log->push_back("~" + Name); }
  TComponent* Watched = nullptr;
  void Notification(TComponent* C, TOperation Op) override {
    if (Op == opRemove && C == Watched) Log->push_back(Name + " told of the store");
  }
};
}  // namespace

TEST(ComponentTest, OwnerDestroysWhatItOwnsAndRemovalNoticesReachTheAskers) {
  std::vector<std::string> Log;
  auto* Window = new Tracked(nullptr, &Log, "window");
  auto* Store = new Tracked(Window, &Log, "store");
  Tracked Watcher(nullptr, &Log, "navigator");
  Watcher.Watched = Store;
  Watcher.FreeNotification(Store);
  EXPECT_EQ(Store->Owner(), Window);
  EXPECT_EQ(Window->ComponentCount(), 1);
  delete Window;
  EXPECT_EQ(Log, (std::vector<std::string>{"~window", "~store", "navigator told of the store"}));
}

TEST(ComponentTest, DesigningAndLoadingStates) {
  TComponent C;
  EXPECT_EQ(C.ComponentState(), 0);
  C.SetDesigning(true);
  C.SetLoading(true);
  EXPECT_TRUE(C.Designing());
  EXPECT_EQ(C.ComponentState(), csDesigning | csLoading);
  C.SetDesigning(false);
  EXPECT_EQ(C.ComponentState(), csLoading);
}

TEST(ComponentTest, StoreOwnedByAWindowGoesWithIt) {
  auto* Window = new TComponent;
  auto* Store = new TKVX(Window);
  EXPECT_EQ(Store->Owner(), Window);
  delete Window;  // would be reported by a leak checker if the store stayed
}
