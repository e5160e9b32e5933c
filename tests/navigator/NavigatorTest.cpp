// The navigator bar: layout, keyboard, hints, clicks, auto-repeat, the link to
// a store, and its glyphs.  Runs on the offscreen platform.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "KVX.h"
#include "KVXNavigator.h"
#include "MemoryFiles.h"

using namespace kvx;

// Drives the bar through synthetic mouse and key events, direct calls and Qt properties, then
// compares geometry, hints, focus and store position with fixed numbers. A completed left click or
// a repeat tick on a button goes to the bar, which moves the linked store first and then fires
// OnClick. Much of the arithmetic rests on one layout rule: neighbouring buttons share a one-pixel
// edge, so n buttons of width w take n * (w - 1) + 1 pixels. The tests build their own bars and
// stores, so their order matters little, apart from the tool tip, which belongs to the whole
// application.
Q_DECLARE_METATYPE(TButtonSet)

namespace {

// Joining these with | may yield a plain int, so the table rows cast the result back to
// TButtonSet, the type their column was declared with.
constexpr TButtonSet First = ButtonBit(nbFirst), Prev = ButtonBit(nbPrev), Next = ButtonBit(nbNext),
                     Last = ButtonBit(nbLast);

// A store of Count items "K00", "K01"... held in memory, that counts its moves.
struct Store {
  // Declared before KVX on purpose: members are destroyed in reverse order, so the store that
  // holds a pointer to Files goes first.
  TMemoryFiles Files;
  std::unique_ptr<TKVX> KVX;
  int Moves = 0;
  int Warnings = 0;

  // Count may be 0, which gives an empty store. Two digits keep every key three characters long,
  // matching the 3 passed to Add, up to the 100 items AutoRepeatTiming asks for.
  explicit Store(int Count = 10) : KVX(std::make_unique<TKVX>(nullptr, &Files)) {
    KVX->SetFileName("items.kvx");
    for (int I = 0; I < Count; ++I) {
      char Key[8];
      std::snprintf(Key, sizeof Key, "K%02d", I);
      KVX->Add(Key, 3, Key);
    }
    KVX->GoTo(0);
    // Attached only after the GoTo above, so the setup is not counted and Moves starts at 0. Both
    // handlers capture this, so a Store has to stay at the address where it was built.
    KVX->OnNavigate = [this](TObject*) { ++Moves; };
    KVX->WarnOutOfBounds = [this](TObject*) { ++Warnings; };
  }
};

// Counts paint events of the watched widgets.
struct PaintCounter : QObject {
  int Paints = 0;
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::Paint) ++Paints;
    // False lets the event go on to the widget, which still paints itself as usual.
    return false;
  }
};

// Delivers the event to W directly and before returning, with no hit test. That is how a position
// outside W can reach a button that holds the mouse. Button is the one that changed; Buttons is
// what is down afterwards, so a release no longer lists the button released and a move has no
// Button at all.
void SendMouse(QWidget* W, QEvent::Type Type, QPoint Pos, Qt::MouseButton Button, Qt::MouseButtons Buttons) {
  QMouseEvent E(Type, QPointF(Pos), QPointF(W->mapToGlobal(Pos)), Button, Buttons, Qt::NoModifier);
  QApplication::sendEvent(W, &E);
}

// The default point lies inside even the smallest button the layout allows, 20 by 18.
void Press(QWidget* W, QPoint Pos = {5, 5}) {
  SendMouse(W, QEvent::MouseButtonPress, Pos, Qt::LeftButton, Qt::LeftButton);
}
void DragTo(QWidget* W, QPoint Pos) { SendMouse(W, QEvent::MouseMove, Pos, Qt::NoButton, Qt::LeftButton); }
void Release(QWidget* W, QPoint Pos = {5, 5}) {
  SendMouse(W, QEvent::MouseButtonRelease, Pos, Qt::LeftButton, Qt::NoButton);
}

// The caller owns the list. Used as *Lines(...) in an argument, it lives until the end of that
// statement, so the bar has to keep a copy of its own.
std::unique_ptr<TStringList> Lines(std::initializer_list<const char*> Texts) {
  auto L = std::make_unique<TStringList>();
  for (const char* T : Texts) L->Add(T);
  return L;
}

}  // namespace

// QtTest runs each private slot as a test, and a slot named like another plus _data runs before it
// to fill its table. A new test has to be declared here to be run at all.
class NavigatorTest : public QObject {
  Q_OBJECT

private slots:
  void DefaultCreation();
  void Layout_data();
  void Layout();
  void AlignedFollowsParent();
  void WideGeometry_data();
  void WideGeometry();
  void UnknownAlignIsRefused();
  void SixteenBitEntryPoints();
  void VisibleButtonsRefitsAndKeepsFocusedButton();
  void LoadingHoldsLayoutBack();
  void KeyboardWalk_data();
  void KeyboardWalk();
  void WalkAtEndRepaintsNothing();
  void SpaceClicksFocusedButton();
  void MouseDownFocus();
  void TabReachesBarOnlyWithTabStop();
  void HintLines();
  void ShortAndLongHint();
  void EmptyHintShowsParentsToolTip();
  void ClicksMoveStoreThenFireOnClick();
  void ClickWithoutStore();
  void StoreDestroyedWhileLinked();
  void AutoRepeatSteps();
  void AutoRepeatTiming();
  void FirstAndLastDoNotRepeat();
  void ExceptionInRepeatStopsTimer();
  void ExceptionFromClickReachesCaller();
  void GlyphResources();
  void DoubleDensityUsesSharpGlyphs();
  void QtPropertiesActAsSetters();
  void QtPropertiesReadBack();
  void HintLineOutsideWindows1252();
  void ShowHintOffKeepsToolTipsHidden();
};

void NavigatorTest::DefaultCreation() {
  TKVXNavigator Nav;
  QCOMPARE(Nav.size(), QSize(121, 25));
  QCOMPARE(Nav.VisibleButtons(), AllButtons);
  QCOMPARE(Nav.KVX(), nullptr);
  QCOMPARE(Nav.FocusedBtn(), nbFirst);
  QVERIFY(!Nav.TabStop());
  QCOMPARE(Nav.focusPolicy(), Qt::NoFocus);
  QCOMPARE(Nav.ButtonWidth(), int16_t(0));  // cleared at the end of the constructor
  // Each button starts on the last pixel of the one before: 31 wide, but 30 apart, so four of them
  // end at 90 + 31 = 121.
  const int Lefts[] = {0, 30, 60, 90};
  for (int I = 0; I < 4; ++I) {
    TNavButton* B = Nav.Button(TNavigateBtn(I));
    QCOMPARE(B->Kind(), TNavigateBtn(I));
    QCOMPARE(B->geometry(), QRect(Lefts[I], 0, 31, 25));
    QCOMPARE(B->AutoRepeat(), I == nbPrev || I == nbNext);
    QCOMPARE(B->NumGlyphs(), 2);
    QVERIFY(!B->accessibleName().isEmpty());
    QVERIFY(B->isEnabled());
  }
  // The next layout finds the same sizes.
  Nav.SetBounds(0, 0, 121, 25);
  QCOMPARE(Nav.ButtonWidth(), int16_t(31));
  QCOMPARE(Nav.Button(nbLast)->geometry().right(), 120);
}

