// What both windows tell the accessibility layer (the screen reader's view of
// them), offscreen: every control's role, name and description, the labels
// tied to their edits, the picture's name as the animals change, the focus
// reported on the navigator's buttons, the hints, and the commands that the
// keyboard reaches through shortcuts.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QBuffer>
#include <QDir>
#include <QFocusFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>
#include <memory>
#include <vector>

#include "AnimalRecord.h"
#include "Beastwin.h"
#include "KVXGui.h"
#include "KVXNavigator.h"
#include "KeyListBox.h"
#include "Main.h"
#include "Memo.h"
#include "ui_Main.h"

using namespace kvx;

namespace {

QAccessibleInterface* Accessible(QObject* Object) { return QAccessible::queryAccessibleInterface(Object); }

struct TControl {
  const char* Object;
  QAccessible::Role Role;
  QString Name;
  QString Description = {};
};

// Each control of Window: its role, name and (where given) description.
void CheckControls(QWidget& Window, const std::vector<TControl>& Controls) {
  for (const TControl& C : Controls) {
    auto* Control = Window.findChild<QWidget*>(C.Object);
    QVERIFY2(Control, C.Object);
    QAccessibleInterface* I = Accessible(Control);
    QVERIFY2(I, C.Object);
    QVERIFY2(I->role() == C.Role,
             qPrintable(QStringLiteral("%1: role %2, not %3").arg(C.Object).arg(I->role(), 0, 16).arg(C.Role, 0, 16)));
    QCOMPARE(I->text(QAccessible::Name), C.Name);
    if (!C.Description.isNull()) QCOMPARE(I->text(QAccessible::Description), C.Description);
  }
}

std::vector<uint8_t> Bitmap(QColor Colour) {
  QImage Picture(QSize(20, 10), QImage::Format_Indexed8);
  Picture.setColorTable({Colour.rgb()});
  Picture.fill(0);
  QByteArray Data;
  QBuffer Out(&Data);
  Out.open(QIODevice::WriteOnly);
  Picture.save(&Out, "BMP");
  return std::vector<uint8_t>(Data.begin(), Data.end());
}

void Activate(QWidget* Window) {
  Window->show();
  Window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(Window));
}

}  // namespace

class AccessibilityTest : public QObject {
  Q_OBJECT

  QTemporaryDir Dir;
  QString OldFolder;
  QStringList Messages, Dialogs;

private slots:
  void initTestCase() {
    QVERIFY(Dir.isValid());
    OldFolder = QDir::currentPath();
    QDir::setCurrent(Dir.path());
    qputenv("TMPDIR", Dir.path().toLocal8Bit());
    kvx::TApplication::MessageHook = [this](const kvx::TApplication::TMessage& M) {
      Messages << M.Text;
      return QMessageBox::Ok;
    };
    // File dialogs are cancelled, and say which one was asked for.
    kvx::TFileDialog::Hook = [this](kvx::TFileDialog& D) {
      Dialogs << D.Title;
      return false;
    };
  }
  void cleanupTestCase() {
    kvx::TApplication::MessageHook = nullptr;
    kvx::TFileDialog::Hook = nullptr;
    QDir::setCurrent(OldFolder);
  }
  void init() {
    Messages.clear();
    Dialogs.clear();
  }

  // ---------------------------------------------------------------------
  // The address book

