// MakeKey, the routine of unit Main that makes a card's key, in a file of
// its own: it needs no window, and the vCard reader's fuzz target, built
// without Qt, links it with the reader.
#include <algorithm>
#include <string>

std::string MakeKey(const std::string& S) {
  constexpr size_t MaxText = 255;  // TMainForm::MaxText
  std::string T = S.substr(0, MaxText);
  T.erase(0, std::min(T.find_first_not_of(' '), T.size()));
  if (const size_t Comma = T.find(','); Comma != std::string::npos) T.resize(Comma);
  T.resize(T.find_last_not_of(' ') == std::string::npos ? 0 : T.find_last_not_of(' ') + 1);
  if (T.empty()) return {};
  const size_t Space = T.rfind(' ');  // T starts with no space, so never at its first position
  if (Space == std::string::npos) return T;
  std::string Key = T.substr(Space + 1) + ", " + T.substr(0, Space);
  if (Key.size() > MaxText) Key.resize(MaxText);
  return Key;
}
