// Finding keys in a sorted key list, through its lookup table, against a
// plain model: a sorted vector of the keys searched with the key order.
//
// Input: one byte of flags, two bytes of a seed, then keys separated by zero
// bytes.  The seed makes enough further keys (from few letters, capitals,
// accented letters and their capitals, so that many keys differ only in
// letter case) for a list that makes a table; the flags choose how the list
// is filled (loaded into one block, as an index is opened, or added one by
// one) and whether it is changed between rounds of finds.  Each round makes
// enough finds for the table to be made, then checks every key, a letter-case
// twin of every key, every input text and keys that are not there: found or
// not, and the position, exactly as the model says (the first of equal keys,
// or where the key would go).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Classes.h"
#include "KVX.h"
#include "KeyOrder.h"

using namespace kvx;

namespace {

void Check(bool Ok) {
  if (!Ok) std::abort();
}

// Letter case flipped in some bytes (Windows-1252 capitals and small letters
// differ by 0x20, as do the accented ones between 0xC0 and 0xFE but 0xD7
// and 0xF7; 0x8A/0x9A, 0x8C/0x9C, 0x8E/0x9E and 0x9F/0xFF pair too).
std::string Twin(const std::string& Key, std::mt19937& Rng) {
  std::string T = Key;
  for (char& C : T) {
    if (Rng() % 2) continue;
    const auto B = static_cast<uint8_t>(C);
    if ((B >= 'A' && B <= 'Z') || (B >= 0xC0 && B <= 0xDE && B != 0xD7)) C = static_cast<char>(B + 0x20);
    else if ((B >= 'a' && B <= 'z') || (B >= 0xE0 && B <= 0xFE && B != 0xF7)) C = static_cast<char>(B - 0x20);
    else if (B == 0x8A || B == 0x8C || B == 0x8E) C = static_cast<char>(B + 0x10);
    else if (B == 0x9A || B == 0x9C || B == 0x9E) C = static_cast<char>(B - 0x10);
    else if (B == 0x9F) C = static_cast<char>(0xFF);
    else if (B == 0xFF) C = static_cast<char>(0x9F);
  }
  return T;
}

struct Model {
  std::vector<std::string> Keys;  // sorted, equal keys kept

  void Sort() {
    std::stable_sort(Keys.begin(), Keys.end(),
                     [](const std::string& A, const std::string& B) { return KeyOrder::Compare(A, B) < 0; });
  }
  void Erase(size_t At) { Keys.erase(Keys.begin() + static_cast<long>(At)); }
  void Insert(size_t At, const std::string& K) { Keys.insert(Keys.begin() + static_cast<long>(At), K); }
  // Found or not, and the first equal key's place or where S would go.
  bool Find(const std::string& S, int& Index) const {
    const auto It = std::lower_bound(Keys.begin(), Keys.end(), S, [](const std::string& A, const std::string& B) {
      return KeyOrder::Compare(A, B) < 0;
    });
    Index = static_cast<int>(It - Keys.begin());
    return It != Keys.end() && KeyOrder::Compare(*It, S) == 0;
  }
};

void CheckFind(const TIndexList& List, const Model& M, const std::string& S) {
  int Want = -1, Got = -1;
  const bool Found = M.Find(S, Want);
  Check(List.Find(S, Got) == Found);
  Check(Got == Want);
  std::string_view Text;
  TStringList::TExtent E;
  // What the table found last, for the entry at Got (if it was that one).
  if (!List.LastFound(Got, Text, E)) return;
  Check(Text == List.View(Got));
  const TIndex* Rec = List.IndexAt(Got);
  Check(E.Offset == Rec->Offset && E.Size == Rec->Size);
}

TIndex* NewRecord(std::mt19937& Rng) {
  auto* Rec = new TIndex;
  Rec->Offset = static_cast<int32_t>(Rng() & 0x7FFFFFFF);
  Rec->Size = static_cast<uint16_t>(Rng());
  return Rec;
}

// A key of Keys in another letter case and with a mark, or none that is new.
void AddOne(TIndexList& List, Model& M, const std::vector<std::string>& Keys, std::mt19937& Rng) {
  const std::string New = Twin(Keys[Rng() % Keys.size()], Rng) + "z";
  int At;
  if (M.Find(New, At)) return;
  M.Insert(static_cast<size_t>(At), New);
  int Place;
  Check(!List.Find(New, Place) && Place == At);
  List.InsertFound(Place, New, NewRecord(Rng));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 3) return 0;
  const uint8_t Flags = Data[0];
  std::mt19937 Rng(Data[1] | Data[2] << 8);
  std::vector<std::string> Texts;  // the input's own keys, also used as probes
  {
    std::string K;
    for (size_t I = 3; I <= Size; ++I) {
      if (I == Size || Data[I] == 0) {
        if (!K.empty()) Texts.push_back(K.substr(0, 255));
        K.clear();
      } else {
        K.push_back(static_cast<char>(Data[I]));
      }
    }
  }
  std::vector<std::string> Keys = Texts;
  static const char kLetters[] = "aAbBeE\xE9\xC9\xFC\xDC\xDF\xFF\x9F\x8A\x9A, .'-0";
  const size_t Made = 256 + Rng() % 400;
  while (Keys.size() < Made) {
    std::string K;
    const size_t Len = 1 + Rng() % (Rng() % 4 == 0 ? 40 : 12);
    for (size_t I = 0; I < Len; ++I) K.push_back(kLetters[Rng() % (sizeof kLetters - 1)]);
    Keys.push_back(Rng() % 5 == 0 ? Twin(K, Rng) : K);
  }

