#include "KVXListModel.h"

#include <QAbstractProxyModel>
#include <QByteArray>
#include <QMetaObject>
#include <QString>

#include <algorithm>

#include "Windows1252.h"

namespace kvx {

namespace {

// Every Windows-1252 character lies in the Basic Multilingual Plane.
QString KeyText(std::string_view Key) {
  QString S(static_cast<qsizetype>(Key.size()), Qt::Uninitialized);
  QChar* Out = S.data();
  for (const char C : Key)
    *Out++ = QChar(static_cast<char16_t>(Windows1252::CharacterOf(static_cast<unsigned char>(C))));
  return S;
}

// Counts a change in progress, also when a view's slot raises.
class TFollowing {
public:
  explicit TFollowing(int& Depth) : FDepth(Depth) { ++FDepth; }
  ~TFollowing() { --FDepth; }
  TFollowing(const TFollowing&) = delete;
  TFollowing& operator=(const TFollowing&) = delete;

private:
  int& FDepth;
};

}  // namespace

TKVXListModel::TKVXListModel(TKVX* Store, QObject* Parent) : QAbstractListModel(Parent), FStore(Store) {
  if (!FStore) return;
  FStore->AddObserver(this);
  FFileName = FStore->FileName();
  FFilter = FStore->Filter();
  FStoreCount = FStore->Count();
  MatchingPositions(*FStore, FRows);
}

TKVXListModel::~TKVXListModel() = default;  // the observer leaves the store

int16_t TKVXListModel::PositionOf(int Row) const {
  if (Row < 0 || Row >= static_cast<int>(FRows.size())) return -1;
  return FRows[static_cast<size_t>(Row)];
}

int TKVXListModel::RowOf(int16_t Position) const {
  const auto It = std::lower_bound(FRows.begin(), FRows.end(), Position);
  if (It == FRows.end() || *It != Position) return -1;
  return static_cast<int>(It - FRows.begin());
}

int TKVXListModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

QVariant TKVXListModel::data(const QModelIndex& Index, int AskedRole) const {
  if (!FStore || !Index.isValid() ||
      !checkIndex(Index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  const int16_t Position = FRows[static_cast<size_t>(Index.row())];
  std::string_view Key;
  uint16_t Size = 0;
  if (!EntryAt(*FStore, Position, Key, Size)) return {};
  switch (AskedRole) {
    case Qt::DisplayRole:
    case Qt::EditRole:  // what QCompleter and an editable QComboBox read
      return KeyText(Key);
    case Qt::ToolTipRole:
      return Size == 1 ? QStringLiteral("%1 (1 byte)").arg(KeyText(Key))
                       : QStringLiteral("%1 (%2 bytes)").arg(KeyText(Key)).arg(Size);
    case KeyBytesRole: return QByteArray(Key.data(), static_cast<qsizetype>(Key.size()));
    case ItemSizeRole: return static_cast<int>(Size);
    case ItemBytesRole: {
      // A view cannot be told of a failed read: it gets no value.
      QByteArray Bytes(static_cast<qsizetype>(Size), Qt::Uninitialized);
      try {
        if (!ReadItemAt(*FStore, Position, Bytes.data())) return {};
      } catch (const EKVXError&) {
        return {};
      }
      return Bytes;
    }
    default: return {};
  }
}

QHash<int, QByteArray> TKVXListModel::roleNames() const {
  QHash<int, QByteArray> Names = QAbstractListModel::roleNames();
  Names.insert(KeyBytesRole, "keyBytes");
  Names.insert(ItemSizeRole, "itemSize");
  Names.insert(ItemBytesRole, "itemBytes");
  return Names;
}

// ---------------------------------------------------------------------------
// Following the store

// The rows were made from the store as it is but for CountChange keys.
bool TKVXListModel::InStep(int CountChange) const {
  return FStore && FStore->Count() == FStoreCount + CountChange && FStore->Filter() == FFilter &&
         FStore->FileName() == FFileName;
}

void TKVXListModel::KVXNotify(TKVX&, TKVXNotice Notice, int16_t Position) {
  switch (Notice) {
    case knAdded:
      if (InStep(+1)) Inserted(Position);
      else Refill();
      break;
    case knDeleted:
      if (InStep(-1)) Removed(Position);
      else Refill();
      break;
    case knChanged:
      if (InStep(0)) Changed(Position);
      else Refill();
      break;
    case knFileAssigned:
    case knStoreLost: Refill(); break;
    case knFilterSet:
      if (FStore->Filter() != FFilter) Refill();
      break;
    case knNavigate:
      // Inside Add and Delete the store moves before it tells of the new
      // or removed key; the row follows once the model has heard.
      if (InStep(0)) TellCurrentRow();
      else CheckLater();
      break;
    default: break;
  }
}

void TKVXListModel::KVXDestroying(TKVX&) {
  FFileName.clear();
  FFilter.clear();
  FStoreCount = 0;
  if (!FRows.empty()) {
    const TFollowing Busy(FFollowing);
    beginRemoveRows({}, 0, static_cast<int>(FRows.size()) - 1);
    FRows.clear();
    endRemoveRows();
  }
  FStore = nullptr;
}

// Makes the rows anew: inserted into an empty model, removed when there are
// none left, a reset when both are there.
void TKVXListModel::Refill() {
  std::vector<int16_t> Rows;
  MatchingPositions(*FStore, Rows);
  FFileName = FStore->FileName();
  FFilter = FStore->Filter();
  FStoreCount = FStore->Count();
  {
    const TFollowing Busy(FFollowing);
    if (FRows.empty() && !Rows.empty()) {
      beginInsertRows({}, 0, static_cast<int>(Rows.size()) - 1);
      FRows.swap(Rows);
      endInsertRows();
    } else if (!FRows.empty() && Rows.empty()) {
      beginRemoveRows({}, 0, static_cast<int>(FRows.size()) - 1);
      FRows.clear();
      endRemoveRows();
    } else if (!FRows.empty()) {
      beginResetModel();
      FRows.swap(Rows);
      endResetModel();
    }
  }
  TellCurrentRow();
}

// The key at Position is new: the rows after it move up one place in the
// store, and it gets a row of its own when the filter lets it through.
void TKVXListModel::Inserted(int16_t Position) {
  for (int16_t& P : FRows)
    if (P >= Position) ++P;
  FStoreCount = FStore->Count();
  std::string_view Key;
  uint16_t Size;
  if (EntryAt(*FStore, Position, Key, Size) && (FFilter.empty() || MatchesFilter(std::string(Key), FFilter))) {
    const auto Row = static_cast<int>(std::lower_bound(FRows.begin(), FRows.end(), Position) - FRows.begin());
    const TFollowing Busy(FFollowing);
    beginInsertRows({}, Row, Row);
    FRows.insert(FRows.begin() + Row, Position);
    endInsertRows();
  }
  TellCurrentRow();
}

// The key at Position is gone.  Until its row is removed it shows nothing.
void TKVXListModel::Removed(int16_t Position) {
  const int Row = RowOf(Position);
  for (int16_t& P : FRows)
    if (P > Position) --P;
  FStoreCount = FStore->Count();
  if (Row >= 0) {
    FRows[static_cast<size_t>(Row)] = -1;
    const TFollowing Busy(FFollowing);
    beginRemoveRows({}, Row, Row);
    FRows.erase(FRows.begin() + Row);
    endRemoveRows();
  }
  TellCurrentRow();
}

void TKVXListModel::Changed(int16_t Position) {
  const int Row = RowOf(Position);
  if (Row < 0) return;
  const QModelIndex I = index(Row);
  emit dataChanged(I, I, {Qt::ToolTipRole, ItemSizeRole, ItemBytesRole});
}

void TKVXListModel::TellCurrentRow() {
  emit CurrentRowChanged(FStore && FStore->Count() > 0 ? RowOf(FStore->ItemIndex()) : -1);
}

// A handler that raised inside Add or Delete stops the store before it
// tells of the change: once the event loop runs again, a model still out of
// step starts again from the store.
void TKVXListModel::CheckLater() {
  if (FCheckQueued) return;
  FCheckQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        FCheckQueued = false;
        if (FStore && !InStep(0)) Refill();
      },
      Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Selection link

TKVXSelectionLink::TKVXSelectionLink(TKVXListModel* Model, QItemSelectionModel* Selection, QObject* Parent)
    : QObject(Parent ? Parent : Selection), FModel(Model), FSelection(Selection) {
  connect(Model, &TKVXListModel::CurrentRowChanged, this, &TKVXSelectionLink::ShowRow);
  connect(Selection, &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& Current, const QModelIndex&) { RowPicked(Current); });
  if (FModel->Store() && FModel->Store()->Count() > 0) ShowRow(FModel->RowOf(FModel->Store()->ItemIndex()));
  else ShowRow(-1);
}

void TKVXSelectionLink::ShowRow(int Row) {
  if (!FModel || !FSelection) return;
  bool Over = false;
  const QModelIndex I = ToView(Row, Over);
  if (!Over) return;  // the view shows another model now
  FShowing = true;
  if (I.isValid()) FSelection->setCurrentIndex(I, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  else FSelection->clear();
  FShowing = false;
}

void TKVXSelectionLink::RowPicked(const QModelIndex& Current) {
  if (FShowing || !FModel || FModel->Following()) return;
  const int16_t Position = FModel->PositionOf(FromView(Current));
  if (Position >= 0 && FModel->Store()) FModel->Store()->GoTo(Position);
}

// Through the proxies between the view's model and this one; Over tells
// whether the view's model is this one or stands on it.
QModelIndex TKVXSelectionLink::ToView(int Row, bool& Over) const {
  std::vector<const QAbstractProxyModel*> Proxies;
  const QAbstractItemModel* M = FSelection->model();
  for (; M && M != FModel; M = Proxies.back()->sourceModel()) {
    const auto* P = qobject_cast<const QAbstractProxyModel*>(M);
    if (!P) return {};
    Proxies.push_back(P);
  }
  Over = M != nullptr;
  if (!Over || Row < 0) return {};
  QModelIndex I = FModel->index(Row);
  for (auto P = Proxies.rbegin(); P != Proxies.rend(); ++P) I = (*P)->mapFromSource(I);
  return I;
}

int TKVXSelectionLink::FromView(QModelIndex Index) const {
  while (Index.isValid() && Index.model() != FModel) {
    const auto* P = qobject_cast<const QAbstractProxyModel*>(Index.model());
    if (!P) return -1;
    Index = P->mapToSource(Index);
  }
  return Index.isValid() ? Index.row() : -1;
}

}  // namespace kvx
