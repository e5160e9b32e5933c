// The address book's vCard commands in the window, offscreen: File > Import
// vCard... and Export vCard... with the dialogs answered by code, the
// report, bad files, cancelling, and a file dropped on the window; checked
// against the store's bytes and the file written.
#include <QAction>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <csignal>
#include <vector>

#include "KVX.h"
#include "KVXGui.h"
#include "KeyListBox.h"
#include "Main.h"
#include "VCard.h"
#include "ui_Main.h"

using namespace kvx;

namespace {

// The bytes of a literal, its closing zero included: the sixth terminator.
template <size_t N>
std::string Lit(const char (&Text)[N]) {
  // The length N is passed because a std::string made from the pointer alone would stop at the
  // first zero. "X\0Y\0\0\0\0" gives 8 bytes: X, Y and six zeros, the last being the literal's
  // own. Callers split a literal where digits follow a zero, since "\0555" would be read as the
  // octal escape \055.
  return std::string(Text, N);
}

QByteArray Vcf(const QString& Body) { return Body.toUtf8(); }

QByteArray Card30(const QString& FN, const QString& More = {}) {
  // A card takes four lines, plus one for each line in More, which must end in CRLF itself. The
  // line numbers expected in the reports are counted from this, so a line added here shifts them.
  return Vcf(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%1\r\n%2END:VCARD\r\n").arg(FN, More));
}

}  // namespace

// Each test fills a store on disk, opens it through the window's own command and runs an import or
// export. It then checks three things: the messages caught by the hook, the store's contents and
// the files in Dir. The window is new for each test, while Dir and the message hook serve them
// all.
class VCardWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir Dir;
  // Filled by the hook set in initTestCase and emptied only in init, so a message shown while a
  // store is opened counts in a test's total too.
  std::vector<kvx::TApplication::TMessage> Messages;
  QStringList DialogTitles;
  std::unique_ptr<TMainForm> W;
  // Borrowed from W and valid only as long as that window; init fetches it again after making the
  // next one.
  Ui::TMainForm* F = nullptr;

  QString Path(const QString& Name) { return Dir.filePath(Name); }

  // Answers the next file dialogs with Name (empty: cancel), and FilterIndex.
  void Choose(const QString& Name, int FilterIndex = 0) {
    // The hook stays set until the next Choose or cleanup, so it answers every dialog opened in
    // between. Name is captured by value because the lambda outlives this call. Title and note are
    // recorded before the cancel check, so a cancelled dialog leaves its trace as well.
    kvx::TFileDialog::Hook = [this, Name, FilterIndex](kvx::TFileDialog& D) {
      DialogTitles << D.Title;
      Notes << D.Note;
      if (Name.isEmpty()) return false;
      D.FileName = Name;
      D.FilterIndex = FilterIndex;
      return true;
    };
  }
  QStringList Notes;

  void Write(const QString& Name, const QByteArray& Bytes) {
    QFile File(Path(Name));
    QVERIFY(File.open(QIODevice::WriteOnly));
    // The bytes are certain to be on disk only when File is closed, which its destructor does on
    // return, before a test lets the window read it.
    File.write(Bytes);
  }

  void OpenStore(const QString& Name, const std::vector<std::pair<std::string, std::string>>& Cards = {}) {
    {
      // This store object lives in its own block so that it is gone before the window opens the
      // same files below.
      TKVX S;
      S.SetFileName(Path(Name).toStdString());
      QVERIFY(!S.FileName().empty());
      for (const auto& [Key, Data] : Cards) S.Add(Data.data(), static_cast<uint16_t>(Data.size()), Key);
    }
    // The window gets the store as a user would give it: the open dialog is answered with the path
    // of the store just made.
    Choose(Path(Name));
    Application()->Guard([&] { W->FileOpen(nullptr); });
    // Forget the dialog that opened the store, so that a test sees only the titles and notes of
    // its own import or export.
    DialogTitles.clear();
    Notes.clear();
  }

  void Import(const QString& File) {
    Choose(Path(File));
    Application()->Guard([&] { W->FileImportVCard(nullptr); });
  }

