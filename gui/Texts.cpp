// The one place where Windows-1252 bytes and Qt text meet.
#include "KVXGui.h"

#include "Windows1252.h"

namespace kvx {

// Converts text between Windows-1252 bytes and Qt's UTF-16, and splits two-part hints at their
// bar. Going to Qt, each byte becomes one QChar and nothing is refused. The way back can fail, so
// TryFromQt reports the reason in Problem, naming the text by What, and FromQt turns that report
// into an EConvertError for callers that want the string directly.
QString ToQt(std::string_view Text) {
  // Every character of Windows-1252 lies in the Basic Multilingual Plane.
  QString Out(static_cast<qsizetype>(Text.size()), Qt::Uninitialized);
  QChar* To = Out.data();
  for (const char Byte : Text) {
    const auto B = static_cast<unsigned char>(Byte);
    *To++ = QChar(B < 0x80 ? char16_t(B) : char16_t(Windows1252::CharacterOf(B)));
  }
  return Out;
}

// On failure Out is left empty, never half converted; on success Problem keeps whatever it held
// before.
bool TryFromQt(const QString& Text, const QString& What, std::string& Out, QString& Problem) {
  Out.clear();
  Out.reserve(static_cast<size_t>(Text.size()));
  for (qsizetype I = 0; I < Text.size();) {
    char32_t C = Text[I].unicode();
    qsizetype Length = 1;
    // A surrogate pair is joined first, so the message names the whole character: D83D DE00 is
    // reported as U+1F600. A surrogate without its partner stays one unit and is refused below by
    // number alone.
    if (QChar::isHighSurrogate(C) && I + 1 < Text.size() && Text[I + 1].isLowSurrogate()) {
      C = QChar::surrogateToUcs4(Text[I], Text[I + 1]);
      Length = 2;
    }
    if (C == 0) {
      // Stored texts end at a zero byte: one inside a text would end it there
      // and shift what follows.
      Problem = QStringLiteral("%1 holds a zero character (U+0000), which cannot be stored.").arg(What);
      Out.clear();
      return false;
    }
    const int Byte = QChar::isSurrogate(C) ? -1 : Windows1252::ByteOf(C);
    if (Byte < 0) {
      const QString Shown = QChar::isSurrogate(C) ? QString() : Text.mid(I, Length);
      Problem = QStringLiteral(
                    "%1 holds the character %2(U+%3), which cannot be stored: only the "
                    "characters of Windows-1252 can.")
                    .arg(What, Shown.isEmpty() ? QString() : QStringLiteral("\"%1\" ").arg(Shown),
                         QStringLiteral("%1").arg(static_cast<uint>(C), 4, 16, QLatin1Char('0')).toUpper());
      Out.clear();
      return false;
    }
    Out.push_back(static_cast<char>(Byte));
    I += Length;
  }
  return true;
}

std::string FromQt(const QString& Text, const QString& What) {
  std::string Out;
  QString Problem;
  if (!TryFromQt(Text, What, Out, Problem)) throw EConvertError(Problem.toStdString());
  return Out;
}

QString ShortHint(const QString& Hint) {
  const qsizetype Bar = Hint.indexOf(QLatin1Char('|'));
  return Bar < 0 ? Hint : Hint.left(Bar);
}

// "Open|Opens a file" gives "Opens a file" here and "Open" in ShortHint; without a bar both return
// the whole hint.
QString LongHint(const QString& Hint) {
  const qsizetype Bar = Hint.indexOf(QLatin1Char('|'));
  return Bar < 0 ? Hint : Hint.mid(Bar + 1);
}

}  // namespace kvx
