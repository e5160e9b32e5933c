#include "Beastwin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "AnimalRecord.h"
#include "KVXGui.h"
#include "KVXNavigator.h"
#include "Windows1252.h"
#include "ui_Beastwin.h"

using namespace kvx;

std::function<void(const std::string&)> TForm1::OnPictureWritten;

namespace {

const QColor Navy(0, 0, 128);

// MS Serif has no metric twin here; a serif face of the same height stands in.
QFont SerifFont(int PixelHeight) {
  QFont Font = kvx::WindowsFont(QStringLiteral("Times New Roman"), PixelHeight);
  return Font;
}

void SetFontAndColour(QWidget* Control, const QFont& Font, const QColor& Colour) {
  Control->setFont(Font);
  QPalette Palette = Control->palette();
  Palette.setColor(QPalette::WindowText, Colour);
  Palette.setColor(QPalette::ButtonText, Colour);
  Control->setPalette(Palette);
}

// The help button's glyph: a question mark in a blue disc, and the same
// embossed in grey for the disabled state; drawn at Scale times 16 pixels.
QPixmap HelpGlyph(bool Enabled, int Scale) {
  QPixmap Glyph(16 * Scale, 16 * Scale);
  Glyph.setDevicePixelRatio(Scale);
  Glyph.fill(Qt::transparent);
  QPainter P(&Glyph);
  P.setRenderHint(QPainter::Antialiasing);
  QFont Font = kvx::WindowsFont(QStringLiteral("Arial"), 13);
  Font.setBold(true);
  P.setFont(Font);
  const QRectF Disc(1.5, 1.5, 13, 13);
  if (Enabled) {
    P.setPen(QPen(QColor(0, 0, 96), 1));
    P.setBrush(QColor(0, 64, 192));
    P.drawEllipse(Disc);
    P.setPen(Qt::white);
    P.drawText(Disc, Qt::AlignCenter, QStringLiteral("?"));
  } else {
    P.setBrush(Qt::NoBrush);
    P.setPen(QPen(Qt::white, 1));
    P.drawEllipse(Disc.translated(1, 1));
    P.drawText(Disc.translated(1, 1), Qt::AlignCenter, QStringLiteral("?"));
    P.setPen(QPen(QColor(128, 128, 128), 1));
    P.drawEllipse(Disc);
    P.drawText(Disc, Qt::AlignCenter, QStringLiteral("?"));
  }
  return Glyph;
}

// The close button's glyph: an open door with an arrow leaving through it.
QPixmap CloseGlyph(int Scale) {
  QPixmap Glyph(18 * Scale, 18 * Scale);
  Glyph.setDevicePixelRatio(Scale);
  Glyph.fill(Qt::transparent);
  QPainter P(&Glyph);
  P.setRenderHint(QPainter::Antialiasing);
  // Door frame.
  P.setPen(QPen(QColor(64, 64, 64), 1));
  P.setBrush(QColor(255, 255, 224));
  P.drawRect(QRectF(6.5, 1.5, 9, 15));
  // The door, swung open towards the viewer.
  QPainterPath Door;
  Door.moveTo(6.5, 1.5);
  Door.lineTo(11.5, 3.5);
  Door.lineTo(11.5, 17.5);
  Door.lineTo(6.5, 16.5);
  Door.closeSubpath();
  P.setBrush(QColor(160, 96, 32));
  P.drawPath(Door);
  P.setBrush(QColor(255, 224, 0));
  P.setPen(Qt::NoPen);
  P.drawEllipse(QPointF(10.2, 10), 0.9, 0.9);
  // Arrow leaving to the left.
  P.setPen(QPen(QColor(0, 128, 0), 2, Qt::SolidLine, Qt::FlatCap));
  P.drawLine(QPointF(1, 9), QPointF(6, 9));
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(0, 128, 0));
  QPainterPath Head;
  Head.moveTo(0, 9);
  Head.lineTo(3.5, 5.5);
  Head.lineTo(3.5, 12.5);
  Head.closeSubpath();
  P.drawPath(Head);
  return Glyph;
}

// An icon of drawn glyphs, normal and (when given) disabled, at the
// resolution of 16 pixels and at twice that.  The double-resolution ones are
// drawn only when something asks for them (a screen or an image of a higher
// density, or a larger size); until then the icon holds the normal ones
// alone.  Otherwise it is an icon of those pixmaps: what it gives for each
// request is what an icon that held them all from the start gives.
class TDrawnIconEngine : public QIconEngine {
public:
  using TDraw = std::function<QPixmap(int Scale)>;

