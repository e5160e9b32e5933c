/*
 * Makes the reproducible data the benchmarks run on, and holds their small shared tools for
 * digests, medians, time texts and options. WorkloadOf hands out one cached workload per size; on
 * the first request Make draws names, item bytes, adding order, lookups and updates from a single
 * seeded generator, then works out the figures a store is checked against. MakeBook writes the
 * keys of such a workload into a real store. Because the draws share one sequence, an added,
 * removed or moved draw changes everything drawn after it.
 */
#include "Workload.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <unordered_set>

#include "KVX.h"
#include "KeyOrder.h"

using namespace kvx;

namespace {

// Names are picked by index, so adding or reordering entries here or in kGiven changes the
// generated keys.
const char* const kSurnames[] = {
    "Smith",          "Johnson",     "Williams",     "Brown",     "Jones",      "Miller",   "Davis",     "Garcia",
    "Rodriguez",      "Wilson",      "Martinez",     "Anderson",  "Taylor",     "Thomas",   "Hernandez", "Moore",
    "Martin",         "Jackson",     "Thompson",     "White",     "Lopez",      "Lee",      "Gonzalez",  "Harris",
    "Clark",          "Lewis",       "Robinson",     "Walker",    "Perez",      "Hall",     "Young",     "Allen",
    "Sanchez",        "Wright",      "King",         "Scott",     "Green",      "Baker",    "Adams",     "Nelson",
    "Hill",           "Ramirez",     "Campbell",     "Mitchell",  "Roberts",    "Carter",   "Phillips",  "Evans",
    "Turner",         "Torres",      "Parker",       "Collins",   "Edwards",    "Stewart",  "Flores",    "Morris",
    "Nguyen",         "Murphy",      "Rivera",       "Cook",      "Rogers",     "Morgan",   "Peterson",  "Cooper",
    "Reed",           "Bailey",      "Bell",         "Gomez",     "Kelly",      "Howard",   "Ward",      "Cox",
    "Diaz",           "Richardson",  "Wood",         "Watson",    "Brooks",     "Bennett",  "Gray",      "James",
    "Reyes",          "Cruz",        "Hughes",       "Price",     "Myers",      "Long",     "Foster",    "Sanders",
    "Ross",           "Morales",     "Powell",       "Sullivan",  "Russell",    "Ortiz",    "Jenkins",   "Gutierrez",
    "Perry",          "Butler",      "Barnes",       "Fisher",    "Henderson",  "Coleman",  "McDonald",  "MacDonald",
    "O'Brien",        "O'Neill",     "van der Berg", "van Dijk",  "de la Cruz", "De Luca",  "DiMaggio",  "Fitzgerald",
    "Schwarzenegger", "Oppenheimer", "Vandenberghe", "Lindqvist", "Kowalski",   "Nowak",    "Novak",     "Dubois",
    "Lefebvre",       "Moreau",      "Schmidt",      "Schneider", "Fischer",    "Weber",    "Meyer",     "Wagner",
    "Becker",         "Hoffmann",    "Rossi",        "Russo",     "Ferrari",    "Esposito", "Bianchi",   "Romano",
    "Colombo",        "Ricci",       "Marino",       "Greco",     "Ng",         "Li"};

const char* const kGiven[] = {
    "James",     "Mary",      "John",        "Patricia", "Robert",     "Jennifer", "Michael",   "Linda",     "William",
    "Elizabeth", "David",     "Barbara",     "Richard",  "Susan",      "Joseph",   "Jessica",   "Thomas",    "Sarah",
    "Charles",   "Karen",     "Christopher", "Nancy",    "Daniel",     "Lisa",     "Matthew",   "Betty",     "Anthony",
    "Margaret",  "Mark",      "Sandra",      "Donald",   "Ashley",     "Steven",   "Kimberly",  "Paul",      "Emily",
    "Andrew",    "Donna",     "Joshua",      "Michelle", "Kenneth",    "Dorothy",  "Kevin",     "Carol",     "Brian",
    "Amanda",    "George",    "Melissa",     "Edward",   "Deborah",    "Ronald",   "Stephanie", "Timothy",   "Rebecca",
    "Jason",     "Sharon",    "Jeffrey",     "Laura",    "Ryan",       "Cynthia",  "Jacob",     "Kathleen",  "Gary",
    "Amy",       "Nicholas",  "Shirley",     "Eric",     "Angela",     "Jonathan", "Helen",     "Stephen",   "Anna",
    "Larry",     "Brenda",    "Justin",      "Pamela",   "Scott",      "Nicole",   "Brandon",   "Emma",      "Benjamin",
    "Samantha",  "Samuel",    "Katherine",   "Gregory",  "Christine",  "Frank",    "Debra",     "Alexander", "Rachel",
    "Raymond",   "Catherine", "Patrick",     "Carolyn",  "Jack",       "Janet",    "Dennis",    "Ruth",      "Jerry",
    "Maria",     "Ann",       "Jo",          "Al",       "Ed",         "Eve",      "Ida",       "Max",       "Sam",
    "Tom",       "Ugo",       "Zoe",         "Jean-Luc", "Anne-Marie", "Hans",     "Greta",     "Lars",      "Ingrid",
    "Pierre",    "Chiara",    "Giovanni",    "Wei",      "Mei"};

template <class T, size_t K>
constexpr size_t CountOf(T (&)[K]) {
  // K is deduced from the array type, so passing a pointer does not compile.
  return K;
}

std::string Folded(std::string_view S) {
  std::string F;
  FoldKey(S, F);
  return F;
}

// Flips the letter case of some letters; the result differs from Key.
std::string CaseVariant(const std::string& Key, std::mt19937_64& Rng) {
  // Each letter flips with a chance of one in three, and a round that flipped none is repeated.
  // Key must hold at least one ASCII letter, or the loop never ends.
  for (;;) {
    std::string V = Key;
    for (char& C : V) {
      if (Rng() % 3 != 0) continue;
      if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
      else if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
    }
    if (V != Key) return V;
  }
}

// N must be at least 1, since Pick takes a remainder by N. N is also part of the seed, so a
// smaller workload is not the beginning of a larger one.
std::unique_ptr<Workload> Make(int N) {
  auto W = std::make_unique<Workload>();
  W->N = N;
  std::mt19937_64 Rng(0x4B5658 + static_cast<uint64_t>(N));
  auto Pick = [&](size_t Count) { return static_cast<size_t>(Rng() % Count); };

  std::unordered_set<std::string> Taken;
  while (static_cast<int>(W->Keys.size()) < N) {
    std::string K = kSurnames[Pick(CountOf(kSurnames))];
    K += ", ";
    K += kGiven[Pick(CountOf(kGiven))];
    const size_t Extra = Pick(3);
    for (size_t I = 0; I < Extra; ++I) {
      K += ' ';
      K += kGiven[Pick(CountOf(kGiven))];
    }
    // "Ng, Al" has 6 characters and is drawn again, as is a long surname with three long given
    // names that passes 40.
    if (K.size() < 8 || K.size() > 40) continue;
    // Comparing folded keys leaves the twins made below as the only keys that clash by letter
    // case.
    if (!Taken.insert(Folded(K)).second) continue;
    W->Keys.push_back(std::move(K));
  }
  for (int I = 0; I < N; ++I) {
    // Pick(1276) gives 0 to 1275, so sizes run from 7 to 1282, both included.
    const size_t Size = 7 + Pick(1282 - 7 + 1);
    std::string Item(Size, '\0');
    for (char& C : Item) C = static_cast<char>(Rng());
    W->Items.push_back(std::move(Item));
  }

  // The order of adding: the keys shuffled, and one in 50 followed later by a
  // twin that differs only in letter case.
  std::vector<int> Order(static_cast<size_t>(N));
  for (int I = 0; I < N; ++I) Order[static_cast<size_t>(I)] = I;
  std::shuffle(Order.begin(), Order.end(), Rng);
  std::multimap<size_t, int> TwinsAt;  // position in Order after which a twin of key comes
  // 16368 keys get 327 twins; below 450 keys the minimum of 8 applies. One key can be drawn for
  // several twins.
  for (int T = 0; T < std::max(8, N / 50); ++T) {
    const size_t At = Pick(static_cast<size_t>(N));
    // The twin's place is drawn from At to N - 1, so it never comes before its original. With N =
    // 100 and At = 90, Pick(10) adds 0 to 9 and the place is 90 to 99.
    TwinsAt.emplace(At + Pick(static_cast<size_t>(N) - At), Order[At]);
  }
  int64_t Offset = 0;
  W->Offsets.assign(static_cast<size_t>(N), 0);
  for (size_t P = 0; P < Order.size(); ++P) {
    const int K = Order[P];
    W->Adds.push_back({W->Keys[static_cast<size_t>(K)], K, false});
    // Offsets are indexed by key, not by place in the adding order. If the first two items added
    // have 100 and 20 bytes, they lie at 0 and 100, and the third at 120.
    W->Offsets[static_cast<size_t>(K)] = Offset;
    Offset += static_cast<int64_t>(W->Items[static_cast<size_t>(K)].size());
    // Twins leave Offset alone, because a refused key stores no bytes.
    auto [From, To] = TwinsAt.equal_range(P);
    for (auto It = From; It != To; ++It)
      W->Adds.push_back({CaseVariant(W->Keys[static_cast<size_t>(It->second)], Rng), It->second, true});
  }
  W->DataSize = Offset;

  for (int I = 0; I < Workload::kLookups; ++I) {
    const int K = static_cast<int>(Pick(static_cast<size_t>(N)));
    const std::string& Key = W->Keys[static_cast<size_t>(K)];
    // About one lookup in four uses another letter case; K still names the key it must find.
    W->Lookups.push_back({Pick(4) == 0 ? CaseVariant(Key, Rng) : Key, K});
  }
  // Values in braces are evaluated from left to right, so Key is drawn before Source. Both may
  // name the same item.
  for (int I = 0; I < Workload::kUpdates; ++I)
    W->Updates.push_back(
        {static_cast<int>(Pick(static_cast<size_t>(N))), static_cast<int>(Pick(static_cast<size_t>(N)))});

  // Matches a surname ending in "son" followed by a given name starting with J, such as "Wilson,
  // Jack".
  W->FilterText = "son, J";
  for (const std::string& K : W->Keys)
    if (K.find(W->FilterText) != std::string::npos) ++W->FilterMatches;

  // Uses the store's own key order, not that of std::string, and starts at 1 because FirstKey is
  // already 0.
  for (int I = 1; I < N; ++I)
    if (KeyOrder::Compare(W->Keys[static_cast<size_t>(I)], W->Keys[static_cast<size_t>(W->FirstKey)]) < 0)
      W->FirstKey = I;
  for (const std::string& K : W->Keys) W->IndexSize += static_cast<int64_t>(K.size()) + 7;
  return W;
}

}  // namespace

