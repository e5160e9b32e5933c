#include "KeyListBox.h"

#include <QKeyEvent>

#include "KVX.h"
#include "KVXGui.h"
#include "KeyOrder.h"

using namespace kvx;

int TKeyListModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : FKeys->Count();
}

QVariant TKeyListModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= rowCount()) return {};
  if (Role == Qt::DisplayRole) return kvx::ToQt(FKeys->View(Index.row()));
  if (Role == Qt::SizeHintRole) return QSize(1, TKeyListBox::ItemHeight);
  return {};
}

void TKeyListModel::Assign(std::unique_ptr<TStringList> Keys) {
  beginResetModel();
  FKeys = Keys ? std::move(Keys) : std::make_unique<TStringList>();
  endResetModel();
}

void TKeyListModel::Clear() { Assign(nullptr); }

TKeyListBox::TKeyListBox(QWidget* Parent) : QListView(Parent), FModel(new TKeyListModel(this)) {
  setModel(FModel);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideNone);
  // A single line round the entries, so that the 226 pixels hold 16 of them.
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  connect(this, &QAbstractItemView::clicked, this, &TKeyListBox::Click);
}

int TKeyListBox::ItemIndex() const {
  const QModelIndexList Selected = selectionModel()->selectedIndexes();
  return Selected.isEmpty() ? -1 : Selected.constFirst().row();
}

void TKeyListBox::SetItemIndex(int Index) {
  if (Index < 0 || Index >= Count()) {
    selectionModel()->clearSelection();
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    return;
  }
  const QModelIndex Entry = FModel->index(Index);
  selectionModel()->setCurrentIndex(Entry, QItemSelectionModel::ClearAndSelect);
  scrollTo(Entry);
}

int TKeyListBox::IndexOfNoCase(const std::string& Key) const {
  const TStringList& Keys = FModel->Keys();
  for (int I = 0; I < Keys.Count(); ++I)
    if (KeyOrder::Compare(Keys.View(I), Key) == 0) return I;
  return -1;
}

void TKeyListBox::Assign(std::unique_ptr<TStringList> Keys) { FModel->Assign(std::move(Keys)); }

void TKeyListBox::Clear() { FModel->Clear(); }

void TKeyListBox::keyPressEvent(QKeyEvent* Event) {
  const int Before = ItemIndex();
  QListView::keyPressEvent(Event);
  if (ItemIndex() != Before) emit Click();
}
