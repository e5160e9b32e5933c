// The address book's window, driven offscreen: its form, its file commands
// with the dialogs replaced, and the cards it adds, shows, changes and
// deletes, checked against the store's bytes.
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

#include <vector>

#include "FaultyFiles.h"
#include "KVX.h"
#include "KVXGui.h"
#include "KeyListBox.h"
#include "Main.h"
#include "Memo.h"
#include "ui_Main.h"

using namespace kvx;

namespace {

// Takes the size explicitly because card bytes hold zeros inside; a string built from the pointer
// alone would end at the first of them, after the address.
std::string Bytes(const char* Data, size_t Size) { return std::string(Data, Size); }

// The bytes of a literal, its closing zero included: a card written as
// "text\0Y\0...\0" with five zeros shown has its six terminators.
template <size_t N>
std::string Lit(const char (&Text)[N]) {
  // N counts the literal's closing zero as well as those inside it. Lit("Ann Other\0Y\0\0\0\0")
  // gives 9 + 1 + 1 + 4 + 1 = 16 bytes: the address, the flag and four empty texts, each with its
  // zero.
  return std::string(Text, N);
}

// Reads the keys through the list box, not from the store, so the result is what the user sees:
// under a filter, or just after New, it can be shorter than the store's Count.
QStringList Keys(TMainForm& W) {
  QStringList Out;
  for (int I = 0; I < W.Form()->KeyList->Count(); ++I) Out << kvx::ToQt(W.Form()->KeyList->Items(I));
  return Out;
}

}  // namespace

// QtTest runs the private slots without arguments as tests, in the order declared, once for each
// row of the matching _data slot. init and cleanup run around every row, so each one starts with
// an empty folder, a new window and no open store. Helpers that take arguments are not run as
// tests.
class AddressBookTest : public QObject {
  Q_OBJECT

  QTemporaryDir Dir;
  // The texts of the message boxes since init, in order, put here by the hook set in initTestCase.
  // Tests check its size too, so a box that was not expected fails them; a test that goes on after
  // an expected one clears the list first.
  QStringList Messages;
  // Taken from the front, one for each box. An answer left over would be given to the next box, so
  // a test queues exactly the boxes it expects to decide.
  QList<QMessageBox::StandardButton> Answers;  // the buttons pressed in the next message boxes (else Ok)
  // Declared before W, and so destroyed after it: a window made by WithFaultyFiles holds a pointer
  // to this object for as long as it lives.
  TFaultyFiles Faulty;                         // the store's files in windows made by WithFaultyFiles
  std::unique_ptr<TMainForm> W;
  // Borrowed from W, which owns the form. Whoever replaces W must set this again, as init and
  // WithFaultyFiles do; otherwise it points into the destroyed window.
  Ui::TMainForm* F = nullptr;

  // Name must be relative to the test folder: QTemporaryDir refuses an absolute path and returns
  // an empty string. Choose and Open take the full path that this returns, while MakeStore,
  // TwoUnsavedCards and KeysOnDisk take the bare name and call this themselves.
  QString Path(const QString& Name) { return Dir.filePath(Name); }

  // Chooses Name in the next file dialog (an empty name cancels it).
  void Choose(const QString& Name) {
    // Name is captured by value because the hook runs after this function has returned. The hook
    // stays in place until another Choose or cleanup, so one call can serve several dialogs, as in
    // CancelledDialogsChangeNothing. Returning false is the cancel.
    kvx::TFileDialog::Hook = [Name](kvx::TFileDialog& D) {
      if (Name.isEmpty()) return false;
      D.FileName = Name;
      return true;
    };
  }

  void Open(const QString& Name) {
    Choose(Name);
    kvx::Application()->Guard([&] { W->FileOpen(nullptr); });
  }

  // Sets every field of the form, clearing work phone and fax, so nothing of a card shown earlier
  // gets into the one being typed. A test that needs those two sets them afterwards. Lines of
  // Address are parted by a plain \n; the memo gives them back, and the card stores them, with CR
  // LF.
  void Card(const QString& Address, const QString& Home = {}, bool Person = true, const QString& EMail = {}) {
    F->AddBox->SetText(Address);
    F->IsPerson->setChecked(Person);
    F->HPhone->setText(Home);
    F->WPhone->clear();
    F->FPhone->clear();
    F->E_Mail->setText(EMail);
  }

  // A real click, not a call of the handler, so it also depends on the button being enabled:
  // without an open store the click does nothing.
  void Add() { QTest::mouseClick(F->AddButton, Qt::LeftButton); }

  // The stored bytes of Key in the open store, or "missing".
  std::string Item(const std::string& Key) {
    // Find has to come first: ItemSize and Get take no key and work on the record it found. This
    // also moves the store's current record, not the list's selection.
    TKVX* S = W->Addresses();
    if (!S->Find(Key)) return "missing";
    // One byte more than the item, so that the buffer is not empty for an item of size zero; the
    // string returned is still cut to ItemSize.
    std::vector<char> B(S->ItemSize() + 1);
    S->Get(B.data());
    return Bytes(B.data(), S->ItemSize());
  }

  QString Selected() { return kvx::ToQt(W->SelectedKey()); }

  // A store of the given cards (key, bytes), written without the window.
  void MakeStore(const QString& Name, const std::vector<std::pair<std::string, std::string>>& Cards) {
    // The store is local, so it is closed and its pair released when the function returns, before
    // the window or another store opens the same name. An empty list of cards leaves a valid,
    // empty pair.
    TKVX S;
    S.SetFileName(Path(Name).toStdString());
    // A store that could not be opened has an empty file name. QVERIFY returns from this helper
    // alone: the test is marked as failed, but its remaining lines still run.
    QVERIFY(!S.FileName().empty());
    // The size goes in separately, so zeros inside Data are stored like any other byte. It is a
    // 16-bit number, which limits a card to 65535 bytes.
    for (const auto& [Key, Data] : Cards) S.Add(Data.data(), static_cast<uint16_t>(Data.size()), Key);
  }

  void OpenBook() {
    // Added out of order on purpose: the list shows them by key, so Jones is index 0, Lee 1 and
    // Smith 2. Jones alone has an e-mail address and is no person, which lets tests tell that her
    // card is shown. The literals are split before a digit because "\0555" would be read as the
    // octal escape \055 followed by a 5.
    MakeStore("book", {{"Smith, John", Lit("John Smith\0Y\0"
                                           "555 1234\0\0\0")},
                       {"Lee, Ann", Lit("Ann Lee\r\n2 Mill Lane\0Y\0"
                                        "555 0101\0\0\0")},
                       {"Jones, Mary", Lit("Mary Jones\0N\0\0\0\0mary@example.org")}});
    Open(Path("book"));
  }

private slots:
  // Runs once, before the first test. The message hook set here stays for the whole run and
  // captures this, which is sound because main keeps the test object alive until qExec returns.
  void initTestCase() {
    QVERIFY(Dir.isValid());
    kvx::Application()->SetTitle("Address Book :: KVX Demo");
    kvx::TApplication::MessageHook = [this](const kvx::TApplication::TMessage& M) {
      Messages << M.Text;
      // With no answer queued a box is closed with Ok. A box that comes unexpectedly therefore
      // does not block the run; it shows as an extra entry in Messages.
      return Answers.isEmpty() ? QMessageBox::Ok : Answers.takeFirst();
    };
  }