// Unaligned, the requested width is snapped down to a whole layout: the button width is (width -
// 1) / n + 1 in integers, so 217 with four buttons gives 216 / 4 + 1 = 55. Buttons never go below
// 20 by 18, which makes 4 * 19 + 1 = 77 the least width for four. Aligned, the bar keeps its
// parent's width and spreads the surplus pixels over some of the buttons.
void NavigatorTest::Layout_data() {
  // QtTest stores the values by meta-type, which is why TButtonSet is registered at the top; the
  // type here must be the same as in QFETCH.
  QTest::addColumn<TButtonSet>("visible");
  QTest::addColumn<int>("parentWidth");  // 0: not aligned; else aligned to the top
  QTest::addColumn<QSize>("requested");
  QTest::addColumn<QSize>("size");
  QTest::addColumn<int>("buttonWidth");
  QTest::addColumn<QList<int>>("lefts");  // per button; hidden ones sit at width + 1
  QTest::addColumn<QList<int>>("widths");

  QTest::newRow("217 x 18") << AllButtons << 0 << QSize(217, 18) << QSize(217, 18) << 55 << QList<int>{0, 54, 108, 162}
                            << QList<int>{55, 55, 55, 55};
  // 99 / 4 = 24, so the buttons are 25 wide and the bar takes 4 * 24 + 1 = 97; the three pixels
  // left over are given up.
  QTest::newRow("100 snaps to 97") << AllButtons << 0 << QSize(100, 25) << QSize(97, 25) << 25
                                   << QList<int>{0, 24, 48, 72} << QList<int>{25, 25, 25, 25};
  // The same 97 pixels, but the bar must fill 100. Three buttons get one pixel more and the second
  // none: 26, 25, 26 and 26 wide, the last ending at 74 + 26 = 100.
  QTest::newRow("top of 100") << AllButtons << 100 << QSize(50, 25) << QSize(100, 25) << 25 << QList<int>{0, 25, 49, 74}
                              << QList<int>{26, 25, 26, 26};
  QTest::newRow("minimum of four") << AllButtons << 0 << QSize(10, 5) << QSize(77, 18) << 20
                                   << QList<int>{0, 19, 38, 57} << QList<int>{20, 20, 20, 20};
  // Two buttons at the minimum take 2 * 19 + 1 = 39. The hidden ones are parked at 40, outside the
  // bar, yet still get the common width.
  QTest::newRow("first and last") << TButtonSet(First | Last) << 0 << QSize(10, 30) << QSize(39, 30) << 20
                                  << QList<int>{0, 40, 40, 19} << QList<int>{20, 20, 20, 20};
  // With nothing visible the bar is sized as if for one button, 20 by 18, and all four are parked
  // at 21.
  QTest::newRow("none visible") << TButtonSet(0) << 0 << QSize(5, 5) << QSize(20, 18) << 20
                                << QList<int>{21, 21, 21, 21} << QList<int>{20, 20, 20, 20};
  // 61 / 3 = 20, so three buttons of 21 take 61 of the 62 pixels. The single surplus pixel goes to
  // the middle one, not the first or the last.
  QTest::newRow("three aligned, surplus 1") << TButtonSet(First | Next | Last) << 62 << QSize(10, 20) << QSize(62, 20)
                                            << 21 << QList<int>{0, 63, 20, 41} << QList<int>{21, 21, 22, 21};
  // 65 / 3 = 21, so three buttons of 22 take 64 of the 66 pixels. The two surplus pixels go to the
  // outer buttons and the middle one stays at 22.
  QTest::newRow("three aligned, surplus 2") << TButtonSet(Prev | Next | Last) << 66 << QSize(10, 20) << QSize(66, 20)
                                            << 22 << QList<int>{67, 0, 22, 43} << QList<int>{22, 23, 22, 23};
}

void NavigatorTest::Layout() {
  QFETCH(TButtonSet, visible);
  QFETCH(int, parentWidth);
  QFETCH(QSize, requested);
  QFETCH(QSize, size);
  QFETCH(int, buttonWidth);
  QFETCH(QList<int>, lefts);
  QFETCH(QList<int>, widths);

  QWidget Parent;
  Parent.resize(parentWidth ? parentWidth : 300, 200);
  auto* Nav = new TKVXNavigator(&Parent);
  Nav->SetVisibleButtons(visible);
  Nav->SetBounds(3, 4, int16_t(requested.width()), int16_t(requested.height()));
  // Aligning comes after SetBounds, so it has a place to override: the bar moves to the parent's
  // top left corner and takes its width, while the requested height stays.
  if (parentWidth) Nav->SetAlign(alTop);
  for (bool Shown : {false, true}) {
    if (Shown) {  // the same once on the screen
      Parent.show();
      QVERIFY(QTest::qWaitForWindowExposed(&Parent));
    }
    QCOMPARE(Nav->size(), size);
    QCOMPARE(Nav->pos(), parentWidth ? QPoint(0, 0) : QPoint(3, 4));
    QCOMPARE(Nav->ButtonWidth(), int16_t(buttonWidth));
    for (int I = 0; I < 4; ++I) {
      TNavButton* B = Nav->Button(TNavigateBtn(I));
      // isHidden tells the button's own setting, so it holds before the parent is shown as well,
      // when isVisible would be false for every button.
      QCOMPARE(B->isHidden(), !(visible & ButtonBit(TNavigateBtn(I))));
      QCOMPARE(B->geometry(), QRect(lefts[I], 0, widths[I], size.height()));
    }
  }
}

void NavigatorTest::AlignedFollowsParent() {
  QWidget Top;  // shown, so its children's resizes arrive at once
  Top.resize(600, 600);
  auto* Parent = new QWidget(&Top);
  auto* Other = new QWidget(&Top);
  Parent->resize(100, 60);
  Other->setGeometry(300, 0, 140, 40);
  auto* Nav = new TKVXNavigator(Parent);
  Top.show();
  QVERIFY(QTest::qWaitForWindowExposed(&Top));
  Nav->SetAlign(alBottom);
  QCOMPARE(Nav->geometry(), QRect(0, 35, 100, 25));
  // Bottom alignment keeps the height of 25: the top moves from 60 - 25 = 35 to 80 - 25 = 55. The
  // new width needs no surplus, since 217 = 4 * 54 + 1.
  Parent->resize(217, 80);
  QCOMPARE(Nav->geometry(), QRect(0, 55, 217, 25));
  QCOMPARE(Nav->ButtonWidth(), int16_t(55));
  QCOMPARE(Nav->Button(nbLast)->geometry(), QRect(162, 0, 55, 25));

  Nav->SetAlign(alClient);
  QCOMPARE(Nav->geometry(), QRect(0, 0, 217, 80));
  QCOMPARE(Nav->Button(nbFirst)->height(), 80);
  Parent->resize(50, 10);  // never below the minimum
  QCOMPARE(Nav->size(), QSize(77, 18));

  // Moved to another parent, it follows that one.
  Nav->setParent(Other);
  // Qt hides a widget when its parent changes, so it has to be shown again.
  Nav->show();
  QCOMPARE(Nav->geometry(), QRect(0, 0, 140, 40));
  // The former parent's resizes must no longer reach the bar.
  Parent->resize(300, 300);
  QCOMPARE(Nav->geometry(), QRect(0, 0, 140, 40));
  Nav->SetAlign(alNone);  // keeps its place and size
  Other->resize(200, 200);
  QCOMPARE(Nav->geometry(), QRect(0, 0, 140, 40));
}

