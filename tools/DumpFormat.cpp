/*
 * Turns store items into the text lines of a dump and such lines back into items. Each writing
 * function returns one finished line and keeps no state; keys go from Windows-1252 to UTF-8, data
 * stays bytes. Reading goes through TReader::Next, which takes a key line and its data line from
 * the stream and decodes both. The line views point into one buffer that the next ReadLine
 * overwrites, so a line must be decoded before another is read.
 */
#include "DumpFormat.h"


#include "Windows1252.h"

// Windows's C library has its unlocked getc under another name.
#ifdef _WIN32
#define getc_unlocked _getc_nolock
#endif

using namespace kvx;

namespace Dump {
namespace {

// The five bytes Windows-1252 leaves unassigned read as control characters.
bool IsControl(unsigned char B) {
  return B < 0x20 || B == 0x7F || B == 0x81 || B == 0x8D || B == 0x8F || B == 0x90 || B == 0x9D;
}

void AppendEscape(std::string& Out, unsigned char B) {
  switch (B) {
    case '\\': Out += "\\\\"; return;
    case '\t': Out += "\\t"; return;
    case '\n': Out += "\\n"; return;
    case '\r': Out += "\\r"; return;
    default: {
      static const char Hex[] = "0123456789ABCDEF";
      Out += "\\x";
      Out += Hex[B >> 4];
      Out += Hex[B & 15];
    }
  }
}

// A space at the end of a line is easily lost, so it is escaped.
void EscapeFinalSpace(std::string& Out) {
  if (!Out.empty() && Out.back() == ' ') {
    Out.pop_back();
    Out += "\\x20";
  }
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Takes the escape at Field[I] (a backslash); returns its byte and moves I
// past it, or raises.
unsigned char Unescape(std::string_view Field, size_t& I, int64_t Line) {
  if (I + 1 >= Field.size()) throw TError(Line, "a backslash ends the line; write \\\\ for a backslash");
  const char C = Field[I + 1];
  I += 2;
  switch (C) {
    case '\\': return '\\';
    case 't': return '\t';
    case 'n': return '\n';
    case 'r': return '\r';
    case 'x': {
      // A digit missing at the field's end gives -1 just as a wrong one does, so \x4 is refused.
      const int H = I < Field.size() ? HexValue(Field[I]) : -1;
      const int L = I + 1 < Field.size() ? HexValue(Field[I + 1]) : -1;
      if (H < 0 || L < 0) throw TError(Line, "\\x must be followed by two hex digits");
      I += 2;
      return static_cast<unsigned char>(H * 16 + L);
    }
    default: throw TError(Line, std::string("unknown escape \\") + C);
  }
}

// Plain text is gathered in Run and converted together, since a UTF-8 character may take several
// bytes. An escape is already a Windows-1252 byte and goes straight into Key; flushing Run first
// keeps the order. The field é\x81 gives the bytes E9 81.
std::string DecodeKey(std::string_view Field, int64_t Line) {
  std::string Key, Run, Problem;
  auto FlushRun = [&] {
    std::string Bytes;
    if (!Windows1252::FromUtf8(Run, Bytes, Problem)) throw TError(Line, "key: " + Problem);
    Key += Bytes;
    Run.clear();
  };
  for (size_t I = 0; I < Field.size();) {
    if (Field[I] == '\\') {
      FlushRun();
      Key += static_cast<char>(Unescape(Field, I, Line));
    } else {
      Run += Field[I++];
    }
  }
  FlushRun();
  return Key;
}

std::string DecodeData(std::string_view Field, int64_t Line) {
  std::string Bytes;
  Bytes.reserve(Field.size());
  for (size_t I = 0; I < Field.size();) {
    if (Field[I] == '\\') Bytes += static_cast<char>(Unescape(Field, I, Line));
    else Bytes += Field[I++];
  }
  return Bytes;
}

// A whole decimal number of at most 18 digits, or -1.
int64_t ParseCount(std::string_view Text) {
  // Eighteen nines still fit in an int64_t, so the sum below cannot overflow.
  if (Text.empty() || Text.size() > 18) return -1;
  int64_t N = 0;
  for (const char C : Text) {
    if (C < '0' || C > '9') return -1;
    N = N * 10 + (C - '0');
  }
  return N;
}

// The key's field, before a space that ends it is escaped.
void AppendKey(std::string& Out, std::string_view Key) {
  std::string Run;
  for (const char C : Key) {
    const auto B = static_cast<unsigned char>(C);
    if (B == '\\' || IsControl(B)) {
      Out += Windows1252::ToUtf8(Run);
      Run.clear();
      AppendEscape(Out, B);
    } else {
      Run += C;
    }
  }
  Out += Windows1252::ToUtf8(Run);
}

}  // namespace

std::string KeyLine(std::string_view Key) {
  std::string Out = "key ";
  AppendKey(Out, Key);
  EscapeFinalSpace(Out);
  return Out + "\n";
}

std::string EscapedKey(std::string_view Key) {
  std::string Out;
  AppendKey(Out, Key);
  EscapeFinalSpace(Out);
  return Out;
}

std::string DataLine(std::string_view Bytes) {
  // The size counts the item's bytes, not the characters written: a lone line feed gives "data 1
  // \n", with the escape as two characters.
  std::string Out = "data " + std::to_string(Bytes.size());
  // An empty item gets no separator, because EscapeFinalSpace would turn "data 0 " into "data
  // 0\x20".
  if (!Bytes.empty()) Out += ' ';
  Out.reserve(Out.size() + Bytes.size() + 1);
  for (const char C : Bytes) {
    const auto B = static_cast<unsigned char>(C);
    if (B >= 0x20 && B < 0x7F && B != '\\') Out += C;
    else AppendEscape(Out, B);
  }
  EscapeFinalSpace(Out);
  return Out + "\n";
}

std::string EndLine(int64_t Count) { return "end " + std::to_string(Count) + "\n"; }

// Line points into FBuffer and holds until the next call. A last line without a line feed still
// counts, and an empty line returns true; false means that no line was left.
bool TReader::ReadLine(std::string_view& Line) {
  FBuffer.clear();
  int C = getc_unlocked(FIn);
  if (C == EOF) return false;
  ++FLine;
  // The carriage return that may end the line is the one byte allowed past
  // the longest line.
  bool Cut = false;
  for (; C != EOF && C != '\n'; C = getc_unlocked(FIn)) {
    // The test comes before the append, so the buffer can reach kLongestLine + 1 bytes. That extra
    // byte passes only if it is a carriage return, dropped below; otherwise the length test
    // raises. A still longer line stops here, its rest unread.
    if (FBuffer.size() > kLongestLine) {
      Cut = true;
      break;
    }
    FBuffer += static_cast<char>(C);
  }
  if (!Cut && !FBuffer.empty() && FBuffer.back() == '\r') FBuffer.pop_back();
  if (Cut || FBuffer.size() > kLongestLine)
    throw TError(FLine,
                 "the line is longer than " + std::to_string(kLongestLine) + " bytes, longer than any line of a dump");
  Line = FBuffer;
  return true;
}

// The rest of the next line, which must begin with Word and a space.
std::string_view TReader::Expect(const char* Word) {
  std::string_view Line;
  if (!ReadLine(Line))
    throw TError(FLine + 1, std::string("the dump ends early: a \"") + Word + "\" line was expected");
  const std::string_view W(Word);
  // Word must stand whole: "data 3" and a bare "data" pass, "database" does not.
  if (Line.substr(0, W.size()) != W || (Line.size() > W.size() && Line[W.size()] != ' '))
    throw TError(FLine, std::string("a \"") + Word + "\" line was expected");
  return Line.size() > W.size() ? Line.substr(W.size() + 1) : std::string_view();
}

bool TReader::Next(std::string& Key, std::string& Bytes) {
  std::string_view Line;
  if (!FStarted) {
    if (!ReadLine(Line) || Line != kHeader)
      throw TError(1, std::string("this is not a kvx dump: the first line must be \"") + kHeader + "\"");
    FStarted = true;
  }
  if (!ReadLine(Line)) throw TError(FLine + 1, "the dump ends early: there is no \"end\" line");
  if (Line.substr(0, 4) == "end " || Line == "end") {
    // A missing or malformed count becomes -1, which FItems never equals, so a bare "end" is
    // refused.
    const int64_t Count = ParseCount(Line.size() > 4 ? Line.substr(4) : std::string_view());
    if (Count != FItems)
      throw TError(FLine, "the end line gives " + std::string(Line.size() > 4 ? Line.substr(4) : "no") +
                              " items, but the dump holds " + std::to_string(FItems));
    std::string_view Extra;
    // Even a blank line after the end line makes ReadLine return true and is refused.
    if (ReadLine(Extra)) throw TError(FLine, "there is text after the end line");
    return false;
  }
  if (Line.substr(0, 4) != "key " && Line != "key") throw TError(FLine, "a \"key\" or \"end\" line was expected");
  // The key is copied out before Expect reads the data line over the same buffer.
  Key = DecodeKey(Line.size() > 4 ? Line.substr(4) : std::string_view(), FLine);
  const std::string_view Data = Expect("data");
  // Without a space the whole field is the size and the bytes are empty, which fits "data 0" only.
  const size_t Space = Data.find(' ');
  const int64_t Size = ParseCount(Data.substr(0, Space));
  if (Size < 0) throw TError(FLine, "the data line must begin with the item's size in bytes");
  Bytes = DecodeData(Space == std::string_view::npos ? std::string_view() : Data.substr(Space + 1), FLine);
  if (static_cast<int64_t>(Bytes.size()) != Size)
    throw TError(FLine,
                 "the data line gives " + std::to_string(Size) + " bytes but holds " + std::to_string(Bytes.size()));
  // Counted only once both lines have passed, for comparison with the end line.
  ++FItems;
  return true;
}

}  // namespace Dump