  QString Export(const QString& File, int FilterIndex = 0) {
    Choose(Path(File), FilterIndex);
    Application()->Guard([&] { W->FileExportVCard(nullptr); });
    // Opened without text mode, so the CRLF line ends reach the caller as written. A file that is
    // not there gives a null string, not a failure, because some tests expect none.
    QFile In(Path(File));
    return In.open(QIODevice::ReadOnly) ? QString::fromUtf8(In.readAll()) : QString();
  }

  // Every key of the open store with its bytes, in the store's order.
  std::vector<std::pair<std::string, std::string>> Contents() {
    std::vector<std::pair<std::string, std::string>> Out;
    TKVX* S = W->Addresses();
    for (int16_t I = 0; I < S->Count(); ++I) {
      const std::string Key = S->KeyAt(I);
      // Find makes this the store's current item, which ItemSize and Get then refer to. It is the
      // window's own store, so its current item is the last one after this loop.
      S->Find(Key);
      // One byte more than the item keeps the buffer from being empty for an item of size 0; the
      // string below leaves that byte out.
      std::vector<char> B(S->ItemSize() + 1);
      S->Get(B.data());
      Out.emplace_back(Key, std::string(B.data(), S->ItemSize()));
    }
    return Out;
  }

  // With no message this gives an empty string, since back() on an empty vector is undefined; a
  // test that expects a text then fails in the ordinary way.
  QString LastText() { return Messages.empty() ? QString() : Messages.back().Text; }

private slots:
  void initTestCase() {
    QVERIFY(Dir.isValid());
    kvx::Application()->SetTitle("Address Book :: KVX Demo");
    // Every message is kept and answered with OK, so no box waits for a user. The hook is set once
    // and captures the test object, which lives until qExec returns.
    kvx::TApplication::MessageHook = [this](const kvx::TApplication::TMessage& M) {
      Messages.push_back(M);
      return QMessageBox::Ok;
    };
  }

  void init() {
    Messages.clear();
    DialogTitles.clear();
    Notes.clear();
    // Several tests name their store "book"; were the files kept, the next test would open the
    // last one's cards. It runs before the new window exists, when no store is open.
    for (const QString& Name : QDir(Dir.path()).entryList(QDir::Files)) QFile::remove(Dir.filePath(Name));
    W = std::make_unique<TMainForm>();
    F = W->Form();
    W->show();
    QVERIFY(QTest::qWaitForWindowExposed(W.get()));
  }

  void cleanup() {
    // The window goes first, while the hooks are still set, so that a dialog opened as it closes
    // would still be answered by code.
    W.reset();
    kvx::TFileDialog::Hook = nullptr;
    TMainForm::ProgressHook = nullptr;
  }

  void TheFileMenuEndsWithBothCommandsAfterASeparator() {
    const QList<QAction*> Items = F->FileMenu->actions();
    // Checked first because the lines below index from the end and would go below zero in a
    // shorter menu. Counting from the end leaves room for more items above.
    QVERIFY(Items.size() >= 3);
    QVERIFY(Items[Items.size() - 3]->isSeparator());
    QCOMPARE(Items[Items.size() - 2], F->FileImportItem);
    QCOMPARE(Items[Items.size() - 1], F->FileExportItem);
    QCOMPARE(F->FileImportItem->text(), QString("&Import vCard..."));
    QCOMPARE(F->FileExportItem->text(), QString("&Export vCard..."));
    QVERIFY(!F->FileImportItem->statusTip().isEmpty());
    QVERIFY(!F->FileExportItem->statusTip().isEmpty());
  }

  void WithNoStoreBothCommandsAskForOne() {
    Write("a.vcf", Card30("Ann Lee"));
    Import("a.vcf");
    Export("out.vcf");
    // No dialog opened at all: both commands must refuse before asking for a file name. The new
    // window from init has no store open.
    QVERIFY(DialogTitles.isEmpty());
    QCOMPARE(Messages.size(), size_t(2));
    for (const auto& M : Messages) QCOMPARE(M.Text, QString("Open or create an address file first"));
    QVERIFY(!QFile::exists(Path("out.vcf")));
  }

