// The item model over a store: its rows and roles, the signals it gives for
// each kind of change, Qt's own model checks during random edits, the
// selection link, and a full store.  Runs on the offscreen platform.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QtTest>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "FaultyFiles.h"
#include "KVX.h"
#include "KVXListModel.h"
#include "MemoryFiles.h"

using namespace kvx;

namespace {

std::string Key(int I) {
  char B[16];
  std::snprintf(B, sizeof B, "key%05d", I);
  return B;
}

// A store held in memory (through the logging file services, so that reads
// of the data file can be counted).
struct Store {
  TMemoryFiles Memory;
  TFaultyFiles Files{Memory};
  std::unique_ptr<TKVX> KVX = std::make_unique<TKVX>(nullptr, &Files);

  explicit Store(const std::vector<std::string>& Keys = {}, const std::string& Name = "s.kvx", bool Mapped = true) {
    Memory.SetMappable(Mapped);
    KVX->SetFileName(Name);
    for (const std::string& K : Keys) KVX->Add(K.data(), static_cast<uint16_t>(K.size()), K);
    KVX->GoTo(0);
  }
  int DataReads() const {
    int N = 0;
    for (const auto& E : Files.Log()) N += E.Call == FileCall::ReadAt;
    return N;
  }
};

// The keys the model shows, by its KeyBytesRole, and the keys it should show.
std::vector<std::string> ModelKeys(const QAbstractItemModel& M) {
  std::vector<std::string> Keys;
  for (int R = 0; R < M.rowCount(); ++R)
    Keys.push_back(M.index(R, 0).data(TKVXListModel::KeyBytesRole).toByteArray().toStdString());
  return Keys;
}
std::vector<std::string> StoreKeys(TKVX& S) {
  std::vector<std::string> Keys;
  const auto L = S.GetKeyList();
  for (int I = 0; I < L->Count(); ++I) Keys.push_back(L->Strings(I));
  return Keys;
}

// Writes down every signal a model gives about its rows, in order: "+2..2"
// rows inserted, "-0..3" removed, "~1" changed, "reset", "moved".
struct Signals {
  QStringList Log;
  QList<QList<int>> ChangedRoles;
  explicit Signals(QAbstractItemModel* M) {
    QObject::connect(M, &QAbstractItemModel::rowsInserted, M,
                     [this](const QModelIndex&, int A, int B) { Log << QStringLiteral("+%1..%2").arg(A).arg(B); });
    QObject::connect(M, &QAbstractItemModel::rowsRemoved, M,
                     [this](const QModelIndex&, int A, int B) { Log << QStringLiteral("-%1..%2").arg(A).arg(B); });
    QObject::connect(M, &QAbstractItemModel::dataChanged, M,
                     [this](const QModelIndex& A, const QModelIndex&, const QList<int>& Roles) {
                       Log << QStringLiteral("~%1").arg(A.row());
                       ChangedRoles << Roles;
                     });
    QObject::connect(M, &QAbstractItemModel::modelReset, M, [this] { Log << "reset"; });
    QObject::connect(M, &QAbstractItemModel::rowsMoved, M, [this] { Log << "moved"; });
    QObject::connect(M, &QAbstractItemModel::layoutChanged, M, [this] { Log << "moved"; });
  }
  void Clear() {
    Log.clear();
    ChangedRoles.clear();
  }
  QString Summary() const { return Log.join(' '); }
  bool Reset() const { return Log.contains("reset"); }
};

}  // namespace

class ListModelTest : public QObject {
  Q_OBJECT

private slots:
  void RowsAndRoles();
  void SignalsForEachKindOfChange_data();
  void SignalsForEachKindOfChange();
  void AViewKeepsItsSelectionOnTheSameKey();
  void RandomEditsPassQtsModelChecks();
  void HandlersThatChangeTheStoreInsideItsEvents();
  void TheStoreGoesFirst();
  void SelectionLinkBothWays();
  void SelectionLinkThroughAProxy();
  void AFullStore();
  void CompleterAndEditableComboBox();
};