// Sizes and places beyond 16 bits: nothing wraps around.  Parent 0: not
// aligned, the bar set to Requested at Origin.
void NavigatorTest::WideGeometry_data() {
  QTest::addColumn<TButtonSet>("visible");
  QTest::addColumn<int>("align");
  QTest::addColumn<QSize>("parent");
  QTest::addColumn<QPoint>("origin");
  QTest::addColumn<QSize>("requested");
  QTest::addColumn<QRect>("bar");
  QTest::addColumn<int>("buttonWidth");  // as the 16-bit field holds it
  QTest::addColumn<QRect>("lastButton");
  // Right alignment keeps the width of 121, so the bar starts at 40000 - 121 = 39879, past the
  // 32767 that 16 bits can hold.
  QTest::newRow("right of a 40000-pixel form") << AllButtons << int(alRight) << QSize(40000, 300) << QPoint() << QSize()
                                               << QRect(39879, 0, 121, 300) << 31 << QRect(90, 0, 31, 300);
  // 39999 / 4 = 9999 gives buttons of 10000 and a width of 39997. The last button takes one of the
  // three surplus pixels: it is 10001 wide and ends at 29999 + 10001 = 40000.
  QTest::newRow("bottom of a 40000-pixel form")
      << AllButtons << int(alBottom) << QSize(40000, 300) << QPoint() << QSize() << QRect(0, 275, 40000, 25) << 10000
      << QRect(29999, 0, 10001, 25);
  // The one button really is 70000 wide, but ButtonWidth stops at 32767 instead of wrapping
  // around.
  QTest::newRow("one button filling 70000 pixels")
      << TButtonSet(Last) << int(alClient) << QSize(70000, 40000) << QPoint() << QSize() << QRect(0, 0, 70000, 40000)
      << 32767 << QRect(0, 0, 70000, 40000);
  // 40002 / 4 = 10000, so the width snaps from 40003 to 40001, while the position is taken as it
  // is, negative or not.
  QTest::newRow("placed far out, not aligned")
      << AllButtons << int(alNone) << QSize() << QPoint(-40000, 50000) << QSize(40003, 33000)
      << QRect(-40000, 50000, 40001, 33000) << 10001 << QRect(30000, 0, 10001, 33000);
  // 32766 / 4 = 8191 gives buttons of 8192 and a width of 4 * 8191 + 1 = 32765; the last one
  // starts at 3 * 8191 = 24573.
  QTest::newRow("the largest 16-bit width") << AllButtons << int(alNone) << QSize() << QPoint(0, 0) << QSize(32767, 18)
                                            << QRect(0, 0, 32765, 18) << 8192 << QRect(24573, 0, 8192, 18);
}

void NavigatorTest::WideGeometry() {
  QFETCH(TButtonSet, visible);
  QFETCH(int, align);
  QFETCH(QSize, parent);
  QFETCH(QPoint, origin);
  QFETCH(QSize, requested);
  QFETCH(QRect, bar);
  QFETCH(int, buttonWidth);
  QFETCH(QRect, lastButton);
  QWidget Parent;
  Parent.resize(parent.isValid() ? parent : QSize(100, 100));
  auto* Nav = new TKVXNavigator(&Parent);
  Nav->SetVisibleButtons(visible);
  // Rows that only align leave the requested size invalid, so the bar keeps its default size of
  // 121 by 25 until SetAlign.
  if (requested.isValid()) Nav->SetBounds(origin.x(), origin.y(), requested.width(), requested.height());
  Nav->SetAlign(TAlign(align));
  QCOMPARE(Nav->geometry(), bar);
  QCOMPARE(Nav->ButtonWidth(), int16_t(buttonWidth));
  QCOMPARE(Nav->Button(nbLast)->geometry(), lastButton);
  int W = bar.width(), H = bar.height();
  // FitButtons changes both arguments to the size it would give. Fed a size that already fits, it
  // must return it unchanged, or each further layout would shift the bar.
  Nav->FitButtons(W, H);  // the layout it has is its own fit
  QCOMPARE(QSize(W, H), bar.size());
}

// An alignment that is no TAlign, as a form may hold (a number, or a name
// the enumeration lacks, which Qt reads as -1): refused with a warning, the
// bar keeping its alignment and its place.
void NavigatorTest::UnknownAlignIsRefused() {
  QWidget Parent;
  Parent.resize(300, 200);
  auto* Nav = new TKVXNavigator(&Parent);
  Parent.show();  // so that its resizes arrive at once
  QVERIFY(QTest::qWaitForWindowExposed(&Parent));
  Nav->setObjectName("Bar");
  Nav->SetAlign(alBottom);
  const QRect Placed = Nav->geometry();
  QCOMPARE(Placed, QRect(0, 175, 300, 25));
  const struct {
    const char* Tag;
    std::function<void()> Set;
    // The value as the warning prints it, which is its low eight bits without a sign: -5 becomes
    // 256 - 5 = 251, and the -1 of an unknown name becomes 255.
    int Shown;
  } Cases[] = {
      {"SetAlign(99)", [&] { Nav->SetAlign(TAlign(99)); }, 99},
      {"property 255", [&] { Nav->setProperty("Align", 255); }, 255},
      {"property -5", [&] { Nav->setProperty("Align", -5); }, 251},
      {"setAlign of an unknown name",
       [&] {
         Nav->setAlign(
             TNavigatorTypes::TAlignment(QMetaEnum::fromType<TNavigatorTypes::TAlignment>().keyToValue("alMiddle")));
       },
       255},
  };
  for (const auto& C : Cases) {
    // Must be set before the call that warns. It also makes the warning compulsory: QtTest fails
    // the test if the message never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QString("Bar: Align %1 is not an alignment (alNone, alTop, alBottom, alLeft, "
                                            "alRight or alClient); it stays alBottom")
                                        .arg(C.Shown)));
    C.Set();
    QVERIFY2(Nav->Align() == alBottom, C.Tag);
    QVERIFY2(Nav->geometry() == Placed, C.Tag);
    // Shows that the old alignment is still at work and not merely still reported. The width is
    // put back afterwards, so that Placed is right for the next case.
    Parent.resize(320, 200);  // still aligned
    QVERIFY2(Nav->geometry() == QRect(0, 175, 320, 25), C.Tag);
    Parent.resize(300, 200);
  }
  Nav->setProperty("Align", QString("alTop"));  // a known name still does
  QCOMPARE(Nav->Align(), alTop);
}

#if defined(__GNUC__) && !defined(_WIN32)
// What programs built against the first releases call.
extern void OldSetBounds(TKVXNavigator*, int16_t, int16_t, int16_t,
                         int16_t) __asm__("_ZN3kvx13TKVXNavigator9SetBoundsEssss");
// The assembler label binds this plain function to the mangled name of the member that takes
// int16_t references. The object pointer comes first because that is where the member expects its
// this. Changing the label or the parameter types breaks the match with the library.
extern void OldFitButtons(TKVXNavigator*, int16_t&, int16_t&) __asm__("_ZN3kvx13TKVXNavigator10FitButtonsERsS1_");
#endif

// The entry points that take int16_t must lay out by the same rules as the wider ones: 217 by 18
// is a whole layout, and 100 by 10 becomes 97 by 18.
void NavigatorTest::SixteenBitEntryPoints() {
#if defined(__GNUC__) && !defined(_WIN32)
  TKVXNavigator Nav;
  OldSetBounds(&Nav, 16, 8, 217, 18);
  QCOMPARE(Nav.geometry(), QRect(16, 8, 217, 18));
  QCOMPARE(Nav.ButtonWidth(), int16_t(55));
  int16_t W = 100, H = 10;
  OldFitButtons(&Nav, W, H);
  QCOMPARE(W, int16_t(97));
  QCOMPARE(H, int16_t(18));
  // The next layout up would be 4 * 8192 + 1 = 32769, which int16_t cannot hold.
  W = 32767;
  H = 32767;
  OldFitButtons(&Nav, W, H);
  QCOMPARE(W, int16_t(32765));  // snapped down, so it fits
#else
  QSKIP("the old entry points are kept on ELF systems");
#endif
}

