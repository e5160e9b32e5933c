#include "KVXNavigator.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDir>
#include <QHash>
#include <QImageReader>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <mutex>

#include "KVX.h"
#include "Windows1252.h"

// Outside any namespace, as Qt asks.
static void InitGlyphResources() {
  static const bool Done = [] {
    Q_INIT_RESOURCE(KVXNavigator);
    return true;
  }();
  (void)Done;
}

namespace kvx {

namespace {

constexpr const char* NamePart[4] = {"FIRST", "PREV", "NEXT", "LAST"};
// For screen readers: the buttons show pictures only.
constexpr const char* AccessibleName[4] = {"First", "Previous", "Next", "Last"};
constexpr QRgb Olive = qRgb(128, 128, 0);

QString FromStored(const std::string& Text) { return QString::fromUtf8(Windows1252::ToUtf8(Text)); }

// For screen readers.  The buttons never hold the focus themselves: the bar
// does, and the button the keyboard acts on (FocusedBtn) is reported as the
// focused object, so that a screen reader names the button the arrow keys
// reached.  A button's press action clicks it, as Space would.
class TNavButtonAccessible : public QAccessibleWidget {
public:
  explicit TNavButtonAccessible(TNavButton* Button) : QAccessibleWidget(Button, QAccessible::Button) {}

  QAccessible::State state() const override {
    QAccessible::State State = QAccessibleWidget::state();
    auto* Button = static_cast<TNavButton*>(widget());
    if (const auto* Bar = qobject_cast<const TKVXNavigator*>(Button->parentWidget())) {
      State.focusable = Bar->focusPolicy() != Qt::NoFocus || Bar->hasFocus();
      State.focused = Bar->hasFocus() && Bar->FocusedBtn() == Button->Kind();
    }
    State.pressed = Button->isDown();
    return State;
  }

  QStringList actionNames() const override { return {pressAction()}; }

  void doAction(const QString& Action) override {
    auto* Button = static_cast<TNavButton*>(widget());
    if (Action == pressAction() && Button->isEnabled() && Button->isVisible()) Button->Click();
  }
};

class TNavigatorAccessible : public QAccessibleWidget {
public:
  explicit TNavigatorAccessible(TKVXNavigator* Bar) : QAccessibleWidget(Bar, QAccessible::ToolBar) {}