void ListModelTest::RowsAndRoles() {
  // Windows-1252: "Müller" and "€uro"; a key of one byte's item.
  Store S({"M\xFCller", "\x80uro", "abc"}, "s.kvx", false);  // every read a ReadAt
  S.KVX->Find("abc");
  S.KVX->Change("x", 1);
  S.KVX->Save();  // the items in the file, not only gathered in memory
  TKVXListModel M(S.KVX.get());
  QCOMPARE(M.rowCount(), 3);
  QCOMPARE(M.rowCount(M.index(0)), 0);
  const QModelIndex Euro = M.index(0), Abc = M.index(1), Muller = M.index(2);  // symbols first
  QCOMPARE(Abc.data().toString(), QString("abc"));
  QCOMPARE(Muller.data().toString(), QString::fromUtf8("Müller"));
  QCOMPARE(Euro.data().toString(), QString::fromUtf8("€uro"));
  QCOMPARE(Muller.data(Qt::ToolTipRole).toString(), QString::fromUtf8("Müller (6 bytes)"));
  QCOMPARE(Abc.data(Qt::ToolTipRole).toString(), QString("abc (1 byte)"));
  QCOMPARE(Muller.data(TKVXListModel::KeyBytesRole).toByteArray(), QByteArray("M\xFCller"));
  QCOMPARE(Euro.data(TKVXListModel::ItemSizeRole).toInt(), 4);
  QVERIFY(!M.index(3).data().isValid());

  // Item bytes are read when asked for, one row at a time, without moving
  // the store or firing its events.
  int Events = 0;
  S.KVX->OnNavigate = S.KVX->WarnNoData = S.KVX->WarnOutOfBounds = [&](TObject*) { ++Events; };
  S.KVX->GoTo(1);
  Events = 0;
  S.Files.ClearLog();
  QCOMPARE(M.rowCount(), 3);
  for (int R = 0; R < 3; ++R) (void)M.index(R).data(), (void)M.index(R).data(Qt::ToolTipRole);
  QCOMPARE(S.DataReads(), 0);
  QCOMPARE(Muller.data(TKVXListModel::ItemBytesRole).toByteArray(), QByteArray("M\xFCller"));
  QCOMPARE(Abc.data(TKVXListModel::ItemBytesRole).toByteArray(), QByteArray("x"));
  QCOMPARE(S.DataReads(), 2);
  QCOMPARE(S.KVX->ItemIndex(), 1);
  QCOMPARE(Events, 0);

  // A read that fails gives no value, and no exception reaches the view;
  // the next read of the same row is whole again.
  S.Files.Inject({FileCall::ReadAt, ".KVX", 0, TFaultyFiles::Effect::Error, DosError::AccessDenied});
  QVariant Failed;
  try {
    Failed = Muller.data(TKVXListModel::ItemBytesRole);
  } catch (...) {
    QFAIL("a failed read escaped the model");
  }
  QCOMPARE(S.Files.Strikes(), 1);
  QVERIFY2(!Failed.isValid(), Failed.toByteArray().constData());
  QCOMPARE(Muller.data(TKVXListModel::ItemBytesRole).toByteArray(), QByteArray("M\xFCller"));
  QCOMPARE(S.KVX->ItemIndex(), 1);
  QCOMPARE(Events, 0);

  const auto Names = M.roleNames();
  QCOMPARE(Names.value(Qt::DisplayRole), QByteArray("display"));
  QCOMPARE(Names.value(TKVXListModel::KeyBytesRole), QByteArray("keyBytes"));
  QCOMPARE(Names.value(TKVXListModel::ItemSizeRole), QByteArray("itemSize"));
  QCOMPARE(Names.value(TKVXListModel::ItemBytesRole), QByteArray("itemBytes"));

  QCOMPARE(M.PositionOf(2), int16_t{2});
  QCOMPARE(M.PositionOf(3), int16_t{-1});
  S.KVX->SetFilter("<c");
  QCOMPARE(M.rowCount(), 1);
  QCOMPARE(M.RowOf(1), 0);
  QCOMPARE(M.RowOf(2), -1);
  QCOMPARE(M.PositionOf(0), int16_t{1});
}

