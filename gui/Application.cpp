// The application object: title, help file and help command, the current
// hint, and the default display of exceptions; the termination signals
// (SIGTERM, SIGINT, SIGHUP), caught through a pipe that the event loop reads
// and handed to the program, which ends as its Exit ends it (or, when it
// asks for none, the windows are closed); and, while it connects to the
// display, the two start-up threads that read the font configuration and
// open the session bus.
#include "KVXGui.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#if KVX_SESSION_BUS
#include <QDBusConnection>
#endif
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSocketNotifier>
#include <QStatusTipEvent>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kvx {

namespace {
TApplication* TheApplication = nullptr;

// The signals that ask a program to end, and the pipe their handler writes
// their numbers to.
constexpr int TerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
int SignalPipe[2] = {-1, -1};
bool Caught[NSIG] = {};

extern "C" void WriteSignalToPipe(int Signal) {
  const int Saved = errno;
  const unsigned char Byte = static_cast<unsigned char>(Signal);
  [[maybe_unused]] const ssize_t Written = ::write(SignalPipe[1], &Byte, 1);
  errno = Saved;
}
}  // namespace

std::function<QMessageBox::StandardButton(const TApplication::TMessage&)> TApplication::MessageHook;

TApplication* Application() { return TheApplication; }

namespace {
// Two pieces of work that Qt does on the main thread at the first window,
// and that mostly wait, are done on threads of their own while the
// application object connects to the display, which is mostly waiting too;
// the first window then finds them done.  Each is what Qt would do itself,
// in the same process with the same environment.
//
// The system's font configuration (fontconfig's files, some thousand lines
// of XML, and its caches), which the first control that shows text reads.
// Where Qt uses no fontconfig there is nothing to read.
//
// The connection to the session bus, which the platform's accessibility
// bridge (X11's, Wayland's) opens at the first control and waits for.  The
// bridge then finds Qt's connection made.  Other platforms (offscreen, say)
// open no bus, and none is opened for them.  Only a bus the session names
// (DBUS_SESSION_BUS_ADDRESS, or the socket "bus" in XDG_RUNTIME_DIR) is
// connected to early: with none, as on a display without a desktop session,
// libdbus forks and runs dbus-launch to find one, and a fork while the other
// threads are busy can leave the child waiting on a lock one of them held
// (a build with AddressSanitizer was seen to hang so at the start); the
// bridge's own connection, later on the main thread, does that alone.
//
// Plain threads: one that is still at work when the process ends (the
// display cannot be opened) neither holds up nor changes that end.
pthread_t FontConfigReader, BusConnector;
bool Reading = false, Connecting = false;

extern "C" void* ReadFontConfig(void* FcInit) {
  reinterpret_cast<int (*)()>(FcInit)();
  return nullptr;
}

#if KVX_SESSION_BUS
extern "C" void* ConnectToSessionBus(void*) {
  (void)QDBusConnection::sessionBus();
  return nullptr;
}

// Whether the session names its bus, so that connecting to it forks nothing.
bool NamedSessionBus() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QByteArray Runtime = qgetenv("XDG_RUNTIME_DIR");
  struct stat Bus;
  return !Runtime.isEmpty() && ::stat((Runtime + "/bus").constData(), &Bus) == 0 && S_ISSOCK(Bus.st_mode) &&
         Bus.st_uid == ::getuid();
}

// Whether Qt will run on a platform with the accessibility bridge: the one
// that -platform names, else QT_QPA_PLATFORM, else the desktop's own.
bool BridgedPlatform(int argc, char** argv) {
  QByteArray Name = qgetenv("QT_QPA_PLATFORM");
  for (int I = 1; I + 1 < argc; ++I)
    if (std::strcmp(argv[I], "-platform") == 0 || std::strcmp(argv[I], "--platform") == 0) Name = argv[I + 1];
  if (Name.isEmpty()) return true;
  return Name.startsWith("xcb") || Name.startsWith("wayland");
}
#endif

char** StartHelpers(int argc, char** argv) {
  if (void* FcInit = ::dlsym(RTLD_DEFAULT, "FcInit"))
    Reading = ::pthread_create(&FontConfigReader, nullptr, ReadFontConfig, FcInit) == 0;
    // Otherwise Qt reads the configuration when it needs it.
#if KVX_SESSION_BUS
  if (BridgedPlatform(argc, argv) && NamedSessionBus()) {
    // This thread is Qt's main thread: it is made known to Qt before the
    // other one is, which would otherwise be taken for it.
    (void)QThread::currentThread();
    Connecting = ::pthread_create(&BusConnector, nullptr, ConnectToSessionBus, nullptr) == 0;
  }
#else
  (void)argc;
#endif
  return argv;
}