  QAccessibleInterface* focusChild() const override {
    auto* Bar = static_cast<TKVXNavigator*>(widget());
    if (!Bar->hasFocus()) return QAccessibleWidget::focusChild();
    return QAccessible::queryAccessibleInterface(Bar->Button(Bar->FocusedBtn()));
  }
};

QAccessibleInterface* NavigatorAccessibleFactory(const QString& Class, QObject* Object) {
  if (Class == QLatin1String("kvx::TNavButton")) return new TNavButtonAccessible(static_cast<TNavButton*>(Object));
  if (Class == QLatin1String("kvx::TKVXNavigator"))
    return new TNavigatorAccessible(static_cast<TKVXNavigator*>(Object));
  return nullptr;
}

// Tells the accessibility layer which button has the focus now.
void ReportFocusedButton(const TKVXNavigator* Bar) {
  if (!Bar->hasFocus() || !QAccessible::isActive()) return;
  QAccessibleEvent Event(Bar->Button(Bar->FocusedBtn()), QAccessible::Focus);
  QAccessible::updateAccessibility(&Event);
}

}  // namespace

QImage LoadGlyphResource(const std::string& Name, int Scale) {
  InitGlyphResources();
  if (Scale != 1 && Scale != 2) return QImage();
  const QString Wanted = FromStored(Name) + (Scale == 2 ? "@2x.bmp" : ".bmp");
  // Each glyph is decoded once and shared by every bar; the folder is read
  // once too.
  static std::mutex Lock;
  static QHash<QString, QImage> Decoded;
  const std::lock_guard<std::mutex> Guard(Lock);
  const QString Key = Wanted.toCaseFolded();
  if (const auto Found = Decoded.constFind(Key); Found != Decoded.cend()) return *Found;
  static const QString Folder = QStringLiteral(":/kvxnav/glyphs");
  static const QStringList Entries = QDir(Folder).entryList(QDir::Files);
  for (const QString& Entry : Entries) {
    if (Entry.compare(Wanted, Qt::CaseInsensitive) != 0) continue;
    // They are BMP files: the BMP decoder reads them, and no image format
    // plugin is loaded to guess what they hold.
    QImageReader Reader(Folder + QLatin1Char('/') + Entry, "BMP");
    Reader.setAutoDetectImageFormat(false);
    QImage Image;
    if (!Reader.read(&Image)) return QImage();
    Image = Image.convertToFormat(QImage::Format_ARGB32);
    for (int Y = 0; Y < Image.height(); ++Y) {
      auto* Line = reinterpret_cast<QRgb*>(Image.scanLine(Y));
      for (int X = 0; X < Image.width(); ++X)
        if (Line[X] == Olive) Line[X] = qRgba(0, 0, 0, 0);
    }
    Image.setDevicePixelRatio(Scale);
    Decoded.insert(Key, Image);
    return Image;
  }
  return QImage();
}

namespace {
// The glyph a bar gives its button of that kind.  Each call gives the same
// shared image, so a button still showing it is known by its cache key.
QImage OwnGlyph(TNavigateBtn Kind, int Scale) { return LoadGlyphResource(std::string("kvx_") + NamePart[Kind], Scale); }
}  // namespace

// ---------------------------------------------------------------------------
// TNavButton

TNavButton::TNavButton(TKVXNavigator* Navigator) : QAbstractButton(Navigator), FNavigator(Navigator) {
  // The navigator takes the focus for its buttons; they never hold it.
  setFocusPolicy(Qt::NoFocus);
}

// The timer goes first, so no tick can reach a button being destroyed.
TNavButton::~TNavButton() { FTimer.stop(); }

void TNavButton::SetHint(const std::string& Value) {
  FHint = Value;
  const QString Text = FromStored(Value);
  const qsizetype Bar = Text.indexOf('|');
  setToolTip(Bar < 0 ? Text : Text.left(Bar));
  setStatusTip(Bar < 0 ? Text : Text.mid(Bar + 1));
}

void TNavButton::SetGlyph(const QImage& Normal, const QImage& Double) {
  FGlyph = Normal;
  FGlyph2x = Double;
  update();
}

void TNavButton::Click() { FNavigator->ButtonClick(this); }

QSize TNavButton::sizeHint() const { return QSize(20, 18); }

void TNavButton::StartTimer(int Interval) {
  FInterval = Interval;
  // Precise, so the first repeat never comes before its 400 ms.
  FTimer.start(Interval, Qt::PreciseTimer, this);
}

void TNavButton::mousePressEvent(QMouseEvent* Event) {
  const QPoint P = Event->position().toPoint();
  FNavigator->ButtonMouseDown(this, Event->button(), Event->modifiers(), P.x(), P.y());
  if (Event->button() == Qt::LeftButton && isEnabled()) {
    QAbstractButton::mousePressEvent(Event);  // shows the button pressed
    FCaptured = isDown();
  } else {
    Event->accept();
  }
  if (FAutoRepeat) {
    FHasTimer = true;
    StartTimer(400);
  }
}

void TNavButton::mouseReleaseEvent(QMouseEvent* Event) {
  struct StopTimer {
    QBasicTimer& Timer;
    ~StopTimer() { Timer.stop(); }
  } Stop{FTimer};
  if (Event->button() != Qt::LeftButton) {
    Event->accept();
    return;
  }
  const bool Clicks = FCaptured && isDown() && hitButton(Event->position().toPoint());
  FCaptured = false;
  // Ends the pressed state; its own clicked signal has no receiver, so the
  // click below (which may raise) never runs inside Qt's signal code.
  QAbstractButton::mouseReleaseEvent(Event);
  if (Clicks) Click();
}

void TNavButton::timerEvent(QTimerEvent* Event) {
  if (Event->timerId() == FTimer.timerId()) RepeatTick();
  else QAbstractButton::timerEvent(Event);
}

void TNavButton::RepeatTick() {
  StartTimer(100);
  if (!(isDown() && FCaptured)) return;
  try {
    Click();
  } catch (...) {
    FTimer.stop();
    throw;
  }
}

void TNavButton::paintEvent(QPaintEvent*) {
  QPainter P(this);
  const QPalette& Pal = palette();
  const int W = width(), H = height();
  const bool Down = isDown();

  // The face of a speed button: a dark frame (shared with the neighbours),
  // a light edge top and left and a shadow bottom and right, swapped when
  // pressed.
  P.fillRect(rect(), Pal.button());
  P.setPen(Pal.color(QPalette::Shadow));
  P.drawRect(0, 0, W - 1, H - 1);
  const QColor TopLeft = Down ? Pal.color(QPalette::Dark) : Pal.color(QPalette::Light);
  P.setPen(TopLeft);
  P.drawLine(1, 1, W - 2, 1);
  P.drawLine(1, 1, 1, H - 2);
  if (!Down) {
    P.setPen(Pal.color(QPalette::Dark));
    P.drawLine(1, H - 2, W - 2, H - 2);
    P.drawLine(W - 2, 1, W - 2, H - 2);
  }

  // The glyph: image 0, or image 1 when disabled, centred; moved one pixel
  // right and down while pressed.
  // The density of what is painted on: the screen's, or that of an image
  // the button is rendered into.
  const QPaintDevice* Target = P.paintEngine() ? P.paintEngine()->paintDevice() : nullptr;
  const qreal Ratio = Target ? Target->devicePixelRatioF() : devicePixelRatioF();
  // The bar's own glyph at twice the resolution is decoded the first time
  // it is wanted.
  if (Ratio >= 1.5 && FGlyph2x.isNull() && !FGlyph.isNull() && FGlyph.cacheKey() == OwnGlyph(FKind, 1).cacheKey())
    FGlyph2x = OwnGlyph(FKind, 2);
  const QImage& Source = (Ratio >= 1.5 && !FGlyph2x.isNull()) ? FGlyph2x : FGlyph;
  if (!Source.isNull() && FNumGlyphs > 0) {
    const int Scale = static_cast<int>(Source.devicePixelRatio());
    const int ImageW = Source.width() / FNumGlyphs;  // in image pixels
    const int Index = (!isEnabled() && FNumGlyphs > 1) ? 1 : 0;
    const int GW = ImageW / Scale, GH = Source.height() / Scale;
    const int GX = (W - GW) / 2 + (Down ? 1 : 0), GY = (H - GH) / 2 + (Down ? 1 : 0);
    P.drawImage(QRect(GX, GY, GW, GH), Source, QRect(Index * ImageW, 0, ImageW, Source.height()));
  }

  // The focus rectangle on the navigator's focused button.
  if (FNavigator->hasFocus() && FKind == FNavigator->FocusedBtn()) {
    QRect R(0, 0, W, H);
    R.adjust(3, 3, -3, -3);
    if (Down) R.translate(1, 1);
    // One pixel at the bar's own scale, so that it stays as plain on a
    // high-density screen.
    QPen Dots(Pal.color(QPalette::ButtonText), 1, Qt::DotLine);
    P.setPen(Dots);
    P.setBrush(Qt::NoBrush);
    P.drawRect(R.adjusted(0, 0, -1, -1));
  }
}

// ---------------------------------------------------------------------------
// TKVXNavigator

TKVXNavigator::TKVXNavigator(QWidget* Parent) : QWidget(Parent), TComponent(nullptr) {
  // The panel's own size, before ours is set below.
  QWidget::resize(185, 41);
  // Opaque: the whole area is painted.  The focus comes by Tab only when
  // TabStop is set.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  static const bool AccessibleInstalled = [] {
    QAccessible::installFactory(NavigatorAccessibleFactory);
    return true;
  }();
  (void)AccessibleInstalled;
  setAccessibleName(QStringLiteral("Navigator"));
  FVisibleButtons = AllButtons;
  CreateButtons();
  SetWidth(121);
  SetHeight(25);
  FButtonWidth = 0;
  FFocusedBtn = nbFirst;
}

