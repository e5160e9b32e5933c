/*
 * Turns an SVG drawing into the bytes of an 8-bit Windows bitmap in three steps that feed one
 * another: Render paints the drawing to fit a box, Quantize reduces that image to a palette and
 * one index a pixel, and EncodeBmp lays the result out as a file in memory. The functions share no
 * state and pass everything by argument and return value. Render raises std::runtime_error for a
 * drawing it cannot use; the later steps have no error reports of their own and rely on the sizes
 * and indices they are handed being consistent.
 */
#include "ClipArt.h"

#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace ClipArt {
namespace {

// The area in which a rendering paints anything, or an empty rectangle.
QRect PaintedArea(const QImage& Image) {
  // The bounds start inside out, so the first painted pixel sets all four, and Right still at -1
  // afterwards means nothing was painted.
  int Left = Image.width(), Right = -1, Top = Image.height(), Bottom = -1;
  for (int Y = 0; Y < Image.height(); ++Y) {
    const QRgb* Row = reinterpret_cast<const QRgb*>(Image.constScanLine(Y));
    for (int X = 0; X < Image.width(); ++X) {
      // Nearly transparent pixels (alpha 0 to 7 of 255) are ignored, so a faint fringe does not
      // enlarge the measured area.
      if (qAlpha(Row[X]) < 8) continue;
      Left = std::min(Left, X);
      Right = std::max(Right, X);
      Top = std::min(Top, Y);
      Bottom = std::max(Bottom, Y);
    }
  }
  if (Right < 0) return {};
  // QRect built from two corners includes both: Left 10 and Right 19 give a width of 10.
  return QRect(QPoint(Left, Top), QPoint(Right, Bottom));
}

}  // namespace

QImage Render(const QString& SvgFile, QSize Box, int Margin) {
  if (!QFileInfo(SvgFile).isFile()) throw std::runtime_error("Clip art " + SvgFile.toStdString() + " not found");
  QSvgRenderer Svg(SvgFile);
  if (!Svg.isValid()) throw std::runtime_error(SvgFile.toStdString() + " is not an SVG drawing");

  // Measure the drawing on a large rendering of its whole page.
  const QSizeF Page = Svg.viewBoxF().size();
  if (Page.isEmpty()) throw std::runtime_error(SvgFile.toStdString() + " has an empty page");
  // Probe is pixels per page unit, with the longer side brought to 1600: a page of 800 x 400 gives
  // 2 and a rendering of 1600 x 800. The empty-page check above keeps the divisor from being zero.
  const double Probe = 1600.0 / std::max(Page.width(), Page.height());
  const QSize ProbeSize(qRound(Page.width() * Probe), qRound(Page.height() * Probe));
  QImage Large(ProbeSize, QImage::Format_ARGB32);
  Large.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image's pixels are read.
    QPainter P(&Large);
    Svg.render(&P, QRectF(QPointF(0, 0), ProbeSize));
  }
  const QRect Painted = PaintedArea(Large);
  if (Painted.isEmpty()) throw std::runtime_error(SvgFile.toStdString() + " paints nothing");

  // Scale the painted area to fill the box less its margin, and centre it.
  const QSizeF Room(Box.width() - 2 * Margin, Box.height() - 2 * Margin);
  // Back from probe pixels to page units, measured from the page's top left corner.
  const QRectF Drawing(Painted.left() / Probe, Painted.top() / Probe, (Painted.width()) / Probe,
                       (Painted.height()) / Probe);
  // The smaller ratio lets both sides fit. A 169 x 145 box with margin 3 leaves 163 x 139; a
  // drawing of 400 x 200 gets min(0.4075, 0.695) = 0.4075 and becomes 163 x 81.5.
  const double Scale = std::min(Room.width() / Drawing.width(), Room.height() / Drawing.height());
  // Origin is where the page's corner goes, not the drawing's, so the drawing's scaled offset is
  // subtracted. It may be negative: in the same example a drawing starting 100 units from the left
  // gives 3 - 40.75 = -37.75, and the empty page margin falls outside the image.
  const QPointF Origin((Box.width() - Drawing.width() * Scale) / 2 - Drawing.left() * Scale,
                       (Box.height() - Drawing.height() * Scale) / 2 - Drawing.top() * Scale);

  QImage Result(Box, QImage::Format_RGB32);
  Result.fill(Qt::white);
  QPainter P(&Result);
  P.setRenderHint(QPainter::Antialiasing);
  P.setRenderHint(QPainter::SmoothPixmapTransform);
  Svg.render(&P, QRectF(Origin, Page * Scale));
  // The painter is declared after Result and would still be active on it at the return, so it is
  // ended first.
  P.end();
  return Result;
}