void NavigatorTest::VisibleButtonsRefitsAndKeepsFocusedButton() {
  TKVXNavigator Nav;
  Nav.SetBounds(0, 0, 217, 18);
  // Calling the handler directly sets the keyboard's button without a click, so no navigation
  // takes place. Other tests use the same shortcut.
  Nav.ButtonMouseDown(Nav.Button(nbNext), Qt::LeftButton, {}, 1, 1);
  QCOMPARE(Nav.FocusedBtn(), nbNext);
  Nav.SetVisibleButtons(First | Last);
  QCOMPARE(Nav.FocusedBtn(), nbNext);  // even though it is hidden now
  // 217 wide for two buttons: 109 each, 217 = 2 * 108 + 1, no change of size.
  QCOMPARE(Nav.size(), QSize(217, 18));
  QCOMPARE(Nav.ButtonWidth(), int16_t(109));
  QCOMPARE(Nav.Button(nbLast)->geometry(), QRect(108, 0, 109, 18));
  // Hidden buttons sit one pixel beyond the bar's width: 217 + 1.
  QCOMPARE(Nav.Button(nbNext)->x(), 218);
  Nav.SetVisibleButtons(Prev | Next | Last);  // 217 snaps to 3 * 72 + 1
  QCOMPARE(Nav.size(), QSize(217, 18));
  QCOMPARE(Nav.ButtonWidth(), int16_t(73));
  Nav.SetBounds(0, 0, 100, 18);
  QCOMPARE(Nav.size(), QSize(100, 18));  // 3 * 33 + 1
}

// While loading, setters only record what they are given: a height of 10, under the minimum,
// stays, and buttons and tool tips are left alone. Loaded ends that state and does the fit and the
// hints in one go, whatever order the form set its values in.
void NavigatorTest::LoadingHoldsLayoutBack() {
  TKVXNavigator Nav;
  Nav.SetLoading(true);
  Nav.SetBounds(5, 6, 100, 10);
  Nav.SetVisibleButtons(First | Next | Last);
  Nav.Hints().Assign(*Lines({"One", "Two"}));
  QCOMPARE(Nav.geometry(), QRect(5, 6, 100, 10));  // as the form says, for now
  QCOMPARE(Nav.Button(nbFirst)->geometry(), QRect(0, 0, 31, 25));
  QCOMPARE(Nav.Button(nbFirst)->toolTip(), QString());
  Nav.Loaded();
  QVERIFY(!(Nav.ComponentState() & csLoading));
  QCOMPARE(Nav.geometry(), QRect(5, 6, 100, 18));  // 3 * 33 + 1
  QCOMPARE(Nav.Button(nbLast)->geometry(), QRect(66, 0, 34, 18));
  QCOMPARE(Nav.Button(nbFirst)->toolTip(), QString("One"));
  // The second line belongs to the second button even though that one is hidden; it does not move
  // on to the next visible button.
  QCOMPARE(Nav.Button(nbPrev)->toolTip(), QString("Two"));
}

// An arrow key moves past hidden buttons to the next visible one in its direction. If there is
// none, the walk ends on the first or last button even when that is hidden. Other keys change
// nothing.
void NavigatorTest::KeyboardWalk_data() {
  QTest::addColumn<TButtonSet>("visible");
  QTest::addColumn<int>("from");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("to");
  QTest::newRow("right") << AllButtons << int(nbFirst) << int(Qt::Key_Right) << int(nbPrev);
  QTest::newRow("left") << AllButtons << int(nbLast) << int(Qt::Key_Left) << int(nbNext);
  QTest::newRow("right over hidden") << TButtonSet(First | Last) << int(nbFirst) << int(Qt::Key_Right) << int(nbLast);
  QTest::newRow("left over hidden") << TButtonSet(First | Last) << int(nbLast) << int(Qt::Key_Left) << int(nbFirst);
  // Last is hidden, yet the walk ends there, because nothing visible lies to the right of Next.
  QTest::newRow("right to hidden last") << TButtonSet(First | Prev | Next) << int(nbNext) << int(Qt::Key_Right)
                                        << int(nbLast);
  QTest::newRow("left stops at a visible one")
      << TButtonSet(Next | Last) << int(nbLast) << int(Qt::Key_Left) << int(nbNext);
  // The mirror case: the walk starts at Prev, finds nothing visible to its left and ends on the
  // hidden First.
  QTest::newRow("left from next, first hidden")
      << TButtonSet(Prev | Next) << int(nbPrev) << int(Qt::Key_Left) << int(nbFirst);
  QTest::newRow("right at last") << AllButtons << int(nbLast) << int(Qt::Key_Right) << int(nbLast);
  QTest::newRow("left at first") << AllButtons << int(nbFirst) << int(Qt::Key_Left) << int(nbFirst);
  QTest::newRow("other key") << AllButtons << int(nbPrev) << int(Qt::Key_Down) << int(nbPrev);
}

void NavigatorTest::KeyboardWalk() {
  QFETCH(TButtonSet, visible);
  QFETCH(int, from);
  QFETCH(int, key);
  QFETCH(int, to);
  TKVXNavigator Nav;
  Nav.SetVisibleButtons(visible);
  // Puts the keyboard's button at the start of the walk; this works for any button, shown or not.
  Nav.ButtonMouseDown(Nav.Button(TNavigateBtn(from)), Qt::LeftButton, {}, 1, 1);
  QCOMPARE(Nav.FocusedBtn(), TNavigateBtn(from));
  QTest::keyClick(&Nav, Qt::Key(key));
  QCOMPARE(Nav.FocusedBtn(), TNavigateBtn(to));
}

void NavigatorTest::WalkAtEndRepaintsNothing() {
  TKVXNavigator Nav;
  Nav.show();
  QVERIFY(QTest::qWaitForWindowExposed(&Nav));
  PaintCounter Counter;
  for (int I = 0; I < 4; ++I) Nav.Button(TNavigateBtn(I))->installEventFilter(&Counter);
  // Lets the paints caused by showing the bar happen now, so they cannot be counted as the key's
  // doing.
  QCoreApplication::processEvents();

  Counter.Paints = 0;
  // KeyDown takes the key by reference, so it needs a variable. A fresh bar starts on First, where
  // left has nowhere to go.
  uint16_t Key = TKVXNavigator::VK_LEFT;
  Nav.KeyDown(Key, {});
  QCoreApplication::processEvents();
  QCOMPARE(Counter.Paints, 0);

  Key = TKVXNavigator::VK_RIGHT;
  Nav.KeyDown(Key, {});
  QCOMPARE(Key, TKVXNavigator::VK_RIGHT);
  QTRY_VERIFY(Counter.Paints >= 2);  // the old and the new focused button
  // Two more steps after the one above take the walk from Prev over Next to Last, where the third
  // press must repaint nothing.
  Nav.KeyDown(Key, {});
  Nav.KeyDown(Key, {});
  QCOMPARE(Nav.FocusedBtn(), nbLast);
  QCoreApplication::processEvents();
  Counter.Paints = 0;
  Nav.KeyDown(Key, {});
  QCoreApplication::processEvents();
  QCOMPARE(Counter.Paints, 0);
}

// Space acts on the keyboard's button even when it is hidden: the walk ends on the hidden Last,
// and Space there takes the store to item 9. A move the store turns down with a warning still
// fires OnClick.
void NavigatorTest::SpaceClicksFocusedButton() {
  Store S;
  TKVXNavigator Nav;
  Nav.SetKVX(S.KVX.get());
  std::vector<TNavigateBtn> Clicks;
  Nav.OnClick = [&](TObject*, TNavigateBtn B) { Clicks.push_back(B); };
  Nav.SetVisibleButtons(First | Prev | Next);
  Nav.ButtonMouseDown(Nav.Button(nbNext), Qt::LeftButton, {}, 1, 1);
  QTest::keyClick(&Nav, Qt::Key_Right);
  QCOMPARE(Nav.FocusedBtn(), nbLast);
  QTest::keyClick(&Nav, Qt::Key_Space);
  QCOMPARE(S.KVX->ItemIndex(), int16_t(9));
  QCOMPARE(Clicks, std::vector<TNavigateBtn>{nbLast});
  QTest::keyClick(&Nav, Qt::Key_Left);
  QTest::keyClick(&Nav, Qt::Key_Space);  // next, at the last item: the store warns
  QCOMPARE(S.Warnings, 1);
  QCOMPARE(S.KVX->ItemIndex(), int16_t(9));
  QCOMPARE(Clicks, (std::vector<TNavigateBtn>{nbLast, nbNext}));
}