  TDrawnIconEngine(TDraw Normal, TDraw Disabled) : FNormal(std::move(Normal)), FDisabled(std::move(Disabled)) {
    Add(1);
    FSize = FIcon.availableSizes().value(0);
  }

  QIconEngine* clone() const override { return new TDrawnIconEngine(*this); }

  QPixmap pixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override {
    Need(Size, 1);
    return FIcon.pixmap(Size, 1.0, Mode, State);
  }

  // Size is in device pixels, Scale the density they are for.
  QPixmap scaledPixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State State, qreal Scale) override {
    if (!(Scale > 1.0)) return pixmap(Size, Mode, State);
    Need(Size, Scale);
    return FIcon.pixmap(Size / Scale, Scale, Mode, State);
  }

  void paint(QPainter* Painter, const QRect& Rect, QIcon::Mode Mode, QIcon::State State) override {
    const QPaintDevice* Device = Painter->device();
    const qreal Ratio = Device ? Device->devicePixelRatio() : qApp->devicePixelRatio();
    Painter->drawPixmap(Rect, scaledPixmap(Rect.size() * Ratio, Mode, State, Ratio));
  }

  QSize actualSize(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override {
    Add(2);
    return FIcon.actualSize(Size, Mode, State);
  }

  QList<QSize> availableSizes(QIcon::Mode Mode, QIcon::State State) override {
    Add(2);
    return FIcon.availableSizes(Mode, State);
  }

private:
  // Draws the glyphs at Scale, once.
  void Add(int Scale) {
    if (FScales & Scale) return;
    FScales |= Scale;
    FIcon.addPixmap(FNormal(Scale), QIcon::Normal);
    if (FDisabled) FIcon.addPixmap(FDisabled(Scale), QIcon::Disabled);
  }

  // The double-resolution glyphs for a density above the normal one, or a
  // size larger than the normal glyphs.
  void Need(const QSize& Size, qreal Scale) {
    if (Scale > 1.0 || Size.width() > FSize.width() || Size.height() > FSize.height()) Add(2);
  }

  TDraw FNormal, FDisabled;
  QIcon FIcon;
  QSize FSize;
  int FScales = 0;  // the scales drawn: bit 1 normal, bit 2 double
};

QIcon Icon(const std::function<QPixmap(int Scale)>& Draw, const std::function<QPixmap(int Scale)>& Disabled = {}) {
  return QIcon(new TDrawnIconEngine(Draw, Disabled));
}

// The folder for temporary files: TMPDIR, else /tmp.
std::string TemporaryFolder() {
  const char* Dir = std::getenv("TMPDIR");
  return Dir && *Dir ? std::string(Dir) : std::string("/tmp");
}

std::string SystemError(int Error) { return std::strerror(Error); }

// A temporary ".bmp" file made for one picture: created with a unique name,
// exclusively, readable and writable by its owner alone, and removed when
// the object goes, whatever happened in between.
class TTemporaryBitmap {
public:
  TTemporaryBitmap() {
    std::string Template = TemporaryFolder() + "/KVXXXXXXX.bmp";  // "KVX" and six letters of mkostemps
    std::vector<char> Name(Template.begin(), Template.end());
    Name.push_back('\0');
    FHandle = ::mkostemps(Name.data(), 4, O_CLOEXEC);
    if (FHandle < 0)
      throw Exception("Cannot make a temporary file for the picture in " + TemporaryFolder() + ": " +
                      SystemError(errno));
    FName.assign(Name.data());
  }
  ~TTemporaryBitmap() {
    if (FHandle >= 0) ::close(FHandle);
    ::unlink(FName.c_str());
  }
  TTemporaryBitmap(const TTemporaryBitmap&) = delete;
  TTemporaryBitmap& operator=(const TTemporaryBitmap&) = delete;

  const std::string& Name() const { return FName; }

  // Writes the bytes in one write and closes the file.
  void WriteAndClose(const void* Bytes, uint16_t Count) {
    const ssize_t Written = ::write(FHandle, Bytes, Count);
    const int WriteError = errno;
    const int Handle = FHandle;
    FHandle = -1;
    const bool Closed = ::close(Handle) == 0;
    const int CloseError = errno;
    if (Written < 0) throw Exception("Cannot write the picture to " + FName + ": " + SystemError(WriteError));
    if (Written != Count)
      throw Exception("Cannot write the picture to " + FName + ": only " + std::to_string(Written) + " of " +
                      std::to_string(Count) + " bytes were written");
    if (!Closed) throw Exception("Cannot write the picture to " + FName + ": " + SystemError(CloseError));
  }

private:
  std::string FName;
  int FHandle = -1;
};

}  // namespace

