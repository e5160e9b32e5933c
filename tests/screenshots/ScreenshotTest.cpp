// The windows as a person sees them: each window of the two programs, in the
// states a person meets, is shown on a private X server (shots.sh starts it
// with fixed fonts, depth, size and density) and its pixels, read back from
// the server, are compared with a reference picture kept in
// tests/screenshots/references.  Where each main window first appears is
// checked from its geometry, as the X server reports it.
//
// The environment (set by shots.sh):
//   KVX_SHOTS_REFERENCES  the folder of the reference pictures
//   KVX_SHOTS_OUT         where a picture that differs is written, with its
//                         difference image; with KVX_SHOTS_TAKE=1 every
//                         picture is written there, and verdicts.txt says
//                         which of them differ from their references.
//   QT_SCALE_FACTOR       1 or 2: the pictures of 2 are named NAME@2x.png.
//
// The tolerance, for antialiasing: a pixel differs when one of its colour
// channels differs by more than ChannelTolerance of 255, and a picture fails
// when more than PixelTolerance of its pixels differ: a Qt or FreeType build
// that shades a glyph's edge a little otherwise stays within it.  A control
// moved by two pixels in a form (some 200 pixels), a focus rectangle not
// drawn (40), a text cut or drawn at another density changes more pixels,
// and by far more.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImageWriter>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Beastwin.h"
#include "KVX.h"
#include "KVXGui.h"
#include "KVXNavigator.h"
#include "KeyListBox.h"
#include "Main.h"
#include "Memo.h"
#include "ui_Main.h"

using namespace kvx;

