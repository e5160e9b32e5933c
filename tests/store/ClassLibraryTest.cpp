#include <gtest/gtest.h>

#include "Classes.h"
#include "KeyOrder.h"
#include "KVX.h"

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