void NavigatorTest::MouseDownFocus() {
  QWidget Window;
  Window.resize(200, 60);
  auto* Nav = new TKVXNavigator(&Window);
  Window.show();
  // Keyboard focus exists only in an active window, so waiting for exposure alone would make the
  // hasFocus checks unreliable.
  QVERIFY(QTest::qWaitForWindowActive(&Window));

  // TabStop off: the pressed button becomes the keyboard's, the focus stays.
  QTest::mouseClick(Nav->Button(nbPrev), Qt::LeftButton, {}, QPoint(5, 5));
  QCOMPARE(Nav->FocusedBtn(), nbPrev);
  QVERIFY(!Nav->hasFocus());

  Nav->SetTabStop(true);
  // TabFocus does not include focus by click, so Qt itself will not focus the bar when the mouse
  // is pressed. The bar takes the focus in its own handling of the press, and takes it for itself,
  // not for the button.
  QCOMPARE(Nav->focusPolicy(), Qt::TabFocus);
  QTest::mouseClick(Nav->Button(nbNext), Qt::LeftButton, {}, QPoint(5, 5));
  QCOMPARE(Nav->FocusedBtn(), nbNext);
  QVERIFY(Nav->hasFocus());
  QVERIFY(!Nav->Button(nbNext)->hasFocus());
  QTest::keyClick(Nav, Qt::Key_Right);
  QCOMPARE(Nav->FocusedBtn(), nbLast);
}

// Tab follows the order in which the widgets were created, so the bar stands between the two
// editors; without TabStop it is passed over.
void NavigatorTest::TabReachesBarOnlyWithTabStop() {
  QWidget Window;
  auto* Before = new QLineEdit(&Window);
  auto* Nav = new TKVXNavigator(&Window);
  auto* After = new QLineEdit(&Window);
  Nav->move(0, 30);
  After->move(0, 60);
  Window.show();
  QVERIFY(QTest::qWaitForWindowActive(&Window));
  Before->setFocus();
  QTest::keyClick(Before, Qt::Key_Tab);
  QTRY_VERIFY(After->hasFocus());

  Nav->SetTabStop(true);
  Before->setFocus();
  QTest::keyClick(Before, Qt::Key_Tab);
  QTRY_VERIFY(Nav->hasFocus());
  QTest::keyClick(Nav, Qt::Key_Tab);  // Tab is not one of the bar's keys
  QTRY_VERIFY(After->hasFocus());
}

void NavigatorTest::HintLines() {
  TKVXNavigator Nav;
  Nav.SetVisibleButtons(First | Next | Last);  // hidden buttons take their lines too
  Nav.SetHints(*Lines({"", "A", "", "B", "C"}));
  // The fifth line has no button, but stays in the list.
  QCOMPARE(Nav.Hints().Count(), 5);
  const char* Expected[] = {"", "A", "", "B"};
  for (int I = 0; I < 4; ++I) {
    QCOMPARE(Nav.Button(TNavigateBtn(I))->Hint(), std::string(Expected[I]));
    QCOMPARE(Nav.Button(TNavigateBtn(I))->toolTip(), QString(Expected[I]));
  }
  // A direct change of the list waits for the next SetHints, Loaded or ApplyHints.
  Nav.Hints().Assign(*Lines({"X"}));
  // Assign replaced the bar's list, but the button still shows what was last applied to it.
  QCOMPARE(Nav.Button(nbPrev)->Hint(), std::string("A"));
  Nav.ApplyHints();
  QCOMPARE(Nav.Button(nbFirst)->Hint(), std::string("X"));
  QCOMPARE(Nav.Button(nbPrev)->Hint(), std::string());  // back to its default
}

// The first | splits a line into the tool tip and the status tip; later ones belong to the status
// tip, so "a|b|c" gives "a" and "b|c". A line without | serves as both.
void NavigatorTest::ShortAndLongHint() {
  TKVXNavigator Nav;
  // The list holds single-byte text, so the accented letter is written as its one Windows-1252
  // byte and must reach Qt as the right character. A hex escape takes in every hex digit that
  // follows it, so keep such a digit from coming next.
  Nav.SetHints(*Lines({"First|Go to the first item", "Caf\xE9", "a|b|c"}));
  QCOMPARE(Nav.Button(nbFirst)->toolTip(), QString("First"));
  QCOMPARE(Nav.Button(nbFirst)->statusTip(), QString("Go to the first item"));
  QCOMPARE(Nav.Button(nbPrev)->toolTip(), QString::fromUtf8("Caf\u00e9"));
  QCOMPARE(Nav.Button(nbPrev)->statusTip(), QString::fromUtf8("Caf\u00e9"));
  QCOMPARE(Nav.Button(nbNext)->toolTip(), QString("a"));
  QCOMPARE(Nav.Button(nbNext)->statusTip(), QString("b|c"));
}