namespace {

constexpr int ChannelTolerance = 24;
constexpr int PixelTolerance = 8;

// The pixels of Area (in the screen's own coordinates) as the X server holds
// them: what the screen shows there.
QImage ScreenPixels(QScreen* Screen, const QRect& Area) {
  return Screen->grabWindow(0, Area.x(), Area.y(), Area.width(), Area.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

QRect GlobalRect(const QWidget* W) { return QRect(W->mapToGlobal(QPoint(0, 0)), W->size()); }

// Events are handled until the picture of Area stops changing: the window has
// been painted and flushed to the server, and what fills it in later (a file
// dialog's list) is there.
QImage Settled(QScreen* Screen, const QRect& Area) {
  QCoreApplication::processEvents();
  QImage Last = ScreenPixels(Screen, Area);
  for (int Try = 0; Try < 60; ++Try) {
    QTest::qWait(80);
    QImage Now = ScreenPixels(Screen, Area);
    if (Now == Last) return Now;
    Last = std::move(Now);
  }
  return Last;
}

// The number of pixels of A and B (of one size) that differ by more than the
// tolerance, and a picture of where: the reference faded, the differing
// pixels red.
int DifferingPixels(const QImage& A, const QImage& B, QImage* Picture) {
  int Count = 0;
  if (Picture) *Picture = QImage(A.size(), QImage::Format_RGB32);
  for (int Y = 0; Y < A.height(); ++Y) {
    const auto* PA = reinterpret_cast<const QRgb*>(A.constScanLine(Y));
    const auto* PB = reinterpret_cast<const QRgb*>(B.constScanLine(Y));
    QRgb* PD = Picture ? reinterpret_cast<QRgb*>(Picture->scanLine(Y)) : nullptr;
    for (int X = 0; X < A.width(); ++X) {
      const bool Differs = std::abs(qRed(PA[X]) - qRed(PB[X])) > ChannelTolerance ||
                           std::abs(qGreen(PA[X]) - qGreen(PB[X])) > ChannelTolerance ||
                           std::abs(qBlue(PA[X]) - qBlue(PB[X])) > ChannelTolerance;
      Count += Differs;
      if (PD) {
        const int Grey = 192 + qGray(PA[X]) / 4;
        PD[X] = Differs ? qRgb(255, 0, 0) : qRgb(Grey, Grey, Grey);
      }
    }
  }
  return Count;
}

bool WritePng(const QImage& Image, const QString& Path) {
  QImageWriter Writer(Path, "png");
  Writer.setQuality(0);  // the strongest compression
  return Writer.write(Image);
}

}  // namespace

class ScreenshotTest : public QObject {
  Q_OBJECT

  QTemporaryDir Work;
  QDir References, Out;
  bool Taking = false;
  int Scale = 1;
  QStringList Failures, Verdicts;

  QString PictureName(const QString& Name) const {
    return Scale == 1 ? Name + ".png" : QStringLiteral("%1@%2x.png").arg(Name).arg(Scale);
  }

  // Compares Actual with the reference picture Name; a failure is noted
  // (with the pictures written to Out) and the test goes on to its next
  // picture.
  void Check(const QString& Name, QImage Actual) {
    Actual = Actual.convertToFormat(QImage::Format_RGB32);
    Actual.setDevicePixelRatio(1);
    const QString File = PictureName(Name);
    const QImage Reference = QImage(References.filePath(File)).convertToFormat(QImage::Format_RGB32);
    QString Problem;
    QImage Difference;
    if (Reference.isNull()) Problem = QStringLiteral("no reference picture %1").arg(References.filePath(File));
    else if (Reference.size() != Actual.size())
      Problem = QStringLiteral("%1 x %2 pixels, the reference %3 x %4")
                    .arg(Actual.width())
                    .arg(Actual.height())
                    .arg(Reference.width())
                    .arg(Reference.height());
    else if (const int Count = DifferingPixels(Reference, Actual, &Difference); Count > PixelTolerance)
      Problem = QStringLiteral(
                    "%1 of its %2 pixels differ from the reference by more than %3 of 255 in a colour "
                    "(at most %4 may)")
                    .arg(Count)
                    .arg(Actual.width() * Actual.height())
                    .arg(ChannelTolerance)
                    .arg(PixelTolerance);
    if (Taking) {
      QVERIFY(WritePng(Actual, Out.filePath(File)));
      Verdicts << QStringLiteral("%1 %2").arg(Reference.isNull()  ? "new"
                                              : Problem.isEmpty() ? "same"
                                                                  : "changed",
                                              File);
      return;
    }
    if (Problem.isEmpty()) return;
    const QString Base = Out.filePath(File.chopped(4));
    WritePng(Actual, Base + ".actual.png");
    QString Written = Base + ".actual.png";
    if (!Difference.isNull() && WritePng(Difference, Base + ".difference.png"))
      Written += QStringLiteral(" and ") + Base + ".difference.png";
    Failures << QStringLiteral("%1: %2 (written: %3)").arg(File, Problem, Written);
  }

  // The picture of the whole window W (no window manager draws a frame).
  void CheckWindow(const QString& Name, QWidget* W) {
    QVERIFY(QTest::qWaitForWindowExposed(W));
    Check(Name, Settled(W->screen(), W->frameGeometry()));
  }

  void CheckArea(const QString& Name, QWidget* Part) { Check(Name, Settled(Part->screen(), GlobalRect(Part))); }

  // The window's middle is the screen's, as Qt and as the X server see it.
  void CheckCentred(const QString& What, QWidget* W) {
    const QRect Screen = W->screen()->availableGeometry();
    const QRect Frame = W->frameGeometry();
    const QPoint Off = Frame.center() - Screen.center();
    if (std::abs(Off.x()) > 1 || std::abs(Off.y()) > 1)
      Failures << QStringLiteral("%1 is not centred on the %2 x %3 screen: its frame is at %4, %5, %6 x %7")
                      .arg(What)
                      .arg(Screen.width())
                      .arg(Screen.height())
                      .arg(Frame.x())
                      .arg(Frame.y())
                      .arg(Frame.width())
                      .arg(Frame.height());
    // The server's own answer, in its pixels.
    QProcess Ask;
    Ask.start("xdotool", {"getwindowgeometry", "--shell", QString::number(W->winId())});
    QVERIFY2(Ask.waitForFinished(10000) && Ask.exitCode() == 0, qPrintable(Ask.readAllStandardError()));
    QMap<QString, int> G;
    for (const QByteArray& Line : Ask.readAllStandardOutput().split('\n'))
      if (const qsizetype Eq = Line.indexOf('='); Eq > 0)
        G[QString::fromLatin1(Line.left(Eq))] = Line.mid(Eq + 1).toInt();
    const QSize Full = W->screen()->geometry().size() * Scale;
    const int DX = G["X"] + G["WIDTH"] / 2 - Full.width() / 2, DY = G["Y"] + G["HEIGHT"] / 2 - Full.height() / 2;
    if (std::abs(DX) > Scale || std::abs(DY) > Scale)
      Failures << QStringLiteral("the X server has %1 at %2, %3, %4 x %5 on its %6 x %7 screen: not centred")
                      .arg(What)
                      .arg(G["X"])
                      .arg(G["Y"])
                      .arg(G["WIDTH"])
                      .arg(G["HEIGHT"])
                      .arg(Full.width())
                      .arg(Full.height());
  }

  // Runs Command, which shows a modal dialog of class Kind; the dialog's
  // picture is checked as Name, then the dialog is closed as Escape closes
  // it.  A timer looks for it: the command may run the event loop before
  // (an import's progress).
  template <class Kind>
  void CheckDialog(const QString& Name, const std::function<void()>& Command) {
    bool Seen = false;
    QTimer Look;
    Look.setInterval(50);
    connect(&Look, &QTimer::timeout, this, [&] {
      auto* Dialog = qobject_cast<Kind*>(QApplication::activeModalWidget());
      if (!Dialog || Seen) return;
      Seen = true;
      Look.stop();
      if (!QTest::qWaitForWindowActive(Dialog)) {
        Failures << Name + QStringLiteral(": the dialog never became the active window");
      } else {
        QImage Picture = Settled(Dialog->screen(), Dialog->frameGeometry());
        Picture.setDevicePixelRatio(1);
        // The file dialog's "Look in" line names the test's own temporary
        // folder, which differs from run to run: it is painted over.
        if (auto* LookIn = Dialog->template findChild<QComboBox*>(QStringLiteral("lookInCombo"))) {
          QPainter P(&Picture);
          P.fillRect(QRect(LookIn->mapTo(Dialog, QPoint(0, 0)) * Scale, LookIn->size() * Scale), QColor(128, 128, 128));
        }
        Check(Name, Picture);
      }
      Dialog->reject();
    });
    Look.start();
    Command();
    if (!Seen) Failures << Name + QStringLiteral(": no dialog was shown");
  }

  // An address book store with four cards, written without the window.
  QString MakeBook() {
    const QString Base = Work.filePath("book/friends");
    TKVX S;
    S.SetFileName(Base.toStdString());
    if (S.FileName().empty()) return {};
    const char* Cards[][6] = {
        {"Ann Lee\r\n2 Mill Lane\r\nLeeds LS1 4AB", "Y", "0113 496 0101", "0113 496 0202", "", "ann.lee@example.org"},
        {"John Smith\r\n14 High Street\r\nYork YO1 7HH", "Y", "01904 555 123", "", "01904 555 999", "john@example.com"},
        {"Gartenbau M\xfcller\r\nBahnhofstra\xdf"
         "e 3\r\n80335 M\xfcnchen",
         "N", "", "089 1234 5678", "089 1234 5679", "info@example.de"},
        {"Marie Dubois\r\n8 rue de la Paix\r\n75002 Paris", "Y", "01 23 45 67 89", "", "", "marie.dubois@example.fr"},
    };
    for (const auto& Card : Cards) {
      std::string Data;
      for (const char* Text : Card) Data.append(Text, std::strlen(Text) + 1);
      const std::string First = std::string(Card[0]).substr(0, std::string(Card[0]).find('\r'));
      S.Add(Data.data(), static_cast<uint16_t>(Data.size()), MakeKey(First));
    }
    return Base;
  }

private slots:
  void initTestCase() {
    QVERIFY(Work.isValid());
    References.setPath(qEnvironmentVariable("KVX_SHOTS_REFERENCES"));
    Out.setPath(qEnvironmentVariable("KVX_SHOTS_OUT"));
    QVERIFY2(!Out.path().isEmpty() && Out.mkpath("."), "KVX_SHOTS_OUT names no folder");
    Taking = qEnvironmentVariable("KVX_SHOTS_TAKE") == "1";
    Scale = qRound(QGuiApplication::primaryScreen()->devicePixelRatio());
    QVERIFY2(Scale == 1 || Scale == 2, "QT_SCALE_FACTOR is 1 or 2");
    // No blinking caret: one that shows steadily, whatever the moment the
    // picture is taken.
    QApplication::setCursorFlashTime(0);
    // The pointer in the screen's last corner, where no window lies: no
    // control shows the look it has under the mouse.  (The server leaves
    // the pointer itself out of the pixels it gives.)
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    QVERIFY(QDir(Work.path()).mkpath("book"));
    QVERIFY(QDir(Work.path()).mkpath("animals"));
  }

  void cleanup() {
    TFileDialog::Hook = nullptr;
    const QStringList Seen = std::exchange(Failures, {});
    QVERIFY2(Seen.isEmpty(), qPrintable("\n  " + Seen.join("\n  ")));
  }

  void cleanupTestCase() {
    if (!Taking) return;
    QFile Verdict(Out.filePath("verdicts.txt"));
    QVERIFY(Verdict.open(QIODevice::Append | QIODevice::Text));
    Verdict.write((Verdicts.join('\n') + '\n').toUtf8());
  }

  void AddressBook() {
    QDir::setCurrent(Work.filePath("book"));
    Application()->SetTitle(QStringLiteral("Address Book :: KVX Demo"));
    TMainForm W;
    W.show();
    W.activateWindow();  // as a window manager would
    QVERIFY(QTest::qWaitForWindowActive(&W));
    CheckCentred("the address book", &W);
    CheckWindow("addressbook-start", &W);

    // A book of cards, opened by File > Open, its second card chosen in the
    // browse list.
    const QString Book = MakeBook();
    QVERIFY(!Book.isEmpty());
    TFileDialog::Hook = [Book](TFileDialog& D) {
      D.FileName = Book + ".KVX";
      return true;
    };
    W.FileOpen(nullptr);
    TFileDialog::Hook = nullptr;
    Ui::TMainForm* F = W.Form();
    QCOMPARE(F->KeyList->Count(), 4);
    const QRect Second = F->KeyList->visualRect(F->KeyList->model()->index(1, 0));
    QTest::mouseClick(F->KeyList->viewport(), Qt::LeftButton, {}, Second.center());
    QCOMPARE(F->HPhone->text(), QStringLiteral("0113 496 0101"));
    CheckWindow("addressbook-card", &W);

    if (Scale != 1) return;  // the menu and the dialogs at the usual density only

    // The File menu, opened from the keyboard, over the window: its first
    // item highlighted, and that item's hint in the status line.
    QTest::keyClick(&W, Qt::Key_F, Qt::AltModifier);
    QWidget* Menu = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (Menu = QApplication::activePopupWidget()) != nullptr; }, 5000));
    QVERIFY(QTest::qWaitForWindowExposed(Menu));
    QTRY_COMPARE(F->StatusLine->text(), QStringLiteral("Create a new address file"));
    Check("addressbook-file-menu", Settled(W.screen(), W.frameGeometry().united(Menu->frameGeometry())));
    QTest::keyClick(Menu, Qt::Key_Escape);
    QTest::keyClick(W.menuBar(), Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());