// The buttons go with the widget's children; the hint list with the members.
TKVXNavigator::~TKVXNavigator() = default;

void TKVXNavigator::CreateButtons() {
  FMinButtonSize = QPoint(20, 18);
  int X = 0;
  for (int I = nbFirst; I <= nbLast; ++I) {
    const auto Kind = static_cast<TNavigateBtn>(I);
    auto* B = new TNavButton(this);
    B->SetKind(Kind);
    B->setVisible((FVisibleButtons & ButtonBit(Kind)) != 0);
    B->setEnabled(true);
    B->setGeometry(X, 0, 20, 18);
    // The double-resolution glyph waits until a density asks for it (see
    // paintEvent).
    B->SetGlyph(OwnGlyph(Kind, 1));
    B->SetNumGlyphs(2);
    B->setAccessibleName(AccessibleName[I]);
    B->installEventFilter(this);  // ShowHint
    FButtons[I] = B;
    X += 20;
  }
  ApplyHints();
  FButtons[nbPrev]->SetAutoRepeat(true);
  FButtons[nbNext]->SetAutoRepeat(true);
}

void TKVXNavigator::SetKVX(TKVX* Value) {
  FKVX = Value;
  if (Value) FreeNotification(Value);
}

void TKVXNavigator::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && FKVX && AComponent == static_cast<TComponent*>(FKVX)) FKVX = nullptr;
}