namespace {

struct TColourCount {
  QRgb Colour;
  int Count;
};

// Median cut: splits the colours into at most Entries boxes, each box
// giving the weighted mean of its colours.
std::vector<QRgb> MedianCut(std::vector<TColourCount> Colours, int Entries) {
  // A box is the half-open range Begin to End of Colours. Sorting inside one range leaves the
  // other boxes' contents alone, which is why Colours is taken by value and reordered in place.
  struct TBox {
    size_t Begin, End;
  };
  auto Channel = [](QRgb C, int K) { return K == 0 ? qRed(C) : K == 1 ? qGreen(C) : qBlue(C); };
  auto Widest = [&](const TBox& B, int& Range) {
    int Best = 0;
    // Starting below zero makes red the first candidate even when its range is 0; on equal ranges
    // the earlier channel stays.
    Range = -1;
    for (int K = 0; K < 3; ++K) {
      int Low = 255, High = 0;
      for (size_t I = B.Begin; I < B.End; ++I) {
        Low = std::min(Low, Channel(Colours[I].Colour, K));
        High = std::max(High, Channel(Colours[I].Colour, K));
      }
      if (High - Low > Range) {
        Range = High - Low;
        Best = K;
      }
    }
    return Best;
  };
  auto Weight = [&](const TBox& B) {
    long long W = 0;
    for (size_t I = B.Begin; I < B.End; ++I) W += Colours[I].Count;
    return W;
  };

  std::vector<TBox> Boxes;
  if (!Colours.empty()) Boxes.push_back({0, Colours.size()});
  while (static_cast<int>(Boxes.size()) < Entries) {
    // Split the box that spreads most colour over most pixels.
    int Chosen = -1, ChosenAxis = 0;
    double ChosenScore = 0;
    for (size_t B = 0; B < Boxes.size(); ++B) {
      if (Boxes[B].End - Boxes[B].Begin < 2) continue;
      int Range;
      const int Axis = Widest(Boxes[B], Range);
      const double Score = static_cast<double>(Range) * static_cast<double>(Weight(Boxes[B]));
      if (Range > 0 && Score > ChosenScore) {
        ChosenScore = Score;
        Chosen = static_cast<int>(B);
        ChosenAxis = Axis;
      }
    }
    // No box left with two different colours: the palette ends up shorter than Entries.
    if (Chosen < 0) break;
    TBox& B = Boxes[static_cast<size_t>(Chosen)];
    auto First = Colours.begin() + static_cast<std::ptrdiff_t>(B.Begin);
    auto Last = Colours.begin() + static_cast<std::ptrdiff_t>(B.End);
    std::sort(First, Last, [&](const TColourCount& A, const TColourCount& C) {
      return Channel(A.Colour, ChosenAxis) < Channel(C.Colour, ChosenAxis);
    });
    // The cut falls where half the pixels are passed, but stops one short of the end so neither
    // part is empty. Counts 5, 1, 1, 1 split after the first colour; counts 1, 1, 1, 5 split after
    // the third.
    const long long Half = Weight(B) / 2;
    long long Seen = 0;
    size_t Split = B.Begin + 1;
    for (size_t I = B.Begin; I < B.End - 1; ++I) {
      Seen += Colours[I].Count;
      Split = I + 1;
      if (Seen >= Half) break;
    }
    // Upper is taken and B shortened before push_back, which may move the boxes and leave the
    // reference B dangling.
    const TBox Upper{Split, B.End};
    B.End = Split;
    Boxes.push_back(Upper);
  }

  std::vector<QRgb> Palette;
  for (const TBox& B : Boxes) {
    double R = 0, G = 0, Bl = 0, W = 0;
    for (size_t I = B.Begin; I < B.End; ++I) {
      R += qRed(Colours[I].Colour) * static_cast<double>(Colours[I].Count);
      G += qGreen(Colours[I].Colour) * static_cast<double>(Colours[I].Count);
      Bl += qBlue(Colours[I].Colour) * static_cast<double>(Colours[I].Count);
      W += Colours[I].Count;
    }
    Palette.push_back(qRgb(qRound(R / W), qRound(G / W), qRound(Bl / W)));
  }
  return Palette;
}

int Distance(QRgb A, QRgb B) {
  const int R = qRed(A) - qRed(B), G = qGreen(A) - qGreen(B), Bl = qBlue(A) - qBlue(B);
  // Squared differences weighted towards green, then red. The result is only compared, so no root
  // is needed; its maximum, 9 * 255 * 255 = 585225, fits an int.
  return 3 * R * R + 4 * G * G + 2 * Bl * Bl;
}

}  // namespace

