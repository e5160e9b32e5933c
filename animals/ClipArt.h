// Pictures for the animal store: a clip-art drawing rendered into the
// browser's picture box and written as an 8-bit bitmap file.
#pragma once

#include <QImage>
#include <QRgb>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

namespace ClipArt {

// The drawing of SvgFile, scaled to fill Box less Margin on every side with
// its proportions kept, centred, on white.  The drawing is measured by what
// it paints, not by its page, so empty page space takes no room.  Raises
// std::runtime_error when the file is missing or no drawing.
QImage Render(const QString& SvgFile, QSize Box, int Margin);

// A picture of at most 256 colours: a palette and one palette index a pixel,
// rows from the top.
struct TIndexedPicture {
  int Width = 0, Height = 0;
  std::vector<QRgb> Palette;
  std::vector<uint8_t> Pixels;
};

// Reduces Picture to at most MaxColours colours with a palette made from
// the picture itself, without dithering: every colour that covers an area
// keeps its exact value, so flat areas stay flat; the rarer colours of
// anti-aliased edges share the remaining entries (median cut) and each
// pixel takes its nearest entry.
TIndexedPicture Quantize(const QImage& Picture, int MaxColours = 256);

// A complete Windows bitmap file: file header, bitmap header, colour table
// of the palette's entries, pixel rows from the bottom padded to 4 bytes.
std::vector<uint8_t> EncodeBmp(const TIndexedPicture& Picture);

}  // namespace ClipArt