  void ImportAddsNewCardsAndReportsTheOthers() {
    const std::string Smith =
        Lit("John Smith\0Y\0"
            "555 1234\0\0\0");
    OpenStore("book", {{"Smith, John", Smith}});
    Write("cards.vcf", Card30("Ann Lee", "ADR:;;2 Mill Lane;;;;\r\nTEL;TYPE=HOME:555 0101\r\nNOTE:Likes tea\r\n") +
                           Card30("JOHN SMITH", "TEL;TYPE=WORK:999\r\n") +  // in the store, in another letter case
                           Card30("\xE7\x8E\x8B Wei") +                     // outside Windows-1252
                           Card30("Acme Widgets\\, Inc.", "X-ABShowAs:COMPANY\r\nORG:Acme Widgets\\, Inc.\r\n") +
                           Card30("ann lee") +  // twice in the file
                           Card30("Zo\xC3\xAB Mart\xC3\xADnez", "EMAIL:zoe@example.es\r\n"));
    Import("cards.vcf");
    QCOMPARE(DialogTitles, QStringList{"vCard File to Import"});
    QCOMPARE(Messages.size(), size_t(1));
    const auto& M = Messages.front();
    QVERIFY2(M.Text.startsWith("3 cards imported, 3 skipped"), qPrintable(M.Text));
    QCOMPARE(M.Icon, QMessageBox::Information);
    QVERIFY2(M.Details.contains("JOHN SMITH (line 8): the key \"Smith, John\" is already in the address file"),
             qPrintable(M.Details));
    QVERIFY2(M.Details.contains(QString::fromUtf8("\xE7\x8E\x8B Wei (line 13): its name and address holds a character "
                                                  "outside Windows-1252")),
             qPrintable(M.Details));
    QVERIFY2(M.Details.contains("ann lee (line 23): the key \"Lee, Ann\" is already"), qPrintable(M.Details));
    // Ann Lee is imported and still named in the details: her note has no place in the stored
    // bytes, as the expected record below shows.
    QVERIFY2(M.Details.contains("Ann Lee (line 1): note: Likes tea"), qPrintable(M.Details));

    // Listed in key order, as Contents returns them. Accented letters are single Windows-1252
    // bytes here, where the file had two UTF-8 bytes each. The company card has N as its second
    // field, the people Y. Zoë's address is the sixth field, after three empty ones.
    const std::vector<std::pair<std::string, std::string>> Expected = {
        {"Lee, Ann", Lit("Ann Lee\r\n2 Mill Lane\0Y\0"
                         "555 0101\0\0\0")},
        {"Mart\xednez, Zo\xeb", Lit("Zo\xeb Mart\xednez\0Y\0\0\0\0zoe@example.es")},
        {"Smith, John", Smith},  // unchanged
        {"Widgets, Acme", Lit("Acme Widgets, Inc.\0N\0\0\0\0")},
    };
    QCOMPARE(Contents(), Expected);
    QCOMPARE(F->KeyList->Count(), 4);
    QCOMPARE(F->KeyList->ItemIndex(), -1);

    // The imported cards were saved: the index on disk holds them.
    Application()->Guard([&] { W->FileClose(nullptr); });
    TKVX Again;
    Again.SetFileName(Path("book").toStdString());
    QCOMPARE(Again.Count(), int16_t(4));
  }

  void BadFilesChangeNothing_data() {
    QTest::addColumn<QByteArray>("Bytes");
    QTest::addColumn<QString>("Why");
    QTest::newRow("not a vCard") << QByteArray("Shopping list\nmilk\n") << "it holds no vCard";
    // The length 10 is given because the bytes hold zeros. "\x7f" stands apart from "ELF" because
    // E is a hex digit and would join the escape. A good card follows, so the refusal must come
    // from the binary bytes and not from a lack of cards.
    QTest::newRow("binary") << QByteArray(
                                   "\x7f"
                                   "ELF\x02\x01\x01\0\0\0",
                                   10) +
                                   Card30("Ann Lee")
                            << "it holds binary data";
    // The two literals hold 8 bytes and only 7 are taken: the byte order mark, B and E whole, and
    // the first half of G.
    QTest::newRow("UTF-16 cut in half") << QByteArray(
                                               "\xFF\xFE"
                                               "B\0E\0G\0",
                                               7)
                                        << "it is UTF-16 text with a fault";
  }
  void BadFilesChangeNothing() {
    QFETCH(QByteArray, Bytes);
    QFETCH(QString, Why);
    OpenStore("book", {{"Smith, John", Lit("John Smith\0Y\0\0\0\0")}});
    Write("bad.vcf", Bytes);
    Import("bad.vcf");
    QCOMPARE(Messages.size(), size_t(1));
    QCOMPARE(Messages[0].Icon, QMessageBox::Warning);
    QVERIFY2(LastText().startsWith("bad.vcf cannot be imported: "), qPrintable(LastText()));
    QVERIFY2(LastText().contains(Why), qPrintable(LastText()));
    QVERIFY(LastText().endsWith("Nothing was imported."));
    QCOMPARE(W->Addresses()->Count(), int16_t(1));
  }

