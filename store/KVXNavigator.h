// TKVXNavigator: a bar of four picture buttons (first, previous, next, last)
// that steps a TKVX store through its items.
//
// Drop it on a window, link it to a store, and show the item that becomes
// current from the store's OnNavigate event:
//
//   auto* Nav = new TKVXNavigator(Window);
//   Nav->SetBounds(16, 8, 217, 18);
//   Nav->SetKVX(Store);                       // plain link; cleared if the store goes away
//   Store->OnNavigate = [&](TObject*) { ShowCurrentItem(); };
//   Nav->OnClick = [&](TObject*, TNavigateBtn Button) { ... };   // after the store has moved
//
// Layout.  The visible buttons share the bar's width; neighbouring buttons
// share their border column, so n buttons of width B cover n * (B - 1) + 1
// pixels.  A bar that is not aligned snaps its width to that; an aligned bar
// follows its parent's size and spreads the spare pixels over the buttons.
// The bar is never narrower than n * 19 + 1 pixels nor lower than 18 (with no
// button visible it counts as one button).  Sizes are in device-independent
// pixels, so the bar keeps its proportions on a high-density screen, where the
// glyphs are drawn from images of twice the resolution.
//
// Mouse.  A click moves the store (First, Prev, Next or Last) and then fires
// OnClick, also when no store is linked.  Holding the previous or next button
// repeats: the first move 400 ms after the press, then one every 100 ms while
// the pointer stays on the pressed button, and one more on release over it.
//
// Keyboard (when the bar has the focus: with TabStop on by Tab or by a click
// on a button; always by setFocus()).  Left and Right move the focus rectangle over
// the buttons, skipping hidden ones but stopping at either end button; Space
// clicks the focused button.  Screen readers are told of the focused button
// as the object with the focus, and a button's press action clicks it.
//
// Hints.  Line i of Hints is the hint of the button of ordinal i (empty lines
// and missing lines leave the default, which is empty; lines after the fourth
// are ignored).  A hint "Short|Long" gives the tool tip Short and the status
// tip Long.  A button with no hint shows its parents' tool tip.
//
// Texts (hints) are Windows-1252, as everywhere in the store.
//
// Qt properties.  VisibleButtons, Hints, Align, TabStop and ShowHint are also
// Qt properties, so that Qt Designer, a .ui file (uic or QUiLoader) and
// QObject::setProperty set them with the same effects as the setters above.
// Their Qt-typed accessors have Qt's lower-case names (setVisibleButtons,
// hints...), since uic calls set<Property> for each property a form sets.
// So every setter here has both spellings, setTabStop and setShowHint too
// (whose value has the same type in both): programs call the store's
// spelling (SetTabStop...), forms the lower-case one, and from code:
//
//   Nav->setProperty("VisibleButtons", "nbPrev|nbNext");
//   Nav->setHints({"First animal|Shows the first animal"});
//
// In a .ui file the buttons are kvx::TNavigatorTypes::nbFirst and so on (the
// empty set kvx::TNavigatorTypes::nbNone), and the alignments
// kvx::TNavigatorTypes::alTop and so on.
//
// Nothing here catches exceptions: what the store or an OnClick handler raises
// reaches the caller of the click (in a program, the application object).
#pragma once

#include <QAbstractButton>
#include <QBasicTimer>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "Classes.h"

namespace kvx {

class TKVX;
class TKVXNavigator;

enum TNavigateBtn : uint8_t { nbFirst, nbPrev, nbNext, nbLast };
// Bit n stands for the TNavigateBtn of ordinal n.
using TButtonSet = uint8_t;
constexpr TButtonSet ButtonBit(TNavigateBtn Button) { return static_cast<TButtonSet>(1u << Button); }
constexpr TButtonSet AllButtons = 0x0F;

enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };

// The navigator's enumerations as Qt knows them, for its Qt properties: the
// buttons as flags (each the bit of its TNavigateBtn, so a TButtons holds the
// same bits as a TButtonSet) and the alignments with TAlign's values.
// Its enumerators take the names of the namespace's on purpose (Designer
// and the property system show them), which clang counts as shadowing.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wshadow"
#endif
struct TNavigatorTypes {
  Q_GADGET

public:
  enum TButton : uint8_t {
    nbNone = 0,  // no button: a form keeps an empty set only under a name
    nbFirst = 1u << kvx::nbFirst,
    nbPrev = 1u << kvx::nbPrev,
    nbNext = 1u << kvx::nbNext,
    nbLast = 1u << kvx::nbLast
  };
  Q_DECLARE_FLAGS(TButtons, TButton)
  Q_FLAG(TButtons)

