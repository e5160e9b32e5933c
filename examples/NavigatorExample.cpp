// A small program that links a navigator bar to a store and shows the key of
// each item it steps to.
//
//   kvxnav-example [STORE]
//
// STORE names an existing store ("animals/kvxdemo2.kvx"); it is opened read
// only.  Without one the program makes a store of twelve items in a temporary
// folder, removed when the program ends.  Each move is also written to
// standard output, one line per event, so that a script can follow it.
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QShortcut>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <kvx/KVX.h>
#include <kvx/KVXNavigator.h>
#include "Windows1252.h"
#include "ui_NavigatorExample.h"

using namespace kvx;

namespace {

const char* const ButtonName[] = {"first", "previous", "next", "last"};

QString FromStored(const std::string& Text) { return QString::fromUtf8(Windows1252::ToUtf8(Text)); }

void Say(const std::string& Line) {
  std::printf("%s\n", Line.c_str());
  std::fflush(stdout);
}

// Exceptions from a handler end in a message box, and the program goes on.
class TExampleApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject* Receiver, QEvent* Event) override {
    try {
      return QApplication::notify(Receiver, Event);
    } catch (const std::exception& E) {
      QMessageBox::critical(activeWindow(), applicationName(), QString::fromUtf8(E.what()));
      return false;
    }
  }
};

class TExampleWindow : public QWidget {
public:
  explicit TExampleWindow(TKVX* Store) : FStore(Store) {
    FUi.setupUi(this);
    setFixedSize(size());
    FUi.KVXNavigator1->SetKVX(FStore);
    FUi.KVXNavigator1->SetTabStop(true);
    FUi.KVXNavigator1->OnClick = [](TObject*, TNavigateBtn Button) { Say(std::string("click ") + ButtonName[Button]); };
    FStore->OnNavigate = [this](TObject*) { ShowCurrent(); };
    FStore->WarnOutOfBounds = [this](TObject*) { Warn("no item beyond this end"); };
    FStore->WarnNoData = [this](TObject*) { Warn("the store is empty"); };
    connect(FUi.CloseButton, &QPushButton::clicked, this, &QWidget::close);
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);
    FUi.KVXNavigator1->setFocus();
    FStore->First();
  }

private:
  void ShowCurrent() {
    FUi.KeyLabel->setText("Key: " + FromStored(FStore->Key()));
    FUi.PositionLabel->setText(
        QString("Item %1 of %2, %3 bytes").arg(FStore->ItemIndex() + 1).arg(FStore->Count()).arg(FStore->ItemSize()));
    Say("navigate " + FStore->Key());
  }
  void Warn(const char* Text) {
    FUi.PositionLabel->setText(
        QString("Item %1 of %2: %3").arg(FStore->Count() ? FStore->ItemIndex() + 1 : 0).arg(FStore->Count()).arg(Text));
    Say(std::string("warning ") + Text);
  }

  Ui::NavigatorExample FUi;
  TKVX* FStore;
};

bool MakeSampleStore(TKVX& Store, const std::string& FileName) {
  static const char* const Months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  Store.SetFileName(FileName);
  if (Store.FileName().empty()) return false;
  for (const char* M : Months) Store.Add(M, static_cast<uint16_t>(std::strlen(M)), M);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TExampleApplication App(argc, argv);
  App.setApplicationName("Navigator example");
  const QStringList Args = App.arguments();
  if (Args.size() > 2) {
    std::fprintf(stderr, "usage: kvxnav-example [STORE]\n");
    return 2;
  }

  QTemporaryDir Temp;  // goes after the store, which writes its index on closing
  TKVX Store;
  if (Args.size() == 2) {
    // Open only a store that is there: assigning a name that has no files
    // would make a new, empty store.
    QString Base = Args[1];
    if (Base.endsWith(".kvx", Qt::CaseInsensitive)) Base.chop(4);
    if (!QFileInfo::exists(Base + ".KVX") && !QFileInfo::exists(Base + ".KVI")) {
      std::fprintf(stderr, "kvxnav-example: there is no store %s\n", qPrintable(Args[1]));
      return 1;
    }
    Store.SetReadOnly(true);
    Store.SetFileName(Base.toStdString());
    if (Store.FileName().empty()) {
      std::fprintf(stderr, "kvxnav-example: the store %s cannot be opened\n", qPrintable(Args[1]));
      return 1;
    }
  } else if (!Temp.isValid() || !MakeSampleStore(Store, (Temp.path() + "/months").toStdString())) {
    std::fprintf(stderr, "kvxnav-example: cannot make a store in a temporary folder\n");
    return 1;
  }

  TExampleWindow Window(&Store);
  Window.show();
  return App.exec();
}