TIndexedPicture Quantize(const QImage& Source, int MaxColours) {
  const QImage Picture = Source.convertToFormat(QImage::Format_RGB32);
  TIndexedPicture Result;
  Result.Width = Picture.width();
  Result.Height = Picture.height();

  std::unordered_map<QRgb, int> Histogram;
  for (int Y = 0; Y < Picture.height(); ++Y) {
    const QRgb* Row = reinterpret_cast<const QRgb*>(Picture.constScanLine(Y));
    // The alpha byte is forced to opaque so that it cannot split one colour into two keys; the
    // lookup at the end must form its key the same way.
    for (int X = 0; X < Picture.width(); ++X) ++Histogram[Row[X] | 0xff000000u];
  }
  std::vector<TColourCount> Colours;
  for (const auto& [Colour, Count] : Histogram) Colours.push_back({Colour, Count});
  // Most frequent first, as the choice of kept colours below takes a prefix. Ties go by colour
  // value because the map's own order is unspecified.
  std::sort(Colours.begin(), Colours.end(), [](const TColourCount& A, const TColourCount& B) {
    return A.Count != B.Count ? A.Count > B.Count : A.Colour < B.Colour;
  });

  // Colours that cover an area keep their own entry; the rest are edges.
  constexpr int AreaPixels = 6;
  size_t Kept = 0;
  if (static_cast<int>(Colours.size()) <= MaxColours) {
    Kept = Colours.size();
  } else {
    // At most half the entries are kept exact, leaving the rest for the median cut. With 300
    // colours, 40 of them on 6 pixels or more, and MaxColours 256, 40 are kept and the other 260
    // share 216 entries.
    while (Kept < Colours.size() && static_cast<int>(Kept) < MaxColours / 2 && Colours[Kept].Count >= AreaPixels)
      ++Kept;
  }
  for (size_t I = 0; I < Kept; ++I) Result.Palette.push_back(Colours[I].Colour);
  if (Kept < Colours.size()) {
    std::vector<TColourCount> Rest(Colours.begin() + static_cast<std::ptrdiff_t>(Kept), Colours.end());
    for (QRgb C : MedianCut(std::move(Rest), MaxColours - static_cast<int>(Kept))) Result.Palette.push_back(C);
  }

  std::unordered_map<QRgb, uint8_t> Entry;
  // Kept colours were put first in the palette in this order, so their position is their index. An
  // index is one byte, hence no more than 256 entries.
  for (size_t I = 0; I < Kept; ++I) Entry[Colours[I].Colour] = static_cast<uint8_t>(I);
  // The search runs once for each distinct colour rather than for each pixel. It covers the kept
  // entries too, so an edge colour may take a flat area's colour; the lower index wins a tie.
  for (size_t I = Kept; I < Colours.size(); ++I) {
    int Best = 0, BestDistance = INT32_MAX;
    for (size_t P = 0; P < Result.Palette.size(); ++P) {
      const int D = Distance(Colours[I].Colour, Result.Palette[P]);
      if (D < BestDistance) {
        BestDistance = D;
        Best = static_cast<int>(P);
      }
    }
    Entry[Colours[I].Colour] = static_cast<uint8_t>(Best);
  }

  Result.Pixels.resize(static_cast<size_t>(Result.Width) * static_cast<size_t>(Result.Height));
  for (int Y = 0; Y < Picture.height(); ++Y) {
    const QRgb* Row = reinterpret_cast<const QRgb*>(Picture.constScanLine(Y));
    for (int X = 0; X < Picture.width(); ++X)
      Result.Pixels[static_cast<size_t>(Y) * static_cast<size_t>(Result.Width) + static_cast<size_t>(X)] =
          Entry[Row[X] | 0xff000000u];
  }
  return Result;
}