  enum TAlignment : uint8_t {
    alNone = kvx::alNone,
    alTop = kvx::alTop,
    alBottom = kvx::alBottom,
    alLeft = kvx::alLeft,
    alRight = kvx::alRight,
    alClient = kvx::alClient
  };
  Q_ENUM(TAlignment)
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
Q_DECLARE_OPERATORS_FOR_FLAGS(TNavigatorTypes::TButtons)

// Sender is the navigator; Button the button that was used.
using TNavClickEvent = std::function<void(TObject* Sender, TNavigateBtn Button)>;

// Loads the glyph bitmap resource of that name, matched without regard to
// case ("kvx_first" finds KVX_FIRST).  Scale 2 asks for the image drawn at
// twice the resolution.  A null image when there is none.
QImage LoadGlyphResource(const std::string& Name, int Scale = 1);

// One button of a navigator; made only by the navigator, which owns it.  It
// draws a glyph of two images side by side (normal, disabled), shows itself
// pressed while the left mouse button holds it, and clicks when released
// over it.
class TNavButton : public QAbstractButton {
  Q_OBJECT

public:
  explicit TNavButton(TKVXNavigator* Navigator);
  ~TNavButton() override;

  TNavigateBtn Kind() const { return FKind; }
  void SetKind(TNavigateBtn Value) { FKind = Value; }

  // Repeats while held (previous and next buttons).
  bool AutoRepeat() const { return FAutoRepeat; }
  void SetAutoRepeat(bool Value) { FAutoRepeat = Value; }

  // Hint "Short|Long": tool tip Short, status tip Long (the whole hint when
  // there is no '|').
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& Value);

  // The glyph, NumGlyphs images side by side; the olive background
  // (128, 128, 0) is drawn transparent.  Double, when given, is the same at
  // twice the resolution, used on high-density screens.
  void SetGlyph(const QImage& Normal, const QImage& Double = QImage());
  const QImage& Glyph() const { return FGlyph; }
  int NumGlyphs() const { return FNumGlyphs; }
  void SetNumGlyphs(int Value) {
    FNumGlyphs = Value;
    update();
  }

  // Fires the click: the navigator's ButtonClick, which moves the store.
  void Click();

  // The pressed state (isDown()) and whether the left mouse button that
  // pressed this button is still held (the mouse capture).
  bool Pressed() const { return isDown(); }
  bool MouseCaptured() const { return FCaptured; }

  // The auto-repeat timer: made at the first press, then 400 ms to the first
  // tick and 100 ms between ticks.  Each tick clicks the button if it is
  // pressed and holds the capture.
  bool HasRepeatTimer() const { return FHasTimer; }
  bool RepeatTimerEnabled() const { return FTimer.isActive(); }
  int RepeatInterval() const { return FInterval; }
  void RepeatTick();

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void timerEvent(QTimerEvent* Event) override;

private:
  void StartTimer(int Interval);

  TKVXNavigator* FNavigator;
  TNavigateBtn FKind = nbFirst;
  bool FAutoRepeat = false;
  std::string FHint;
  QImage FGlyph, FGlyph2x;  // olive already made transparent
  int FNumGlyphs = 1;
  bool FCaptured = false;
  bool FHasTimer = false;
  int FInterval = 0;
  QBasicTimer FTimer;
};

class TKVXNavigator : public QWidget, public TComponent {
  Q_OBJECT
  Q_PROPERTY(kvx::TNavigatorTypes::TButtons VisibleButtons READ visibleButtons WRITE setVisibleButtons)
  Q_PROPERTY(QStringList Hints READ hints WRITE setHints)
  Q_PROPERTY(kvx::TNavigatorTypes::TAlignment Align READ align WRITE setAlign)
  Q_PROPERTY(bool TabStop READ TabStop WRITE setTabStop)
  Q_PROPERTY(bool ShowHint READ ShowHint WRITE setShowHint)

public:
  // Virtual-key codes KeyDown acts on.
  static constexpr uint16_t VK_SPACE = 0x20, VK_LEFT = 0x25, VK_RIGHT = 0x27;

  // 121 x 25 pixels, all four buttons, no store, no hints, TabStop off.
  explicit TKVXNavigator(QWidget* Parent = nullptr);
  ~TKVXNavigator() override;

  // The linked store; not owned.  When the store is destroyed the link is
  // cleared, so no click reaches a destroyed store.
  TKVX* KVX() const { return FKVX; }
  void SetKVX(TKVX* Value);

  // Which buttons show (default AllButtons).  Changing it refits the bar.
  TButtonSet VisibleButtons() const { return FVisibleButtons; }
  void SetVisibleButtons(TButtonSet Value);

