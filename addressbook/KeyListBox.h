// The browse list: a list view over the store's item model, so it shows the
// store's keys (Windows-1252) in the store's order and follows the store as
// it changes; one entry selectable at a time, 14 pixels an entry.
//
// Click is emitted when the user selects an entry, by mouse or by keyboard;
// selecting from code (SetItemIndex) does not emit it.  The model keeps no
// copy of the keys, so a store of thousands of keys shows at once.
#pragma once

#include <QListView>

#include <string>

#include "KVX.h"
#include "KVXListModel.h"

class TKeyListBox : public QListView {
  Q_OBJECT
public:
  static constexpr int ItemHeight = 14;

  explicit TKeyListBox(QWidget* Parent = nullptr);

  // Shows the keys of Store from now on (none for null); none selected.
  void SetStore(kvx::TKVX* Store);

  int Count() const;
  std::string Items(int Index) const;
  // The selected entry, or -1.
  int ItemIndex() const;
  // Selects entry Index (none for -1) without emitting Click.
  void SetItemIndex(int Index);
  // The first entry equal to Key without regard to letter case, or -1.
  int IndexOfNoCase(const std::string& Key) const;

  // Shows the store's keys as they are now (the model already follows the
  // store); none selected.
  void Refill();
  // Shows no entry until the next Refill, whatever the store holds.
  void ShowNone();

signals:
  void Click();

protected:
  void keyPressEvent(QKeyEvent* Event) override;

private:
  void Show(kvx::TKVXListModel* Model);

  kvx::TKVXListModel* FModel = nullptr;  // over the store
  kvx::TKVXListModel* FNone;             // over no store: no rows
};