// The store holds b d f h; the model is made with the filter given.
void ListModelTest::SignalsForEachKindOfChange_data() {
  QTest::addColumn<QString>("Filter");
  QTest::addColumn<std::function<void(TKVX&)>>("Change");
  QTest::addColumn<QString>("Expected");
  using F = std::function<void(TKVX&)>;
  QTest::newRow("add") << "" << F([](TKVX& S) { S.Add("", 0, "e"); }) << "+2..2";
  QTest::newRow("add first") << "" << F([](TKVX& S) { S.Add("", 0, "a"); }) << "+0..0";
  QTest::newRow("add, filtered out") << "h" << F([](TKVX& S) { S.Add("", 0, "e"); }) << "";
  QTest::newRow("add, filter lets it in") << "<e" << F([](TKVX& S) { S.Add("", 0, "ee"); }) << "+0..0";
  QTest::newRow("add duplicate") << "" << F([](TKVX& S) { S.Add("", 0, "D"); }) << "";
  QTest::newRow("delete") << "" << F([](TKVX& S) {
    S.Find("f");
    S.Delete();
  }) << "-2..2";
  QTest::newRow("delete, filtered out") << "h" << F([](TKVX& S) {
    S.Find("f");
    S.Delete();
  }) << "";
  QTest::newRow("delete, filter") << "<h" << F([](TKVX& S) {
    S.Find("h");
    S.Delete();
  }) << "-0..0";
  QTest::newRow("change") << "" << F([](TKVX& S) {
    S.Find("d");
    S.Change("dd", 2);
  }) << "~1";
  QTest::newRow("change, filtered out") << "b" << F([](TKVX& S) {
    S.Find("d");
    S.Change("dd", 2);
  }) << "";
  QTest::newRow("read-only") << "" << F([](TKVX& S) {
    S.SetReadOnly(true);
    S.Add("", 0, "e");
    S.Delete();
  }) << "";
  QTest::newRow("moves") << "" << F([](TKVX& S) {
    S.Last();
    S.Prev();
    S.Find("b");
    S.GoTo(9);
  }) << "";
  QTest::newRow("new filter") << "" << F([](TKVX& S) { S.SetFilter("<d"); }) << "reset";
  QTest::newRow("same filter") << "<d" << F([](TKVX& S) { S.SetFilter("<d"); }) << "";
  QTest::newRow("filter matching nothing") << "" << F([](TKVX& S) { S.SetFilter("z"); }) << "-0..3";
  QTest::newRow("filter off, from nothing") << "z" << F([](TKVX& S) { S.SetFilter(""); }) << "+0..3";
  QTest::newRow("close") << "" << F([](TKVX& S) { S.SetFileName(""); }) << "-0..3";
  QTest::newRow("another store") << "" << F([](TKVX& S) {
    S.SetFileName("t.kvx");
    S.Add("", 0, "t");
    S.SetFileName("u.kvx");
    S.Add("", 0, "u");
    S.SetFileName("t.kvx");
  }) << "-0..3 +0..0 -0..0 +0..0 reset";
  QTest::newRow("reopen") << "" << F([](TKVX& S) {
    S.SetFileName("");
    S.SetFileName("s.kvx");
  }) << "-0..3 +0..3";
  QTest::newRow("a failed open") << "" << F([](TKVX& S) { S.SetFileName("/no/such/folder/x.kvx"); }) << "-0..3";
}

void ListModelTest::SignalsForEachKindOfChange() {
  QFETCH(QString, Filter);
  QFETCH(std::function<void(TKVX&)>, Change);
  QFETCH(QString, Expected);
  Store S({"b", "d", "f", "h"});
  S.KVX->SetFilter(Filter.toStdString());
  TKVXListModel M(S.KVX.get());
  QAbstractItemModelTester Tester(&M, QAbstractItemModelTester::FailureReportingMode::Fatal);
  Signals Sig(&M);
  Change(*S.KVX);
  QCOMPARE(Sig.Summary(), Expected);
  QCOMPARE(ModelKeys(M), StoreKeys(*S.KVX));
  // A change of an item tells of the roles that change with it.
  if (!Sig.ChangedRoles.isEmpty()) {
    const QList<int>& Roles = Sig.ChangedRoles[0];
    QVERIFY(Roles.contains(TKVXListModel::ItemBytesRole) && Roles.contains(TKVXListModel::ItemSizeRole));
    QVERIFY(!Roles.contains(Qt::DisplayRole));
  }
}