  // Hint lines, one per button in TNavigateBtn order.  SetHints copies the
  // lines and applies them; a change made through the non-const Hints()
  // takes effect at the next SetHints, Loaded or ApplyHints.
  const TStringList& Hints() const { return FHints; }
  TStringList& Hints() { return FHints; }
  void SetHints(const TStringList& Value);

  // Aligned to a side of its parent (or filling it), the bar follows the
  // parent's size.  A value that is no TAlign (a number or an unknown name
  // read from a form) is refused with a warning on Qt's message handler,
  // and the bar keeps its alignment.
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign Value);

  // Whether Tab reaches the bar and a click on a button gives it the focus.
  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool Value);

  // Whether the buttons show their tool tips (on by default).  Off, neither
  // a button's own hint nor the tool tip of a control beneath it pops up;
  // the status tips stay.
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Value) { FShowHint = Value; }

  // The Qt properties' accessors, for uic, QUiLoader and setProperty.  A hint
  // line that Windows-1252 cannot hold is left empty, with a warning on Qt's
  // message handler.
  TNavigatorTypes::TButtons visibleButtons() const { return TNavigatorTypes::TButtons(FVisibleButtons); }
  void setVisibleButtons(TNavigatorTypes::TButtons Value) {
    SetVisibleButtons(static_cast<TButtonSet>(Value.toInt() & AllButtons));
  }
  QStringList hints() const;
  void setHints(const QStringList& Value);
  TNavigatorTypes::TAlignment align() const { return static_cast<TNavigatorTypes::TAlignment>(FAlign); }
  void setAlign(TNavigatorTypes::TAlignment Value) { SetAlign(static_cast<TAlign>(Value)); }
  void setTabStop(bool Value) { SetTabStop(Value); }
  void setShowHint(bool Value) { SetShowHint(Value); }

  // Sets position and size; the size is corrected by FitButtons first.
  // Positions and sizes are a widget's, not cut to 16 bits.
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  void SetWidth(int Value) { SetBounds(x(), y(), Value, height()); }
  void SetHeight(int Value) { SetBounds(x(), y(), width(), Value); }

  TNavButton* Button(TNavigateBtn Kind) const { return FButtons[Kind]; }
  // Common width of the visible buttons after the last layout (at most
  // 32767, which a button that wide is taken as).
  int16_t ButtonWidth() const { return FButtonWidth; }
  // The button the keyboard acts on.
  TNavigateBtn FocusedBtn() const { return FFocusedBtn; }
  // Smallest button: 20 x 18.
  QPoint MinButtonSize() const { return FMinButtonSize; }

  // Fired after a button has moved the store (also with no store linked).
  TNavClickEvent OnClick;

  // While the loading state is on (SetLoading(true), as when a form is being
  // built) the bar does no layout; Loaded ends the state, lays the buttons
  // out once for the size reached and applies the hints.
  void Loaded();

  // The keyboard: VK_LEFT, VK_RIGHT, VK_SPACE; other keys do nothing.  Shift
  // is not looked at and Key is not changed.
  void KeyDown(uint16_t& Key, Qt::KeyboardModifiers Shift);

  // Moves the store for Button (if one is linked), then fires OnClick unless
  // designing.
  void Navigate(TNavigateBtn Button);

  // Lays the buttons out for a proposed size and corrects W and H: not below
  // the minimum, and W snapped to the buttons when not aligned.  Does
  // nothing while loading.
  void FitButtons(int& W, int& H);

  // Sets the buttons' hints from the defaults and the Hints lines.
  void ApplyHints();

  // Every button's mouse-down event: makes the pressed button the focused
  // one, and takes the focus when TabStop is on.
  void ButtonMouseDown(TNavButton* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
  // Every button's click event: Navigate with the button's Kind.
  void ButtonClick(TNavButton* Sender);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

  bool event(QEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void focusInEvent(QFocusEvent* Event) override;
  void focusOutEvent(QFocusEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;

private:
  void CreateButtons();
  void Refit();
  void InheritedSetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  void WatchParent();
  void Realign();
  bool CanFocus() const;

  TKVX* FKVX = nullptr;
  TButtonSet FVisibleButtons = AllButtons;
  TStringList FHints;
  int16_t FButtonWidth = 0;
  QPoint FMinButtonSize;
  TNavigateBtn FFocusedBtn = nbFirst;
  TNavButton* FButtons[4] = {};
  TAlign FAlign = alNone;
  bool FTabStop = false;
  bool FShowHint = true;
  QWidget* FWatchedParent = nullptr;
};

}  // namespace kvx
