// The shared GUI layer: text conversion, the application object (exception
// display, hints, help), exit events and the file dialogs' filters.
#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtTest>

#include <csignal>

#include "KVXGui.h"

using namespace kvx;

using kvx::Application;

// Each private slot is a test that Qt Test finds through the meta-object, and a slot ending in
// _data supplies the rows for its namesake. Messages holds what the application would have shown
// to the user, so tests check error display by its count and contents.
class GuiTest : public QObject {
  Q_OBJECT

  QList<kvx::TApplication::TMessage> Messages;

private slots:
  // Qt Test calls this before each test function and each data row. The hook answers OK by itself,
  // so no message box waits for a user.
  void init() {
    Messages.clear();
    kvx::TApplication::MessageHook = [this](const kvx::TApplication::TMessage& M) {
      Messages << M;
      return QMessageBox::Ok;
    };
  }
  // Runs after a failed test too, so the hook, which captures this object, does not outlive the
  // test.
  void cleanup() { kvx::TApplication::MessageHook = nullptr; }

  void EveryByteRoundTrips() {
    std::string All;
    // Starts at 1 because the zero character is refused. Byte B therefore stands at index B - 1:
    // 0x80 is found at 127 and 0xE9 at 232.
    for (int B = 1; B < 256; ++B) All.push_back(static_cast<char>(B));
    const QString Text = kvx::ToQt(All);
    QCOMPARE(Text.size(), qsizetype(255));
    QCOMPARE(Text.at(0x80 - 1), QChar(0x20AC));  // the euro sign
    QCOMPARE(Text.at(0xE9 - 1), QChar(0xE9));
    QCOMPARE(kvx::FromQt(Text, "The text"), All);
  }

  void CharactersWithoutAByteAreRefused_data() {
    QTest::addColumn<QString>("Text");
    QTest::addColumn<QString>("Code");
    QTest::newRow("CJK") << QString::fromUtf8("Li \xE4\xB8\xAD") << "U+4E2D";
    // A QString holds this character as two surrogates. The message must name the whole code
    // point, not one of its halves.
    QTest::newRow("outside the BMP") << QString::fromUtf8("\xF0\x9F\x98\x80 smile") << "U+1F600";
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << "U+D800";
    // Byte 0x80 stands for the euro sign here, so the character U+0080 has no byte left to become.
    QTest::newRow("unassigned C1") << QString(QChar(0x80)) << "U+0080";
  }
  void CharactersWithoutAByteAreRefused() {
    QFETCH(QString, Text);
    QFETCH(QString, Code);
    try {
      kvx::FromQt(Text, "The e-mail address");
      QFAIL("not refused");
    } catch (const kvx::EConvertError& E) {
      const QString Message = QString::fromStdString(E.Message());
      QVERIFY2(Message.startsWith("The e-mail address holds the character"), qPrintable(Message));
      QVERIFY2(Message.contains(Code), qPrintable(Message));
    }
    // Filled beforehand to prove that a refusal empties the output instead of leaving the old text
    // in it.
    std::string Out = "left over";
    QString Problem;
    QVERIFY(!kvx::TryFromQt(Text, "It", Out, Problem));
    QVERIFY(Out.empty());
    QVERIFY(Problem.contains(Code));
  }

  // A zero character would end a stored text early: refused, the field named.
  void TheZeroCharacterIsRefused() {
    std::string Out = "left over";
    QString Problem;
    // The zero is added as a QChar because a zero inside the literal would end the string there.
    QVERIFY(!kvx::TryFromQt(QString("555") + QChar(0) + "0101", "The home phone", Out, Problem));
    QCOMPARE(Problem, QString("The home phone holds a zero character (U+0000), which cannot be stored."));
    QVERIFY(Out.empty());
    QVERIFY_THROWS_EXCEPTION(kvx::EConvertError, kvx::FromQt(QString(QChar(0)), "The filter"));
  }

