// kvxgui: what the window programs take from the class library, on Qt 6.
//
//   kvx::TApplication App(argc, argv);        // the one application object
//   App.SetTitle("Address Book :: KVX Demo");
//   App.SetHelpFile("KVXDEMO1.HLP");          // HTML, beside the executable or in share/kvx
//   TMainForm MainForm;  MainForm.show();
//   return App.Run();
//
// Handlers never let an exception cross Qt's event loop: connect them with
// kvx::Bind (or run them through Application()->Guard), and what they raise
// is shown in a message box, the rest of the handler skipped, and the program
// goes on.  Application::notify catches what an event handler raises, too.
//
// Stored texts are Windows-1252 bytes; ToQt and FromQt are the one place
// where they meet Qt's text, and FromQt refuses (raises EConvertError) a
// character that Windows-1252 cannot hold, and the zero character, which
// ends a stored text.
#pragma once

#include <QAccessible>
#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QSize>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "Classes.h"

class QAction;
class QMainWindow;
class QTextBrowser;
class QWidget;

namespace kvx {

// ---------------------------------------------------------------------------
// Texts

// A text that Windows-1252 cannot hold, refused by FromQt.
class EConvertError : public Exception {
  using Exception::Exception;
};

// The Qt text of Windows-1252 bytes.  Every byte has a character.
QString ToQt(std::string_view Text);

// The Windows-1252 bytes of a Qt text.  A character without a Windows-1252
// form raises EConvertError: "<What> holds the character "中" (U+4E2D), which
// cannot be stored: only the characters of Windows-1252 can."  What names
// the field for the user ("The name and address").  The zero character is
// refused too ("<What> holds a zero character (U+0000), which cannot be
// stored."): the bytes never hold a zero, which ends keys and card texts.
std::string FromQt(const QString& Text, const QString& What);

// The same without raising: false, and Problem set to the message, when a
// character has no Windows-1252 form.
bool TryFromQt(const QString& Text, const QString& What, std::string& Out, QString& Problem);

// ---------------------------------------------------------------------------
// Hints "Short|Long": the short part is the tool tip, the long part the
// status tip, which the application object reports as its Hint.  A hint
// without a bar is both.

QString ShortHint(const QString& Hint);
QString LongHint(const QString& Hint);
void SetHint(QWidget* Control, const QString& Hint);
void SetHint(QAction* Item, const QString& Hint);

// ---------------------------------------------------------------------------
// Windows

// The font that stands in on this system for a font of the original platform,
// Height pixels high as the original gave it (the character height, without
// leading).  Arial, Times New Roman and Courier New become their
// metric-compatible Liberation twins; MS Sans Serif and System become
// Liberation Sans.
QFont WindowsFont(const QString& Family, int PixelHeight);

// Makes Window a fixed window of the original platform: a single border that
// cannot be resized, a system menu and a minimize box, no maximize box, and a
// client area (its central widget) of exactly Client pixels below its menu
// bar.  It is centred on the screen when first shown.
void MakeFixedWindow(QMainWindow* Window, QSize Client);

// Places Window in the middle of the screen it is on.
void CenterOnScreen(QWidget* Window);

// Runs Handler (guarded) when the keyboard focus moves from Control to another
// control of the same window, as an exit event does: not when the window
// itself loses the focus, nor when a menu opens.
void OnExit(QWidget* Control, std::function<void()> Handler);

// Gives Control the role Role for screen readers (a frame used as a panel is
// QAccessible::Grouping, the status line QAccessible::StatusBar...), in place
// of the role of its class.  Call it before the window is shown.
void SetAccessibleRole(QWidget* Control, QAccessible::Role Role);

// Draws a ring in the highlight colour round Control while it has the
// keyboard focus, for controls on which the style shows none (a list, a memo).
void ShowFocusRing(QWidget* Control);

// ---------------------------------------------------------------------------
// The help viewer: a window of ours that shows a help file written in HTML.

class THelpViewer : public QWidget {
  Q_OBJECT
public:
  explicit THelpViewer(QWidget* Parent = nullptr);
  // Shows the file from its top; false (and nothing shown) when it cannot be read.
  bool ShowContents(const QString& Path);
  QString FileShown() const { return FFile; }
  QTextBrowser* Browser() const { return FBrowser; }

private:
  QTextBrowser* FBrowser;
  QString FFile;
};

// Help commands.
constexpr uint16_t HELP_CONTEXT = 1;   // Data: a topic number; shows the contents
constexpr uint16_t HELP_QUIT = 2;      // closes the help viewer
constexpr uint16_t HELP_CONTENTS = 3;  // shows the contents of the help file

// ---------------------------------------------------------------------------
// The application object

class TApplication : public QApplication {
  Q_OBJECT
public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // The title of the application as a whole: the caption of its message boxes.
  QString Title() const { return FTitle; }
  void SetTitle(const QString& Value);

  // The help file: a name without a folder is looked for beside the executable.
  QString HelpFile() const { return FHelpFile; }
  void SetHelpFile(const QString& Value) { FHelpFile = Value; }
  // The help file beside the program, else in the installed data folder
  // (share/kvx); the place beside the program when it is in neither.
  QString HelpPath() const;
  // Name in the installed data folder of the programs (share/kvx beside the
  // folder of the program).
  static QString DataPath(const QString& Name);

