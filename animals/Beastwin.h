// Beastwin: the window of the animal browser.  It shows the animals of the
// store "kvxdemo2.kvx" in the current folder, one at a time: name, size,
// weight, where the animal is found, and its picture.  The navigator bar
// steps the store, and every time the current item changes the window reads
// it and shows it.  The browser never changes the store.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "KVX.h"

class QLabel;
namespace kvx {
class TKVXNavigator;
}
namespace Ui {
class TForm1;
}

class TForm1 : public QMainWindow {
  Q_OBJECT

public:
  // Builds the window from its form and runs FormCreate, which opens the
  // store and shows its first animal.  OpenStore false: no store is opened
  // (none could be found or copied), and the window shows no animal.
  explicit TForm1(QWidget* Parent = nullptr, bool OpenStore = true);
  ~TForm1() override;

  // The store and the navigator; the other controls are found by their
  // object names (Edit1, Image1...).
  kvx::TKVX* KVX1() const { return FKVX1.get(); }
  kvx::TKVXNavigator* KVXNavigator1() const;

  // The largest width and height of a picture: larger ones are refused
  // before they are decoded.  A record holds at most 40001 picture bytes.
  static constexpr int MaxPictureSide = 4096;

  // Tests' seam: called with the name of the temporary bitmap file once its
  // bytes are written and it is closed, before the picture loads it.
  static std::function<void(const std::string& Path)> OnPictureWritten;

  // Event handlers bound by the form.
  void FormCreate();
  void KVX1Navigate(kvx::TObject* Sender);
  void SpeedButton1Click();

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  // Shows Count picture bytes (a complete bitmap file) in Image through a
  // temporary ".bmp" file that is removed again on every path.
  void ShowPicture(const void* Picture, uint16_t Count, QLabel* Image);

  std::unique_ptr<Ui::TForm1> FUi;
  std::unique_ptr<kvx::TKVX> FKVX1;
  bool FOpenStore;
};