void TKVXNavigator::SetVisibleButtons(TButtonSet Value) {
  int W = width(), H = height();
  FVisibleButtons = Value;
  for (int I = nbFirst; I <= nbLast; ++I)
    FButtons[I]->setVisible((Value & ButtonBit(static_cast<TNavigateBtn>(I))) != 0);
  FitButtons(W, H);
  if (W != width() || H != height()) InheritedSetBounds(x(), y(), W, H);
  update();
}

void TKVXNavigator::SetHints(const TStringList& Value) {
  FHints.Assign(Value);
  ApplyHints();
}

// A button's default hint is the application's string with number 62019
// (first) to 62022 (last).  Our programs hold no strings under these
// numbers, so the defaults are empty and a button without a hint line shows
// the hint of the control beneath it.
void TKVXNavigator::ApplyHints() {
  for (int I = nbFirst; I <= nbLast; ++I) FButtons[I]->SetHint(std::string());
  for (int I = 0; I < FHints.Count() && I <= nbLast; ++I) {
    std::string Line = FHints.Strings(I);
    if (!Line.empty()) FButtons[I]->SetHint(Line);
  }
}

QStringList TKVXNavigator::hints() const {
  QStringList Lines;
  for (int I = 0; I < FHints.Count(); ++I) Lines.append(FromStored(FHints.Strings(I)));
  return Lines;
}

void TKVXNavigator::setHints(const QStringList& Value) {
  TStringList Lines;
  for (qsizetype I = 0; I < Value.size(); ++I) {
    std::string Line, Problem;
    if (!Windows1252::FromUtf8(Value[I].toStdString(), Line, Problem)) {
      qWarning("%s: hint line %d is left empty: %s", qPrintable(objectName()), static_cast<int>(I + 1),
               Problem.c_str());
      Line.clear();
    }
    Lines.Add(Line);
  }
  SetHints(Lines);
}

void TKVXNavigator::SetAlign(TAlign Value) {
  if (Value > alClient) {
    qWarning("%s: Align %d is not an alignment (alNone, alTop, alBottom, alLeft, alRight or alClient); it stays %s",
             qPrintable(objectName().isEmpty() ? QStringLiteral("TKVXNavigator") : objectName()),
             static_cast<int>(Value), QMetaEnum::fromType<TNavigatorTypes::TAlignment>().valueToKey(FAlign));
    return;
  }
  FAlign = Value;
  WatchParent();
  Realign();
}

void TKVXNavigator::SetTabStop(bool Value) {
  FTabStop = Value;
  setFocusPolicy(Value ? Qt::TabFocus : Qt::NoFocus);
}

void TKVXNavigator::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  FitButtons(AWidth, AHeight);
  InheritedSetBounds(ALeft, ATop, AWidth, AHeight);
}

// The panel's own SetBounds.  A widget that is not shown gets its resize
// event only when it is shown; the layout that answers the size change runs
// here then, so the buttons always match the bar's size.
void TKVXNavigator::InheritedSetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  QWidget::setGeometry(ALeft, ATop, AWidth, AHeight);
  if (!isVisible()) Refit();
}

void TKVXNavigator::Refit() {
  int W = width(), H = height();
  FitButtons(W, H);
  if (W != width() || H != height()) InheritedSetBounds(x(), y(), W, H);
}

void TKVXNavigator::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  Refit();
}