void FinishHelpers() {
  if (Reading) ::pthread_join(FontConfigReader, nullptr);
  if (Connecting) ::pthread_join(BusConnector, nullptr);
  Reading = Connecting = false;
}
}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, StartHelpers(argc, argv)) {
  FinishHelpers();
  TheApplication = this;
  setQuitOnLastWindowClosed(true);
}

TApplication::~TApplication() {
  // From here on the signals end the program at once again.
  for (const int Signal : TerminationSignals)
    if (Caught[Signal]) {
      std::signal(Signal, SIG_DFL);
      Caught[Signal] = false;
    }
  delete FHelpViewer;
  if (TheApplication == this) TheApplication = nullptr;
}

// ---------------------------------------------------------------------------
// Ending from outside

void TApplication::CatchTerminationSignals() {
  if (SignalPipe[0] < 0) {
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      SignalPipe[0] = SignalPipe[1] = -1;
      qWarning("The signals that end the program cannot be caught: %s", std::strerror(errno));
      return;
    }
  }
  if (!findChild<QSocketNotifier*>(QStringLiteral("TerminationSignals"))) {
    auto* Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
    Notifier->setObjectName(QStringLiteral("TerminationSignals"));
    connect(Notifier, &QSocketNotifier::activated, this, [this] {
      unsigned char Signals[16];
      ssize_t Count;
      while ((Count = ::read(SignalPipe[0], Signals, sizeof Signals)) > 0)
        for (ssize_t I = 0; I < Count; ++I) Terminate(Signals[I]);
    });
  }
  for (const int Signal : TerminationSignals) {
    struct sigaction Old {};
    if (::sigaction(Signal, nullptr, &Old) != 0) continue;
    // A signal ignored when the program started (nohup, a background job
    // of a shell) stays ignored.
    if (Old.sa_handler == SIG_IGN && !Caught[Signal]) continue;
    struct sigaction Action {};
    Action.sa_handler = WriteSignalToPipe;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    if (::sigaction(Signal, &Action, nullptr) == 0) Caught[Signal] = true;
  }
}

void TApplication::Terminate(int Signal) {
  FTerminationSignal = Signal;
  // Menus and dialogs close first, as Escape closes them: a question that
  // was open is answered with its Cancel (or its only button).
  while (QWidget* Popup = activePopupWidget()) {
    Popup->close();
    if (activePopupWidget() == Popup) break;
  }
  if (QWidget* Modal = activeModalWidget()) Modal->close();
  // Signals that come before the program acts on the first are one request.
  if (FTerminationPending) return;
  FTerminationPending = true;
  QTimer::singleShot(0, this, [this] { TerminateWhenBackInTheLoop(); });
}

void TApplication::TerminateWhenBackInTheLoop() {
  // A dialog's own loop is still unwinding: the command that opened it
  // finishes first (its dialog cancelled), then the program ends.
  if (QWidget* Modal = activeModalWidget()) Modal->close();
  // Work that turns the loop itself stops when it sees Ending(), and
  // finishes (saving what it did) before the program ends.
  if (activeModalWidget() || QThread::currentThread()->loopLevel() > 1 || FBusy > 0) {
    QTimer::singleShot(20, this, [this] { TerminateWhenBackInTheLoop(); });
    return;
  }
  // From here a new signal is a new request: it cancels a question that
  // ending asks, and the program tries to end once more.
  FTerminationPending = false;
  if (OnTerminate) Guard([this] { OnTerminate(FTerminationSignal); });
  else closeAllWindows();
}

TApplication::TBusy::TBusy() {
  if (TheApplication) ++TheApplication->FBusy;
}

TApplication::TBusy::~TBusy() {
  if (TheApplication) --TheApplication->FBusy;
}

void TApplication::SetOnAbruptExit(std::function<void()> Handler) {
  if (Handler) {
    static const bool Registered = std::atexit(&TApplication::RunAbruptExit) == 0;
    if (!Registered) qWarning("No exit handler can be registered: work is not saved when the display is lost");
  }
  FOnAbruptExit = std::move(Handler);
}

void TApplication::RunAbruptExit() {
  TApplication* App = TheApplication;
  if (!App || !App->FOnAbruptExit) return;
  const std::function<void()> Handler = std::move(App->FOnAbruptExit);
  App->FOnAbruptExit = nullptr;
  try {
    Handler();
  } catch (...) {
    // Nothing can be shown any more.
  }
}

void TApplication::SetTitle(const QString& Value) {
  FTitle = Value;
  setApplicationName(Value);
}

QString TApplication::HelpPath() const {
  if (FHelpFile.isEmpty()) return {};
  const QFileInfo Info(FHelpFile);
  if (Info.isAbsolute() || FHelpFile.contains(QLatin1Char('/'))) return Info.absoluteFilePath();
  const QString Beside = applicationDirPath() + QLatin1Char('/') + FHelpFile;
  if (QFileInfo::exists(Beside)) return Beside;
  const QString Installed = DataPath(FHelpFile);
  return QFileInfo::exists(Installed) ? Installed : Beside;
}