  // SIGTERM, SIGINT and SIGHUP reach OnTerminate from the message loop, once
  // the open dialog is closed; an ignored signal stays ignored.
  void TerminationSignalsCloseDialogsThenCallOnTerminate() {
    // Must come before CatchTerminationSignals, which leaves alone a signal that is already
    // ignored at that moment.
    std::signal(SIGHUP, SIG_IGN);
    Application()->CatchTerminationSignals();
    QList<int> Seen;
    // Starts as true, so the later check passes only if the handler ran and found the dialog
    // closed.
    bool DialogOpenAtTheCall = true;
    QDialog Dialog;
    Application()->OnTerminate = [&](int Signal) {
      Seen << Signal;
      DialogOpenAtTheCall = Dialog.isVisible();
    };
    // Unlike exec, open returns at once, so the test can raise a signal while the modal dialog is
    // up.
    Dialog.open();
    QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(&Dialog));
    std::raise(SIGTERM);
    // The handler is called from the event loop, not inside raise, so this check keeps the loop
    // running until the list matches or the time runs out.
    QTRY_COMPARE(Seen, QList<int>({SIGTERM}));
    QVERIFY(!Dialog.isVisible());
    QVERIFY(!DialogOpenAtTheCall);
    QCOMPARE(Application()->TerminationSignal(), SIGTERM);
    std::raise(SIGINT);
    std::raise(SIGINT);  // before the first is acted on: one request
    QTRY_COMPARE(Seen, QList<int>({SIGTERM, SIGINT}));
    // The list already matches here. The wait gives a wrongly queued second SIGINT time to show up
    // before the list is compared again.
    QTest::qWait(50);
    QCOMPARE(Seen, QList<int>({SIGTERM, SIGINT}));
    std::raise(SIGHUP);  // ignored when the handlers were installed
    QTest::qWait(50);
    QCOMPARE(Seen, QList<int>({SIGTERM, SIGINT}));
    // The handler refers to this function's locals and must be removed before they go. SIGHUP also
    // gets its default action back for the tests that follow.
    Application()->OnTerminate = nullptr;
    std::signal(SIGHUP, SIG_DFL);
  }

  void HandlerExceptionsAreShownAndTheLoopGoesOn() {
    Application()->SetTitle("Test Title");
    QPushButton Button;
    int Runs = 0;
    kvx::Bind(&Button, &QPushButton::clicked, &Button, [&] {
      ++Runs;
      throw Exception("Disk is full");
    });
    // A click runs the handler directly, so an exception that got past Bind would come out here
    // and fail the test. The second click shows that the connection survives the first exception.
    Button.click();
    Button.click();
    QCOMPARE(Runs, 2);
    QCOMPARE(Messages.size(), 2);
    QCOMPARE(Messages[0].Caption, QString("Test Title"));
    QCOMPARE(Messages[0].Text, QString("Disk is full"));
    QCOMPARE(Messages[0].Icon, QMessageBox::Critical);

    // Guard returns false when the call threw and true otherwise. This one adds the third message,
    // with a fixed text for bad_alloc, and the empty call below adds none.
    QVERIFY(!Application()->Guard([] { throw std::bad_alloc(); }));
    QCOMPARE(Messages.last().Text, QString("Out of memory"));
    QVERIFY(Application()->Guard([] {}));
    QCOMPARE(Messages.size(), 3);
  }

  void EventHandlerExceptionsStopAtTheApplication() {
    struct Thrower : QWidget {
      bool event(QEvent* E) override {
        if (E->type() == QEvent::User) throw std::runtime_error("from an event");
        return QWidget::event(E);
      }
    } W;
    QEvent E(QEvent::User);
    // sendEvent goes through the application's notify on its way to the widget, and the exception
    // has to be stopped there to keep it from reaching this test.
    QCoreApplication::sendEvent(&W, &E);
    QCOMPARE(Messages.size(), 1);
    QCOMPARE(Messages[0].Text, QString("from an event"));
  }

  void HintsFollowStatusTips() {
    QMainWindow Window;
    auto* Menu = new QMenu("&File", &Window);
    QAction* Item = Menu->addAction("&New");
    kvx::SetHint(Item, "Create a new address file");
    auto* Button = new QPushButton(&Window);
    // The part before the bar becomes the tool tip and the part after it the status tip, here
    // empty. The menu item's hint above has no bar and serves as the status tip whole.
    kvx::SetHint(Button, "New|");
    QCOMPARE(Button->toolTip(), QString("New"));
    QCOMPARE(Button->statusTip(), QString());
    QCOMPARE(Item->statusTip(), QString("Create a new address file"));

    QStringList Seen;
    Application()->OnHint = [&](QObject* Sender) {
      QCOMPARE(Sender, static_cast<QObject*>(Application()));
      Seen << Application()->Hint();
    };
    Window.show();
    Menu->popup(QPoint(0, 0));
    Item->showStatusText(&Window);
    Item->showStatusText(&Window);  // unchanged: not reported again
    // Closing the menu clears the status text, which gives the empty second entry in Seen.
    Menu->hide();
    Application()->OnHint = nullptr;
    QCOMPARE(Seen, QStringList({"Create a new address file", ""}));
    QCOMPARE(kvx::LongHint("Open|Open a file"), QString("Open a file"));
    QCOMPARE(kvx::ShortHint("Open|Open a file"), QString("Open"));
  }

  void HelpShowsTheFileOrNamesTheMissingOne() {
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("DEMO.HLP");
    Application()->SetHelpFile(Path);
    // The file does not exist yet, so the call fails with one message. The same call succeeds once
    // the file is written, and the count staying at 1 shows that it reported nothing.
    QVERIFY(!Application()->HelpCommand(kvx::HELP_CONTENTS, 0));
    QCOMPARE(Messages.size(), 1);
    QVERIFY2(Messages[0].Text.contains(Path) && Messages[0].Text.contains("no such file"),
             qPrintable(Messages[0].Text));

    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write("<html><body><h1>Demo help</h1><p>What it does.</p></body></html>");
    File.close();
    QVERIFY(Application()->HelpCommand(kvx::HELP_CONTENTS, 0));
    QCOMPARE(Messages.size(), 1);
    kvx::THelpViewer* Viewer = Application()->HelpViewer();
    QVERIFY(Viewer && Viewer->isVisible());
    QCOMPARE(Viewer->FileShown(), Path);
    QVERIFY(Viewer->Browser()->toPlainText().contains("Demo help"));
    QVERIFY(Application()->HelpCommand(kvx::HELP_QUIT, 0));
    QVERIFY(!Viewer->isVisible());

    // Only the resolved path is checked, so no such file has to exist.
    Application()->SetHelpFile("KVXDEMO9.HLP");  // no folder: beside the executable
    QCOMPARE(Application()->HelpPath(), QCoreApplication::applicationDirPath() + "/KVXDEMO9.HLP");
  }

  void ExitFiresWhenTheFocusMovesToAnotherControl() {
    QWidget Window;
    auto* Layout = new QVBoxLayout(&Window);
    auto* A = new QLineEdit;
    auto* B = new QLineEdit;
    Layout->addWidget(A);
    Layout->addWidget(B);
    int Exits = 0;
    kvx::OnExit(A, [&] { ++Exits; });
    Window.show();
    // Focus moves to a control only in the active window, so the Tab key below would prove nothing
    // before this.
    QVERIFY(QTest::qWaitForWindowActive(&Window));
    A->setFocus();
    QTest::keyClick(A, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(B));
    QCOMPARE(Exits, 1);
    // Focus lost to another window or to a popup is not an exit. Both events are sent by hand with
    // those reasons, and the count must stay at 1.
    QFocusEvent Deactivated(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(A, &Deactivated);
    QFocusEvent MenuOpened(QEvent::FocusOut, Qt::PopupFocusReason);
    QCoreApplication::sendEvent(A, &MenuOpened);
    QCOMPARE(Exits, 1);
  }

  void FileDialogFiltersMatchBothCases() {
    kvx::TFileDialog Dialog(kvx::TFileDialog::Open);
    Dialog.Filter = "KVX Files|*.kvx";
    QCOMPARE(Dialog.QtFilters(), QStringList({"KVX Files (*.kvx *.KVX)"}));
    // Names and patterns alternate between bars, and semicolons separate patterns. Each pattern is
    // followed by its other case, so *.KVX gives *.KVX *.kvx, while * has no letters and stays
    // single.
    Dialog.Filter = "Stores|*.KVX;*.kvi|All|*";
    QCOMPARE(Dialog.QtFilters(), QStringList({"Stores (*.KVX *.kvx *.kvi *.KVI)", "All (*)"}));
    // Stands in for the real dialog: it sets the name and returns true as if the user had chosen a
    // file. The hook is static, so it is cleared below for later dialogs.
    kvx::TFileDialog::Hook = [](kvx::TFileDialog& D) {
      D.FileName = "/tmp/chosen";
      return true;
    };
    QVERIFY(Dialog.Execute(nullptr));
    QCOMPARE(Dialog.FileName, QString("/tmp/chosen"));
    kvx::TFileDialog::Hook = nullptr;
  }

  void FontsFallBackToTheirTwins_data() {
    QTest::addColumn<QString>("Family");
    QTest::addColumn<QString>("Twin");
    QTest::newRow("Arial") << "Arial"
                           << "Liberation Sans";
    QTest::newRow("MS Sans Serif") << "MS Sans Serif"
                                   << "Liberation Sans";
    QTest::newRow("System") << "System"
                            << "Liberation Sans";
    QTest::newRow("Times New Roman") << "Times New Roman"
                                     << "Liberation Serif";
    QTest::newRow("Courier New") << "Courier New"
                                 << "Liberation Mono";
  }
  void FontsFallBackToTheirTwins() {
    QFETCH(QString, Family);
    QFETCH(QString, Twin);
    // The size is in pixels, not points. The last check needs the Liberation fonts to be
    // installed, since it asks which font was really found.
    const QFont Font = kvx::WindowsFont(Family, 11);
    QCOMPARE(Font.family(), Twin);
    QCOMPARE(Font.pixelSize(), 11);
    // The font the system then finds, which fontconfig would otherwise pick
    // by its own rules.
    QCOMPARE(QFontInfo(Font).family(), Twin);
  }
};

int main(int argc, char** argv) {
  // The application object must exist before any widget is made, so it comes first and outlives
  // the tests. The result of qExec becomes the exit code, zero when no test failed.
  kvx::TApplication App(argc, argv);
  GuiTest Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "GuiTest.moc"