void TKVXNavigator::FitButtons(int& W, int& H) {
  if ((ComponentState() & csLoading) || !FButtons[nbFirst]) return;

  int Count = 0;
  for (TNavButton* B : FButtons)
    if (!B->isHidden()) ++Count;
  if (Count == 0) Count = 1;

  const int MinWidth = Count * (FMinButtonSize.x() - 1) + 1;
  if (W < MinWidth) W = MinWidth;
  if (H < FMinButtonSize.y()) H = FMinButtonSize.y();

  // The layout works in int; the 16-bit field keeps what it can hold.
  const int ButtonWidth = (W - 1) / Count + 1;
  FButtonWidth = static_cast<int16_t>(std::min(ButtonWidth, int(INT16_MAX)));
  const int Snapped = Count * (ButtonWidth - 1) + 1;
  if (FAlign == alNone) W = Snapped;

  // Spare pixels of an aligned bar go one each to buttons spread over it.
  const int Surplus = W - Snapped;
  int Balance = Count / 2;
  int Left = 0;
  for (TNavButton* B : FButtons) {
    if (!B->isHidden()) {
      int Extra = 0;
      if (Surplus != 0) {
        Balance -= Surplus;
        if (Balance < 0) {
          Balance += Count;
          Extra = 1;
        }
      }
      B->setGeometry(Left, 0, ButtonWidth + Extra, height());
      Left += ButtonWidth - 1 + Extra;  // neighbours share their border column
    } else {
      B->setGeometry(width() + 1, 0, ButtonWidth, height());
    }
  }
}

void TKVXNavigator::Loaded() {
  SetLoading(false);
  Realign();
  Refit();
  ApplyHints();
}

void TKVXNavigator::WatchParent() {
  QWidget* Wanted = FAlign != alNone ? parentWidget() : nullptr;
  if (Wanted == FWatchedParent) return;
  if (FWatchedParent) FWatchedParent->removeEventFilter(this);
  FWatchedParent = Wanted;
  if (FWatchedParent) FWatchedParent->installEventFilter(this);
}

void TKVXNavigator::Realign() {
  QWidget* P = parentWidget();
  if (FAlign == alNone || !P) return;
  const QRect R = P->rect();
  const int W = width(), H = height();
  QRect Bounds;
  switch (FAlign) {
    case alTop: Bounds = QRect(0, 0, R.width(), H); break;
    case alBottom: Bounds = QRect(0, R.height() - H, R.width(), H); break;
    case alLeft: Bounds = QRect(0, 0, W, R.height()); break;
    case alRight: Bounds = QRect(R.width() - W, 0, W, R.height()); break;
    case alClient: Bounds = R; break;
    case alNone: return;
  }
  SetBounds(Bounds.x(), Bounds.y(), Bounds.width(), Bounds.height());
}

bool TKVXNavigator::event(QEvent* Event) {
  if (Event->type() == QEvent::ToolTip && !FShowHint) {
    QToolTip::hideText();
    Event->accept();  // and not passed on to the controls beneath
    return true;
  }
  const bool Result = QWidget::event(Event);
  if (Event->type() == QEvent::ParentChange) {
    WatchParent();
    Realign();
  }
  return Result;
}

bool TKVXNavigator::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::ToolTip && !FShowHint && Watched != FWatchedParent) {
    QToolTip::hideText();
    Event->accept();
    return true;
  }
  if (Watched == FWatchedParent && Event->type() == QEvent::Resize) Realign();
  return QWidget::eventFilter(Watched, Event);
}

bool TKVXNavigator::CanFocus() const { return isEnabled() && isVisible(); }

void TKVXNavigator::ButtonMouseDown(TNavButton* Sender, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
  const TNavigateBtn Old = FFocusedBtn;
  FFocusedBtn = Sender->Kind();
  if (FTabStop && !hasFocus() && CanFocus()) {
    setFocus(Qt::MouseFocusReason);  // the focus event repaints the focused button
    return;
  }
  // Also with TabStop off: a program may give the bar the focus itself, and
  // the old button must lose its focus rectangle then too.
  if (hasFocus() && Old != FFocusedBtn) {
    FButtons[Old]->update();
    FButtons[FFocusedBtn]->update();
    ReportFocusedButton(this);
  }
}

void TKVXNavigator::ButtonClick(TNavButton* Sender) { Navigate(Sender->Kind()); }

void TKVXNavigator::Navigate(TNavigateBtn Button) {
  if (FKVX) {
    switch (Button) {
      case nbFirst: FKVX->First(); break;
      case nbPrev: FKVX->Prev(); break;
      case nbNext: FKVX->Next(); break;
      case nbLast: FKVX->Last(); break;
    }
  }
  if (!Designing() && OnClick) OnClick(this, Button);
}