  // A damaged card costs itself only: the others are imported, and the
  // report names the line that was wrong.
  void ADamagedCardCostsItselfOnly() {
    OpenStore("book");
    Write("damaged.vcf", Card30("Ann Lee") + Card30("Bob Stone", "NOTE:" + QString(2 << 20, 'x') + "\r\n") +
                             Card30("Cy Young") + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dee Hart\r\nTEL:555");
    Import("damaged.vcf");
    QCOMPARE(Messages.size(), size_t(1));
    QVERIFY2(LastText().startsWith("2 cards imported, 2 skipped"), qPrintable(LastText()));
    QVERIFY2(Messages[0].Details.contains("Bob Stone (line 5): its line 8 is 2 MB long, far beyond any vCard line"),
             qPrintable(Messages[0].Details));
    QVERIFY2(Messages[0].Details.contains("Dee Hart (line 14): it has no END:VCARD: the file is cut short"),
             qPrintable(Messages[0].Details));
    QCOMPARE(W->Addresses()->Count(), int16_t(2));
  }

  void AMissingFileChangesNothing() {
    OpenStore("book");
    Import("missing.vcf");
    QCOMPARE(LastText(), QString("missing.vcf cannot be imported: it cannot be opened: No such file or directory. "
                                 "Nothing was imported."));
  }

  void CancellingKeepsWhatWasImported() {
    OpenStore("book");
    QByteArray Many;
    // The number is part of the last name, so the ten cards get ten different keys and none is
    // skipped as a duplicate.
    for (int I = 0; I < 10; ++I) Many += Card30(QStringLiteral("Person Number%1").arg(I));
    Write("many.vcf", Many);
    int Calls = 0;
    TMainForm::ProgressHook = [&](QProgressDialog& D, int Done) {
      ++Calls;
      // The label is checked so that only progress of the import itself cancels, not a call with
      // the same count under another label. Four cards are in by then, so the store must hold
      // exactly four.
      if (D.labelText().startsWith("Importing") && Done == 4) D.cancel();
    };
    Import("many.vcf");
    QVERIFY(Calls > 0);
    QCOMPARE(W->Addresses()->Count(), int16_t(4));
    QVERIFY2(LastText().startsWith("4 cards imported, 0 skipped"), qPrintable(LastText()));
    QVERIFY2(LastText().contains("cancelled after 4 cards of 10: the cards imported until then stay"),
             qPrintable(LastText()));
    QCOMPARE(F->KeyList->Count(), 4);
  }

  void AFileClosedDuringTheImportStopsIt() {
    OpenStore("book");
    QByteArray Many;
    for (int I = 0; I < 10; ++I) Many += Card30(QStringLiteral("Person Number%1").arg(I));
    Write("many.vcf", Many);
    TMainForm::ProgressHook = [&](QProgressDialog& D, int Done) {
      // The store is closed from inside the running import, which must notice this before it adds
      // the fourth card.
      if (D.labelText().startsWith("Importing") && Done == 3) Application()->Guard([&] { W->FileClose(nullptr); });
    };
    Import("many.vcf");
    QVERIFY(W->Addresses()->FileName().empty());
    QVERIFY2(LastText().startsWith("3 cards imported, 0 skipped"), qPrintable(LastText()));
    QVERIFY2(LastText().contains("The import stopped after 3 cards of 10: The address file was closed."),
             qPrintable(LastText()));
    // The window's store is closed by now, so the three cards can only be counted by opening the
    // files again.
    TKVX Again;
    Again.SetFileName(Path("book").toStdString());
    QCOMPARE(Again.Count(), int16_t(3));
  }

  // A termination signal while the cards are added: the import stops, what
  // it added is saved, no report opens, and the window then closes as File
  // Exit closes it.
  void ASignalDuringTheImportStopsItAndEndsOnce() {
    OpenStore("book");
    QByteArray Many;
    for (int I = 0; I < 10; ++I) Many += Card30(QStringLiteral("Person Number%1").arg(I));
    Write("many.vcf", Many);
    // This must come before the raise below: the default action of SIGTERM would end the test
    // program.
    Application()->CatchTerminationSignals();
    TMainForm::ProgressHook = [&](QProgressDialog& D, int Done) {
      if (D.labelText().startsWith("Importing") && Done == 3) ::raise(SIGTERM);
    };
    Import("many.vcf");
    QVERIFY2(Messages.empty(), qPrintable(LastText()));
    QCOMPARE(W->Addresses()->Count(), int16_t(3));
    // Right after the import the store is still open with its three cards; closing comes later
    // from the event loop, which QTRY_VERIFY keeps running while it waits.
    QTRY_VERIFY(W->Addresses()->FileName().empty());
    QVERIFY(!W->isVisible());
    QVERIFY(Messages.empty());
    TKVX Again;
    Again.SetFileName(Path("book").toStdString());
    QCOMPARE(Again.Count(), int16_t(3));
  }

  void AFullStoreStopsTheImportAndSaysSo() {
    {
      TKVX S;
      S.SetFileName(Path("full").toStdString());
      const std::string Bytes = Lit("X\0Y\0\0\0\0");
      // 16367 different keys leave room for one card below the limit of 16368. Of the three cards
      // imported, Ann Lee takes it, Bob Stone meets the full store, and he and Cy Young are the 2
      // not imported; they do not count as skipped.
      for (int I = 0; I < 16367; ++I) {
        const std::string Key = "Key " + std::to_string(I);
        S.Add(Bytes.data(), static_cast<uint16_t>(Bytes.size()), Key);
      }
    }
    Choose(Path("full"));
    Application()->Guard([&] { W->FileOpen(nullptr); });
    Write("three.vcf", Card30("Ann Lee") + Card30("Bob Stone") + Card30("Cy Young"));
    Import("three.vcf");
    QCOMPARE(W->Addresses()->Count(), int16_t(16368));
    QCOMPARE(Messages.back().Icon, QMessageBox::Warning);
    QVERIFY2(LastText().startsWith("1 card imported, 0 skipped"), qPrintable(LastText()));
    QVERIFY2(LastText().contains("The import stopped after 1 card of 3: The address file holds 16368 cards, as many "
                                 "as it can; 2 cards were not imported."),
             qPrintable(LastText()));
    QVERIFY2(LastText().contains("The cards imported until then stay"), qPrintable(LastText()));
  }

  void ExportWritesEveryCardOrTheFilteredOnes() {
    const std::vector<std::pair<std::string, std::string>> Cards = {
        {"Lee, Ann", Lit("Ann Lee\r\n2 Mill Lane\0Y\0"
                         "555 0101\0\0\0")},
        {"Smith, John", Lit("John Smith\0Y\0\0"
                            "555 1234\0\0john@example.com")},
        {"Widgets, Acme", Lit("Acme Widgets, Inc.\0N\0\0\0"
                              "555-0101\0")},
    };
    OpenStore("book", Cards);
    const QString All = Export("all.vcf");
    QCOMPARE(DialogTitles, QStringList{"Name of vCard File to Export"});
    QCOMPARE(Notes.back(), QString("Every card of the address file is exported: 3 cards."));
    QCOMPARE(LastText(), QString("3 cards exported to all.vcf (vCard 4.0)."));
    QString Expected;
    // The expected text comes from the same VCardOf, so this checks which cards are written, in
    // what order and with nothing between them, not the vCard format itself.
    for (const auto& [Key, Bytes] : Cards)
      Expected +=
          QString::fromStdString(VCardOf(TAddressCard::Unpack(Bytes.data(), Bytes.size()), Key, TVCardVersion::V40));
    QCOMPARE(All, Expected);

    // 3.0, chosen in the dialog; with a filter, only what the browse list shows.
    F->FilterBox->setText("<n>");
    // Setting the text by code does not move the focus, so the exit handler is called by hand to
    // apply the filter. "Widgets, Acme", the one key without an n, drops out and leaves two.
    Application()->Guard([&] { W->FilterBoxExit(nullptr); });
    QCOMPARE(F->KeyList->Count(), 2);
    const QString Some = Export("some.vcf", 1);
    QCOMPARE(Notes.back(), QString("The cards the browse list shows (filter <n>) are exported: 2 cards."));
    QVERIFY(Some.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n"));
    QCOMPARE(Some.count("BEGIN:VCARD"), 2);
    QVERIFY(Some.contains("FN:Ann Lee\r\n") && Some.contains("FN:John Smith\r\n"));

    // Read back into an empty store: the same cards, byte for byte.
    Application()->Guard([&] { W->FilterBoxExit(nullptr); });
    OpenStore("copy");
    // The box still holds <n> from the export above; it is emptied and applied again so that no
    // filter is left for the import.
    F->FilterBox->clear();
    Application()->Guard([&] { W->FilterBoxExit(nullptr); });
    Import("all.vcf");
    QVERIFY2(LastText().startsWith("3 cards imported, 0 skipped"), qPrintable(LastText()));
    // Keys are compared along with the bytes, so each key must survive the trip through the file
    // too.
    QCOMPARE(Contents(), Cards);
  }

  void ExportOfNothingWritesNothing() {
    OpenStore("empty");
    Export("none.vcf");
    QVERIFY(DialogTitles.isEmpty());
    QCOMPARE(LastText(), QString("The address file holds no card to export."));
    QVERIFY(!QFile::exists(Path("none.vcf")));
  }

  void ExportThatCannotBeWrittenSaysSo() {
    OpenStore("book", {{"Lee, Ann", Lit("Ann Lee\0Y\0\0\0\0")}});
    // The folder does not exist, so the dialog's answer is accepted but the file cannot be
    // created. The message is expected to name the file without its folder.
    Export("no-such-folder/out.vcf");
    QCOMPARE(Messages.back().Icon, QMessageBox::Warning);
    QVERIFY2(LastText().startsWith("out.vcf could not be written: "), qPrintable(LastText()));
  }

  void DroppingAVCardFileImportsIt() {
    OpenStore("book");
    Write("dropped.VCF", Card30("Ann Lee"));
    Write("notes.txt", "BEGIN:VCARD\r\nFN:Not Imported\r\nEND:VCARD\r\n");
    QMimeData Data;
    // The text file comes first and holds a card, so the window must choose by file name and look
    // past the first one. The capitals in dropped.VCF show that letter case does not matter.
    Data.setUrls({QUrl::fromLocalFile(Path("notes.txt")), QUrl::fromLocalFile(Path("dropped.VCF"))});
    // Over the memo, which would take the names as text.
    QWidget* Target = F->AddBox->viewport();
    const QPoint At = Target->rect().center();
    QDragEnterEvent Enter(At, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &Enter);
    QVERIFY(Enter.isAccepted());
    QDropEvent Drop(QPointF(At), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &Drop);
    QVERIFY(Drop.isAccepted());
    // The count is polled because the import may run only after the drop event has returned.
    QTRY_COMPARE(W->Addresses()->Count(), int16_t(1));
    QCOMPARE(W->Addresses()->KeyAt(0), std::string("Lee, Ann"));
    // The memo stayed empty, so the drop did not also reach it as text.
    QCOMPARE(F->AddBox->toPlainText(), QString());
    QVERIFY2(LastText().startsWith("1 card imported, 0 skipped"), qPrintable(LastText()));

    // Text that is no vCard file is left to the control.
    QMimeData Text;
    Text.setText("hello");
    QDragEnterEvent Other(At, Qt::CopyAction, &Text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &Other);
    QVERIFY(Other.isAccepted());  // the memo's own
  }
};

int main(int argc, char** argv) {
  // Made before the tests and destroyed after them, since widgets need the application object for
  // as long as they exist.
  kvx::TApplication App(argc, argv);
  VCardWindowTest Test;
  // qExec returns 0 when every test passed, which makes it the program's exit code.
  return QTest::qExec(&Test, argc, argv);
}
#include "VCardWindowTest.moc"