void ListModelTest::AViewKeepsItsSelectionOnTheSameKey() {
  Store S({"b", "d", "f", "h"});
  TKVXListModel M(S.KVX.get());
  QListView View;
  View.setModel(&M);
  View.selectionModel()->setCurrentIndex(M.index(2), QItemSelectionModel::ClearAndSelect);  // f
  auto Selected = [&] { return View.selectionModel()->currentIndex().data().toString(); };
  S.KVX->Add("", 0, "a");
  QCOMPARE(Selected(), QString("f"));
  S.KVX->Find("b");
  S.KVX->Delete();
  QCOMPARE(Selected(), QString("f"));
  QCOMPARE(View.selectionModel()->selectedIndexes().size(), 1);
  QCOMPARE(View.selectionModel()->selectedIndexes()[0].data().toString(), QString("f"));
}

// Qt's own checks stay attached (a failure ends the test at once) while a
// random mix of edits, filters, opens and closes runs; after each step the
// rows are the store's key list, and an add never resets the model.
void ListModelTest::RandomEditsPassQtsModelChecks() {
  Store S;
  TKVXListModel M(S.KVX.get());
  QAbstractItemModelTester Tester(&M, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QListView View;  // a view that follows too
  View.setModel(&M);
  TKVXSelectionLink Link(&M, View.selectionModel());
  Signals Sig(&M);
  std::mt19937 Random(15);
  auto Pick = [&](int N) { return static_cast<int>(Random() % static_cast<unsigned>(N)); };
  const char* const Filters[] = {"", "", "<1>", "key0>", "<7", "<>", "nothing"};
  const char* const Names[] = {"s.kvx", "t.kvx", "u.kvx"};
  int Adds = 0;
  for (int Step = 0; Step < 3000; ++Step) {
    Sig.Clear();
    const int What = Pick(100);
    std::string Kind;
    if (What < 40) {
      Kind = "add";
      const std::string K = Key(Pick(400));
      if (S.KVX->FileName().empty()) continue;
      const bool New = !S.KVX->Find(K);
      const std::string Item = K + "-and-some-bytes";
      S.KVX->Add(Item.data(), static_cast<uint16_t>(Pick(20)), K);
      Adds += New;
      if (New) QVERIFY(!Sig.Reset());
    } else if (What < 60) {
      Kind = "delete";
      if (S.KVX->Count() > 0) S.KVX->GoTo(static_cast<int16_t>(Pick(S.KVX->Count())));
      S.KVX->Delete();
    } else if (What < 75) {
      Kind = "change";
      if (S.KVX->Count() > 0) S.KVX->GoTo(static_cast<int16_t>(Pick(S.KVX->Count())));
      S.KVX->Change("changed", static_cast<uint16_t>(Pick(8)));
    } else if (What < 85) {
      Kind = "move";
      const int N = std::max(1, static_cast<int>(M.rowCount()));
      View.selectionModel()->setCurrentIndex(M.index(Pick(N)), QItemSelectionModel::ClearAndSelect);
      S.KVX->Next();
    } else if (What < 93) {
      Kind = "filter";
      S.KVX->SetFilter(Filters[Pick(7)]);
    } else if (What < 97) {
      Kind = "open";
      S.KVX->SetFileName(Names[Pick(3)]);
    } else {
      Kind = "close";
      S.KVX->SetFileName("");
    }
    if (ModelKeys(M) != StoreKeys(*S.KVX))
      QFAIL(qPrintable(QStringLiteral("step %1 (%2): rows differ").arg(Step).arg(QString::fromStdString(Kind))));
    // The view's current row is the store's current item when it is shown.
    const int Row = S.KVX->Count() > 0 ? M.RowOf(S.KVX->ItemIndex()) : -1;
    QCOMPARE(View.selectionModel()->currentIndex().row(), Row);
  }
  QVERIFY(Adds > 500);
}

// Handlers that edit the store again from inside its events: the model
// hears of the changes out of their order and starts again from the store;
// one that raises inside Add stops the store before it tells of the new key,
// and the model finds out when the event loop runs.
void ListModelTest::HandlersThatChangeTheStoreInsideItsEvents() {
  Store S({"b", "d", "f"});
  TKVXListModel M(S.KVX.get());
  QAbstractItemModelTester Tester(&M, QAbstractItemModelTester::FailureReportingMode::Fatal);
  S.KVX->OnAdded = [&](TObject*) {
    if (S.KVX->Key() == "c") {
      S.KVX->Find("b");
      S.KVX->Delete();
      S.KVX->Add("", 0, "a");
    }
  };
  S.KVX->Add("", 0, "c");
  QCOMPARE(ModelKeys(M), (std::vector<std::string>{"a", "c", "d", "f"}));
  S.KVX->OnAdded = nullptr;

  S.KVX->OnDeleted = [&](TObject*) { S.KVX->SetFilter("<d"); };
  S.KVX->Find("f");
  S.KVX->Delete();
  QCOMPARE(ModelKeys(M), (std::vector<std::string>{"d"}));
  S.KVX->OnDeleted = nullptr;
  S.KVX->SetFilter("");

  S.KVX->OnNavigate = [](TObject*) { throw std::runtime_error("handler"); };
  QVERIFY_THROWS_EXCEPTION(std::runtime_error, S.KVX->Add("", 0, "e"));
  S.KVX->OnNavigate = nullptr;
  QCOMPARE(M.rowCount(), 3);
  QCoreApplication::processEvents();
  QCOMPARE(ModelKeys(M), (std::vector<std::string>{"a", "c", "d", "e"}));
}

void ListModelTest::TheStoreGoesFirst() {
  auto S = std::make_unique<Store>(std::vector<std::string>{"b", "d"});
  TKVXListModel M(S->KVX.get());
  QAbstractItemModelTester Tester(&M, QAbstractItemModelTester::FailureReportingMode::Fatal);
  Signals Sig(&M);
  S->KVX.reset();
  QCOMPARE(Sig.Summary(), QString("-0..1"));
  QVERIFY(M.Store() == nullptr);
  QCOMPARE(M.rowCount(), 0);
  S.reset();

  // A model that goes first leaves its store alone.
  Store T({"b"});
  { TKVXListModel Gone(T.KVX.get()); }
  T.KVX->Add("", 0, "c");
  T.KVX.reset();
}

void ListModelTest::SelectionLinkBothWays() {
  Store S({"b", "d", "f", "h"});
  TKVXListModel M(S.KVX.get());
  QListView View;
  View.setModel(&M);
  QItemSelectionModel* Sel = View.selectionModel();
  S.KVX->Find("d");
  auto* Link = new TKVXSelectionLink(&M, Sel);
  QCOMPARE(Sel->currentIndex().row(), 1);  // in step from the start
  std::vector<std::string> Moves;
  S.KVX->OnNavigate = [&](TObject*) { Moves.push_back(S.KVX->Key()); };

  // From the view: the row a user picks becomes the store's current item.
  Sel->setCurrentIndex(M.index(3), QItemSelectionModel::ClearAndSelect);
  QCOMPARE(S.KVX->Key(), std::string("h"));
  View.setFocus();
  QTest::keyClick(&View, Qt::Key_Up);
  QCOMPARE(S.KVX->Key(), std::string("f"));
  QCOMPARE(Moves, (std::vector<std::string>{"h", "f"}));

  // From the store: each move shows its row; a key the filter hides shows none.
  Moves.clear();
  S.KVX->First();
  QCOMPARE(Sel->currentIndex().row(), 0);
  S.KVX->SetFilter("<h");
  QCOMPARE(Sel->currentIndex().row(), -1);
  S.KVX->Last();
  QCOMPARE(Sel->currentIndex().row(), 0);
  S.KVX->SetFilter("");
  QCOMPARE(Sel->currentIndex().row(), 3);
  QCOMPARE(Moves, (std::vector<std::string>{"b", "h"}));

  // Rows moved by an edit do not move the store: Delete makes the key before
  // the deleted one current, and the view shows that one.
  Moves.clear();
  S.KVX->Find("d");
  S.KVX->Delete();
  QCOMPARE(Moves, (std::vector<std::string>{"d", "b"}));
  QCOMPARE(Sel->currentIndex().data().toString(), QString("b"));
  S.KVX->Add("", 0, "c");
  QCOMPARE(Sel->currentIndex().data().toString(), QString("c"));
  QCOMPARE(Moves.back(), std::string("c"));
  QCOMPARE(Moves.size(), size_t{3});
  S.KVX->SetFileName("");
  QCOMPARE(Sel->currentIndex().row(), -1);
  S.KVX->SetFileName("s.kvx");
  QCOMPARE(Sel->currentIndex().row(), 0);  // an open makes the first key current
  delete Link;
  S.KVX->Last();
  QCOMPARE(Sel->currentIndex().row(), 0);

  // A link whose selection model or model goes first does nothing more.
  QObject Owner;
  auto* GoneSelection = new QItemSelectionModel(&M);
  new TKVXSelectionLink(&M, GoneSelection, &Owner);
  delete GoneSelection;
  S.KVX->First();
  auto GoneModel = std::make_unique<TKVXListModel>(S.KVX.get());
  QItemSelectionModel Left(GoneModel.get(), nullptr);  // not a child of the model
  new TKVXSelectionLink(GoneModel.get(), &Left, &Owner);
  QCOMPARE(Left.currentIndex().row(), 0);
  GoneModel.reset();
  Left.setModel(&M);
  Left.setCurrentIndex(M.index(1), QItemSelectionModel::ClearAndSelect);
  QCOMPARE(S.KVX->Key(), std::string("b"));
}

// A view over a proxy that turns the order round.
void ListModelTest::SelectionLinkThroughAProxy() {
  Store S({"b", "d", "f", "h"});
  TKVXListModel M(S.KVX.get());
  QSortFilterProxyModel Reversed;
  Reversed.setSourceModel(&M);
  Reversed.sort(0, Qt::DescendingOrder);
  QListView View;
  View.setModel(&Reversed);
  TKVXSelectionLink Link(&M, View.selectionModel());
  QCOMPARE(View.selectionModel()->currentIndex().row(), 3);  // b, the store's current item
  int Moves = 0;
  S.KVX->OnNavigate = [&](TObject*) { ++Moves; };
  View.selectionModel()->setCurrentIndex(Reversed.index(0, 0), QItemSelectionModel::ClearAndSelect);
  QCOMPARE(S.KVX->Key(), std::string("h"));
  S.KVX->Find("d");
  QCOMPARE(View.selectionModel()->currentIndex().data().toString(), QString("d"));
  QCOMPARE(View.selectionModel()->selectedIndexes().size(), 1);
  S.KVX->Add("", 0, "e");
  QCOMPARE(View.selectionModel()->currentIndex().data().toString(), QString("e"));
  QCOMPARE(Moves, 3);
}

// 16368 keys: every row there, in order, the first and last right; a delete
// at the front and a new filter over all of them.
void ListModelTest::AFullStore() {
  Store S;
  for (int I = 0; I < TKVX::MaxItems; ++I) {
    const std::string K = Key(I);
    S.KVX->Add(K.data(), static_cast<uint16_t>(K.size()), K);
  }
  TKVXListModel M(S.KVX.get());
  QListView View;
  View.resize(200, 400);
  View.setModel(&M);
  View.show();
  QCOMPARE(M.rowCount(), 16368);
  QCOMPARE(M.index(16367).data().toString(), QString("key16367"));
  S.KVX->GoTo(0);
  S.KVX->Delete();
  QCOMPARE(M.rowCount(), 16367);
  QCOMPARE(M.index(0).data().toString(), QString("key00001"));
  QCOMPARE(M.index(16366).data(TKVXListModel::ItemBytesRole).toByteArray(), QByteArray("key16367"));
  S.KVX->SetFilter("<7");
  QCOMPARE(M.rowCount(), 1637);
  QCOMPARE(M.index(1636).data().toString(), QString("key16367"));
  QCOMPARE(ModelKeys(M), StoreKeys(*S.KVX));
}

// A completer and an editable combo box read the keys through the edit role,
// over a store of thousands of keys, and follow its edits.
void ListModelTest::CompleterAndEditableComboBox() {
  std::vector<std::string> Keys;
  auto Words = [&](const char* Stem, int Count) {
    for (int I = 0; I < Count; ++I) Keys.push_back(Stem + std::to_string(1000 + I));
  };
  Words("apple", 1500);
  Words("Apricot", 1000);
  Words("\xC4hre", 500);  // "Ähre": the store files it as "Ahre", before "apple"
  Words("banana", 1500);
  Store S(Keys);
  TKVXListModel M(S.KVX.get());
  QCOMPARE(M.rowCount(), 4500);
  QCOMPARE(M.index(7).data(Qt::EditRole), M.index(7).data(Qt::DisplayRole));
  QVERIFY(!(M.flags(M.index(7)) & Qt::ItemIsEditable));

  QCompleter C(&M);
  C.setCaseSensitivity(Qt::CaseInsensitive);
  QCOMPARE(C.modelSorting(), QCompleter::UnsortedModel);
  const struct {
    const char* Prefix;
    int Count;
    const char* First;
  } Cases[] = {
      {"a", 2500, "apple1000"},  // "Ähre" is not an a
      {"AP", 2500, "apple1000"},     {"apr", 1000, "Apricot1000"},
      {"apple1042", 1, "apple1042"}, {"\u00e4hre", 500, "\u00c4hre1000"},
      {"b", 1500, "banana1000"},     {"c", 0, ""},
  };
  for (const auto& Case : Cases) {
    C.setCompletionPrefix(QString::fromUtf8(Case.Prefix));
    QCOMPARE(C.completionCount(), Case.Count);
    QCOMPARE(C.currentCompletion(), QString::fromUtf8(Case.First));
  }
  // A sorted mode searches by halving in Qt's order, which is not the
  // store's ("Ähre" first, where Qt puts it after "banana"): it misses keys.
  QCompleter Sorted(&M);
  Sorted.setCaseSensitivity(Qt::CaseInsensitive);
  Sorted.setModelSorting(QCompleter::CaseInsensitivelySortedModel);
  int Missed = 0;
  for (const auto& Case : Cases) {
    Sorted.setCompletionPrefix(QString::fromUtf8(Case.Prefix));
    Missed += Sorted.completionCount() != Case.Count;
  }
  QVERIFY(Missed > 0);

  // The completer follows the store's edits.
  C.setCompletionPrefix("apple");
  S.KVX->Add("x", 1, "Apple0");
  QCOMPARE(C.completionCount(), 1501);
  QVERIFY(S.KVX->Find("apple1042"));
  S.KVX->Delete();
  S.KVX->Delete();
  QCOMPARE(C.completionCount(), 1499);

  // An editable combo box over the model shows and returns the keys.
  QComboBox Box;
  Box.setEditable(true);
  Box.setModel(&M);
  Box.show();
  QVERIFY(QTest::qWaitForWindowExposed(&Box));
  QCOMPARE(Box.count(), 4499);
  Box.setCurrentIndex(M.RowOf(S.KVX->ItemIndex()));
  QCOMPARE(Box.currentText(), QString::fromStdString(S.KVX->Key()));
  QCOMPARE(Box.itemText(0), QString::fromUtf8("\u00c4hre1000"));
  // Typing completes inline to a key; Return picks its row and adds none.
  Box.lineEdit()->clear();
  QTest::keyClicks(Box.lineEdit(), "banana104");
  QCOMPARE(Box.lineEdit()->text(), QString("banana1040"));
  QTest::keyClick(Box.lineEdit(), Qt::Key_Return);
  QCOMPARE(Box.currentText(), QString("banana1040"));
  QVERIFY(S.KVX->Find("banana1040"));
  QCOMPARE(Box.currentIndex(), M.RowOf(S.KVX->ItemIndex()));
  // A text that is no key is not added: the rows stay the store's.
  Box.lineEdit()->setText("zebra");
  QTest::keyClick(Box.lineEdit(), Qt::Key_Return);
  QCOMPARE(Box.count(), 4499);
  QCOMPARE(S.KVX->Count(), int16_t(4499));
  QVERIFY(!S.KVX->Find("zebra"));
  // Deleting a key removes its row from the box.
  QVERIFY(S.KVX->Find("banana1000"));
  S.KVX->Delete();
  QCOMPARE(Box.count(), 4498);
  QCOMPARE(Box.findText("banana1000"), -1);
}

QTEST_MAIN(ListModelTest)
#include "ListModelTest.moc"