void TKVXNavigator::KeyDown(uint16_t& Key, Qt::KeyboardModifiers) {
  TNavigateBtn New = FFocusedBtn;
  switch (Key) {
    case VK_RIGHT:
      while (New != nbLast) {
        New = static_cast<TNavigateBtn>(New + 1);
        if (!FButtons[New]->isHidden()) break;
      }
      break;
    case VK_LEFT:
      while (New != nbFirst) {
        New = static_cast<TNavigateBtn>(New - 1);
        if (!FButtons[New]->isHidden()) break;
      }
      break;
    case VK_SPACE:
      if (FButtons[FFocusedBtn]->isEnabled()) FButtons[FFocusedBtn]->Click();
      return;
    default: return;
  }
  if (New != FFocusedBtn) {
    const TNavigateBtn Old = FFocusedBtn;
    FFocusedBtn = New;
    FButtons[Old]->update();
    FButtons[New]->update();
    ReportFocusedButton(this);
  }
}

void TKVXNavigator::keyPressEvent(QKeyEvent* Event) {
  uint16_t Key;
  switch (Event->key()) {
    case Qt::Key_Space: Key = VK_SPACE; break;
    case Qt::Key_Left: Key = VK_LEFT; break;
    case Qt::Key_Right: Key = VK_RIGHT; break;
    default: QWidget::keyPressEvent(Event); return;
  }
  Event->accept();
  KeyDown(Key, Event->modifiers());
}

void TKVXNavigator::focusInEvent(QFocusEvent* Event) {
  QWidget::focusInEvent(Event);
  FButtons[FFocusedBtn]->update();
  // After the bar's own focus report, which follows this event.
  QTimer::singleShot(0, this, [this] { ReportFocusedButton(this); });
}

void TKVXNavigator::focusOutEvent(QFocusEvent* Event) {
  QWidget::focusOutEvent(Event);
  FButtons[FFocusedBtn]->update();
}

void TKVXNavigator::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.fillRect(rect(), palette().button());
}

QSize TKVXNavigator::sizeHint() const {
  int Count = 0;
  for (TNavButton* B : FButtons)
    if (!B->isHidden()) ++Count;
  return QSize(std::max(Count, 1) * 30 + 1, 25);
}

QSize TKVXNavigator::minimumSizeHint() const {
  int Count = 0;
  for (TNavButton* B : FButtons)
    if (!B->isHidden()) ++Count;
  return QSize(std::max(Count, 1) * (FMinButtonSize.x() - 1) + 1, FMinButtonSize.y());
}

}  // namespace kvx

// The entry points of the 16-bit geometry that programs built against the
// first releases of the library call, under their old names, kept so that
// those programs run on unchanged.  A width or height that does not fit the
// 16-bit arguments after the layout is given back clamped.
#if defined(__GNUC__) && !defined(_WIN32)
namespace {

int16_t Clamped16(int Value) { return static_cast<int16_t>(std::clamp(Value, int(INT16_MIN), int(INT16_MAX))); }

}  // namespace

extern void KVXNavigatorSetBounds16(kvx::TKVXNavigator* Nav, int16_t ALeft, int16_t ATop, int16_t AWidth,
                                    int16_t AHeight) __asm__("_ZN3kvx13TKVXNavigator9SetBoundsEssss");
extern void KVXNavigatorFitButtons16(kvx::TKVXNavigator* Nav, int16_t& W,
                                     int16_t& H) __asm__("_ZN3kvx13TKVXNavigator10FitButtonsERsS1_");

__attribute__((visibility("default"))) void KVXNavigatorSetBounds16(kvx::TKVXNavigator* Nav, int16_t ALeft,
                                                                    int16_t ATop, int16_t AWidth, int16_t AHeight) {
  Nav->SetBounds(ALeft, ATop, AWidth, AHeight);
}

__attribute__((visibility("default"))) void KVXNavigatorFitButtons16(kvx::TKVXNavigator* Nav, int16_t& W, int16_t& H) {
  int Width = W, Height = H;
  Nav->FitButtons(Width, Height);
  W = Clamped16(Width);
  H = Clamped16(Height);
}
#endif