  void addressBookControls() {
    TMainForm W;
    CheckControls(W, {
                         {"SpeedBar", QAccessible::ToolBar, "Toolbar"},
                         {"FileNewSButton", QAccessible::Button, "New", "Create a new address file"},
                         {"FileOpenSButton", QAccessible::Button, "Open", "Open an existing address file"},
                         {"FileSaveSButton", QAccessible::Button, "Save", "Save current address file"},
                         {"FileCloseSButton", QAccessible::Button, "Close", "Close current address file"},
                         {"FileExitSButton", QAccessible::Button, "Exit", "Exit this program"},
                         {"HelpContentsSButton", QAccessible::Button, "Help", "Help using this demo"},
                         {"ListPanel", QAccessible::Grouping, "Browse"},
                         {"KeyList", QAccessible::List, "Browse list"},
                         {"FilterBox", QAccessible::EditableText, "Filter"},
                         {"EntryPanel", QAccessible::Grouping, "Address card"},
                         {"AddBox", QAccessible::EditableText, "Name and address"},
                         {"IsPerson", QAccessible::CheckBox, "Person"},
                         {"HPhone", QAccessible::EditableText, "Home phone"},
                         {"WPhone", QAccessible::EditableText, "Work phone"},
                         {"FPhone", QAccessible::EditableText, "Fax number"},
                         {"E_Mail", QAccessible::EditableText, "E-mail"},
                         {"ButtonPanel", QAccessible::Grouping, "Card commands"},
                         {"AddButton", QAccessible::Button, "Add"},
                         {"ClearButton", QAccessible::Button, "Clear"},
                         {"DeleteButton", QAccessible::Button, "Delete"},
                         {"Image", QAccessible::Graphic, "Picture of a red telephone"},
                         {"StatusLine", QAccessible::StatusBar, ""},
                     });
  }

  // Each label names its edit, and shows its caption as before.
  void addressBookLabels() {
    TMainForm W;
    Ui::TMainForm& F = *W.Form();
    const std::vector<std::tuple<QLabel*, QWidget*, QString>> Rows = {
        {F.Label7, F.KeyList, " Browse List"},   {F.Label5, F.FilterBox, "Filter"},
        {F.Label1, F.AddBox, " Name & Address"}, {F.Label2, F.HPhone, " Home Phone"},
        {F.Label3, F.WPhone, " Work Phone"},     {F.Label4, F.FPhone, " Fax Number"},
        {F.Label6, F.E_Mail, " E-Mail"},
    };
    for (const auto& [Label, Edit, Caption] : Rows) {
      QCOMPARE(Label->buddy(), Edit);
      QCOMPARE(Accessible(Label)->text(QAccessible::Name), Caption);
      // The label labels its edit (for a screen reader, "labelled by" on the edit's side).
      const auto Named = Accessible(Label)->relations(QAccessible::Labelled);
      QVERIFY2(Named.size() == 1 && Named[0].first->object() == Edit, Label->objectName().toLatin1());
    }
    // The ampersand of " Name && Address" shows as one, and makes no access key.
    QCOMPARE(F.Label1->text(), QString(" Name && Address"));
    QCOMPARE(QKeySequence::mnemonic(F.Label1->text()), QKeySequence());
  }