    // The file dialogs, in the folder of the book: its data file is listed,
    // with a fixed time.
    QFile Data(Book + ".KVX");
    QVERIFY(Data.open(QIODevice::ReadWrite));
    QVERIFY(Data.setFileTime(QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC), QFileDevice::FileModificationTime));
    Data.close();
    CheckDialog<QFileDialog>("addressbook-open-dialog", [&] { W.FileOpen(nullptr); });
    CheckDialog<QFileDialog>("addressbook-new-dialog", [&] { W.FileNew(nullptr); });

    // Add with an empty card.
    F->AddBox->SetText(QString());
    CheckDialog<QMessageBox>("addressbook-no-address", [&] { QTest::mouseClick(F->AddButton, Qt::LeftButton); });

    // The report of a vCard import: two cards in, one skipped.
    QFile VCards(Work.filePath("book/cards.vcf"));
    QVERIFY(VCards.open(QIODevice::WriteOnly));
    VCards.write(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ruth Baker\r\nN:Baker;Ruth;;;\r\nTEL;TYPE=HOME:020 7946 0018\r\n"
        "END:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Tom Kerr\r\nN:Kerr;Tom;;;\r\nEMAIL:tom@example.net\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:John Smith\r\nN:Smith;John;;;\r\nEND:VCARD\r\n");
    VCards.close();
    CheckDialog<QMessageBox>("addressbook-import-report", [&] { W.ImportVCardFile(VCards.fileName()); });
  }

  void HelpViewer() {
    if (Scale != 1) QSKIP("the help viewer at the usual density only");
    Application()->SetTitle(QStringLiteral("Address Book :: KVX Demo"));
    Application()->SetHelpFile(QStringLiteral(ADDRESSBOOK_HELP));
    QVERIFY(Application()->HelpCommand(HELP_CONTENTS, 0));
    THelpViewer* Help = Application()->HelpViewer();
    QVERIFY(Help);
    QVERIFY(QTest::qWaitForWindowActive(Help));
    CheckCentred("the help viewer", Help);
    CheckWindow("help-viewer", Help);
    Help->close();
  }

  void AnimalBrowser() {
    QDir::setCurrent(Work.filePath("animals"));
    for (const char* Ext : {".KVX", ".KVI"}) {
      QFile::remove(QStringLiteral("kvxdemo2") + Ext);
      QVERIFY(QFile::copy(QStringLiteral(SHIPPED_STORE) + Ext, QStringLiteral("kvxdemo2") + Ext));
    }
    Application()->SetTitle(QStringLiteral("KVX Demo #2"));
    TForm1 W;
    W.show();
    W.activateWindow();  // as a window manager would
    QVERIFY(QTest::qWaitForWindowActive(&W));
    CheckCentred("the animal browser", &W);
    CheckWindow("animals-start", &W);

    // The navigator has the keyboard: each button in turn is focused with
    // the arrow keys, at the first animal.
    TKVXNavigator* Nav = W.KVXNavigator1();
    QVERIFY(Nav->hasFocus());
    CheckArea("navigator-first-focused", Nav);
    QTest::keyClick(Nav, Qt::Key_Right);
    CheckArea("navigator-prev-focused", Nav);
    QTest::keyClick(Nav, Qt::Key_Right);
    CheckArea("navigator-next-focused", Nav);

    // Two steps on, by the space bar: the third animal.
    QTest::keyClick(Nav, Qt::Key_Space);
    QTest::keyClick(Nav, Qt::Key_Space);
    QCOMPARE(W.KVX1()->ItemIndex(), 2);
    CheckWindow("animals-animal", &W);

    // The last button, and the last animal.
    QTest::keyClick(Nav, Qt::Key_Right);
    QTest::keyClick(Nav, Qt::Key_Space);
    QCOMPARE(W.KVX1()->ItemIndex(), W.KVX1()->Count() - 1);
    CheckArea("navigator-last-focused-at-last", Nav);

    // Back to the first by its button, the keyboard elsewhere: no focus
    // rectangle.
    Nav->Button(nbFirst)->Click();
    QCOMPARE(W.KVX1()->ItemIndex(), 0);
    W.findChild<QLineEdit*>(QStringLiteral("Edit1"))->setFocus();
    QVERIFY(!Nav->hasFocus());
    CheckArea("navigator-at-first-unfocused", Nav);

    // Disabled, the buttons show their second images.
    Nav->setEnabled(false);
    CheckArea("navigator-disabled", Nav);
    Nav->setEnabled(true);
  }
};

int main(int argc, char** argv) {
  TApplication App(argc, argv);
  ScreenshotTest Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "ScreenshotTest.moc"
