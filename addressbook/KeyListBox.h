// The browse list: a list box of store keys (Windows-1252), shown in the
// order they are given, one entry selectable at a time, 14 pixels an entry.
//
// Click is emitted when the user selects an entry, by mouse or by keyboard;
// selecting from code (SetItemIndex) does not emit it.  The list box keeps
// the key list it is given, and a key becomes Qt text only when it is drawn,
// so a list of thousands of keys fills at once.
#pragma once

#include <QAbstractListModel>
#include <QListView>

#include <memory>
#include <string>

#include "Classes.h"

class TKeyListModel : public QAbstractListModel {
  Q_OBJECT
public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;

  void Assign(std::unique_ptr<kvx::TStringList> Keys);
  void Clear();
  const kvx::TStringList& Keys() const { return *FKeys; }

private:
  std::unique_ptr<kvx::TStringList> FKeys = std::make_unique<kvx::TStringList>();
};

class TKeyListBox : public QListView {
  Q_OBJECT
public:
  static constexpr int ItemHeight = 14;

  explicit TKeyListBox(QWidget* Parent = nullptr);

  int Count() const { return FModel->Keys().Count(); }
  std::string Items(int Index) const { return FModel->Keys().Strings(Index); }
  // The selected entry, or -1.
  int ItemIndex() const;
  // Selects entry Index (none for -1) without emitting Click.
  void SetItemIndex(int Index);
  // The first entry equal to Key without regard to letter case, or -1.
  int IndexOfNoCase(const std::string& Key) const;

  // Replaces every entry by the keys of the list, in its order, and keeps
  // the list; none selected.
  void Assign(std::unique_ptr<kvx::TStringList> Keys);
  void Clear();

signals:
  void Click();

protected:
  void keyPressEvent(QKeyEvent* Event) override;

private:
  TKeyListModel* FModel;
};