QString TApplication::DataPath(const QString& Name) {
  return QDir::cleanPath(applicationDirPath() + QStringLiteral("/" KVX_DATA_FROM_BIN "/") + Name);
}

bool TApplication::HelpCommand(uint16_t Command, int32_t Data) {
  (void)Data;
  if (Command == HELP_QUIT) {
    if (FHelpViewer) FHelpViewer->close();
    return true;
  }
  if (Command != HELP_CONTENTS && Command != HELP_CONTEXT) return false;
  if (FHelpFile.isEmpty()) {
    MessageBox(QStringLiteral("This program has no help file."), QMessageBox::Warning);
    return false;
  }
  const QString Path = HelpPath();
  const bool First = !FHelpViewer;
  if (First) FHelpViewer = new THelpViewer;
  if (!FHelpViewer->ShowContents(Path)) {
    MessageBox(QStringLiteral("The help file %1 cannot be opened: %2.")
                   .arg(Path, QFileInfo::exists(Path) ? QStringLiteral("it cannot be read")
                                                      : QStringLiteral("there is no such file")),
               QMessageBox::Warning);
    return false;
  }
  FHelpViewer->setWindowTitle(FTitle.isEmpty() ? QStringLiteral("Help") : FTitle + QStringLiteral(" Help"));
  if (First) CenterOnScreen(FHelpViewer);
  FHelpViewer->show();
  FHelpViewer->raise();
  FHelpViewer->activateWindow();
  return true;
}

int TApplication::Run() { return exec(); }

bool TApplication::Guard(const std::function<void()>& Handler) noexcept {
  try {
    Handler();
    return true;
  } catch (...) {
    HandleException();
    return false;
  }
}

void TApplication::HandleException() noexcept {
  try {
    try {
      throw;
    } catch (const Exception& E) {
      ShowException(QString::fromStdString(E.Message()));
    } catch (const std::bad_alloc&) {
      ShowException(QStringLiteral("Out of memory"));
    } catch (const std::exception& E) {
      ShowException(QString::fromLocal8Bit(E.what()));
    } catch (...) {
      ShowException(QStringLiteral("An unknown error occurred"));
    }
  } catch (...) {
    // Showing the message failed too (out of memory): nothing more can be done.
  }
}

void TApplication::ShowException(const QString& Message) { MessageBox(Message, QMessageBox::Critical); }

QMessageBox::StandardButton TApplication::MessageBox(const QString& Text, QMessageBox::Icon Icon,
                                                     QMessageBox::StandardButtons Buttons) {
  return MessageBox(Text, Icon, Buttons, QString());
}

QMessageBox::StandardButton TApplication::MessageBox(const QString& Text, QMessageBox::Icon Icon,
                                                     QMessageBox::StandardButtons Buttons, const QString& Details) {
  if (Ending()) {
    // The program has begun to end: what the box would say is kept where
    // the one who ended it can read it.
    const QByteArray Said = (FTitle + QStringLiteral(": ") + Text +
                             (Details.isEmpty() ? QString() : QStringLiteral("\n") + Details) + QLatin1Char('\n'))
                                .toUtf8();
    std::fwrite(Said.constData(), 1, size_t(Said.size()), stderr);
    for (const QMessageBox::StandardButton B : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Close})
      if (Buttons & B) return B;
    for (int Bit = 0; Bit < 32; ++Bit)
      if (Buttons & (1u << Bit)) return static_cast<QMessageBox::StandardButton>(1u << Bit);
    return QMessageBox::NoButton;
  }
  if (MessageHook) return MessageHook(TMessage{FTitle, Text, Icon, Buttons, Details});
  QWidget* Owner = activeWindow();
  QMessageBox Box(Icon, FTitle, Text, Buttons, Owner);
  if (!Details.isEmpty()) Box.setDetailedText(Details);
  const auto Pressed = static_cast<QMessageBox::StandardButton>(Box.exec());
  if (Owner) Owner->activateWindow();
  return Pressed;
}

void TApplication::SetHint(const QString& Value) {
  if (Value == FHint) return;
  FHint = Value;
  if (OnHint) Guard([this] { OnHint(this); });
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    switch (Event->type()) {
      case QEvent::StatusTip: SetHint(static_cast<QStatusTipEvent*>(Event)->tip()); break;
      case QEvent::Hide:
        // A menu that closes leaves no item highlighted.
        if (qobject_cast<QMenu*>(Receiver)) SetHint(QString());
        break;
      default: break;
    }
    return QApplication::notify(Receiver, Event);
  } catch (...) {
    HandleException();
    return true;
  }
}

}  // namespace kvx