// A button without a hint shows the hint of the control beneath the bar.
void NavigatorTest::EmptyHintShowsParentsToolTip() {
  // Qt passes a tool tip event that a widget leaves unanswered on to its parent. With no tip on
  // the button or the bar, the request ends at Panel, whose tip is shown; a button with its own
  // hint answers first.
  QWidget Window;
  Window.resize(300, 100);
  auto* Panel = new QWidget(&Window);
  Panel->setGeometry(7, 7, 247, 32);
  Panel->setToolTip("Navigator");
  auto* Nav = new TKVXNavigator(Panel);
  Nav->SetBounds(16, 8, 217, 18);
  Nav->SetHints(*Lines({"", "Back"}));
  Window.show();
  QVERIFY(QTest::qWaitForWindowActive(&Window));
  auto AskTip = [](QWidget* W) {
    QHelpEvent E(QEvent::ToolTip, QPoint(5, 5), W->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(W, &E);
  };
  AskTip(Nav->Button(nbFirst));
  QTRY_COMPARE(QToolTip::text(), QString("Navigator"));
  AskTip(Nav->Button(nbPrev));
  QTRY_COMPARE(QToolTip::text(), QString("Back"));
  // The tip belongs to the whole application, so it is dismissed here instead of being left for a
  // later test to find.
  QToolTip::hideText();
}

// The handler notes the store's position at the time of the call, which proves the order: the
// store has already moved when OnClick runs.
void NavigatorTest::ClicksMoveStoreThenFireOnClick() {
  Store S;
  TKVXNavigator Nav;
  Nav.SetKVX(S.KVX.get());
  std::vector<std::pair<TNavigateBtn, int>> Clicks;  // button, store position then
  Nav.OnClick = [&](TObject* Sender, TNavigateBtn B) {
    QCOMPARE(Sender, static_cast<TObject*>(&Nav));
    Clicks.push_back({B, S.KVX->ItemIndex()});
  };
  QTest::mouseClick(Nav.Button(nbLast), Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(Nav.Button(nbPrev), Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(Nav.Button(nbFirst), Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(Nav.Button(nbNext), Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(Nav.Button(nbFirst), Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(Nav.Button(nbPrev), Qt::LeftButton, {}, QPoint(5, 5));  // before the first
  // From item 0 of ten: last goes to 9, previous to 8, first to 0, next to 1, first to 0. The last
  // previous finds nothing before item 0, so the store warns and stays. That makes five moves, one
  // warning and six clicks.
  QCOMPARE(Clicks, (std::vector<std::pair<TNavigateBtn, int>>{
                       {nbLast, 9}, {nbPrev, 8}, {nbFirst, 0}, {nbNext, 1}, {nbFirst, 0}, {nbPrev, 0}}));
  QCOMPARE(S.Moves, 5);
  QCOMPARE(S.Warnings, 1);
  for (int I = 0; I < 4; ++I) QVERIFY(Nav.Button(TNavigateBtn(I))->isEnabled());

  // A release off the button, or a click of another mouse button, does nothing.
  Press(Nav.Button(nbNext));
  // At y = 40 the release is below the button, which is 25 high, so the press is called off.
  Release(Nav.Button(nbNext), QPoint(5, 40));
  QTest::mouseClick(Nav.Button(nbNext), Qt::RightButton, {}, QPoint(5, 5));
  QCOMPARE(Clicks.size(), size_t(6));

  // Designing: the store still moves, OnClick stays silent.
  Nav.SetDesigning(true);
  QTest::mouseClick(Nav.Button(nbLast), Qt::LeftButton, {}, QPoint(5, 5));
  QCOMPARE(S.KVX->ItemIndex(), int16_t(9));
  QCOMPARE(Clicks.size(), size_t(6));
}

void NavigatorTest::ClickWithoutStore() {
  TKVXNavigator Nav;
  std::vector<TNavigateBtn> Clicks;
  Nav.OnClick = [&](TObject*, TNavigateBtn B) { Clicks.push_back(B); };
  for (int I = 0; I < 4; ++I) QTest::mouseClick(Nav.Button(TNavigateBtn(I)), Qt::LeftButton, {}, QPoint(5, 5));
  QCOMPARE(Clicks, (std::vector<TNavigateBtn>{nbFirst, nbPrev, nbNext, nbLast}));
  Nav.OnClick = nullptr;
  // Must simply return; with nothing linked there is nothing left to check.
  Nav.Navigate(nbNext);  // neither store nor handler
}

// The link has to survive either side going first. A store that is destroyed clears the bar's
// pointer, and clicks go on to fire OnClick without it.
void NavigatorTest::StoreDestroyedWhileLinked() {
  auto S = std::make_unique<Store>();
  auto Nav = std::make_unique<TKVXNavigator>();
  Nav->SetKVX(S->KVX.get());
  int Clicks = 0;
  Nav->OnClick = [&](TObject*, TNavigateBtn) { ++Clicks; };
  S->KVX.reset();
  QCOMPARE(Nav->KVX(), nullptr);
  QTest::mouseClick(Nav->Button(nbNext), Qt::LeftButton, {}, QPoint(5, 5));
  QCOMPARE(Clicks, 1);

  // Relinked to another store, the first one's going no longer unlinks it.
  Store A, B;
  auto* Old = new TKVX(nullptr, &A.Files);
  Nav->SetKVX(Old);
  Nav->SetKVX(B.KVX.get());
  // Only the store linked at present may clear the pointer; a former one must leave the new link
  // alone.
  delete Old;
  QCOMPARE(Nav->KVX(), B.KVX.get());

  // The navigator going first leaves the store nothing to tell.
  Nav.reset();
  B.KVX.reset();
}

// Calls RepeatTick by hand instead of waiting. The real timer is running too, but no event loop
// runs between the steps, so none of its ticks can disturb the counts.
void NavigatorTest::AutoRepeatSteps() {
  Store S;
  TKVXNavigator Nav;
  Nav.SetKVX(S.KVX.get());
  TNavButton* B = Nav.Button(nbNext);
  QVERIFY(!B->HasRepeatTimer());

  Press(B);
  QVERIFY(B->Pressed());
  QVERIFY(B->MouseCaptured());
  QCOMPARE(S.Moves, 0);  // no move at the press
  QVERIFY(B->RepeatTimerEnabled());
  QCOMPARE(B->RepeatInterval(), 400);
  // The first tick moves the store and shortens the interval from the initial 400 ms to 100 ms for
  // those that follow.
  B->RepeatTick();
  QCOMPARE(S.Moves, 1);
  QCOMPARE(B->RepeatInterval(), 100);
  B->RepeatTick();
  QCOMPARE(S.Moves, 2);

  DragTo(B, QPoint(5, 60));  // off the button: not pressed, no move
  QVERIFY(!B->Pressed());
  B->RepeatTick();
  QCOMPARE(S.Moves, 2);
  // The timer keeps running while the mouse is off the button, so repeating resumes once the mouse
  // is back on it.
  QVERIFY(B->RepeatTimerEnabled());
  DragTo(B, QPoint(6, 6));  // back on it
  QVERIFY(B->Pressed());
  B->RepeatTick();
  QCOMPARE(S.Moves, 3);

  // The release counts as a click of its own: three ticks that moved plus this one put the store
  // on item 4.
  Release(B);  // one more on release
  QCOMPARE(S.Moves, 4);
  QCOMPARE(S.KVX->ItemIndex(), int16_t(4));
  QVERIFY(!B->RepeatTimerEnabled());
  QVERIFY(!B->Pressed());
  B->RepeatTick();  // a tick that was already queued does nothing
  QCOMPARE(S.Moves, 4);

  // Any mouse button starts the timer; only the left one presses.
  SendMouse(B, QEvent::MouseButtonPress, {5, 5}, Qt::RightButton, Qt::RightButton);
  QVERIFY(B->RepeatTimerEnabled());
  QVERIFY(!B->Pressed());
  B->RepeatTick();
  SendMouse(B, QEvent::MouseButtonRelease, {5, 5}, Qt::RightButton, Qt::NoButton);
  QVERIFY(!B->RepeatTimerEnabled());
  QCOMPARE(S.Moves, 4);
}

// Uses the real timer and event loop, where AutoRepeatSteps calls the ticks by hand.
void NavigatorTest::AutoRepeatTiming() {
  // The timer's own intervals, measured: the first move 400 ms after the
  // press, then one every 100 ms.  Timers never fire early, so an early move
  // fails at once; a loaded machine may make them late, so a measurement
  // that comes too late is taken again, up to three times in all.
  QString Late;
  for (int Attempt = 0; Attempt < 3; ++Attempt) {
    // A hundred items leave ample room for the repeats, so that none of them runs into the end,
    // where the store warns instead of moving.
    Store S(100);
    TKVXNavigator Nav;
    Nav.SetKVX(S.KVX.get());
    std::vector<qint64> At;  // when each move came, in ms after the press
    QElapsedTimer Clock;
    // Replaces the handler that Store installed, so Moves stays at 0 here and At alone records the
    // moves. The clock starts just before the press, so no delay can look shorter than it was.
    S.KVX->OnNavigate = [&](TObject*) { At.push_back(Clock.nsecsElapsed() / 1000000); };
    Clock.start();
    Press(Nav.Button(nbNext));
    QVERIFY(At.empty());
    QTRY_VERIFY_WITH_TIMEOUT(At.size() >= 8, 10000);
    Release(Nav.Button(nbNext));
    const size_t Held = At.size();  // the last one came with the release
    QCOMPARE(S.KVX->ItemIndex(), int16_t(Held));
    // The times are cut to whole milliseconds, so the lower bounds sit a little under 400 and 100.
    QVERIFY2(At[0] >= 398, qPrintable(QString::number(At[0])));
    std::vector<qint64> Steps;
    // Stops before the final entry: that move came with the release, at whatever moment, and says
    // nothing about the interval. With at least eight moves by the timer, there are seven steps or
    // more.
    for (size_t I = 1; I + 1 < Held; ++I) {
      Steps.push_back(At[I] - At[I - 1]);
      QVERIFY2(Steps.back() >= 95, qPrintable(QString::number(Steps.back())));
    }
    // Longer than two repeat intervals, so a timer still running would show up as an extra move.
    QTest::qWait(250);
    QCOMPARE(At.size(), Held);  // nothing after the release
    std::sort(Steps.begin(), Steps.end());
    // The median lets a single late tick pass without spoiling the attempt.
    const qint64 Median = Steps[Steps.size() / 2];
    if (At[0] <= 600 && Median <= 150) return;
    Late += QStringLiteral(" first move at %1 ms, steps of %2 ms;").arg(At[0]).arg(Median);
  }
  QFAIL(qPrintable("the repeats came late every time:" + Late));
}

void NavigatorTest::FirstAndLastDoNotRepeat() {
  Store S;
  TKVXNavigator Nav;
  Nav.SetKVX(S.KVX.get());
  S.KVX->GoTo(5);
  // The GoTo above may have been counted as a move, so the count starts afresh.
  S.Moves = 0;
  TNavButton* B = Nav.Button(nbLast);
  Press(B);
  QVERIFY(!B->HasRepeatTimer());
  // Longer than the 400 ms before a first repeat, so a timer would have fired by now.
  QTest::qWait(450);
  QCOMPARE(S.Moves, 0);
  Release(B);
  QCOMPARE(S.Moves, 1);
  QCOMPARE(S.KVX->ItemIndex(), int16_t(9));
}

// A handler that throws during a repeat must stop the timer, or the same error would come back
// every 100 ms. The exception itself still goes on to the caller of the tick.
void NavigatorTest::ExceptionInRepeatStopsTimer() {
  TKVXNavigator Nav;
  Nav.OnClick = [](TObject*, TNavigateBtn) { throw Exception("No more"); };
  TNavButton* B = Nav.Button(nbPrev);
  Press(B);
  QVERIFY(B->RepeatTimerEnabled());
  bool Raised = false;
  try {
    B->RepeatTick();
  } catch (const Exception& E) {
    Raised = E.Message() == "No more";
  }
  QVERIFY(Raised);
  QVERIFY(!B->RepeatTimerEnabled());
  // The release would click once more, and the handler would throw again through Qt's event
  // delivery.
  Nav.OnClick = nullptr;
  Release(B);
}

// With an empty store, moving to the first item calls WarnNoData, and what that throws must pass
// through the bar unchanged. Navigate is called directly, so the exception does not have to cross
// Qt's event delivery.
void NavigatorTest::ExceptionFromClickReachesCaller() {
  Store S(0);
  TKVXNavigator Nav;
  Nav.SetKVX(S.KVX.get());
  S.KVX->WarnNoData = [](TObject*) { throw std::runtime_error("empty"); };
  bool Raised = false;
  try {
    Nav.Navigate(nbFirst);
  } catch (const std::runtime_error&) {
    Raised = true;
  }
  QVERIFY(Raised);
}

// Each resource holds two images side by side, the normal one on the left and the disabled one on
// the right, so 28 wide means two of 14. The mixed case of the names shows that the lookup ignores
// case.
void NavigatorTest::GlyphResources() {
  struct Case {
    const char* Name;
    int Width;
  } Cases[] = {{"KVX_FIRST", 28}, {"kvx_prev", 20}, {"Kvx_Next", 20}, {"kvx_LAST", 28}};
  for (const Case& C : Cases) {
    for (int Scale : {1, 2}) {
      const QImage G = LoadGlyphResource(C.Name, Scale);
      QVERIFY2(!G.isNull(), C.Name);
      QCOMPARE(G.size(), QSize(C.Width, 13) * Scale);
      QCOMPARE(G.devicePixelRatio(), qreal(Scale));
      QCOMPARE(qAlpha(G.pixel(0, 0)), 0);  // the olive background is transparent
      // The normal image is black shapes; the disabled one grey and white, no black.
      int Black[2] = {0, 0}, Grey = 0, White = 0;
      for (int Y = 0; Y < G.height(); ++Y)
        for (int X = 0; X < G.width(); ++X) {
          const QRgb P = G.pixel(X, Y);
          if (qAlpha(P) == 0) continue;
          const int Half = X < G.width() / 2 ? 0 : 1;
          if (P == qRgb(0, 0, 0)) ++Black[Half];
          if (Half == 1 && P == qRgb(128, 128, 128)) ++Grey;
          if (Half == 1 && P == qRgb(255, 255, 255)) ++White;
        }
      QVERIFY(Black[0] > 0);
      QCOMPARE(Black[1], 0);
      // Each black pixel of the normal image has a grey one in the disabled image, so the counts
      // must agree.
      QCOMPARE(Grey, Black[0]);
      QVERIFY(White > 0);
    }
  }
  // An unknown name or a scale other than 1 and 2 gives a null image and no exception.
  QVERIFY(LoadGlyphResource("KVX_NONE").isNull());
  QVERIFY(LoadGlyphResource("KVX_FIRST", 3).isNull());
  TKVXNavigator Nav;
  QCOMPARE(Nav.Button(nbFirst)->Glyph().size(), QSize(28, 13));
  QCOMPARE(Nav.Button(nbNext)->Glyph().size(), QSize(20, 13));
}

// At a device pixel ratio of 2 the layout keeps its numbers and each glyph is
// drawn from its double-resolution image pixel for pixel.
void NavigatorTest::DoubleDensityUsesSharpGlyphs() {
  TKVXNavigator Nav;
  Nav.SetBounds(0, 0, 217, 18);
  for (int I = 0; I < 4; ++I) {
    TNavButton* B = Nav.Button(TNavigateBtn(I));
    const QImage G = LoadGlyphResource(std::string("kvx_") + (I == 0   ? "first"
                                                              : I == 1 ? "prev"
                                                              : I == 2 ? "next"
                                                                       : "last"),
                                       2);
    // Twice the button's size in device pixels, with the ratio set to match, so the button still
    // draws itself in its usual units.
    QImage Shot(B->size() * 2, QImage::Format_ARGB32);
    Shot.setDevicePixelRatio(2);
    Shot.fill(Qt::red);
    B->render(&Shot);
    const int GW = G.width() / 2, GH = G.height();  // device pixels of one image
    // Centres the glyph in whole layout units and only then doubles. For the first button, 55 by
    // 18 with a glyph of 14 by 13, that is 41 / 2 = 20, so X0 = 40, and 5 / 2 = 2, so Y0 = 4.
    // Doubling before halving would give 41 and 5, a pixel off.
    const int X0 = (B->width() - GW / 2) / 2 * 2, Y0 = (B->height() - GH / 2) / 2 * 2;
    // The corner of each glyph is transparent, as GlyphResources checks, so this pixel shows the
    // button's own face and serves as the expected colour behind the glyph.
    const QRgb Face = Shot.pixel(X0, Y0);
    for (int Y = 0; Y < GH; ++Y)
      for (int X = 0; X < GW; ++X) {
        const QRgb Want = qAlpha(G.pixel(X, Y)) ? G.pixel(X, Y) : Face;
        QCOMPARE(Shot.pixel(X0 + X, Y0 + Y), Want);
      }
  }
}

namespace {

// What a bar shows: its size, and each button's place, visibility and hints.
QStringList Looks(const TKVXNavigator& Nav) {
  QStringList L;
  // QDebug writes into the string just added and is finished when the temporary goes at the end of
  // the statement. TabStop shows up here as the focus policy.
  QDebug(&L.emplace_back()) << Nav.geometry() << Nav.focusPolicy() << Nav.ShowHint() << Nav.Align();
  for (int I = nbFirst; I <= nbLast; ++I) {
    const TNavButton* B = Nav.Button(TNavigateBtn(I));
    QDebug(&L.emplace_back()) << B->geometry() << B->isHidden() << B->toolTip() << B->statusTip();
  }
  return L;
}

}  // namespace

// Each property set through setProperty, as Designer, a form and a script set
// it, leaves the bar as its setter does on a twin.
void NavigatorTest::QtPropertiesActAsSetters() {
  using T = TNavigatorTypes;
  const struct {
    const char* Name;
    QVariant Value;
    std::function<void(TKVXNavigator&)> Setter;
  } Cases[] = {
      {"VisibleButtons", QVariant::fromValue(T::nbPrev | T::nbNext), [](auto& N) { N.SetVisibleButtons(Prev | Next); }},
      {"VisibleButtons", QString("nbFirst|nbLast"), [](auto& N) { N.SetVisibleButtons(First | Last); }},
      {"VisibleButtons", QVariant::fromValue(T::TButtons()), [](auto& N) { N.SetVisibleButtons(0); }},
      {"VisibleButtons", QString("nbNone"), [](auto& N) { N.SetVisibleButtons(0); }},
      {"Hints", QStringList{"", "Back|Goes back", "", "End", "ignored"},
       [](auto& N) {
         N.SetHints(*Lines({"", "Back|Goes back", "", "End", "ignored"}));
       }},
      {"Hints", QStringList{QString::fromUtf8("Caf\u00e9|\u20ac 5")},
       [](auto& N) { N.SetHints(*Lines({"Caf\xE9|\x80 5"})); }},
      {"Align", QVariant::fromValue(T::alTop), [](auto& N) { N.SetAlign(alTop); }},
      {"Align", QString("alClient"), [](auto& N) { N.SetAlign(alClient); }},
      {"TabStop", true, [](auto& N) { N.SetTabStop(true); }},
      {"ShowHint", false, [](auto& N) { N.SetShowHint(false); }},
  };
  for (const auto& Case : Cases) {
    QWidget ParentA, ParentB;
    ParentA.resize(300, 60);
    ParentB.resize(300, 60);
    auto* ByProperty = new TKVXNavigator(&ParentA);
    auto* BySetter = new TKVXNavigator(&ParentB);
    ByProperty->SetBounds(16, 8, 217, 18);
    BySetter->SetBounds(16, 8, 217, 18);
    const QStringList Before = Looks(*ByProperty);
    // setProperty returns false for a name the class does not declare, so a misspelt name fails
    // here instead of quietly making a dynamic property.
    QVERIFY2(ByProperty->setProperty(Case.Name, Case.Value), Case.Name);
    Case.Setter(*BySetter);
    QCOMPARE(Looks(*ByProperty), Looks(*BySetter));
    // Without this, a property and a setter that both did nothing would pass as equal.
    QVERIFY2(Looks(*ByProperty) != Before, Case.Name);  // the case changes something
  }
}

// Read back, each property gives what was set; Designer offers the buttons'
// and the alignments' names.
void NavigatorTest::QtPropertiesReadBack() {
  TKVXNavigator Nav;
  Nav.SetVisibleButtons(Prev | Last);
  Nav.SetHints(*Lines({"A|a", "", "B"}));
  Nav.SetAlign(alBottom);
  Nav.SetTabStop(true);
  QCOMPARE(Nav.property("VisibleButtons").value<TNavigatorTypes::TButtons>().toInt(), int(Prev | Last));
  // The lines come back whole, with the | and the empty line in the middle kept.
  QCOMPARE(Nav.property("Hints").toStringList(), (QStringList{"A|a", "", "B"}));
  QCOMPARE(Nav.property("Align").value<TNavigatorTypes::TAlignment>(), TNavigatorTypes::alBottom);
  QCOMPARE(Nav.property("TabStop").toBool(), true);
  QCOMPARE(Nav.property("ShowHint").toBool(), true);

  const QMetaObject* M = Nav.metaObject();
  const QMetaProperty Buttons = M->property(M->indexOfProperty("VisibleButtons"));
  QVERIFY(Buttons.isFlagType());
  QCOMPARE(QByteArray(Buttons.enumerator().valueToKeys(AllButtons)), QByteArray("nbFirst|nbPrev|nbNext|nbLast"));
  QCOMPARE(QByteArray(Buttons.enumerator().valueToKeys(0)), QByteArray("nbNone"));  // what a form stores
  const QMetaProperty Align = M->property(M->indexOfProperty("Align"));
  QVERIFY(Align.isEnumType());
  // alNone, alTop, alBottom, alLeft, alRight and alClient; a new alignment has to be counted here
  // too.
  QCOMPARE(Align.enumerator().keyCount(), 6);
  QCOMPARE(QByteArray(Align.enumerator().valueToKey(alRight)), QByteArray("alRight"));
}

// A hint is held in Windows-1252: a line it cannot hold is left empty (the
// button keeps its default), the other lines stay.
void NavigatorTest::HintLineOutsideWindows1252() {
  TKVXNavigator Nav;
  Nav.setObjectName("Nav");
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Nav: hint line 2 is left empty: .*U\\+4E2D"));
  Nav.setHints({"First", QString::fromUtf8("\u4e2d"), "Next"});
  QCOMPARE(Nav.Button(nbFirst)->toolTip(), QString("First"));
  QCOMPARE(Nav.Button(nbPrev)->toolTip(), QString());
  QCOMPARE(Nav.Button(nbNext)->toolTip(), QString("Next"));
  // The refused line stays as an empty one. Were it dropped, "Next" would slip to the button
  // before.
  QCOMPARE(Nav.hints(), (QStringList{"First", "", "Next"}));
}

// ShowHint off: neither a button's own hint nor the hint beneath the bar pops
// up; the status tips stay.
void NavigatorTest::ShowHintOffKeepsToolTipsHidden() {
  QWidget Window;
  Window.resize(300, 100);
  auto* Panel = new QWidget(&Window);
  Panel->setGeometry(7, 7, 247, 32);
  Panel->setToolTip("Navigator");
  auto* Nav = new TKVXNavigator(Panel);
  Nav->SetBounds(16, 8, 217, 18);
  Nav->SetHints(*Lines({"", "Back|Goes back"}));
  Nav->SetShowHint(false);
  Window.show();
  QVERIFY(QTest::qWaitForWindowActive(&Window));
  auto AskTip = [](QWidget* W) {
    QHelpEvent E(QEvent::ToolTip, QPoint(5, 5), W->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(W, &E);
  };
  // Three ways to a tip: First has no hint and would fall back on Panel's, Prev has its own, and
  // the bar itself would also pass the request on to Panel.
  for (QWidget* W : {static_cast<QWidget*>(Nav->Button(nbFirst)), static_cast<QWidget*>(Nav->Button(nbPrev)),
                     static_cast<QWidget*>(Nav)}) {
    AskTip(W);
    // Gives a tip the time to appear, so that the check does not pass merely by coming too soon.
    QTest::qWait(50);
    QVERIFY(!QToolTip::isVisible());
  }
  QCOMPARE(Nav->Button(nbPrev)->statusTip(), QString("Goes back"));
  Nav->SetShowHint(true);
  // Switching ShowHint back on is enough; the hints need not be set again.
  AskTip(Nav->Button(nbPrev));
  QTRY_COMPARE(QToolTip::text(), QString("Back"));
  QToolTip::hideText();
}

// Supplies main with the application object and runs the slots. The class is declared in a source
// file and not in a header, so the moc output has to be included below it.
QTEST_MAIN(NavigatorTest)
#include "NavigatorTest.moc"
