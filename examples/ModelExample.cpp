// A store in a table view through the item model (key, size, first bytes), with a filter box.
//   kvxmodel-example [STORE]: an existing store; without one, a sample store of 16368 items in a
//   temporary folder, removed at the end.  Each move of the store is written to standard output.
#include <QApplication>
#include <QFileInfo>
#include <QIdentityProxyModel>
#include <QShortcut>
#include <QTemporaryDir>

#include <kvx/KVXListModel.h>
#include "Windows1252.h"
#include "ui_ModelExample.h"

using namespace kvx;

// The model's one column of keys, shown as three: key, size, first bytes.
class TColumns : public QIdentityProxyModel {
public:
  using QIdentityProxyModel::QIdentityProxyModel;
  int columnCount(const QModelIndex& Parent = {}) const override { return Parent.isValid() ? 0 : 3; }
  QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override {
    return hasIndex(Row, Column, Parent) ? createIndex(Row, Column) : QModelIndex();
  }
  QModelIndex sibling(int Row, int Column, const QModelIndex&) const override { return index(Row, Column); }
  QModelIndex mapToSource(const QModelIndex& I) const override {
    return I.isValid() ? sourceModel()->index(I.row(), 0) : QModelIndex();
  }
  QVariant data(const QModelIndex& I, int Role) const override {
    if (Role != Qt::DisplayRole || I.column() == 0) return QIdentityProxyModel::data(I, Role);
    if (I.column() == 1) return QIdentityProxyModel::data(I, TKVXListModel::ItemSizeRole);
    QString Text;  // Windows-1252 text, a dot for each control character
    for (const char B : QIdentityProxyModel::data(I, TKVXListModel::ItemBytesRole).toByteArray().left(16)) {
      const auto U = static_cast<unsigned char>(B);
      Text += U < 32 ? QChar('.') : QChar(static_cast<char16_t>(Windows1252::CharacterOf(U)));
    }
    return Text;
  }
  QVariant headerData(int Section, Qt::Orientation O, int Role) const override {
    if (O != Qt::Horizontal || Role != Qt::DisplayRole) return QIdentityProxyModel::headerData(Section, O, Role);
    return QStringList{"Key", "Size", "First bytes"}.value(Section);
  }
};

class TExampleWindow : public QWidget {
public:
  explicit TExampleWindow(TKVX* Store) : FStore(Store), FModel(Store) {
    FUi.setupUi(this);
    FColumns.setSourceModel(&FModel);
    FUi.Table->setModel(&FColumns);
    FUi.Table->setColumnWidth(0, 200);
    new TKVXSelectionLink(&FModel, FUi.Table->selectionModel());
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);
    FStore->OnNavigate = [this](TObject*) { std::puts(Windows1252::ToUtf8(FStore->Key()).c_str()); };
    FStore->First();
    connect(FUi.FilterEdit, &QLineEdit::textChanged, this, &TExampleWindow::FilterChanged);
    for (auto Changed : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
      connect(&FModel, Changed, this, &TExampleWindow::ShowCount);
    connect(&FModel, &QAbstractItemModel::modelReset, this, &TExampleWindow::ShowCount);
    ShowCount();
  }

private:
  void FilterChanged(const QString& Text) {
    std::string Pattern, Problem;
    if (Windows1252::FromUtf8(Text.toStdString(), Pattern, Problem)) FStore->SetFilter(Pattern);
    else FUi.CountLabel->setText(QString::fromStdString("The filter cannot hold " + Problem));
  }
  void ShowCount() { FUi.CountLabel->setText(QString("%1 of %2 keys").arg(FModel.rowCount()).arg(FStore->Count())); }
  Ui::ModelExample FUi;
  TKVX* FStore;
  TKVXListModel FModel;
  TColumns FColumns;
};

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a line at a time, also into a pipe
  const QStringList Args = App.arguments();
  QTemporaryDir Temp;  // goes after the store, which writes its index on closing
  TKVX Store;
  if (Args.size() == 2) {
    QString Base = Args[1];  // only a store that is there: a new name would make one
    if (Base.endsWith(".kvx", Qt::CaseInsensitive)) Base.chop(4);
    if (QFileInfo::exists(Base + ".KVX") && QFileInfo::exists(Base + ".KVI")) Store.SetFileName(Base.toStdString());
  } else if (Args.size() == 1 && Temp.isValid()) {
    Store.SetFileName((Temp.path() + "/sample").toStdString());
    for (int I = 0; I < TKVX::MaxItems && !Store.FileName().empty(); ++I) {
      const std::string Key = "Item " + std::to_string(100000 + I * 7 % TKVX::MaxItems).substr(1);
      const std::string Bytes = Key + "\r\n" + std::string(static_cast<size_t>(I % 40), '*');
      Store.Add(Bytes.data(), static_cast<uint16_t>(Bytes.size()), Key);
    }
  }
  if (Store.FileName().empty()) {
    std::fprintf(stderr, "usage: kvxmodel-example [STORE]: an existing store, or none for a sample\n");
    return 1;
  }
  TExampleWindow Window(&Store);
  Window.show();
  return App.exec();
}
