// The text form of a whole store that `kvx dump` writes and `kvx load`
// reads.  One line each:
//
//   kvx dump 1                 first line: the form and its version
//   key Smith, John            an item's key
//   data 11 Tel. 555\x0D\x0A1  its size in bytes, a space, its bytes
//   end 1                      last line: the number of items
//
// In both fields a backslash starts an escape: \\ is a backslash, \t \n \r
// are the bytes 9, 10, 13, and \xHH (two hex digits) is the byte HH.  The
// writer escapes every byte outside the printable ASCII range and a space
// that ends a line.  Keys are written in UTF-8 (a Windows-1252 byte that
// has no printable character, a control character, is escaped); any other
// byte of a data field stands for itself.  A carriage return ending a line
// is dropped on reading, so a dump survives a trip through a Windows editor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Dump {

constexpr const char* kHeader = "kvx dump 1";
// The longest line a dump can hold: a data line of the largest item with
// every byte escaped, its size written with as many digits as a count may
// have ("data ", 18 digits, a space, 4 x 65535).  The reader refuses a
// longer line, and never holds more of one than this.
constexpr size_t kLongestLine = 5 + 18 + 1 + 4 * 65535;

std::string KeyLine(std::string_view Key);
// A key as its key line shows it, without the "key " before it.
std::string EscapedKey(std::string_view Key);
std::string DataLine(std::string_view Bytes);
std::string EndLine(int64_t Count);

// A dump line that cannot be read; Line counts from 1.
class TError : public std::runtime_error {
public:
  TError(int64_t AtLine, const std::string& Text)
      : std::runtime_error("line " + std::to_string(AtLine) + ": " + Text), Line(AtLine) {}
  int64_t Line;
};

// Reads a dump item by item, checking as it goes.  Next gives the next item
// and true, or false after the end line; it raises TError on a malformed,
// missing or surplus line.
class TReader {
public:
  explicit TReader(FILE* In) : FIn(In) {}
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;
  bool Next(std::string& Key, std::string& Bytes);
  int64_t LineNumber() const { return FLine; }

private:
  bool ReadLine(std::string_view& Line);
  std::string_view Expect(const char* Word);

  FILE* FIn;
  std::string FBuffer;
  int64_t FLine = 0;
  int64_t FItems = 0;
  bool FStarted = false;
};

}  // namespace Dump
