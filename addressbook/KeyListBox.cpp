/*
 * Drives a list view that switches between two item models: one over the store, and one over no
 * store, which has no rows. Show does each switch, and Refill and ShowNone choose the model.
 * Selection is kept only in the view's selection model, so a switch drops it, and ItemIndex reads
 * it from there.
 */
#include "KeyListBox.h"

#include <QKeyEvent>
#include <QStyledItemDelegate>

#include "KeyOrder.h"

using namespace kvx;

namespace {

// Every entry is ItemHeight pixels high.
class TEntryDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    return QSize(QStyledItemDelegate::sizeHint(Option, Index).width(), TKeyListBox::ItemHeight);
  }
};

}  // namespace

TKeyListBox::TKeyListBox(QWidget* Parent) : QListView(Parent), FNone(new TKVXListModel(nullptr, this)) {
  setItemDelegate(new TEntryDelegate(this));
  // The view has a model from here on, so Count and Items use model() without a null test.
  setModel(FNone);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideNone);
  // A single line round the entries, so that the 226 pixels hold 16 of them.
  setFrameStyle(QFrame::Box | QFrame::Plain);
  // 16 entries of 14 pixels make 224; one pixel of line above and below makes 226.
  setLineWidth(1);
  connect(this, &QAbstractItemView::clicked, this, &TKeyListBox::Click);
}

void TKeyListBox::SetStore(TKVX* Store) {
  // The view must leave FModel before it is deleted.
  Show(FNone);
  delete FModel;
  FModel = Store ? new TKVXListModel(Store, this) : nullptr;
  Refill();
}

void TKeyListBox::Show(TKVXListModel* Model) {
  if (model() == Model) return;
  QItemSelectionModel* Old = selectionModel();
  setModel(Model);
  // setModel gives the view a new selection model and leaves the old one to the caller to delete.
  delete Old;
}

void TKeyListBox::Refill() {
  Show(FModel ? FModel : FNone);
  SetItemIndex(-1);
}

void TKeyListBox::ShowNone() { Show(FNone); }

int TKeyListBox::Count() const { return model()->rowCount(); }

std::string TKeyListBox::Items(int Index) const {
  return model()->index(Index, 0).data(TKVXListModel::KeyBytesRole).toByteArray().toStdString();
}

int TKeyListBox::ItemIndex() const {
  const QModelIndexList Selected = selectionModel()->selectedIndexes();
  return Selected.isEmpty() ? -1 : Selected.constFirst().row();
}

void TKeyListBox::SetItemIndex(int Index) {
  // With 16 entries, index 16 clears the selection just as -1 does.
  if (Index < 0 || Index >= Count()) {
    selectionModel()->clearSelection();
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    return;
  }
  const QModelIndex Entry = model()->index(Index, 0);
  selectionModel()->setCurrentIndex(Entry, QItemSelectionModel::ClearAndSelect);
  scrollTo(Entry);
}

int TKeyListBox::IndexOfNoCase(const std::string& Key) const {
  const int N = Count();
  for (int I = 0; I < N; ++I) {
    const QByteArray Entry = model()->index(I, 0).data(TKVXListModel::KeyBytesRole).toByteArray();
    if (KeyOrder::Compare(std::string_view(Entry.constData(), static_cast<size_t>(Entry.size())), Key) == 0) return I;
  }
  return -1;
}

void TKeyListBox::keyPressEvent(QKeyEvent* Event) {
  const int Before = ItemIndex();
  QListView::keyPressEvent(Event);
  // A key that leaves the selected row unchanged emits nothing.
  if (ItemIndex() != Before) emit Click();
}