  TIndexList List;
  Model M;
  if (Flags & 1) {
    // Loaded: one block of records, each text followed by room that may be
    // read, duplicates kept as an unsorted list keeps them.
    size_t Room = 0;
    for (const std::string& K : Keys) Room += K.size() + 28;
    List.ReserveTextRoom(Room);
    List.SetCapacity(static_cast<int>(Keys.size()));
    for (const std::string& K : Keys) {
      std::string Padded = K;
      Padded.append(32, '\x7F');
      List.AppendLoaded(std::string_view(Padded.data(), K.size()), NewRecord(Rng));
      M.Keys.push_back(K);
    }
    List.SetSorted(true);
    M.Sort();
  } else {
    List.SetSorted(true);
    List.SetDuplicates(dupIgnore);
    for (const std::string& K : Keys) {
      int At;
      if (M.Find(K, At)) continue;
      M.Insert(static_cast<size_t>(At), K);
      List.AddObject(K, NewRecord(Rng));
    }
  }
  Check(List.Count() == static_cast<int>(M.Keys.size()));

  for (int Round = 0; Round < 3; ++Round) {
    // Enough finds for the table to be made.
    for (int I = 0; I < List.Count() / 4 + 64; ++I) CheckFind(List, M, M.Keys[Rng() % M.Keys.size()]);
    for (const std::string& K : M.Keys) {
      CheckFind(List, M, K);
      CheckFind(List, M, Twin(K, Rng));
      CheckFind(List, M, K + "\x01");
      if (K.size() > 1) CheckFind(List, M, K.substr(0, K.size() - 1));
    }
    for (const std::string& T : Texts) CheckFind(List, M, T);
    if (!(Flags & 2) || M.Keys.size() < 2) continue;
    // Edits: an entry deleted, a key added, an item moved, each followed by
    // a few finds (the table is kept) unless the flag says otherwise (it is
    // dropped, and made again by the next round's finds).
    const int Edits = 1 + static_cast<int>(Rng() % 8);
    for (int E = 0; E < Edits && M.Keys.size() >= 2; ++E) {
      switch (Rng() % 3) {
        case 0: {
          const size_t Gone = Rng() % M.Keys.size();
          List.FreeIndex(List.IndexAt(static_cast<int>(Gone)));
          List.Delete(static_cast<int>(Gone));
          M.Erase(Gone);
          break;
        }
        case 1: AddOne(List, M, Keys, Rng); break;
        default: {
          const int At = static_cast<int>(Rng() % M.Keys.size());
          TIndex* Rec = List.IndexAt(At);
          Rec->Offset = static_cast<int32_t>(Rng() & 0x7FFFFFFF);
          Rec->Size = static_cast<uint16_t>(Rng());
          List.ExtentChanged(At);
        }
      }
      Check(List.Count() == static_cast<int>(M.Keys.size()));
      if (Flags & 4) continue;
      for (int I = 0; I < 8; ++I) CheckFind(List, M, M.Keys[Rng() % M.Keys.size()]);
      CheckFind(List, M, Twin(M.Keys[Rng() % M.Keys.size()], Rng));
    }
  }
  return 0;
}
