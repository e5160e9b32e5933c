// The filter matcher against a plain model of the pattern rules.  Input: one
// byte giving the pattern's length, the pattern, then the key.
//
// The model walks the pattern by position, as the rules are written:
//   the first '<' (lt), the first '>' after it (gt; anywhere when there is no
//   '<'); the core lies between them; an empty core matches everything when a
//   mark was given and nothing when none was; otherwise no mark means equal,
//   '>' only means begins with, '<' only means ends with, both mean contains.
// Both texts count only up to their 255th character.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "KVX.h"

using namespace kvx;

namespace {

bool ModelMatches(std::string Key, std::string Pattern) {
  if (Key.size() > 255) Key.resize(255);
  if (Pattern.size() > 255) Pattern.resize(255);
  // Positions count from 1; 0 means "none".
  size_t Lt = 0, Gt = 0;
  for (size_t I = 1; I <= Pattern.size() && Lt == 0; ++I)
    if (Pattern[I - 1] == '<') Lt = I;
  for (size_t I = Lt + 1; I <= Pattern.size() && Gt == 0; ++I)
    if (Pattern[I - 1] == '>') Gt = I;
  std::string Core;
  if (Lt == 0 && Gt == 0) {
    Core = Pattern;
  } else {
    const size_t Last = Gt == 0 ? Pattern.size() : Gt - 1;
    for (size_t I = Lt + 1; I <= Last; ++I) Core += Pattern[I - 1];
  }
  if (Core.empty()) return Lt != 0 || Gt != 0;
  const auto At = [&](size_t From) {  // Core stands in Key from position From (0-based)
    if (From + Core.size() > Key.size()) return false;
    for (size_t J = 0; J < Core.size(); ++J)
      if (Key[From + J] != Core[J]) return false;
    return true;
  };
  if (Lt == 0 && Gt == 0) return Key.size() == Core.size() && At(0);
  if (Lt == 0) return At(0);
  if (Gt == 0) return Key.size() >= Core.size() && At(Key.size() - Core.size());
  for (size_t From = 0; From + Core.size() <= Key.size(); ++From)
    if (At(From)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  size_t PatternLength = Data[0];
  if (PatternLength == 255) PatternLength = 300;  // one way to reach the 255-character cut
  const char* Text = reinterpret_cast<const char*>(Data + 1);
  const size_t Rest = Size - 1;
  const std::string Pattern(Text, std::min(PatternLength, Rest));
  const std::string Key(Text + Pattern.size(), Rest - Pattern.size());
  if (MatchesFilter(Key, Pattern) != ModelMatches(Key, Pattern)) std::abort();
  return 0;
}