TForm1::TForm1(QWidget* Parent, bool OpenStore)
    : QMainWindow(Parent), FUi(std::make_unique<Ui::TForm1>()), FOpenStore(OpenStore) {
  FUi->setupUi(this);
  Ui::TForm1& F = *FUi;

  // Fonts and colours of the form.
  setFont(kvx::WindowsFont(QStringLiteral("System"), 13));
  QFont Caption = SerifFont(24);
  Caption.setBold(true);
  Caption.setItalic(true);
  SetFontAndColour(F.Panel1, Caption, Navy);
  QFont LabelFont = kvx::WindowsFont(QStringLiteral("MS Sans Serif"), 13);
  LabelFont.setBold(true);
  for (QLabel* Label : {F.Label1, F.Label2, F.Label3, F.Label4}) {
    SetFontAndColour(Label, LabelFont, Navy);
    Label->adjustSize();  // labels size themselves to their text
  }
  SetFontAndColour(F.BitBtn1, kvx::WindowsFont(QStringLiteral("MS Sans Serif"), 11), Qt::black);

  // Glyphs.
  F.SpeedButton1->setIcon(Icon([](int S) { return HelpGlyph(true, S); }, [](int S) { return HelpGlyph(false, S); }));
  F.SpeedButton1->setIconSize(QSize(16, 16));
  F.BitBtn1->setIcon(Icon(CloseGlyph));
  F.BitBtn1->setIconSize(QSize(18, 18));

  // Hints: only the navigator's panel has one; its buttons, which have
  // none, show their parent's.
  kvx::SetHint(F.Panel3, QStringLiteral("Navigator"));

  // The store, owned by the window; the navigator is linked to it.
  FKVX1 = std::make_unique<TKVX>();
  FKVX1->SetReadOnly(false);
  FKVX1->SetAboutVersion("0.90");
  FKVX1->OnNavigate = [this](TObject* Sender) { KVX1Navigate(Sender); };
  F.KVXNavigator1->SetKVX(FKVX1.get());
  F.KVXNavigator1->Loaded();

  // The keyboard alone: Tab reaches the navigator, which the form leaves
  // with TabStop off; it comes first in the tab order, before the edits (the
  // form's order takes it only once it can take the focus).  F1, the help
  // button's shortcut, asks for help.  Screen readers get names that say
  // what each part is.
  F.KVXNavigator1->SetTabStop(true);
  QWidget* const TabOrder[] = {F.KVXNavigator1, F.Edit1, F.Edit2, F.Edit3, F.Edit4, F.BitBtn1};
  for (size_t I = 0; I + 1 < std::size(TabOrder); ++I) QWidget::setTabOrder(TabOrder[I], TabOrder[I + 1]);
  const char* const ButtonNames[4] = {"First animal", "Previous animal", "Next animal", "Last animal"};
  for (int I = nbFirst; I <= nbLast; ++I)
    F.KVXNavigator1->Button(static_cast<TNavigateBtn>(I))->setAccessibleName(QString::fromLatin1(ButtonNames[I]));
  for (QWidget* Panel : {F.Panel2, F.Panel3, F.Panel4}) kvx::SetAccessibleRole(Panel, QAccessible::Grouping);

  kvx::Bind(F.SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
  connect(F.BitBtn1, &QPushButton::clicked, this, &QWidget::close);

  kvx::MakeFixedWindow(this, QSize(460, 257));
  F.KVXNavigator1->setFocus();  // the control that has the focus when the window opens

  if (kvx::Application()) kvx::Application()->Guard([this] { FormCreate(); });
  else FormCreate();
}

TForm1::~TForm1() = default;

TKVXNavigator* TForm1::KVXNavigator1() const { return FUi->KVXNavigator1; }

void TForm1::FormCreate() {
  if (FOpenStore) FKVX1->SetFileName("kvxdemo2.kvx");
  FKVX1->First();
}

void TForm1::KVX1Navigate(TObject*) {
  // The buffer holds a whole animal record; an item larger than a record
  // (not one of ours) gets a buffer of its own size, so that reading it
  // never writes past the buffer.
  const uint16_t Size = FKVX1->ItemSize();
  std::vector<uint8_t> Buffer(std::max<size_t>(AnimalRecord::MaxRecordSize, Size));
  FKVX1->Get(Buffer.data());

  const AnimalRecord::TAnimalTexts Texts = AnimalRecord::Texts(Buffer.data(), Size);
  FUi->Edit1->setText(kvx::ToQt(Texts.Name));
  FUi->Edit2->setText(kvx::ToQt(Texts.Size));
  FUi->Edit3->setText(kvx::ToQt(Texts.Weight));
  FUi->Edit4->setText(kvx::ToQt(Texts.FoundIn));

  // The navigator's buttons keep the focus while they step: their
  // description tells a screen reader which animal a step brought.
  const QString Showing = FUi->Edit1->text().isEmpty() ? QString() : QStringLiteral("Showing ") + FUi->Edit1->text();
  for (int I = nbFirst; I <= nbLast; ++I)
    FUi->KVXNavigator1->Button(static_cast<TNavigateBtn>(I))->setAccessibleDescription(Showing);

  // The picture's name says what it shows; no picture, no name.
  FUi->Image1->setAccessibleName(QString());
  if (AnimalRecord::FitsRecord(Size))
    ShowPicture(Buffer.data() + AnimalRecord::PictureOffset, static_cast<uint16_t>(Size - AnimalRecord::PictureOffset),
                FUi->Image1);
  else FUi->Image1->clear();  // no picture part: the texts alone
  if (!FUi->Image1->pixmap().isNull())
    FUi->Image1->setAccessibleName(FUi->Edit1->text().isEmpty() ? QStringLiteral("Picture")
                                                                : QStringLiteral("Picture of ") + FUi->Edit1->text());
}

void TForm1::ShowPicture(const void* Picture, uint16_t Count, QLabel* Image) {
  // The picture of the previous animal never stays beside the texts of
  // this one, also when this one's picture cannot be shown.
  Image->clear();
  if (Count == 0) return;  // an animal without a picture

  TTemporaryBitmap File;
  File.WriteAndClose(Picture, Count);
  if (OnPictureWritten) OnPictureWritten(File.Name());

  const auto NotABitmap = [this](const std::string& Why) {
    return Exception("The picture of " + Windows1252::ToUtf8(FKVX1->Key()) + " is not a valid bitmap: " + Why);
  };
  QImageReader Reader(QString::fromStdString(File.Name()), "BMP");
  // The bytes come from a store: the BMP decoder alone reads them, and no
  // other decoder is tried on what they hold.
  Reader.setAutoDetectImageFormat(false);
  // The size the header declares decides before any pixel is decoded: a
  // few bytes can declare millions of pixels.
  const QSize Declared = Reader.size();
  if (!Declared.isValid()) throw NotABitmap("its headers are cut short or not those of a BMP file");
  if (Declared.width() > MaxPictureSide || Declared.height() > MaxPictureSide)
    throw NotABitmap("it declares " + std::to_string(Declared.width()) + " x " + std::to_string(Declared.height()) +
                     " pixels, more than the " + std::to_string(MaxPictureSide) + " x " +
                     std::to_string(MaxPictureSide) + " a picture may have");
  // The box shows the picture from its top-left corner, unscaled: only that
  // part is kept, and only that part is converted for the screen.
  Reader.setClipRect(QRect(QPoint(0, 0), Declared).intersected(QRect(QPoint(0, 0), Image->size())));
  QImage Bitmap;
  if (!Reader.read(&Bitmap))
    throw NotABitmap(Reader.error() == QImageReader::UnknownError ? std::string("its pixels cannot be read")
                                                                  : Reader.errorString().toStdString());
  Image->setPixmap(QPixmap::fromImage(Bitmap));
}

void TForm1::closeEvent(QCloseEvent* Event) {
  // The browser never changes its store, so closing it has nothing to save
  // and nothing to lose: the store's close writes back the index it read,
  // and a close that fails, or a browser ended from outside without one,
  // leaves that same index on the disk.  Nothing here asks the user.
  //
  // The program ends with its window: the help viewer goes too.
  if (kvx::Application()) kvx::Application()->HelpCommand(kvx::HELP_QUIT, 0);
  QMainWindow::closeEvent(Event);
}

void TForm1::SpeedButton1Click() { kvx::Application()->HelpCommand(kvx::HELP_CONTENTS, 0); }
