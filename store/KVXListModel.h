// TKVXListModel: a Qt item model over a store, so that any Qt view
// (QListView, QTableView, QComboBox, a QML ListView) shows its keys and
// follows it as it changes.
//
//   auto* Model = new TKVXListModel(&Store, Window);
//   ui->List->setModel(Model);
//   new TKVXSelectionLink(Model, ui->List->selectionModel());   // optional
//
// One row per key that matches the store's filter (every key without one),
// in the store's order.  Roles:
//
//   Qt::DisplayRole   the key as Qt text (the store's keys are Windows-1252)
//   Qt::EditRole      the same
//   Qt::ToolTipRole   the key and the item's size: "Smith, John (35 bytes)"
//   KeyBytesRole      the key's bytes, QByteArray
//   ItemSizeRole      the item's size in bytes, int
//   ItemBytesRole     the item's bytes, QByteArray, read from the data file
//                     when asked for (and only for the rows asked for)
//
// The rows are read-only (flags() gives no Qt::ItemIsEditable; nothing can be
// inserted): the store is changed through its own operations, and the model
// follows.
//
// A completer over the model:
//
//   auto* Completer = new QCompleter(Model, Edit);
//   Completer->setModelSorting(QCompleter::UnsortedModel);   // the default
//   Completer->setCaseSensitivity(Qt::CaseInsensitive);     // as the store
//   Edit->setCompleter(Completer);
//
// Keep QCompleter::UnsortedModel (its default): the sorted modes search the
// rows by halving, which needs the rows in the order of Qt's own comparison,
// and the store's order is not that: it sorts as a dictionary does, with
// accented letters beside their base letters ("Abend", "Ähre", "Azur", where
// Qt puts "Ä" after "Z").  A completer in a sorted mode would then miss keys.
// The unsorted search reads all 16368 keys of a full store for a new first
// letter and narrows its last matches as the prefix grows.
//
// An editable QComboBox over the model (setModel) shows and returns the keys
// likewise; the text typed into it is not inserted, since the rows are
// read-only.
//
// The model keeps no copy of the keys: a row is the position of its key in
// the store, and each role is read from the store when a view asks.  Reading
// never moves the store's current item and never fires its events.
//
// It follows the store through the store's observer interface, beside the
// program's own event slots, which stay the program's: Add, Delete and
// Change give rowsInserted, rowsRemoved and dataChanged for the one row, so
// views keep their scroll place and selection; opening a store into an empty
// model inserts its rows, closing one removes them, and a reset comes only
// for a new store in place of another or a new filter.  A handler that
// changes the store again before the model has heard of an earlier change
// (from inside an event of the store) makes the model start again from the
// store with a reset; a model that misses a change because a handler
// raised finds it out when the event loop next runs.
//
// The store may be destroyed before the model: the model then empties and
// Store() becomes null.
#pragma once

#include <QAbstractListModel>
#include <QItemSelectionModel>
#include <QPointer>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KVX.h"

namespace kvx {

class TKVXListModel : public QAbstractListModel, private TKVXObserver {
  Q_OBJECT

public:
  enum Role { KeyBytesRole = Qt::UserRole + 1, ItemSizeRole, ItemBytesRole };

  explicit TKVXListModel(TKVX* Store, QObject* Parent = nullptr);
  ~TKVXListModel() override;

  TKVX* Store() const { return FStore; }
  // The store position of a row, or -1 outside the rows.
  int16_t PositionOf(int Row) const;
  // The row of a store position, or -1 when the filter hides that key.
  int RowOf(int16_t Position) const;
  // True while the model is passing a change of the store on to its views.
  bool Following() const { return FFollowing > 0; }

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int AskedRole = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

signals:
  // The store's current item was set (OnNavigate), or the rows were made
  // anew: Row is the current item's row, -1 when it has none.
  void CurrentRowChanged(int Row);

private:
  void KVXNotify(TKVX& Store, TKVXNotice Notice, int16_t Position) override;
  void KVXDestroying(TKVX& Store) override;

  bool InStep(int CountChange) const;
  void Refill();
  void Inserted(int16_t Position);
  void Removed(int16_t Position);
  void Changed(int16_t Position);
  void TellCurrentRow();
  void CheckLater();

  TKVX* FStore;
  std::vector<int16_t> FRows;  // store position of each row; -1 for a row being removed
  // What the rows were made from.
  int FStoreCount = 0;
  std::string FFileName;
  std::string FFilter;
  int FFollowing = 0;
  bool FCheckQueued = false;
};

// Keeps a view's current row and the store's current item in step, both
// ways: a row the user makes current makes its item the store's current
// item (GoTo, so the program's OnNavigate runs), and every move of the store
// makes its row current and selected in the view (none when the filter hides
// the key).  Rows that move because the store changed do not move the store.
// The selection model may be over the model itself or over proxy models
// (QAbstractProxyModel) stacked on it.  Lives as long as the selection model
// unless given another parent.
class TKVXSelectionLink : public QObject {
  Q_OBJECT

public:
  TKVXSelectionLink(TKVXListModel* Model, QItemSelectionModel* Selection, QObject* Parent = nullptr);

private:
  void ShowRow(int Row);
  void RowPicked(const QModelIndex& Current);
  QModelIndex ToView(int Row, bool& Over) const;
  int FromView(QModelIndex Index) const;

  QPointer<TKVXListModel> FModel;  // either may go before the link
  QPointer<QItemSelectionModel> FSelection;
  bool FShowing = false;
};

}  // namespace kvx
