/*
 * Offers the navigator bar to Qt's form tools as a custom widget. The plugin object builds one
 * descriptor and hands it out in a list; the descriptor answers questions about class name,
 * header, icon and starting XML, and makes the bars themselves. Its one piece of state is a flag
 * that initialize sets and createWidget passes to each new bar, so a bar made before that call is
 * not in its designing state.
 */
#include "KVXDesignerPlugin.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "KVXNavigator.h"

namespace kvx {

namespace {

// The widget box's picture: a previous and a next button side by side, drawn
// from the bar's own glyphs, at Scale times 22 pixels.
QPixmap BarPicture(int Scale) {
  QPixmap Picture(22 * Scale, 22 * Scale);
  // Painting below stays in a 22 by 22 coordinate space whatever the scale: at Scale 2 the pixmap
  // has 44 by 44 pixels.
  Picture.setDevicePixelRatio(Scale);
  Picture.fill(Qt::transparent);
  QPainter P(&Picture);
  const char* Glyphs[2] = {"kvx_prev", "kvx_next"};
  for (int I = 0; I < 2; ++I) {
    // The faces start at x 0 and 10 and are 12 wide, so they share two columns and end exactly at
    // 22.
    const QRect Face(I * 10, 4, 12, 15);
    P.fillRect(Face, QColor(212, 208, 200));
    P.setPen(QColor(64, 64, 64));
    // An outline one unit wide reaches one unit past its rectangle at the right and bottom; drawn
    // as 11 by 14, it stays inside the 12 by 15 face.
    P.drawRect(Face.adjusted(0, 0, -1, -1));
    const QImage Glyph = LoadGlyphResource(Glyphs[I], Scale);
    if (Glyph.isNull()) continue;
    // The normal image, the left half; 10 x 13 pixels.
    const int W = Glyph.width() / 2;
    P.drawImage(QRect(Face.x() + 1, Face.y() + 1, 10, 13), Glyph, QRect(0, 0, W, Glyph.height()));
  }
  return Picture;
}

}  // namespace

TKVXNavigatorWidget::TKVXNavigatorWidget(QObject* Parent) : QObject(Parent) {}

QString TKVXNavigatorWidget::name() const { return QStringLiteral("kvx::TKVXNavigator"); }
QString TKVXNavigatorWidget::group() const { return QStringLiteral("KVX"); }
QString TKVXNavigatorWidget::toolTip() const { return QStringLiteral("KVX navigator bar"); }

QString TKVXNavigatorWidget::whatsThis() const {
  return QStringLiteral(
      "A bar of four buttons, first, previous, next and last, that steps a KVX store through its "
      "items. Link it to a store in code (SetKVX) and show the item that becomes current from the "
      "store's OnNavigate event. VisibleButtons chooses the buttons shown, Hints gives one hint "
      "line per button (\"Short|Long\": tool tip and status tip).");
}

QString TKVXNavigatorWidget::includeFile() const { return QStringLiteral("KVXNavigator.h"); }

QIcon TKVXNavigatorWidget::icon() const {
  QIcon Icon;
  Icon.addPixmap(BarPicture(1));
  Icon.addPixmap(BarPicture(2));
  return Icon;
}

bool TKVXNavigatorWidget::isContainer() const { return false; }

// What a bar placed from the widget box starts with: its own size and all
// four buttons.
QString TKVXNavigatorWidget::domXml() const {
  // The class here must equal what name() returns, or Designer cannot match the XML to this
  // widget.
  return QStringLiteral(R"(<ui language="c++">
 <widget class="kvx::TKVXNavigator" name="KVXNavigator">
  <property name="geometry"><rect><x>0</x><y>0</y><width>121</width><height>25</height></rect></property>
  <property name="VisibleButtons"><set>kvx::TNavigatorTypes::nbFirst|kvx::TNavigatorTypes::nbPrev|kvx::TNavigatorTypes::nbNext|kvx::TNavigatorTypes::nbLast</set></property>
 </widget>
 <customwidgets>
  <customwidget>
   <class>kvx::TKVXNavigator</class>
   <extends>QWidget</extends>
   <header>KVXNavigator.h</header>
  </customwidget>
 </customwidgets>
</ui>
)");
}

QWidget* TKVXNavigatorWidget::createWidget(QWidget* Parent) {
  auto* Bar = new TKVXNavigator(Parent);
  Bar->SetDesigning(FInDesigner);
  return Bar;
}

bool TKVXNavigatorWidget::isInitialized() const { return FInDesigner; }

// Only Designer calls this, with its form editor.
void TKVXNavigatorWidget::initialize(QDesignerFormEditorInterface* Core) { FInDesigner = Core != nullptr; }

TKVXDesignerPlugin::TKVXDesignerPlugin(QObject* Parent) : QObject(Parent) {
  // The plugin is the descriptor's parent and deletes it; the list holds plain pointers.
  FWidgets.append(new TKVXNavigatorWidget(this));
}

QList<QDesignerCustomWidgetInterface*> TKVXDesignerPlugin::customWidgets() const { return FWidgets; }

}  // namespace kvx