  // The menus show the standard shortcuts, and the keys run their commands.
  void addressBookShortcuts() {
    auto W = std::make_unique<TMainForm>();
    Ui::TMainForm& F = *W->Form();
    const std::vector<std::pair<QAction*, QKeySequence>> Rows = {
        {F.FileNewItem, QKeySequence("Ctrl+N")},  {F.FileOpenItem, QKeySequence("Ctrl+O")},
        {F.FileSaveItem, QKeySequence("Ctrl+S")}, {F.FileCloseItem, QKeySequence("Ctrl+W")},
        {F.FileExitItem, QKeySequence("Ctrl+Q")}, {F.HelpContentsItem, QKeySequence("F1")},
    };
    for (const auto& [Item, Keys] : Rows) QCOMPARE(Item->shortcut(), Keys);
    Activate(W.get());

    QTest::keyClick(W.get(), Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(W.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(Dialogs, QStringList({"Name of New Address File", "Address File to Open"}));

    // Open a store by its dialog, then close it with Ctrl+W.
    kvx::TFileDialog::Hook = [this](kvx::TFileDialog& D) {
      D.FileName = Dir.filePath("keys");
      return true;
    };
    QTest::keyClick(W.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(W->windowTitle(), QString("KVX Demo Address Book - keys.kvx"));
    F.AddBox->SetText("Ann Lee");
    QTest::mouseClick(F.AddButton, Qt::LeftButton);
    QTest::keyClick(W.get(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(QFileInfo(Dir.filePath("keys.KVI")).size() > 0);  // the index holds the card
    QTest::keyClick(W.get(), Qt::Key_W, Qt::ControlModifier);
    QCOMPARE(W->windowTitle(), QString("KVX Demo Address Book"));
    QVERIFY(W->Addresses()->FileName().empty());
    initTestCase();  // the dialogs are cancelled again

    kvx::Application()->SetHelpFile(HELP_FILE_1);
    QTest::keyClick(W.get(), Qt::Key_F1);
    QVERIFY(Messages.isEmpty());
    QVERIFY(kvx::Application()->HelpViewer() && kvx::Application()->HelpViewer()->isVisible());
    kvx::Application()->HelpCommand(kvx::HELP_QUIT, 0);
    Activate(W.get());

    QTest::keyClick(W.get(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!W->isVisible());
  }

  // The hint in the status line is the status bar's name (a change of it
  // reaches the screen reader as a change of name: see the AT-SPI test).
  void hintsReachTheScreenReader() {
    TMainForm W;
    Ui::TMainForm& F = *W.Form();
    QStatusTipEvent Tip(F.FileOpenItem->statusTip());
    QApplication::sendEvent(F.FileMenu, &Tip);
    QCOMPARE(F.StatusLine->text(), QString("Open an existing address file"));
    QCOMPARE(Accessible(F.StatusLine)->text(QAccessible::Name), QString("Open an existing address file"));
    QStatusTipEvent Gone{QString()};
    QApplication::sendEvent(F.FileMenu, &Gone);
    QCOMPARE(Accessible(F.StatusLine)->text(QAccessible::Name), QString());
  }

  // The list and the memo, on which the style shows no focus, get a ring
  // while they have it, and only then.
  void focusIsVisible() {
    TMainForm W;
    Ui::TMainForm& F = *W.Form();
    Activate(&W);
    auto Ring = [&](QWidget* Control) {
      for (QFocusFrame* R : W.findChildren<QFocusFrame*>())
        if (R->widget() == Control && R->isVisible()) return true;
      return false;
    };
    F.KeyList->setFocus();
    QVERIFY(Ring(F.KeyList));
    F.AddBox->setFocus();
    QVERIFY(Ring(F.AddBox));
    QVERIFY(!Ring(F.KeyList));
    F.HPhone->setFocus();
    QVERIFY(!Ring(F.AddBox));
  }

  // ---------------------------------------------------------------------
  // The animal browser

  void browserControls() {
    MakeAnimals();
    TForm1 W;
    CheckControls(W, {
                         {"Panel1", QAccessible::StaticText, "Animals of the World"},
                         {"SpeedButton1", QAccessible::Button, "Help"},
                         {"Panel2", QAccessible::Grouping, "Animal"},
                         {"Edit1", QAccessible::EditableText, "Name"},
                         {"Edit2", QAccessible::EditableText, "Size"},
                         {"Edit3", QAccessible::EditableText, "Weight"},
                         {"Edit4", QAccessible::EditableText, "Found in"},
                         {"Image1", QAccessible::Graphic, "Picture of Ant"},
                         {"Panel3", QAccessible::Grouping, "Navigator"},
                         {"KVXNavigator1", QAccessible::ToolBar, "Animal navigator"},
                         {"Panel4", QAccessible::Grouping, "Commands"},
                         {"BitBtn1", QAccessible::Button, "Exit"},
                     });
    const QString Buttons[4] = {"First animal", "Previous animal", "Next animal", "Last animal"};
    for (int I = nbFirst; I <= nbLast; ++I) {
      QAccessibleInterface* B = Accessible(W.KVXNavigator1()->Button(static_cast<TNavigateBtn>(I)));
      QCOMPARE(B->role(), QAccessible::Button);
      QCOMPARE(B->text(QAccessible::Name), Buttons[I]);
      QCOMPARE(B->text(QAccessible::Description), QString("Showing Ant"));
    }
    for (int I = 1; I <= 4; ++I) {
      auto* Label = W.findChild<QLabel*>(QStringLiteral("Label%1").arg(I));
      QCOMPARE(Label->buddy(), W.findChild<QWidget*>(QStringLiteral("Edit%1").arg(I)));
    }
  }

  // The picture is named for the animal it shows, at every step; an animal
  // without a picture leaves it without a name.
  void browserPictureName() {
    MakeAnimals();
    TForm1 W;
    auto* Image = W.findChild<QLabel*>("Image1");
    auto Name = [&] { return Accessible(Image)->text(QAccessible::Name); };
    QCOMPARE(Name(), QString("Picture of Ant"));
    W.KVXNavigator1()->Navigate(nbNext);
    QCOMPARE(Name(), QString());  // Bee has no picture
    QVERIFY(Image->pixmap().isNull());
    W.KVXNavigator1()->Navigate(nbNext);
    QCOMPARE(Name(), QString("Picture of Cat"));
    QCOMPARE(Accessible(W.KVXNavigator1()->Button(nbNext))->text(QAccessible::Description), QString("Showing Cat"));
  }

  // The navigator: reached by Tab, first in the tab order; the button its
  // arrow keys reach is the focused one for the screen reader; the press
  // action of a button steps the store.  F1 asks for help; Escape closes it.
  void browserKeyboard() {
    MakeAnimals();
    auto W = std::make_unique<TForm1>();
    TKVXNavigator* Nav = W->KVXNavigator1();
    Activate(W.get());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Nav));
    W->findChild<QWidget*>("BitBtn1")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Nav));
    QTest::keyClick(Nav, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("Edit1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Nav));

    QTest::keyClick(Nav, Qt::Key_Right);
    QTest::keyClick(Nav, Qt::Key_Right);
    QCOMPARE(Nav->FocusedBtn(), nbNext);
    for (int I = nbFirst; I <= nbLast; ++I) {
      const QAccessible::State S = Accessible(Nav->Button(static_cast<TNavigateBtn>(I)))->state();
      QVERIFY(S.focusable);
      QCOMPARE(bool(S.focused), I == nbNext);
    }
    QCOMPARE(Accessible(Nav)->focusChild()->object(), Nav->Button(nbNext));

    QAccessibleInterface* Last = Accessible(Nav->Button(nbLast));
    QVERIFY(Last->actionInterface());
    Last->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(W->findChild<QLineEdit*>("Edit1")->text(), QString("Cat"));

    kvx::Application()->SetHelpFile(HELP_FILE_2);
    QTest::keyClick(W.get(), Qt::Key_F1);
    QTRY_VERIFY(kvx::Application()->HelpViewer() && kvx::Application()->HelpViewer()->isVisible());
    QVERIFY(Messages.isEmpty());
    THelpViewer* Help = kvx::Application()->HelpViewer();
    QCOMPARE(Accessible(Help)->role(), QAccessible::Dialog);
    QCOMPARE(Accessible(Help)->text(QAccessible::Name), QString(kvx::Application()->Title() + " Help").trimmed());
    QVERIFY(Accessible(Help->Browser())->textInterface());
    QAccessibleTextInterface* Text = Accessible(Help->Browser())->textInterface();
    QVERIFY(Text->text(0, Text->characterCount()).contains("Found in"));
    Activate(Help);
    QTest::keyClick(Help->Browser(), Qt::Key_Escape);
    QVERIFY(!Help->isVisible());
  }

private:
  // Ant (a picture), Bee (none), Cat (a picture).
  void MakeAnimals() {
    TKVX Store;
    for (const char* Ext : {"kvxdemo2.KVX", "kvxdemo2.KVI"}) QFile::remove(Dir.filePath(Ext));
    Store.SetFileName(Dir.filePath("kvxdemo2").toStdString());
    QVERIFY(!Store.FileName().empty());
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> Animals = {
        {"Ant", Bitmap(Qt::red)}, {"Bee", {}}, {"Cat", Bitmap(Qt::blue)}};
    for (const auto& [Name, Picture] : Animals) {
      const std::vector<uint8_t> Item = AnimalRecord::Pack({Name, "1", "2", "Here"}, Picture);
      Store.Add(Item.data(), static_cast<uint16_t>(Item.size()), Name);
    }
  }
};

int main(int argc, char** argv) {
  kvx::TApplication App(argc, argv);
  AccessibilityTest Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "AccessibilityTest.moc"