  // Asks the help viewer to carry out Command on the help file.  Without a
  // help file, or when the file cannot be read, a message box names the file
  // and the result is false.
  bool HelpCommand(uint16_t Command, int32_t Data);
  THelpViewer* HelpViewer() const { return FHelpViewer; }  // null until help is shown

  // The long part of the current hint: of the menu item highlighted, or of
  // the control under the mouse; empty when there is none.  OnHint runs each
  // time it changes.
  QString Hint() const { return FHint; }
  std::function<void(QObject* Sender)> OnHint;

  // Runs the message loop until the last window closes.
  int Run();

  // Ending from outside.  From this call on, SIGTERM, SIGINT and SIGHUP (each
  // unless it was ignored when the program started) no longer end the
  // process at once: each becomes a call of OnTerminate from the message
  // loop, after the open menus and dialogs are closed as Escape closes them,
  // so that the program ends as its own Exit command ends it.  Without
  // OnTerminate every window is closed.  The signal handler only writes the
  // signal's number to a pipe that the message loop reads.
  void CatchTerminationSignals();
  std::function<void(int Signal)> OnTerminate;
  // The last signal caught (0 when none).
  int TerminationSignal() const { return FTerminationSignal; }
  // True from a termination signal until the program acts on it.  Work that
  // runs the message loop itself (an import with its progress) then stops,
  // and no message box opens: its text goes to the standard error, and it
  // answers as Escape would (Cancel, else No, else its only button).
  bool Ending() const { return FTerminationPending; }
  // While one lives, the program is busy with such work, and a termination
  // waits until the work has stopped and returned to the message loop.
  class TBusy {
  public:
    TBusy();
    ~TBusy();
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;
  };

  // Handler runs from an exit handler when the process ends by exit() while
  // the application object lives, as Qt ends it when the connection to the
  // display breaks ("The X11 connection broke"): no window is closed or
  // destroyed then, so a window that holds work not yet on the disk writes
  // it here.  It must not draw or open windows.  The exit handler is
  // registered when a handler is first set, so the static objects made
  // before that (the store's file services, say) are still there when it
  // runs; null takes the handler away.
  void SetOnAbruptExit(std::function<void()> Handler);

  // Runs Handler; an exception it raises is shown by ShowException and goes
  // no further.  False when it raised one.
  bool Guard(const std::function<void()>& Handler) noexcept;
  // Shows the message of the exception in flight (call inside a catch).
  void HandleException() noexcept;
  void ShowException(const QString& Message);

  // A message box with Title as caption; the result is the button pressed.
  QMessageBox::StandardButton MessageBox(const QString& Text, QMessageBox::Icon Icon = QMessageBox::Information,
                                         QMessageBox::StandardButtons Buttons = QMessageBox::Ok);
  // The same with Details, shown on request below the text (Show Details...).
  QMessageBox::StandardButton MessageBox(const QString& Text, QMessageBox::Icon Icon,
                                         QMessageBox::StandardButtons Buttons, const QString& Details);

  // Tests' seam: when set, message boxes are given to it instead of shown,
  // and its result stands for the button pressed.
  struct TMessage {
    QString Caption, Text;
    QMessageBox::Icon Icon;
    QMessageBox::StandardButtons Buttons;
    QString Details;
  };
  static std::function<QMessageBox::StandardButton(const TMessage&)> MessageHook;

  bool notify(QObject* Receiver, QEvent* Event) override;

private:
  void SetHint(const QString& Value);
  void Terminate(int Signal);
  void TerminateWhenBackInTheLoop();
  static void RunAbruptExit();

  QString FTitle;
  QString FHelpFile;
  QString FHint;
  THelpViewer* FHelpViewer = nullptr;
  int FTerminationSignal = 0;
  bool FTerminationPending = false;
  int FBusy = 0;
  std::function<void()> FOnAbruptExit;
};

// The one application object (null before it is made).
TApplication* Application();

// Connects Signal of Sender to Handler, run through Application()->Guard.
// Handler takes no arguments; the signal's are dropped.
template <typename Sender, typename Signal, typename Fn>
QMetaObject::Connection Bind(Sender* From, Signal Sig, QObject* Context, Fn Handler) {
  return QObject::connect(From, Sig, Context, [Handler]() { Application()->Guard(Handler); });
}

// ---------------------------------------------------------------------------
// File dialogs: the common open and save dialogs.

class TFileDialog {
public:
  enum TKind : uint8_t { Open, Save };
  explicit TFileDialog(TKind AKind) : Kind(AKind) {}

  TKind Kind;
  QString Title;
  // "Description|Pattern[|Description|Pattern...]"; patterns of several
  // parts are separated by ";".  Extensions match in either letter case.
  QString Filter;
  QString DefaultExt;            // added to a name typed without an extension
  bool OverwritePrompt = false;  // save: asks before an existing file is chosen
  QString FileName;              // the name chosen (and the one first offered)
  int FilterIndex = 0;           // the filter entry chosen (and the one first offered)
  QString Note;                  // a line the dialog shows below its fields, when not empty

  // Shows the dialog; true when a name was chosen.
  bool Execute(QWidget* Parent);

  // Tests' seam: when set, Execute asks it instead of showing a dialog.
  static std::function<bool(TFileDialog& Dialog)> Hook;

  // The filter in Qt's form, "KVX Files (*.kvx *.KVX)", one entry a string.
  QStringList QtFilters() const;
};

}  // namespace kvx