  // Runs before every test and every data row. By then cleanup has destroyed the previous window,
  // so no store of it is still open on the files removed here.
  void init() {
    Messages.clear();
    Answers.clear();
    Faulty.ClearFaults();
    for (const QString& Name : QDir(Dir.path()).entryList(QDir::Files)) QFile::remove(Dir.filePath(Name));
    // Folders need their own pass, since QFile::remove does not delete them: the "folder" rows
    // leave one named other.KVI behind, and it would stand in the way of the next store of that
    // name.
    for (const QString& Name : QDir(Dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
      QDir(Dir.filePath(Name)).removeRecursively();
    W = std::make_unique<TMainForm>();
    F = W->Form();
    W->show();
    // Tests send mouse clicks and read geometry, so the window has to be on the (offscreen) screen
    // before the first of them starts.
    QVERIFY(QTest::qWaitForWindowExposed(W.get()));
  }

  // QtTest calls this after a failed test as well, so one that stopped halfway leaves neither its
  // window nor its dialog hook to the next. F dangles from here until init sets it again.
  void cleanup() {
    W.reset();
    kvx::TFileDialog::Hook = nullptr;
  }

  // ---------------------------------------------------------------------
  // Keys and cards

  void MakeKeyRows_data() {
    // Taken together, the rows give the rule: text from the first comma on is dropped, spaces
    // around the rest are trimmed, and the word after the last space moves to the front, followed
    // by a comma and a space. "Acme Widgets, Inc." becomes "Acme Widgets" and then "Widgets,
    // Acme".
    QTest::addColumn<QString>("Line");
    QTest::addColumn<QString>("Key");
    QTest::newRow("two words") << "John Smith"
                               << "Smith, John";
    QTest::newRow("spaces around") << "  Mary Ann Jones  "
                                   << "Jones, Mary Ann";
    QTest::newRow("comma") << "Jones, Mary"
                           << "Jones";
    QTest::newRow("firm") << "Acme Widgets, Inc."
                          << "Widgets, Acme";
    QTest::newRow("one word") << "Madonna"
                              << "Madonna";
    // The split is at the last space alone, so the other one stays with the first name: "John " is
    // put behind "Smith, " and the key ends in a space.
    QTest::newRow("two spaces between") << "John  Smith"
                                        << "Smith, John ";
    QTest::newRow("tab is no space") << "John\tSmith"
                                     << "John\tSmith";
    // From here on nothing is left before the comma or after trimming, and the key is empty. Add
    // takes an empty key as having no address, which NoAddressToAdd checks.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("spaces only") << "    "
                                 << "";
    QTest::newRow("leading comma") << ", John Smith"
                                   << "";
    QTest::newRow("spaces then comma") << "   ,x"
                                       << "";
  }
  void MakeKeyRows() {
    QFETCH(QString, Line);
    QFETCH(QString, Key);
    QCOMPARE(kvx::ToQt(MakeKey(kvx::FromQt(Line, "line"))), Key);
  }

  void MakeKeyCutsTo255() {
    // 200 + 1 + 54 = 255 characters go in, but turning the name round puts ", " in place of the
    // single space, so the key would have 256. The cut takes the last 'a'; the surname in front is
    // untouched.
    const std::string Line = std::string(200, 'a') + " " + std::string(54, 'b');  // 255 characters
    const std::string Key = MakeKey(Line);
    QCOMPARE(Key.size(), size_t(255));
    QCOMPARE(Key.substr(0, 56), std::string(54, 'b') + ", ");
  }

  void PackedCardsAreByteExact() {
    Card("Ann Lee\n2 Mill Lane", "555 0101");
    // PackCard gets no buffer size, so the caller must provide room for the largest card: five
    // texts of 255 characters and the flag, each with its zero, 5 * 256 + 2 = 1282 bytes.
    std::vector<char> B(TMainForm::MaxCardSize);
    uint16_t Size = W->PackCard(B.data());
    // Address 20 bytes with its CR LF, zero, flag, zero: 23. Home phone and zero: 32. Empty work
    // phone and fax: 34. The array's own closing zero ends the empty e-mail address: 35, which is
    // why sizeof is compared whole.
    const char Expected[] =
        "Ann Lee\r\n2 Mill Lane\0Y\0"
        "555 0101\0\0\0";
    QCOMPARE(Bytes(B.data(), Size), Bytes(Expected, sizeof Expected));
    QCOMPARE(Size, uint16_t(35));

    // Every field its own text, so that each lands in its own place.
    Card("Ann Lee", "555 0101", true, "ann@example.org");
    F->WPhone->setText("555 0202");
    F->FPhone->setText("555 0303");
    Size = W->PackCard(B.data());
    QCOMPARE(Bytes(B.data(), Size), Lit("Ann Lee\0Y\0"
                                        "555 0101\0"
                                        "555 0202\0"
                                        "555 0303\0ann@example.org"));

    // At most 255 characters of each, again each its own.
    F->AddBox->SetText(QString(255, 'a') + "yyy");  // the memo takes 255
    // The flag is turned off here so that both of its letters, Y above and N below, are checked in
    // packed bytes.
    F->IsPerson->setChecked(false);
    const char Letters[] = "hwfe";
    const QList<QLineEdit*> Edits = {F->HPhone, F->WPhone, F->FPhone, F->E_Mail};
    // Three characters over the limit, which QLineEdit's maxLength cuts off. Each field is filled
    // with its own letter, so two fields swapped in the packed card would show in the comparison.
    for (int I = 0; I < 4; ++I) Edits[I]->setText(QString(258, QLatin1Char(Letters[I])));
    QCOMPARE(W->PackCard(B.data()), TMainForm::MaxCardSize);
    // The expected bytes come to 256 + 2 + 4 * 256 = 1282, the full MaxCardSize, so this is also
    // the check that PackCard fills the buffer to its end and not beyond.
    std::string Long = std::string(255, 'a') + '\0' + "N" + '\0';
    for (int I = 0; I < 4; ++I) Long += std::string(255, Letters[I]) + '\0';
    QCOMPARE(Bytes(B.data(), TMainForm::MaxCardSize), Long);
  }

  void MalformedItemsShowWhatTheyHold_data() {
    QTest::addColumn<QByteArray>("Data");
    QTest::addColumn<QStringList>("Shown");  // address, home, work, fax, e-mail
    QTest::addColumn<bool>("Person");
    // With no flag in the data the box is unchecked, unlike on a cleared form, where it is
    // checked.
    QTest::newRow("empty item") << QByteArray() << QStringList{"", "", "", "", ""} << false;
    QTest::newRow("no terminator") << QByteArray("Ann Lee") << QStringList{"Ann Lee", "", "", "", ""} << false;
    // The explicit 7 leaves out the literal's closing zero: the home phone ends where the data
    // ends. It is shown all the same, and the texts that do not follow are empty.
    QTest::newRow("three texts") << QByteArray(
                                        "A\0Y\0"
                                        "555",
                                        7)
                                 << QStringList{"A", "555", "", "", ""} << true;
    // 17 is 16 bytes as written plus the closing zero. A small y does not count as the flag, so
    // the box stays unchecked, and what follows the sixth terminator is ignored.
    QTest::newRow("lower-case flag, extra bytes") << QByteArray(
                                                         "A\0y\0"
                                                         "1\0"
                                                         "2\0"
                                                         "3\0"
                                                         "4\0junk",
                                                         17)
                                                  << QStringList{"A", "1", "2", "3", "4"} << false;
    // The length 4 keeps the zero after the flag and drops the literal's own, so the nines start
    // right where the home phone belongs. 300 of them, of which the field shows 255.
    QTest::newRow("long field") << QByteArray("A\0Y\0", 4) + QByteArray(300, '9')
                                << QStringList{"A", QString(255, '9'), "", "", ""} << true;
  }
  void MalformedItemsShowWhatTheyHold() {
    QFETCH(QByteArray, Data);
    QFETCH(QStringList, Shown);
    QFETCH(bool, Person);
    MakeStore("odd", {{"Odd", Data.toStdString()}});
    Open(Path("odd"));
    QCOMPARE(Selected(), QString("Odd"));
    QCOMPARE(QStringList({F->AddBox->toPlainText(), F->HPhone->text(), F->WPhone->text(), F->FPhone->text(),
                          F->E_Mail->text()}),
             Shown);
    QCOMPARE(F->IsPerson->isChecked(), Person);
    // A text longer than its field is told of (below); nothing else is.
    QCOMPARE(Messages.size(), QString(QTest::currentDataTag()) == "long field" ? 1 : 0);
  }

  // A card made by another program, with texts longer than the fields take:
  // shown with a word of it, and Add stores the texts the user left alone
  // whole, and asks before cutting one the user changed.
  void TextsMadeElsewhereAreNeverCutWithoutAWord_data() {
    // NoButton in the Answer column means that no question may come: the changed field, if there
    // is one, was short enough to be shown whole, so storing it loses nothing.
    QTest::addColumn<QString>("Change");                      // which field the user edits before Add
    QTest::addColumn<QMessageBox::StandardButton>("Answer");  // to the question, where one is asked
    QTest::addColumn<bool>("Stored");
    QTest::newRow("home phone changed") << "home" << QMessageBox::NoButton << true;
    QTest::newRow("nothing changed") << "" << QMessageBox::NoButton << true;
    QTest::newRow("e-mail changed, Yes") << "e-mail" << QMessageBox::Yes << true;
    QTest::newRow("e-mail changed, No") << "e-mail" << QMessageBox::No << false;
    QTest::newRow("address changed, Yes") << "address" << QMessageBox::Yes << true;
  }
  void TextsMadeElsewhereAreNeverCutWithoutAWord() {
    QFETCH(QString, Change);
    QFETCH(QMessageBox::StandardButton, Answer);
    QFETCH(bool, Stored);
    // 4 + 596 + 12 = 612 characters, and the address below has 7 + 2 + 300 = 309, its CR LF
    // counted as two. Both numbers appear in the messages checked further down.
    const std::string EMail = "ann." + std::string(596, 'x') + "@example.org";  // 612 characters
    const std::string Address = "Ann Lee\r\n" + std::string(300, 'y');
    const std::string Made = Address + '\0' + "Y" + '\0' + "555 0101" + '\0' + '\0' + '\0' + EMail + '\0';
    MakeStore("long", {{"Lee, Ann", Made}});
    Open(Path("long"));
    // The notice comes at once on opening, since the first card is shown then. It is the one place
    // where the user learns that the fields hold less than the card.
    QCOMPARE(Messages.size(), 1);
    QCOMPARE(Messages[0], QString("The card \"Lee, Ann\" was made by another program: its name and address holds "
                                  "309 characters and its e-mail address holds 612 characters, more than the 255 "
                                  "this window takes. The fields show the first 255 characters.\n\nAdd keeps the "
                                  "whole text of each field you leave as it is; a field you change keeps only what "
                                  "it shows, and Add asks you first."));
    QCOMPARE(F->E_Mail->text().size(), 255);
    // Kept before any edit; it serves at the end as text that equals the shown part of the old
    // card but is typed into a new one.
    const QString ShownEMail = F->E_Mail->text();
    QCOMPARE(F->AddBox->Length(), 255);

    // Starts as the card unchanged, which is right for the row that edits nothing: Add then has to
    // write back both long texts whole, though the fields show 255 characters of each.
    std::string Want = Made;
    if (Change == "home") {
      F->HPhone->setText("555 0202");
      Want = Address + '\0' + "Y" + '\0' + "555 0202" + '\0' + '\0' + '\0' + EMail + '\0';
    } else if (Change == "e-mail") {
      // Still 255 characters, with the last one alone different. Being changed is thus a matter of
      // content and not of length, and the stored text becomes what the field shows.
      F->E_Mail->setText(F->E_Mail->text().left(254) + "z");
      Want = Address + '\0' + "Y" + '\0' + "555 0101" + '\0' + '\0' + '\0' + EMail.substr(0, 254) + "z" + '\0';
    } else if (Change == "address") {
      // Text counts CR LF as two characters, like the stored bytes, so the first 250 characters
      // here are Address.substr(0, 250). The e-mail address was left alone and has to stay at its
      // full 612.
      F->AddBox->SetText(F->AddBox->Text().left(250));
      Want = Address.substr(0, 250) + '\0' + "Y" + '\0' + "555 0101" + '\0' + '\0' + '\0' + EMail + '\0';
    }
    // Drops the notice given on opening, so that the count below covers what Add asks.
    Messages.clear();
    if (Answer != QMessageBox::NoButton) Answers << Answer;
    Add();
    QCOMPARE(Messages.size(), Answer != QMessageBox::NoButton ? 1 : 0);
    if (!Messages.isEmpty())
      QVERIFY2(Messages[0].startsWith("This card was made by another program, and you changed texts of it") &&
                   Messages[0].contains(Change == "e-mail" ? "the e-mail address (612 characters)"
                                                           : "the name and address (309 characters)"),
               qPrintable(Messages[0]));
    // Answering No leaves the stored card byte for byte as it was made, with no part of the edit
    // written.
    QCOMPARE(Item("Lee, Ann"), Stored ? Want : Made);

    // Cleared, the fields hold none of it: a new card takes only what is typed.
    W->ClearButtonClick(nullptr);
    // The same 255 characters the old card showed. If the window still remembered the long text
    // behind them, Add would store all 612 here; after Clear it must store just these.
    Card("Bob Roe", "1", true, ShownEMail);
    Add();
    // The zero is given as a std::string of one character because "Bob Roe" + '\0' would be
    // pointer arithmetic on the literal, not joining of texts.
    QCOMPARE(Item("Roe, Bob"),
             "Bob Roe" + std::string(1, '\0') + "Y" + '\0' + "1" + '\0' + '\0' + '\0' + EMail.substr(0, 255) + '\0');
  }

  // ---------------------------------------------------------------------
  // The form

  void FormMatchesItsTable() {
    QCOMPARE(W->objectName(), QString("MainForm"));
    QCOMPARE(W->centralWidget()->size(), QSize(457, 382));
    // Equal minimum and maximum sizes are what fixes the window's size; the missing maximize
    // button goes with it.
    QCOMPARE(W->minimumSize(), W->maximumSize());
    QVERIFY(!(W->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(W->windowTitle(), QString("KVX Demo Address Book"));
    // Geometry is relative to the control's parent, as QWidget::geometry gives it: AddBox at 9, 24
    // lies inside EntryPanel, which itself begins at 168, 40.
    struct Row {
      const char* Name;
      QRect Geometry;
    };
    const Row Rows[] = {
        {"SpeedBar", {0, 0, 457, 33}},
        {"FileNewSButton", {14, 3, 25, 25}},
        {"FileOpenSButton", {38, 3, 25, 25}},
        {"FileSaveSButton", {70, 3, 25, 25}},
        {"FileCloseSButton", {94, 3, 25, 25}},
        {"FileExitSButton", {142, 3, 25, 25}},
        {"HelpContentsSButton", {419, 3, 25, 25}},
        {"ListPanel", {8, 40, 153, 313}},
        {"KeyList", {8, 24, 137, 226}},
        {"FilterBox", {48, 277, 65, 21}},
        {"EntryPanel", {168, 40, 177, 313}},
        {"AddBox", {9, 24, 160, 89}},
        {"IsPerson", {56, 120, 65, 17}},
        {"HPhone", {8, 160, 161, 21}},
        {"WPhone", {8, 200, 161, 21}},
        {"FPhone", {8, 240, 161, 21}},
        {"E_Mail", {8, 280, 161, 21}},
        {"ButtonPanel", {352, 40, 97, 313}},
        {"AddButton", {16, 24, 65, 33}},
        {"ClearButton", {16, 72, 65, 33}},
        {"DeleteButton", {16, 120, 65, 33}},
        {"Image", {8, 216, 81, 81}},
        {"StatusLine", {0, 359, 457, 23}},
    };
    for (const Row& R : Rows) {
      auto* Control = W->findChild<QWidget*>(R.Name);
      // Looked up by object name, so renaming a control breaks the row. QVERIFY2 ends the test for
      // a missing one before the pointer is used and names it in the failure.
      QVERIFY2(Control, R.Name);
      QCOMPARE(Control->geometry(), R.Geometry);
    }
    // The list's visible height is a whole number of rows, so the bottom row is not cut through.
    QCOMPARE(F->KeyList->viewport()->height() % TKeyListBox::ItemHeight, 0);
    // The label is the memo's buddy, so its ampersand is doubled to show as one.
    QCOMPARE(F->Label1->text(), QString(" Name && Address"));
    QCOMPARE(F->Label7->text(), QString(" Browse List"));
    QCOMPARE(F->FileNewSButton->toolTip(), QString("New"));
    QCOMPARE(F->HelpContentsSButton->toolTip(), QString("Help"));
    QVERIFY(F->FileSaveSButton->statusTip().isEmpty());
    QCOMPARE(W->font().pixelSize(), 11);
    QCOMPARE(F->StatusLine->font().pixelSize(), 11);

    QStringList Items;
    for (QAction* A : F->FileMenu->actions())
      Items << (A->isSeparator() ? QString("-") : A->text() + "|" + A->statusTip());
    // Text and status tip are compared together with the order of the items, so adding, moving or
    // rewording an item of the File menu means changing this list too.
    QCOMPARE(Items, QStringList({"&New|Create a new address file", "&Open...|Open an existing address file",
                                 "&Close|Close current address file", "&Save|Save current address file", "-",
                                 "E&xit|Exit this program", "-",
                                 "&Import vCard...|Add the cards of a vCard file to the address file",
                                 "&Export vCard...|Write the cards of the address file to a vCard file"}));
    QCOMPARE(F->HelpContentsItem->statusTip(), QString("Help using this demo"));
    QCOMPARE(W->OpenDialog.Title, QString("Address File to Open"));
    QCOMPARE(W->SaveDialog.Title, QString("Name of New Address File"));
    QCOMPARE(W->OpenDialog.QtFilters(), QStringList({"KVX Files (*.kvx *.KVX)"}));
    QVERIFY(W->SaveDialog.OverwritePrompt && !W->OpenDialog.OverwritePrompt);
    // No store has been opened yet: the three buttons come to life with New or Open and go dead
    // again with Close, which NewOpenAndClose checks.
    for (QPushButton* B : {F->AddButton, F->ClearButton, F->DeleteButton}) QVERIFY(!B->isEnabled());
    QVERIFY(!F->IsPerson->isChecked());
  }

  void TabMovesThroughTheControlsInOrder() {
    // A store has to be open first: Tab passes over disabled controls, and the three buttons are
    // disabled without one.
    Choose(Path("tabs"));
    W->FileNew(nullptr);
    W->activateWindow();
    // QApplication::focusWidget is null while no window of the program is active, and the loop
    // below uses its result without checking.
    QVERIFY(QTest::qWaitForWindowActive(W.get()));
    F->KeyList->setFocus();
    // Eleven stops and then the first again, so the loop also proves that Tab wraps round from the
    // last button to the list.
    const QStringList Order = {"KeyList", "FilterBox", "AddBox",    "IsPerson",    "HPhone",       "WPhone",
                               "FPhone",  "E_Mail",    "AddButton", "ClearButton", "DeleteButton", "KeyList"};
    QStringList Seen = {QApplication::focusWidget()->objectName()};
    for (int I = 1; I < Order.size(); ++I) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      Seen << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(Seen, Order);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("DeleteButton"));

    // Enter in the memo starts a new line; Tab leaves it.
    F->AddBox->setFocus();
    QTest::keyClicks(F->AddBox, "Ann Lee");
    QTest::keyClick(F->AddBox, Qt::Key_Return);
    QTest::keyClicks(F->AddBox, "2 Mill Lane");
    // One press of Return is two characters in Text: the memo hands out its lines parted by CR LF,
    // the form in which cards are stored.
    QCOMPARE(F->AddBox->Text(), QString("Ann Lee\r\n2 Mill Lane"));
    QTest::keyClick(F->AddBox, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(F->IsPerson));
  }

  void FieldsTakeAtMost255Characters() {
    F->AddBox->setFocus();
    // 250 letters, plus two for the line break, are 252; three of the five letters fit and "ef" is
    // dropped. So the limit counts the stored CR LF and not the one key pressed.
    QTest::keyClicks(F->AddBox, QString(250, 'a'));
    QTest::keyClick(F->AddBox, Qt::Key_Return);  // 252
    QTest::keyClicks(F->AddBox, "bcdef");        // room for three
    QCOMPARE(F->AddBox->Length(), 255);
    QVERIFY(F->AddBox->Text().endsWith("\r\nbcd"));
    QTest::keyClick(F->AddBox, Qt::Key_Return);  // no room for CR LF
    QCOMPARE(F->AddBox->Length(), 255);
    F->AddBox->selectAll();
    // The memo is full at this point, so the paste gets room just because the selected text it
    // replaces is counted out first; of the 300 characters 255 are taken.
    QApplication::clipboard()->setText(QString(300, 'x'));
    F->AddBox->paste();  // replacing the selection: the full room again
    QCOMPARE(F->AddBox->Length(), 255);
    for (QLineEdit* E : {F->HPhone, F->WPhone, F->FPhone, F->E_Mail}) QCOMPARE(E->maxLength(), 255);
  }

  // ---------------------------------------------------------------------
  // Cards

  void AddEditRenameAndTheCaseOnlyDuplicate() {
    // Add decides by the key made from the first line: an equal key replaces that card, a key
    // differing in case alone is refused, and any other key makes a new card. The steps below go
    // through these in that order.
    Choose(Path("people"));
    W->FileNew(nullptr);
    Card("John Smith\n1 High Street", "555 1234");
    Add();
    QCOMPARE(Keys(*W), QStringList({"Smith, John"}));
    QCOMPARE(Selected(), QString("Smith, John"));
    QCOMPARE(Item("Smith, John"), Lit("John Smith\r\n1 High Street\0Y\0"
                                      "555 1234\0\0\0"));

    // Same key, other phone: the stored bytes are replaced, the list is kept.
    Card("John Smith\n1 High Street", "555 9999", false);
    Add();
    QCOMPARE(Item("Smith, John"), Lit("John Smith\r\n1 High Street\0N\0"
                                      "555 9999\0\0\0"));
    QCOMPARE(W->Addresses()->Count(), int16_t(1));
    QCOMPARE(Selected(), QString("Smith, John"));

    // Only the letter case differs from the stored key: refused and said so, the stored one selected.
    Card("john smith\nelsewhere");
    Add();
    QCOMPARE(W->Addresses()->Count(), int16_t(1));
    QCOMPARE(Selected(), QString("Smith, John"));
    QCOMPARE(Messages.size(), 1);
    QVERIFY2(Messages[0].contains("already holds a card under the key \"Smith, John\""), qPrintable(Messages[0]));
    Messages.clear();
    QCOMPARE(F->AddBox->Text(), QString("john smith\r\nelsewhere"));
    QCOMPARE(Item("Smith, John"), Lit("John Smith\r\n1 High Street\0N\0"
                                      "555 9999\0\0\0"));

    // A new first line makes a new card; the old one stays.
    Card("John Smythe\n1 High Street", "555 9999");
    // Selects the old card without showing it, as setting the index from code raises no click. The
    // key typed decides, not the selection: Smith must be kept beside Smythe and not renamed.
    F->KeyList->SetItemIndex(0);
    Add();
    QCOMPARE(Keys(*W), QStringList({"Smith, John", "Smythe, John"}));
    QCOMPARE(Selected(), QString("Smythe, John"));
    QCOMPARE(F->AddBox->Text(), QString("John Smythe\r\n1 High Street"));  // the fields keep what was typed
    QVERIFY(Messages.isEmpty());
  }

  void NoAddressToAdd_data() {
    QTest::addColumn<QString>("Address");
    // The key comes from the first line alone, so a name on the second line does not help: the row
    // "spaces" has John Smith there and is still refused.
    QTest::newRow("empty") << "";
    QTest::newRow("spaces") << "    \nJohn Smith";
    QTest::newRow("comma") << ", John\nSmith";
  }
  void NoAddressToAdd() {
    QFETCH(QString, Address);
    Choose(Path("none"));
    W->FileNew(nullptr);
    Card(Address, "555");
    Add();
    // Nothing is stored, and the fields keep what was typed so that the user can correct it.
    QCOMPARE(Messages, QStringList({"No address to add"}));
    QCOMPARE(W->Addresses()->Count(), int16_t(0));
    QCOMPARE(F->HPhone->text(), QString("555"));
  }

  void CharactersOutsideWindows1252AreRefused() {
    Choose(Path("intl"));
    W->FileNew(nullptr);
    // The letter ü has a place in Windows-1252, the telephone sign has none. The address alone
    // could be stored, but the card is refused as a whole and the message names the field at
    // fault.
    Card(QString::fromUtf8("Jürgen Müller"), QString::fromUtf8("☎ 555"));
    Add();
    QCOMPARE(Messages.size(), 1);
    QVERIFY2(Messages[0].startsWith("The home phone holds the character"), qPrintable(Messages[0]));
    QCOMPARE(W->Addresses()->Count(), int16_t(0));
    F->HPhone->setText("555");
    Add();
    // Each ü is the one byte FC, in the key as in the text. A hex escape goes on as long as hex
    // digits follow; l and r are none, so the literals need no splitting here.
    QCOMPARE(Item("M\xfcller, J\xfcrgen"), Lit("J\xfcrgen M\xfcller\0Y\0"
                                               "555\0\0\0"));
  }

  // What counts as the first line is the one the memo displays after wrapping, not the text up to
  // the first line break. The key therefore depends on the memo's width and font, and a long name
  // loses the words that went to the next line.
  void TheKeyComesFromTheFirstLineAsShown() {
    Choose(Path("wrap"));
    W->FileNew(nullptr);
    // Too long for one line of the memo: it wraps after a word.
    const QString Address = "Bartholomew Fitzgerald Montgomery Smythe-Worthington";
    Card(Address);
    const QString Shown = F->AddBox->FirstLine();
    // Makes sure the address did wrap; if it fitted on one line, the rest would pass without
    // testing anything.
    QVERIFY2(Shown.size() < Address.size() && Address.startsWith(Shown), qPrintable(Shown));
    Add();
    QCOMPARE(Keys(*W), QStringList({kvx::ToQt(MakeKey(Shown.toStdString()))}));
    QVERIFY(!Keys(*W)[0].contains("Worthington"));
  }

  // After a deletion the card that moves into the same position is selected and shown, or the new
  // last one if there is none. Each step checks both the selection and the fields, since the two
  // are updated separately.
  void DeleteAtTheEndInTheMiddleAndTheOnlyCard() {
    OpenBook();
    QCOMPARE(Keys(*W), QStringList({"Jones, Mary", "Lee, Ann", "Smith, John"}));
    QCOMPARE(Selected(), QString("Jones, Mary"));  // the first card is shown
    QCOMPARE(F->E_Mail->text(), QString("mary@example.org"));
    QVERIFY(!F->IsPerson->isChecked());

    F->KeyList->SetItemIndex(2);
    QTest::mouseClick(F->DeleteButton, Qt::LeftButton);  // the last: the new last is shown
    QCOMPARE(Keys(*W), QStringList({"Jones, Mary", "Lee, Ann"}));
    QCOMPARE(Selected(), QString("Lee, Ann"));
    QCOMPARE(F->AddBox->Text(), QString("Ann Lee\r\n2 Mill Lane"));

    // Zulu sorts to the end, which puts Lee, Ann at index 1 between two others, as the next
    // deletion needs.
    Card("Zed Zulu");
    Add();
    F->KeyList->SetItemIndex(1);
    QTest::mouseClick(F->DeleteButton, Qt::LeftButton);  // the middle: the next takes its place
    QCOMPARE(Keys(*W), QStringList({"Jones, Mary", "Zulu, Zed"}));
    QCOMPARE(Selected(), QString("Zulu, Zed"));
    QCOMPARE(F->AddBox->Text(), QString("Zed Zulu"));

    F->KeyList->SetItemIndex(-1);
    F->HPhone->setText("typed");
    QTest::mouseClick(F->DeleteButton, Qt::LeftButton);  // nothing selected: nothing deleted, fields cleared
    QCOMPARE(W->Addresses()->Count(), int16_t(2));
    // These two together are the mark of a cleared form: empty texts and the person box checked,
    // ready for a new card.
    QVERIFY(F->HPhone->text().isEmpty() && F->IsPerson->isChecked());

    QTest::mouseClick(F->DeleteButton, Qt::LeftButton);
    // Two cards are left, Jones and Zulu. The list has to be given a selection before each click,
    // since a click with nothing selected deletes nothing.
    F->KeyList->SetItemIndex(0);
    QTest::mouseClick(F->DeleteButton, Qt::LeftButton);
    F->KeyList->SetItemIndex(0);
    QTest::mouseClick(F->DeleteButton, Qt::LeftButton);  // the only card
    QCOMPARE(Keys(*W), QStringList());
    QCOMPARE(Selected(), QString());
    QVERIFY(F->AddBox->Text().isEmpty());
    QCOMPARE(W->Addresses()->Count(), int16_t(0));
  }

  void ChoosingInTheListShowsTheCard() {
    OpenBook();
    int Shown = 0;
    // Counts the clicks the list reports. Selecting from code does not count; a key press and a
    // mouse click by the user do.
    connect(F->KeyList, &TKeyListBox::Click, this, [&] { ++Shown; });
    QVERIFY(qobject_cast<kvx::TKVXListModel*>(F->KeyList->model()));  // the store's own model
    F->KeyList->SetItemIndex(1);                                      // from code: no click
    QCOMPARE(Shown, 0);
    QCOMPARE(F->E_Mail->text(), QString("mary@example.org"));

    F->KeyList->setFocus();
    // Index 1, Lee, was set from code, so Down leads to Smith and not to the second card, even
    // though the fields were still showing Jones.
    QTest::keyClick(F->KeyList, Qt::Key_Down);
    QCOMPARE(Shown, 1);
    QCOMPARE(Selected(), QString("Smith, John"));
    QCOMPARE(F->HPhone->text(), QString("555 1234"));

    const QRect First = F->KeyList->visualRect(F->KeyList->model()->index(0, 0));
    // visualRect gives coordinates of the viewport, so the click has to be sent there and not to
    // the list box, whose frame would shift it.
    QTest::mouseClick(F->KeyList->viewport(), Qt::LeftButton, {}, First.center());
    QCOMPARE(Shown, 2);
    QCOMPARE(Selected(), QString("Jones, Mary"));
    QCOMPARE(F->AddBox->Text(), QString("Mary Jones"));
  }

  void FilterPatterns_data() {
    QTest::addColumn<QString>("Pattern");
    QTest::addColumn<QStringList>("Listed");
    // A bare pattern must equal the whole key. A closing > lets any text follow and an opening <
    // lets any text come before, so "<s,>" finds "Jones, Mary" by the "s," inside it. Letter case
    // counts in each form.
    QTest::newRow("exact") << "Lee, Ann" << QStringList{"Lee, Ann"};
    QTest::newRow("exact, other case") << "lee, ann" << QStringList{};
    QTest::newRow("begins") << "Jo>" << QStringList{"Jones, Mary"};
    QTest::newRow("ends") << "<John" << QStringList{"Smith, John"};
    QTest::newRow("contains") << "<s,>" << QStringList{"Jones, Mary"};
    QTest::newRow("contains, case counts") << "<ann>" << QStringList{};
    QTest::newRow("everything") << "<>" << QStringList{"Jones, Mary", "Lee, Ann", "Smith, John"};
    QTest::newRow("empty: off") << "" << QStringList{"Jones, Mary", "Lee, Ann", "Smith, John"};
  }
  void FilterPatterns() {
    QFETCH(QString, Pattern);
    QFETCH(QStringList, Listed);
    OpenBook();
    W->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(W.get()));
    F->FilterBox->setFocus();
    // Applies "<>" first, so that the pattern of the row is a real change. A filter is empty to
    // begin with, and without this the row "empty: off" would change nothing.
    F->FilterBox->setText("<>");
    QTest::keyClick(F->FilterBox, Qt::Key_Tab);
    F->FilterBox->setFocus();
    F->FilterBox->setText(Pattern);
    // Text put in after the card was shown: if applying the filter filled the fields again, it
    // would be gone.
    F->AddBox->SetText("kept");
    QTest::keyClick(F->FilterBox, Qt::Key_Tab);  // leaving the box applies it
    QCOMPARE(Keys(*W), Listed);
    QCOMPARE(Selected(), QString());
    QCOMPARE(F->AddBox->Text(), QString("kept"));
  }

  void AddUnderAFilterThatHidesTheKey() {
    OpenBook();
    F->FilterBox->setText("Sm>");
    W->FilterBoxExit(nullptr);
    Card("Ann Other");
    Add();
    // The card is stored, but its key does not begin with Sm. The list stays as it was and nothing
    // is selected, for there is no row that could be.
    QCOMPARE(Keys(*W), QStringList({"Smith, John"}));
    QCOMPARE(Selected(), QString());
    QCOMPARE(Item("Other, Ann"), Lit("Ann Other\0Y\0\0\0\0"));
  }

  // ---------------------------------------------------------------------
  // File commands

  void NewOpenAndClose() {
    OpenBook();
    QCOMPARE(W->windowTitle(), QString("KVX Demo Address Book - book.kvx"));
    for (QPushButton* B : {F->AddButton, F->ClearButton, F->DeleteButton}) QVERIFY(B->isEnabled());

    // New keeps the fields until the next refill; the list shows the new,
    // empty store at once, no longer the keys of the file that closed.
    Choose(Path("second.kvx"));
    W->FileNew(nullptr);
    QCOMPARE(W->windowTitle(), QString("KVX Demo Address Book - second.kvx"));
    QCOMPARE(Keys(*W), QStringList());
    QCOMPARE(F->E_Mail->text(), QString("mary@example.org"));
    // The files on the disk carry upper-case extensions, while the title and the store's FileName
    // use the lower-case .kvx. On a file system that tells case apart, a test has to look for the
    // upper-case names.
    QVERIFY(QFile::exists(Path("second.KVX")) && QFile::exists(Path("second.KVI")));

    // An existing name, confirmed: opened with its cards unchanged, and not
    // listed by an empty list until the next refill.
    Choose(Path("book.KVX"));
    W->FileNew(nullptr);
    // The store already holds its three cards while the list is still empty, so the list's length
    // says nothing about the store until a refill, here caused by leaving the filter box.
    QCOMPARE(W->Addresses()->Count(), int16_t(3));
    QCOMPARE(Keys(*W), QStringList());
    W->FilterBoxExit(nullptr);
    QCOMPARE(Keys(*W).size(), 3);
    QCOMPARE(Selected(), QString());

    // New of the open file itself lists the same keys and keeps the selection.
    F->KeyList->SetItemIndex(1);
    const QString Before = Selected();
    Choose(Path("book.KVX"));
    W->FileNew(nullptr);
    QCOMPARE(Keys(*W).size(), 3);
    QCOMPARE(Selected(), Before);

    // Open of the open file under another name (a link to its pair) opens it.
    QVERIFY(QFile::link(Path("book.KVX"), Path("alias.KVX")) && QFile::link(Path("book.KVI"), Path("alias.KVI")));
    Open(Path("alias"));
    QVERIFY2(Messages.isEmpty(), qPrintable(Messages.join('|')));
    QCOMPARE(W->windowTitle(), QString("KVX Demo Address Book - alias.kvx"));
    QCOMPARE(Keys(*W).size(), 3);

    W->FileClose(nullptr);
    QCOMPARE(W->windowTitle(), QString("KVX Demo Address Book"));
    QCOMPARE(Keys(*W), QStringList());
    for (QPushButton* B : {F->AddButton, F->ClearButton, F->DeleteButton}) QVERIFY(!B->isEnabled());
    W->FileClose(nullptr);  // with nothing open: no error
    QVERIFY(Messages.isEmpty());

    // Open of a name that does not exist makes a new, empty store.
    Open(Path("fresh"));
    QCOMPARE(W->windowTitle(), QString("KVX Demo Address Book - fresh.kvx"));
    QCOMPARE(Keys(*W), QStringList());
    QVERIFY(QFile::exists(Path("fresh.KVX")));
  }

  void CancelledDialogsChangeNothing() {
    OpenBook();
    F->KeyList->SetItemIndex(1);
    F->HPhone->setText("typed");
    const QString Title = W->windowTitle();
    // The hook stays after the first dialog, so it cancels the one of New and the one of Open
    // alike.
    Choose(QString());
    W->FileNew(nullptr);
    W->FileOpen(nullptr);
    QCOMPARE(W->windowTitle(), Title);
    QCOMPARE(Selected(), QString("Lee, Ann"));
    QCOMPARE(F->HPhone->text(), QString("typed"));
    QCOMPARE(kvx::ToQt(W->Addresses()->FileName()), Path("book.kvx"));
  }

  // New and Open of an address file that cannot be opened name it with the
  // store's reason and leave the window as it was: its title, buttons,
  // list, fields and the store it had (or none).
  void AFileThatCannotBeOpenedIsNamedAndChangesNothing_data() {
    QTest::addColumn<QString>("Kind");
    QTest::addColumn<bool>("ViaNew");
    QTest::addColumn<bool>("WithBook");
    // Five kinds, by New and by Open, with a book open and without: 20 rows. New and Open have to
    // give the same message and leave the window equally untouched.
    for (const char* Kind : {"half", "damaged", "in use", "folder", "no such folder"})
      for (bool ViaNew : {false, true})
        for (bool WithBook : {true, false})
          QTest::addRow("%s, %s, %s", Kind, ViaNew ? "New" : "Open", WithBook ? "a book open" : "no book open")
              << QString(Kind) << ViaNew << WithBook;
  }
  void AFileThatCannotBeOpenedIsNamedAndChangesNothing() {
    QFETCH(QString, Kind);
    QFETCH(bool, ViaNew);
    QFETCH(bool, WithBook);
    QString Want;
    // Lives until the end of the test. Only the "in use" row opens it, and it must still hold the
    // pair when the window tries to open it.
    TKVX Holder;
    if (Kind == "half") {
      MakeStore("other", {});
      QVERIFY(QFile::remove(Path("other.KVX")));
      Want = "Either the index or the data file is missing.";
    } else if (Kind == "damaged") {
      MakeStore("other", {{"Lee, Ann", Lit("Ann Lee\0Y\0\0\0\0")}});
      QFile Data(Path("other.KVX"));
      // Cutting the data file alone leaves the index intact, so the damage shows in the two files
      // not agreeing.
      QVERIFY(Data.resize(3));  // the index points past the data's end
      Want = Path("other.kvx") + " is not of KVX format.";
    } else if (Kind == "in use") {
      Holder.SetFileName(Path("other").toStdString());
      QVERIFY(!Holder.FileName().empty());
      Want = Path("other.kvx") + " seems to be in use.";
    } else if (Kind == "no such folder") {  // nothing to try: the new pair cannot be made
      Want = "Is your disk door open?";
    } else {
      MakeStore("other", {});
      QVERIFY(QFile::remove(Path("other.KVI")));
      QVERIFY(QDir(Dir.path()).mkdir("other.KVI"));  // a folder, even to root
      Want = "One of the files of " + Path("other.kvx") +
             " is not a regular file (a folder or a device stands in its place).";
    }
    if (WithBook) {
      OpenBook();
      F->KeyList->SetItemIndex(1);
      // Setting the index from code shows no card, so the handler is called to bring Lee into the
      // fields before the state is noted.
      W->KeyListClick(nullptr);
    }
    F->HPhone->setText("typed");
    // Everything noted from here on is compared after the failed command: title, keys, selection,
    // the typed phone and the store's name.
    const QString Title = W->windowTitle();
    const QStringList Listed = Keys(*W);
    const QString Was = Selected();
    const std::string Store = W->Addresses()->FileName();
    Choose(Kind == "no such folder" ? Path("none/other.kvx") : Path("other.kvx"));
    kvx::Application()->Guard([&] { ViaNew ? W->FileNew(nullptr) : W->FileOpen(nullptr); });

    QCOMPARE(Messages.size(), 1);
    QCOMPARE(Messages[0], "The address file other.kvx cannot be opened: " + Want + "\n\n" +
                              (WithBook ? "The address file book.kvx stays open." : "No address file is open."));
    QCOMPARE(W->windowTitle(), Title);
    QCOMPARE(Keys(*W), Listed);
    QCOMPARE(Selected(), Was);
    QCOMPARE(F->HPhone->text(), QString("typed"));
    for (QPushButton* B : {F->AddButton, F->ClearButton, F->DeleteButton}) QCOMPARE(B->isEnabled(), WithBook);
    QCOMPARE(W->Addresses()->FileName(), Store);
    if (WithBook) QCOMPARE(W->Addresses()->Count(), int16_t(3));
    // Matters for the "half" row alone: the failed open must not have made the missing data file,
    // which would turn an incomplete pair into one that looks whole.
    QVERIFY(!QFile::exists(Path("other.KVX")) || Kind != "half");
  }

  // A file named on the command line.
  void AFileOnTheCommandLine_data() {
    QTest::addColumn<QString>("Name");
    QTest::addColumn<QString>("Title");
    QTest::addColumn<QStringList>("Said");
    QTest::addColumn<QStringList>("Listed");
    const QStringList Book{"Jones, Mary", "Lee, Ann", "Smith, John"};
    // The base name, the data file and the index all lead to the same pair, and the title is the
    // same for each.
    QTest::newRow("a book by its base name") << "book"
                                             << "KVX Demo Address Book - book.kvx" << QStringList() << Book;
    QTest::newRow("a book by its data file") << "book.KVX"
                                             << "KVX Demo Address Book - book.kvx" << QStringList() << Book;
    QTest::newRow("a book by its index") << "book.KVI"
                                         << "KVX Demo Address Book - book.kvx" << QStringList() << Book;
    // The message names the .KVX file that was looked for, whatever extension was given; notes.txt
    // in the next row leads to notes.KVX in the same way, even though notes.txt itself exists.
    QTest::newRow("no such book") << "nothing.kvx" << "KVX Demo Address Book"
                                  << QStringList{"The address file nothing.kvx cannot be opened: there is no such "
                                                 "address file (nothing.KVX does not exist). File > New makes a new one."}
                                  << QStringList();
    QTest::newRow("a file of another kind") << "notes.txt" << "KVX Demo Address Book"
                                            << QStringList{"The address file notes.txt cannot be opened: there is no "
                                                           "such address file (notes.KVX does not exist). File > New "
                                                           "makes a new one."}
                                            << QStringList();
    QTest::newRow("a damaged book") << "damaged.kvx" << "KVX Demo Address Book"
                                    << QStringList{"The address file damaged.kvx cannot be opened: %1/damaged.kvx is "
                                                   "not of KVX format.\n\nNo address file is open."}
                                    << QStringList();
    QTest::newRow("no such vCard file") << "missing.vcf" << "KVX Demo Address Book"
                                        << QStringList{"The vCard file %1/missing.vcf cannot be imported: there is no "
                                                       "such file."}
                                        << QStringList();
  }
  void AFileOnTheCommandLine() {
    QFETCH(QString, Name);
    QFETCH(QString, Title);
    QFETCH(QStringList, Said);
    QFETCH(QStringList, Listed);
    // The cards of OpenBook, but left closed: opening them is the task of OpenCommandLineFile
    // here.
    MakeStore("book", {{"Smith, John", Lit("John Smith\0Y\0"
                                           "555 1234\0\0\0")},
                       {"Lee, Ann", Lit("Ann Lee\r\n2 Mill Lane\0Y\0"
                                        "555 0101\0\0\0")},
                       {"Jones, Mary", Lit("Mary Jones\0N\0\0\0\0mary@example.org")}});
    MakeStore("damaged", {{"Lee, Ann", Lit("Ann Lee\0Y\0\0\0\0")}});
    QVERIFY(QFile(Path("damaged.KVX")).resize(2));
    QFile Notes(Path("notes.txt"));
    QVERIFY(Notes.open(QIODevice::WriteOnly) && Notes.write("not a book") == 10);
    Notes.close();
    // entryList sorts by name, so this can be compared directly with the listing at the end. No
    // row, failed or not, may leave a new file behind.
    const QStringList Before = QDir(Dir.path()).entryList(QDir::Files);
    W->OpenCommandLineFile(Path(Name));
    // Puts the test folder in place of %1 in the messages that quote a full path; the other texts
    // come back unchanged.
    for (QString& S : Said) S = S.arg(Dir.path());
    QCOMPARE(Messages, Said);
    QCOMPARE(W->windowTitle(), Title);
    QCOMPARE(Keys(*W), Listed);
    QCOMPARE(F->AddButton->isEnabled(), !Listed.isEmpty());
    if (!Listed.isEmpty()) QCOMPARE(F->E_Mail->text(), QString("mary@example.org"));  // the first card shown
    QCOMPARE(QDir(Dir.path()).entryList(QDir::Files), Before);                        // nothing made
  }

  // A vCard file on the command line is offered for import into a new
  // address file, named after it by default.
  void AVCardFileOnTheCommandLine_data() {
    QTest::addColumn<QMessageBox::StandardButton>("Answer");
    QTest::addColumn<QString>("Chosen");  // in the save dialog; empty: cancelled
    // The test uses Chosen just to tell accepting from cancelling. On acceptance the hook leaves
    // the dialog's own name as it is, so the new store gets the name the window proposed.
    QTest::newRow("Yes, the name offered") << QMessageBox::Yes << "cards.kvx";
    QTest::newRow("Yes, then cancelled") << QMessageBox::Yes << "";
    QTest::newRow("No") << QMessageBox::No << "";
  }
  void AVCardFileOnTheCommandLine() {
    QFETCH(QMessageBox::StandardButton, Answer);
    QFETCH(QString, Chosen);
    QFile Cards(Path("cards.vcf"));
    QVERIFY(Cards.open(QIODevice::WriteOnly));
    Cards.write(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nTEL;TYPE=home:555 0101\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:John Smith\r\nN:Smith;John;;;\r\nEND:VCARD\r\n");
    Cards.close();
    QString Offered;
    // Set directly and not through Choose, because it has to read the proposed file name. Offered
    // stays empty if no dialog opens, which is what the row "No" expects.
    kvx::TFileDialog::Hook = [&](kvx::TFileDialog& D) {
      Offered = D.FileName;
      return !Chosen.isEmpty();
    };
    Answers << Answer;
    W->OpenCommandLineFile(Path("cards.vcf"));
    QVERIFY(!Messages.isEmpty());
    QVERIFY2(Messages[0].startsWith("cards.vcf is a vCard file. Import its cards into a new address file?"),
             qPrintable(Messages[0]));
    QCOMPARE(Offered, Answer == QMessageBox::Yes ? Path("cards.kvx") : QString());
    if (Chosen.isEmpty()) {
      QCOMPARE(Messages.size(), 1);
      QCOMPARE(W->windowTitle(), QString("KVX Demo Address Book"));
      // Cancelling the save dialog ends the import before any file is made, and the window stays
      // without a store.
      QVERIFY(!QFile::exists(Path("cards.KVX")));
      return;
    }
    QCOMPARE(W->windowTitle(), QString("KVX Demo Address Book - cards.kvx"));
    QCOMPARE(Keys(*W), QStringList({"Lee, Ann", "Smith, John"}));
    // The first is the question and the second the report, so the import must not have asked or
    // warned about anything else.
    QCOMPARE(Messages.size(), 2);  // the import's report
    QVERIFY2(Messages[1].contains("2 cards"), qPrintable(Messages[1]));
  }

  void SaveWritesTheIndexWhileTheStoreStaysOpen() {
    Choose(Path("saved"));
    W->FileNew(nullptr);
    Card("Ann Lee\n2 Mill Lane", "555 0101");
    Add();
    // The files as another program finds them now: a copy of the pair.
    auto Copied = [&] {
      for (const char* Ext : {".KVX", ".KVI"}) {
        QFile::remove(Path("copy") + Ext);
        if (!QFile::copy(Path("saved") + Ext, Path("copy") + Ext)) return std::string("no copy");
      }
      TKVX S;
      S.SetFileName(Path("copy").toStdString());
      if (S.FileName().empty()) return std::string("does not open");
      if (!S.Find("Lee, Ann")) return "holds " + std::to_string(S.Count()) + " cards";
      std::vector<char> Item(S.ItemSize());
      S.Get(Item.data());
      return Bytes(Item.data(), Item.size());
    };
    // The card is in the open store, but the index on the disk does not know it yet: the copy
    // opens and counts none. Cards become visible to others when the index is written.
    QCOMPARE(Copied(), std::string("holds 0 cards"));  // not yet written
    QTest::mouseClick(F->FileSaveSButton, Qt::LeftButton);
    QCOMPARE(Copied(), Lit("Ann Lee\r\n2 Mill Lane\0Y\0"
                           "555 0101\0\0\0"));
    QCOMPARE(kvx::ToQt(W->Addresses()->FileName()), Path("saved.kvx"));
    QCOMPARE(Selected(), QString("Lee, Ann"));

    Card("John Smith", "555 1234");
    Add();
    W->FileSave(nullptr);
    // This call also makes a fresh copy, which the store below opens to count both cards. Ann's
    // bytes have to be unchanged by the second save.
    QCOMPARE(Copied(), Lit("Ann Lee\r\n2 Mill Lane\0Y\0"
                           "555 0101\0\0\0"));
    QCOMPARE(Keys(*W), QStringList({"Lee, Ann", "Smith, John"}));
    TKVX S;
    S.SetFileName(Path("copy").toStdString());
    QCOMPARE(S.Count(), int16_t(2));
    QVERIFY(Messages.isEmpty());
  }

  void ExitClosesTheStoreAndWritesItsIndex() {
    Choose(Path("exit"));
    W->FileNew(nullptr);
    Card("Ann Lee\n2 Mill Lane", "555 0101");
    Add();
    W->FileExit(nullptr);
    QVERIFY(!W->isVisible());
    // An empty file name means that no store is open, so the pair is free for the store opened
    // next.
    QVERIFY(W->Addresses()->FileName().empty());
    TKVX S;
    S.SetFileName(Path("exit").toStdString());
    QVERIFY(S.Find("Lee, Ann"));
    // The same 35 bytes that PackedCardsAreByteExact counts for this card. Find has to succeed
    // first, as ItemSize speaks of the record found.
    QCOMPARE(S.ItemSize(), uint16_t(35));
  }

  // ---------------------------------------------------------------------
  // Closing with cards not yet saved

  // The window again, its store on files that can be made to fail.
  void WithFaultyFiles() {
    // Replaces the window init made, which has no store open. Only this window's store goes
    // through Faulty; MakeStore and KeysOnDisk use stores of their own on the real files and are
    // not touched by its faults.
    W = std::make_unique<TMainForm>(nullptr, &Faulty);
    F = W->Form();
    W->show();
  }
  // Every write fails as on a full disk, until the faults are cleared.
  void FillTheDisk() {
    // Both kinds of write fail, while opening and reading go on working. So an existing store can
    // still be opened when the disk is full, but a changed one cannot be saved.
    for (FileCall Call : {FileCall::Write, FileCall::WriteAt})
      Faulty.Inject({Call, "", 0, TFaultyFiles::Effect::Error, DosError::DiskFull, false});
  }
  // Leaves two cards that the index on the disk does not hold, which is what makes a later close
  // need to save. Faults must be injected after this call, as New itself has to write the new
  // pair.
  void TwoUnsavedCards(const QString& Name) {
    Choose(Path(Name));
    W->FileNew(nullptr);
    Card("Ann Lee\n2 Mill Lane", "555 0101");
    Add();
    F->KeyList->SetItemIndex(-1);
    Card("John Smith");
    Add();
    QCOMPARE(Keys(*W), QStringList({"Lee, Ann", "Smith, John"}));
  }
  // The keys the store Name holds on the disk.
  QStringList KeysOnDisk(const QString& Name) {
    // Opens the pair with a store of its own, so the window must have closed it before; otherwise
    // the result is the text in brackets, which no list of keys matches.
    TKVX S;
    S.SetFileName(Path(Name).toStdString());
    if (S.FileName().empty()) return {"(does not open)"};
    QStringList Out;
    for (int16_t I = 0; I < S.Count(); ++I) Out << kvx::ToQt(S.KeyAt(I));
    return Out;
  }
  // Each way of closing the open store, as the user starts it.
  void Close(const QString& How) {
    // New and Open need a file to go to; the other ways open no dialog and leave the hook unused.
    // A test that calls this has prepared the store "other" or lets it be made.
    Choose(Path("other"));
    if (How == "File Close") W->FileClose(nullptr);
    else if (How == "File Exit") W->FileExit(nullptr);
    else if (How == "the window's close button") W->close();
    else if (How == "File New") W->FileNew(nullptr);
    else if (How == "File Open") W->FileOpen(nullptr);
    else QFAIL("no such way");
  }

  void AFailedSaveKeepsTheStoreOpenUntilTheUserDecides_data() {
    QTest::addColumn<QString>("How");
    for (const char* How : {"File Close", "File Exit", "the window's close button", "File New", "File Open"})
      QTest::newRow(How) << How;
  }
  void AFailedSaveKeepsTheStoreOpenUntilTheUserDecides() {
    QFETCH(QString, How);
    // The other file is there already: its open needs no room.
    MakeStore("other", {});
    // The index of the other store as it was before the window tried anything, read by a lambda
    // called on the spot so that the file is closed again at once.
    const QByteArray OtherIndex = [&] {
      QFile I(Path("other.KVI"));
      return I.open(QIODevice::ReadOnly) ? I.readAll() : QByteArray();
    }();
    WithFaultyFiles();
    TwoUnsavedCards("full");
    const QString Title = W->windowTitle();

    // Retry on a disk still full asks again; Cancel keeps everything.
    FillTheDisk();
    // The first box is answered with Retry, the save fails again and a second box comes, answered
    // with Cancel: two messages in all.
    Answers = {QMessageBox::Retry, QMessageBox::Cancel};
    Close(How);
    QCOMPARE(Messages.size(), 2);
    QVERIFY2(Messages[0].startsWith("The address file full.kvx cannot be saved: Data file cannot be extended.") &&
                 Messages[0].contains("are not on the disk") && Messages[0].contains("Discard"),
             qPrintable(Messages[0]));
    QVERIFY(W->isVisible());
    QCOMPARE(W->windowTitle(), Title);
    QCOMPARE(kvx::ToQt(W->Addresses()->FileName()), Path("full.kvx"));
    QCOMPARE(Keys(*W), QStringList({"Lee, Ann", "Smith, John"}));
    QVERIFY(F->AddButton->isEnabled());
    QFile Other(Path("other.KVI"));
    QVERIFY(Other.open(QIODevice::ReadOnly));
    // Giving up the close must leave the other store untouched, byte for byte, even where New or
    // Open had already chosen it.
    QCOMPARE(Other.readAll(), OtherIndex);

    // Room again: the same command saves, then closes.
    Faulty.ClearFaults();
    Messages.clear();
    Close(How);
    QCOMPARE(Messages, QStringList());
    QVERIFY(W->Addresses()->FileName() != Path("full.kvx").toStdString());
    // File New, File Open and File Close keep the window; File Exit and the close button hide it.
    QCOMPARE(W->isVisible(), How.startsWith("File New") || How.startsWith("File Open") || How == "File Close");
    QCOMPARE(KeysOnDisk("full"), QStringList({"Lee, Ann", "Smith, John"}));
  }

  // Discard is the one way to close without the unsaved cards: the store
  // closes, its files let go, and it opens again as it was last saved.
  // A new address file that the user gives up opening (keeping the open one
  // whose save failed) leaves no empty pair behind.
  void NewKeptOffByAFailedSaveLeavesNoFiles() {
    WithFaultyFiles();
    TwoUnsavedCards("book");
    // The rename fails for book alone, and writing works. The new pair could therefore be made
    // without trouble, and the test can check that none of it is left once the user cancels.
    Faulty.Inject({FileCall::Rename, "book", 0, TFaultyFiles::Effect::Error, DosError::AccessDenied, false});
    Answers << QMessageBox::Cancel;
    Choose(Path("fresh"));
    W->FileNew(nullptr);
    QCOMPARE(Messages.size(), 1);
    QVERIFY2(Messages[0].startsWith("The address file book.kvx cannot be saved"), qPrintable(Messages[0]));
    QVERIFY(!QFile::exists(Path("fresh.KVX")) && !QFile::exists(Path("fresh.KVI")));
    QCOMPARE(kvx::ToQt(W->Addresses()->FileName()), Path("book.kvx"));
    QCOMPARE(Keys(*W), QStringList({"Lee, Ann", "Smith, John"}));
    // cleanup destroys the window with book still open and unsaved; with the fault gone its
    // closing can write the index.
    Faulty.ClearFaults();
  }

  // The user gave the open file up at the save question, and the other one
  // cannot be made: the window says so and is left with no file.
  void DiscardedAndTheOtherCannotBeMade() {
    WithFaultyFiles();
    TwoUnsavedCards("book");
    FillTheDisk();
    Answers = {QMessageBox::Discard};
    // The folder "none" does not exist, so this store could not be made even with room on the
    // disk.
    Choose(Path("none/other.kvx"));
    W->FileOpen(nullptr);
    QCOMPARE(Messages.size(), 2);
    QVERIFY2(Messages[0].startsWith("The address file book.kvx cannot be saved"), qPrintable(Messages[0]));
    QCOMPARE(Messages[1], QString("The address file other.kvx cannot be opened: Is your disk door open?\n\nNo "
                                  "address file is open."));
    QCOMPARE(W->windowTitle(), QString("KVX Demo Address Book"));
    QCOMPARE(Keys(*W), QStringList());
    for (QPushButton* B : {F->AddButton, F->ClearButton, F->DeleteButton}) QVERIFY(!B->isEnabled());
    QVERIFY(W->Addresses()->FileName().empty());
    Faulty.ClearFaults();
  }

  void DiscardClosesWithoutTheUnsavedCards_data() {
    QTest::addColumn<QString>("How");
    QTest::newRow("File Exit") << "File Exit";
    QTest::newRow("File Open") << "File Open";  // the other file opens, the disk still full
  }
  void DiscardClosesWithoutTheUnsavedCards() {
    QFETCH(QString, How);
    MakeStore("other", {{"Other, An", Lit("An Other\0Y\0\0\0\0")}});
    WithFaultyFiles();
    TwoUnsavedCards("gone");
    // Saves the first two cards. Mary Jones is added after it and is the one card Discard gives
    // up, so the check at the end tells the last saved state from both an empty and a full store.
    W->FileSave(nullptr);
    F->KeyList->SetItemIndex(-1);
    Card("Mary Jones");
    Add();
    FillTheDisk();
    Answers = {QMessageBox::Discard};
    Close(How);
    QCOMPARE(Messages.size(), 1);
    if (How == "File Exit") {
      QVERIFY(!W->isVisible());
      QVERIFY(W->Addresses()->FileName().empty());
    } else {
      // Opening the other store succeeds while every write still fails, since it was made
      // beforehand and needs no change.
      QCOMPARE(kvx::ToQt(W->Addresses()->FileName()), Path("other.kvx"));
      QCOMPARE(Keys(*W), QStringList({"Other, An"}));
      W->FileClose(nullptr);
    }
    Faulty.ClearFaults();
    QCOMPARE(KeysOnDisk("gone"), QStringList({"Lee, Ann", "Smith, John"}));
  }

  // The session manager's request to save: a save; when it fails, the user
  // is asked only where the session manager allows it, and Cancel asks it
  // to stop the session from ending.
  void TheSessionManagersRequestSaves() {
    WithFaultyFiles();
    TwoUnsavedCards("session");
    const qint64 NewIndex = QFileInfo(Path("session.KVI")).size();
    // The argument tells whether the user may be asked. The result is whether the session may end:
    // false comes when the user was asked and chose Cancel.
    QVERIFY(W->SaveForSession([] { return true; }));
    // The size was noted with both cards added but not saved, so the growth is their entries being
    // written to the index.
    QVERIFY(QFileInfo(Path("session.KVI")).size() > NewIndex);  // the index written

    F->KeyList->SetItemIndex(-1);
    Card("Mary Jones");
    Add();
    FillTheDisk();
    bool Asked = false;
    QVERIFY(W->SaveForSession([&] {
      Asked = true;
      return false;
    }));  // nobody to ask: the session goes on
    // The window did ask for permission, and on being refused it showed no box and let the session
    // end, although the save had failed.
    QVERIFY(Asked);
    QCOMPARE(Messages, QStringList());
    Answers = {QMessageBox::Cancel};
    QVERIFY(!W->SaveForSession([] { return true; }));
    QCOMPARE(Messages.size(), 1);
    QVERIFY2(Messages[0].contains("stops the session from ending"), qPrintable(Messages[0]));
    // The failed saves have lost nothing: all three cards are still in the open store, and closing
    // it with room again writes them.
    QCOMPARE(W->Addresses()->Count(), int16_t(3));
    Faulty.ClearFaults();
    W->FileClose(nullptr);
    QCOMPARE(KeysOnDisk("session"), QStringList({"Jones, Mary", "Lee, Ann", "Smith, John"}));
  }

  // A pasted zero character would end the text in the card's bytes and shift
  // every later field: refused, naming the field, and nothing stored.
  void AZeroCharacterIsRefused_data() {
    QTest::addColumn<QString>("Field");
    QTest::addColumn<QString>("Named");
    QTest::newRow("home phone") << "HPhone"
                                << "The home phone";
    QTest::newRow("e-mail") << "E_Mail"
                            << "The e-mail address";
    QTest::newRow("name and address") << "AddBox"
                                      << "The name and address";
  }
  void AZeroCharacterIsRefused() {
    QFETCH(QString, Field);
    QFETCH(QString, Named);
    Choose(Path("zero"));
    W->FileNew(nullptr);
    Card("Ann Lee", "555 0101", true, "ann@example.org");
    QWidget* Control = W->findChild<QWidget*>(Field);
    QVERIFY(Control);
    // Joined from three parts because a literal with the zero inside would end there when turned
    // into a QString. 3 + 1 + 4 gives the 8 characters checked below.
    QApplication::clipboard()->setText(QString("555") + QChar(0) + "0101");
    if (auto* Edit = qobject_cast<QLineEdit*>(Control)) {
      Edit->clear();
      Edit->paste();
      QCOMPARE(Edit->text().size(), 8);  // held as pasted
    } else {
      // Pasted at the start of the address, so the zero lies in the first line, from which the key
      // is made.
      F->AddBox->moveCursor(QTextCursor::Start);
      F->AddBox->paste();
      QVERIFY(F->AddBox->Text().contains(QChar(0)));
    }
    Add();
    QCOMPARE(Messages.size(), 1);
    QCOMPARE(Messages[0], Named + " holds a zero character (U+0000), which cannot be stored.");
    QCOMPARE(W->Addresses()->Count(), int16_t(0));

    // Nor does it reach the store's filter.
    F->FilterBox->setText(QString("Le") + QChar(0) + ">");
    kvx::Application()->Guard([&] { W->FilterBoxExit(nullptr); });
    QCOMPARE(Messages.size(), 2);
    QVERIFY2(Messages[1].startsWith("The filter holds a zero character"), qPrintable(Messages[1]));
    // The store's filter is still the empty one: the text was refused before it was handed over.
    QVERIFY(W->Addresses()->Filter().empty());
  }

  void HelpAndHints() {
    // A folder of its own, apart from the stores' folder; it goes away with its file when the test
    // ends.
    QTemporaryDir HelpDir;
    QFile Help(HelpDir.filePath("KVXDEMO1.HLP"));
    QVERIFY(Help.open(QIODevice::WriteOnly));
    Help.write("<html><body><h1>Address Book</h1></body></html>");
    // Closed before the viewer reads it, since the text may still be in the file's write buffer
    // until then.
    Help.close();
    kvx::Application()->SetHelpFile(Help.fileName());
    QTest::mouseClick(F->HelpContentsSButton, Qt::LeftButton);
    QVERIFY(kvx::Application()->HelpViewer()->isVisible());
    QVERIFY(kvx::Application()->HelpViewer()->Browser()->toPlainText().contains("Address Book"));
    kvx::Application()->HelpCommand(kvx::HELP_QUIT, 0);

    kvx::Application()->SetHelpFile(HelpDir.filePath("MISSING.HLP"));
    // popup returns at once, unlike exec, so the menu can be hidden on the next line. The message
    // about the missing file shows that opening the menu alone reached for the help file.
    F->HelpMenu->popup(QPoint(0, 0));  // opening the Help menu asks for help
    F->HelpMenu->hide();
    QCOMPARE(Messages.size(), 1);
    QVERIFY(Messages[0].contains("MISSING.HLP"));

    // Sends the item's status tip to the window as Qt does on highlighting. Opening and closing a
    // menu afterwards has to leave the status line empty.
    F->FileOpenItem->showStatusText(W.get());  // as when the item is highlighted
    QCOMPARE(F->StatusLine->text(), QString("Open an existing address file"));
    F->FileMenu->popup(QPoint(0, 0));
    F->FileMenu->hide();
    QCOMPARE(F->StatusLine->text(), QString());
  }
};

// The application object comes first because the tests make windows, which need it, and it is
// destroyed last. The exit code is what qExec returns, which is zero when no test failed.
int main(int argc, char** argv) {
  kvx::TApplication App(argc, argv);
  AddressBookTest Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "AddressBookTest.moc"