void FoldKey(std::string_view Key, std::string& Out) {
  Out.resize(Key.size());
  // Only A to Z change; other bytes, accented letters included, are copied as they are.
  for (size_t I = 0; I < Key.size(); ++I) {
    const char C = Key[I];
    Out[I] = (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C;
  }
}

void MakeBook(const std::string& Base, const Workload& W) {
  kvx::TKVX S;
  S.SetFileName(Base);
  // An empty name after SetFileName means that the store did not open.
  if (S.FileName().empty()) throw std::runtime_error("cannot make " + Base);
  for (const std::string& Key : W.Keys) {
    std::string Card = Key + "\r\n1 High Street";
    // Zero bytes are pushed singly because appending a literal stops at its first zero. A card is
    // its key plus 30 bytes, at most 70 for generated keys, well within uint16_t.
    Card.push_back('\0');
    Card += "Y";
    Card.push_back('\0');
    Card += "555 0101";
    Card.append(4, '\0');
    S.Add(Card.data(), static_cast<uint16_t>(Card.size()), Key);
  }
  // The results of Add are not looked at one by one; a refused card shows up here as a wrong
  // count.
  if (S.Count() != W.N) throw std::runtime_error("wrong count in " + Base);
}

const Workload& WorkloadOf(int N) {
  static std::map<int, std::unique_ptr<Workload>> Made;
  // A new entry starts as a null pointer and is filled once. The workload lives on the heap, so
  // references returned earlier stay valid as the map grows.
  auto& W = Made[N];
  if (!W) W = Make(N);
  return *W;
}

namespace {
// Shifts with xor and products with odd numbers can all be undone, so different inputs give
// different results. Zero stays zero, which is why Digest adds a constant to the size first.
uint64_t Mix(uint64_t H) {
  H ^= H >> 31;
  H *= 0x7FB5D329728EA185u;
  H ^= H >> 27;
  H *= 0x81DADEF4BC2DD44Du;
  H ^= H >> 33;
  return H;
}
}  // namespace

uint64_t Digest(const void* Bytes, size_t Size) {
  const auto* P = static_cast<const unsigned char*>(Bytes);
  uint64_t H = Mix(Size + 0x9E3779B97F4A7C15u);
  size_t I = 0;
  for (; I + 8 <= Size; I += 8) {
    uint64_t W;
    std::memcpy(&W, P + I, 8);
    H = Mix(H ^ W) + I;
  }
  uint64_t Tail = 0;
  std::memcpy(&Tail, P + I, Size - I);
  // The tail has at most 7 bytes, and its length goes into the top byte, so a tail ending in zeros
  // differs from a shorter one.
  return Mix(H ^ Tail ^ (uint64_t{Size - I} << 56));
}

uint64_t Digest(std::string_view Key, const void* Item, size_t Size) {
  // The factor 3 makes the two parts unequal, so swapping key and item changes the sum.
  return Mix(Digest(Key.data(), Key.size()) * 3 + Digest(Item, Size));
}

double Median(std::vector<double> Seconds) {
  std::sort(Seconds.begin(), Seconds.end());
  // Five times give index 2, the middle one; four also give index 2, the upper of the two middle
  // ones. The list must not be empty.
  return Seconds[Seconds.size() / 2];
}

std::string Time(double S) {
  char B[32];
  // The unit is chosen before rounding, so a value just under a limit can print as "1000.0 us".
  if (S < 1e-6) std::snprintf(B, sizeof B, "%.0f ns", S * 1e9);
  else if (S < 1e-3) std::snprintf(B, sizeof B, "%.1f us", S * 1e6);
  else if (S < 1.0) std::snprintf(B, sizeof B, "%.2f ms", S * 1e3);
  else std::snprintf(B, sizeof B, "%.2f s", S);
  return B;
}

TBenchOptions ReadBenchOptions(int argc, char** argv, int DefaultRuns) {
  TBenchOptions O{"kvx-bench-data", DefaultRuns};
  for (int I = 1; I < argc; ++I) {
    // Unknown arguments are skipped and a repeated option overrides the earlier one. --runs=0, or
    // text that is no number, becomes 1, so Median gets at least one time.
    if (std::strncmp(argv[I], "--work=", 7) == 0) O.Work = argv[I] + 7;
    else if (std::strncmp(argv[I], "--runs=", 7) == 0) O.Runs = std::max(1, std::atoi(argv[I] + 7));
  }
  return O;
}