namespace {

// Low byte first, as the bitmap format wants: 0x1234 is written as 34 12.
void Put16(std::vector<uint8_t>& Out, uint32_t V) {
  Out.push_back(static_cast<uint8_t>(V));
  Out.push_back(static_cast<uint8_t>(V >> 8));
}
void Put32(std::vector<uint8_t>& Out, uint32_t V) {
  Put16(Out, V & 0xffff);
  Put16(Out, V >> 16);
}

}  // namespace

std::vector<uint8_t> EncodeBmp(const TIndexedPicture& Picture) {
  const uint32_t Colours = static_cast<uint32_t>(Picture.Palette.size());
  // Rows are rounded up to a multiple of 4 bytes: a width of 169 gives 172.
  const uint32_t Stride = (static_cast<uint32_t>(Picture.Width) + 3) & ~3u;
  const uint32_t PixelBytes = Stride * static_cast<uint32_t>(Picture.Height);
  // File header, bitmap header and 4 bytes for each palette entry come before the pixels: 1078
  // bytes with 256 colours. The writes below must add up to exactly this.
  const uint32_t PixelOffset = 14 + 40 + 4 * Colours;
  constexpr uint32_t PixelsPerMetre = 3780;  // 96 pixels an inch

  std::vector<uint8_t> Out;
  Out.reserve(PixelOffset + PixelBytes);
  Out.push_back('B');
  Out.push_back('M');
  Put32(Out, PixelOffset + PixelBytes);
  Put32(Out, 0);
  Put32(Out, PixelOffset);

  Put32(Out, 40);
  Put32(Out, static_cast<uint32_t>(Picture.Width));
  Put32(Out, static_cast<uint32_t>(Picture.Height));  // positive: rows from the bottom
  Put16(Out, 1);
  Put16(Out, 8);
  Put32(Out, 0);  // no compression
  Put32(Out, PixelBytes);
  Put32(Out, PixelsPerMetre);
  Put32(Out, PixelsPerMetre);
  Put32(Out, Colours);
  Put32(Out, 0);

  // The colour table is stored blue, green, red and a zero byte, in palette order, so the pixel
  // indices remain valid.
  for (QRgb C : Picture.Palette) {
    Out.push_back(static_cast<uint8_t>(qBlue(C)));
    Out.push_back(static_cast<uint8_t>(qGreen(C)));
    Out.push_back(static_cast<uint8_t>(qRed(C)));
    Out.push_back(0);
  }
  for (int Y = Picture.Height - 1; Y >= 0; --Y) {
    const uint8_t* Row = Picture.Pixels.data() + static_cast<size_t>(Y) * static_cast<size_t>(Picture.Width);
    Out.insert(Out.end(), Row, Row + Picture.Width);
    // Zero to three bytes of padding bring the row to Stride.
    Out.insert(Out.end(), Stride - static_cast<uint32_t>(Picture.Width), 0);
  }
  return Out;
}

}  // namespace ClipArt
