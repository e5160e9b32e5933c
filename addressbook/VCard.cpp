#include "VCard.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unordered_set>

#include "Windows1252.h"

namespace {

constexpr size_t MaxText = TAddressCard::MaxText;

// ---------------------------------------------------------------------------
// Small text helpers

char Upper(char C) { return C >= 'a' && C <= 'z' ? char(C - 'a' + 'A') : C; }

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// unharmed.
std::string UpperCase(std::string_view S) {
  std::string Out(S);
  for (char& C : Out) C = Upper(C);
  return Out;
}

bool SameNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (Upper(A[I]) != Upper(B[I])) return false;
  return true;
}

// The result is a view into the caller's string, which must outlive it. Spaces and tabs are
// removed, line breaks are not.
std::string_view Trim(std::string_view S) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
  return S;
}

// Gives one more line than there are breaks, so the result is never empty: "" gives one empty
// line, and "a" with a break gives "a" and "". Join with CR LF therefore restores a trailing
// break.
std::vector<std::string> SplitLines(std::string_view S) {
  std::vector<std::string> Out;
  std::string Line;
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '\r' || S[I] == '\n') {
      if (S[I] == '\r' && I + 1 < S.size() && S[I + 1] == '\n') ++I;
      Out.push_back(std::move(Line));
      // A moved-from string has an unspecified value; clearing it makes the next line start empty.
      Line.clear();
    } else {
      Line += S[I];
    }
  }
  Out.push_back(std::move(Line));
  return Out;
}

std::string Join(const std::vector<std::string>& Parts, std::string_view Between) {
  std::string Out;
  for (size_t I = 0; I < Parts.size(); ++I) {
    if (I) Out += Between;
    Out += Parts[I];
  }
  return Out;
}

std::string Latin1ToUtf8(std::string_view S) {
  std::string Out;
  for (const char Ch : S) {
    const auto B = static_cast<unsigned char>(Ch);
    if (B < 0x80) {
      Out += Ch;
    } else {
      // A Latin-1 byte is its own code point, so two UTF-8 bytes suffice: E9 becomes C3 (C0 with
      // the top bits 3) and A9 (80 with the low bits 29).
      Out += char(0xC0 | (B >> 6));
      Out += char(0x80 | (B & 0x3F));
    }
  }
  return Out;
}

// ---------------------------------------------------------------------------
// Properties of a card

struct TParam {
  std::string Name;  // upper case; empty for 2.1's bare form (HOME, VOICE, QUOTED-PRINTABLE)
  std::vector<std::string> Values;
};

struct TProperty {
  int Line = 0;
  std::string Group;  // "item1" of item1.TEL
  std::string Name;   // upper case
  std::vector<TParam> Params;
  std::string Raw;    // the value as written, unfolded (empty for a value too long to keep)
  size_t Size = 0;    // the value's size as written
  std::string Value;  // UTF-8, decoded from its encoding and character set
  bool Decoded = false;

  // Whether a parameter TYPE (or a bare one) holds Type, in any letter case.
  bool HasType(std::string_view Type) const {
    // Bare parameters are searched along with TYPE, so the same test finds HOME in "TEL;HOME" and
    // in "TEL;TYPE=home", and also bare encodings such as BASE64.
    for (const TParam& P : Params) {
      if (!P.Name.empty() && P.Name != "TYPE") continue;
      // TYPE="work,voice" is a list, too.
      for (const std::string& V : P.Values) {
        size_t Start = 0;
        for (;;) {
          const size_t Comma = V.find(',', Start);
          // At the last item Comma is npos, and substr clamps the huge count to the end.
          // "work,voice" is tested as "work" from 0 and then "voice" from 5.
          if (SameNoCase(Trim(std::string_view(V).substr(Start, Comma - Start)), Type)) return true;
          if (Comma == std::string::npos) break;
          Start = Comma + 1;
        }
      }
    }
    return false;
  }
  const TParam* Param(std::string_view Which) const {
    // The comparison is exact and ParseParams stores names in upper case, so Which must be given
    // in upper case.
    for (const TParam& P : Params)
      if (P.Name == Which) return &P;
    return nullptr;
  }
  std::string ParamValue(std::string_view Which) const {
    const TParam* P = Param(Which);
    // A missing parameter and one with an empty value both give an empty string; callers that must
    // tell them apart use Param.
    return P && !P->Values.empty() ? P->Values.front() : std::string();
  }
  // 1 is the most preferred; a property with no preference ranks after every one with one.
  int PrefRank() const {
    // The smaller rank wins. TYPE=PREF counts as 1, PREF=5 as 5, and a PREF that is not a number
    // as 1 too.
    if (HasType("PREF")) return 1;
    const std::string Pref = ParamValue("PREF");
    if (!Pref.empty()) {
      int N = 0;
      for (const char C : Pref) {
        if (C < '0' || C > '9') return 1;
        // Capping after each digit keeps a long run of digits from overflowing: PREF=250 goes 2,
        // 25, 100. The lower bound below turns PREF=0 into 1, so a stated preference stays within
        // 1 to 100, ahead of the 101 for none.
        N = std::min(N * 10 + (C - '0'), 100);
      }
      return std::max(N, 1);
    }
    return 101;
  }
};

// Splits a parameter list "TYPE=home,work;PREF=1;QUOTED-PRINTABLE"; quotes keep ; , and : inside.
std::vector<TParam> ParseParams(std::string_view S) {
  std::vector<TParam> Out;
  size_t I = 0;
  while (I < S.size()) {
    // One parameter, up to an unquoted ';'.
    size_t J = I;
    bool Quoted = false;
    for (; J < S.size(); ++J) {
      if (S[J] == '"') Quoted = !Quoted;
      else if (S[J] == ';' && !Quoted) break;
    }
    std::string_view One = Trim(S.substr(I, J - I));
    // Steps over the semicolon. After the last parameter this is one past the end, which ends the
    // loop.
    I = J + 1;
    if (One.empty()) continue;
    TParam P;
    std::string_view ValueText;
    if (const size_t Eq = One.find('='); Eq != std::string_view::npos) {
      P.Name = UpperCase(Trim(One.substr(0, Eq)));
      ValueText = One.substr(Eq + 1);
    } else {
      // A bare word has no name and becomes the value: "HOME" gives an empty Name and the one
      // value "HOME".
      ValueText = One;
    }
    std::string V;
    Quoted = false;
    auto Push = [&] {
      std::string_view T = Trim(V);
      P.Values.emplace_back(T);
      V.clear();
    };
    for (const char C : ValueText) {
      // The quotes themselves are dropped, but a comma between them stays in the value.
      // TYPE=home,work gives two values and TYPE="home,work" gives one, which HasType splits
      // later.
      if (C == '"') Quoted = !Quoted;
      else if (C == ',' && !Quoted) Push();
      else V += C;
    }
    // The last value has no comma after it, so it is pushed here. Values thus holds at least one
    // entry, an empty one for "TYPE=".
    Push();
    Out.push_back(std::move(P));
  }
  return Out;
}

// The quoted-printable bytes of S decoded; soft line breaks are already joined.
std::string DecodeQuotedPrintable(std::string_view S) {
  std::string Out;
  auto Hex = [](char C) -> int {
    if (C >= '0' && C <= '9') return C - '0';
    C = Upper(C);
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  };
  for (size_t I = 0; I < S.size(); ++I) {
    // Only "=" with two hex digits is an escape: "=C3=A9" gives the bytes C3 A9. The result is raw
    // bytes, whose character set Decode settles afterwards. A stray "=" inside the text is kept as
    // written.
    if (S[I] == '=' && I + 2 < S.size() && Hex(S[I + 1]) >= 0 && Hex(S[I + 2]) >= 0) {
      Out += char(Hex(S[I + 1]) * 16 + Hex(S[I + 2]));
      I += 2;
    } else if (S[I] == '=' && I + 1 == S.size()) {
      // a soft break at the very end
    } else {
      Out += S[I];
    }
  }
  return Out;
}

// Splits a structured value (N, ADR, ORG) at its unescaped semicolons.
std::vector<std::string> SplitStructured(std::string_view S) {
  // Starts with one empty part, so callers may use front() even for an empty value.
  std::vector<std::string> Out(1);
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '\\' && I + 1 < S.size()) {
      // The escape is copied with its backslash, because the parts are unescaped one by one later.
      // "a\;b;c" splits into "a\;b" and "c"; unescaping before the split would turn the first
      // semicolon into a separator.
      Out.back() += S[I];
      Out.back() += S[++I];
    } else if (S[I] == ';') {
      Out.emplace_back();
    } else {
      Out.back() += S[I];
    }
  }
  return Out;
}

// A text value with its escapes \n \, \; \\ undone.
std::string Unescape(std::string_view S) {
  std::string Out;
  Out.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '\\' && I + 1 < S.size()) {
      const char N = S[++I];
      // Any other escaped character stands for itself, so the backslash is simply dropped. A
      // backslash at the very end has nothing to escape and is kept by the branch below.
      Out += (N == 'n' || N == 'N') ? '\n' : N;
    } else {
      Out += S[I];
    }
  }
  return Out;
}

// ---------------------------------------------------------------------------
// The card a vCard gives

struct TReadCard {
  int Line = 0;
  std::string Version;
  std::vector<TProperty> Properties;
  std::string Problem;  // UTF-8: what was wrong with its lines; empty when nothing was
  size_t NotKept = 0;   // properties past the most a card keeps, which the card has no field for
};

// A card keeps at most this many properties that it has no field for; the
// report counts the rest.  Memory stays in proportion to the file.
constexpr size_t MostKeptProperties = 10000;

// Text fit for a report: UTF-8 as it stands, other bytes read as
// Windows-1252, control characters as spaces.
std::string Printable(std::string_view S) {
  std::string Text = kvx::Utf8::IsValid(S) ? std::string(S) : kvx::Windows1252::ToUtf8(S);
  for (char& C : Text)
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) C = ' ';
  return Text;
}

bool AllAscii(std::string_view S) {
  return std::all_of(S.begin(), S.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; });
}

// Bytes in the character set Charset as UTF-8, by the C library's iconv;
// false when the set is unknown to it or the bytes are not text of it.
bool ConvertCharset(const std::string& Charset, std::string_view Bytes, std::string& Out, bool& Known) {
  iconv_t Cd = ::iconv_open("UTF-8", Charset.c_str());
  Known = Cd != reinterpret_cast<iconv_t>(-1);
  if (!Known) return false;
  Out.assign(Bytes.size() * 4 + 4, '\0');
  char* In = const_cast<char*>(Bytes.data());
  size_t InLeft = Bytes.size();
  char* To = Out.data();
  size_t ToLeft = Out.size();
  const size_t Done = ::iconv(Cd, &In, &InLeft, &To, &ToLeft);
  const bool Ok = Done != size_t(-1) && ::iconv(Cd, nullptr, nullptr, &To, &ToLeft) != size_t(-1);
  ::iconv_close(Cd);
  Out.resize(Out.size() - ToLeft);
  return Ok && InLeft == 0 && kvx::Utf8::IsValid(Out);
}

// Decodes a property's value into UTF-8; false and Problem set when it cannot.
bool Decode(TProperty& P, bool Version21, std::string& Problem) {
  if (P.Decoded) return true;
  const std::string Encoding = UpperCase(P.ParamValue("ENCODING"));
  const bool QuotedPrintable = Encoding == "QUOTED-PRINTABLE" || P.HasType("QUOTED-PRINTABLE");
  std::string Bytes = QuotedPrintable ? DecodeQuotedPrintable(P.Raw) : P.Raw;
  const std::string Charset = UpperCase(Trim(P.ParamValue("CHARSET")));
  const std::string Where = "its " + Printable(P.Name) + " (line " + std::to_string(P.Line) + ")";
  if (Charset.empty() || Charset == "UTF-8" || Charset == "UTF8") {
    if (kvx::Utf8::IsValid(Bytes)) {
      P.Value = std::move(Bytes);
    } else if (!Charset.empty()) {
      Problem = Where + " is not UTF-8 text as its CHARSET says";
      return false;
    } else if (Version21) {
      // 2.1 names no character set by default; its writers used the system's.
      P.Value = kvx::Windows1252::ToUtf8(Bytes);
    } else {
      Problem = Where + " is not UTF-8 text";
      return false;
    }
  } else if (Charset == "US-ASCII" || Charset == "ASCII" || Charset == "WINDOWS-1252" || Charset == "CP1252" ||
             Charset == "CP-1252") {
    P.Value = kvx::Windows1252::ToUtf8(Bytes);
  } else if (Charset == "ISO-8859-1" || Charset == "LATIN1" || Charset == "ISO8859-1" || Charset == "ISO_8859-1") {
    P.Value = Latin1ToUtf8(Bytes);
  } else if (AllAscii(Bytes)) {
    // Whatever the set is called, ASCII text reads the same in every one of them.
    P.Value = std::move(Bytes);
  } else {
    bool Known = false;
    std::string Text;
    if (ConvertCharset(Charset, Bytes, Text, Known)) {
      P.Value = std::move(Text);
    } else if (Known) {
      Problem = Where + " is not text of the character set " + Printable(Charset) + " that it names";
      return false;
    } else {
      Problem = Where + " is in the character set " + Printable(Charset) + ", which is not known here";
      return false;
    }
  }
  P.Decoded = true;
  return true;
}

// A value for a report: on one line, at most about 80 characters.
std::string Shortened(std::string_view Utf8) {
  std::string Out;
  for (size_t I = 0; I < Utf8.size(); ++I) {
    const char C = Utf8[I];
    if (C == '\r' || C == '\n') {
      if (C == '\r' && I + 1 < Utf8.size() && Utf8[I + 1] == '\n') ++I;
      Out += " / ";
    } else {
      Out += C;
    }
  }
  Out = std::string(Trim(Out));
  constexpr size_t Most = 80;
  if (Out.size() > Most) {
    size_t Cut = Most;
    while (Cut > 0 && (static_cast<unsigned char>(Out[Cut]) & 0xC0) == 0x80) --Cut;
    Out.resize(Cut);
    Out += "...";
  }
  return Out;
}

// What the report calls a property the card cannot hold.
std::string LeftOutName(const TProperty& P) {
  static const std::pair<const char*, const char*> Names[] = {
      {"NOTE", "note"},
      {"BDAY", "birthday"},
      {"ANNIVERSARY", "anniversary"},
      {"PHOTO", "photo"},
      {"LOGO", "logo"},
      {"SOUND", "sound"},
      {"URL", "web address"},
      {"TITLE", "title"},
      {"ROLE", "role"},
      {"ORG", "organisation"},
      {"NICKNAME", "nickname"},
      {"CATEGORIES", "categories"},
      {"GEO", "position"},
      {"TZ", "time zone"},
      {"IMPP", "instant messaging address"},
      {"GENDER", "gender"},
      {"KEY", "key"},
      {"RELATED", "related person"},
      {"LANG", "language"},
      {"MEMBER", "group member"},
      {"AGENT", "agent"},
      {"MAILER", "mail program"},
      {"X-SOCIALPROFILE", "social profile"},
      {"FBURL", "free/busy address"},
      {"CALURI", "calendar address"},
      {"CALADRURI", "calendar request address"},
      {"EXPERTISE", "expertise"},
      {"HOBBY", "hobby"},
      {"INTEREST", "interest"},
      {"ORG-DIRECTORY", "directory"},
      {"BIRTHPLACE", "birthplace"},
      {"DEATHDATE", "death date"},
      {"DEATHPLACE", "death place"},
      {"ADR", "another address"},
      {"EMAIL", "e-mail address"},
      {"TEL", "phone number"},
      {"FN", "another name"},
      {"N", "another name"},
  };
  for (const auto& [Name, Words] : Names)
    if (P.Name == Name) return Words;
  return Printable(P.Name);
}

// Properties that hold nothing a person would miss in the card: its frame,
// its identity and what the mapping reads in another form.
bool Silent(const std::string& Name) {
  static const char* const Names[] = {"BEGIN",  "END",          "VERSION",   "PRODID",  "REV",         "UID",
                                      "KIND",   "X-ABSHOWAS",   "X-ABLABEL", "X-ABUID", "SORT-STRING", "NAME",
                                      "SOURCE", "CLIENTPIDMAP", "PROFILE",   "CLASS",   "X-ABADR",     "LABEL"};
  return std::find_if(std::begin(Names), std::end(Names), [&](const char* N) { return Name == N; }) != std::end(Names);
}

// A photo, a logo, a sound or a key: skipped whole, unless it is a web
// address, which the report can name.
bool Binary(const TProperty& P) {
  if (P.Name != "PHOTO" && P.Name != "LOGO" && P.Name != "SOUND" && P.Name != "KEY") return false;
  const std::string_view V = Trim(P.Raw);
  const auto Starts = [&](std::string_view S) { return V.size() > S.size() && SameNoCase(V.substr(0, S.size()), S); };
  return !(Starts("http:") || Starts("https:") || Starts("ftp:") || Starts("ldap:"));
}

// The best of Candidates: the most preferred, the first of equals.
const TProperty* Best(std::vector<const TProperty*>& Candidates) {
  // Sorts the caller's vector in place, so a caller that wants to keep the order of the file
  // passes a copy. No candidates give null.
  if (Candidates.empty()) return nullptr;
  std::stable_sort(Candidates.begin(), Candidates.end(),
                   [](const TProperty* A, const TProperty* B) { return A->PrefRank() < B->PrefRank(); });
  return Candidates.front();
}

// A one-line field: line breaks become spaces.
std::string OneLine(std::string S) {
  std::string Out;
  for (size_t I = 0; I < S.size(); ++I) {
    // The CR of a CR LF pair is dropped and its LF becomes the space, so one break gives one
    // space.
    if (S[I] == '\r' && I + 1 < S.size() && S[I + 1] == '\n') continue;
    Out += (S[I] == '\r' || S[I] == '\n') ? ' ' : S[I];
  }
  return Out;
}

// The lines of an ADR: street, extended address, post office box, then
// postal code, locality and region, then country.
std::vector<std::string> AddressLines(const std::vector<std::string>& Parts) {
  // Parts counts from the post office box (0), extended address (1) and street (2) to locality
  // (3), region (4), postal code (5) and country (6). A short ADR is allowed: parts beyond its end
  // read as empty. Each part is unescaped here, after the split.
  auto Part = [&](size_t I) { return I < Parts.size() ? Unescape(Parts[I]) : std::string(); };
  std::vector<std::string> Lines;
  // The street is tested for empty, not for blank, and its lines are kept untrimmed. VCardOf
  // writes all the address lines of a card into this part, so they come back as they were, empty
  // lines in between included.
  if (!Part(2).empty())
    for (std::string& L : SplitLines(Part(2))) Lines.push_back(std::move(L));
  auto Add = [&](const std::string& Text) {
    for (std::string& L : SplitLines(Text)) Lines.push_back(std::move(L));
  };
  for (size_t I : {size_t(1), size_t(0)})
    if (!Trim(Part(I)).empty()) Add(Part(I));
  std::string Town;
  // Postal code, locality and region share one line: ";;Main St 5;Springfield;IL;62701;USA" gives
  // "Main St 5", "62701 Springfield IL" and "USA". Blank parts are passed over, so no double
  // spaces arise.
  for (size_t I : {size_t(5), size_t(3), size_t(4)}) {
    // Value is a named string because P below is only a view into it.
    const std::string Value = Part(I);
    const std::string_view P = Trim(Value);
    if (P.empty()) continue;
    if (!Town.empty()) Town += ' ';
    Town += OneLine(std::string(P));
  }
  if (!Town.empty()) Lines.push_back(Town);
  if (!Trim(Part(6)).empty()) Add(Part(6));
  return Lines;
}

bool AllEmpty(const std::vector<std::string>& Parts) {
  return std::all_of(Parts.begin(), Parts.end(), [](const std::string& P) { return P.empty(); });
}

// Whether a number is written as a tel: URI; the writer marks such a text
// as text, so that reading takes the scheme off only where it is a scheme.
bool LooksLikeTelUri(std::string_view V) {
  const std::string_view T = Trim(V);
  return T.size() >= 4 && SameNoCase(T.substr(0, 4), "tel:");
}

std::string TelNumber(const TProperty& P) {
  // Spaces around the number are kept: the card holds what was written.
  std::string_view V = P.Value;
  if (LooksLikeTelUri(V) && !SameNoCase(Trim(P.ParamValue("VALUE")), "text")) V = Trim(V).substr(4);
  return OneLine(Unescape(V));
}

// What a number is, for a line of the memo: "Mobile", "Pager"...; an
// item group's own label (X-ABLabel) comes first.
std::string TelLabel(const TProperty& P, const std::vector<const TProperty*>& Labels) {
  if (!P.Group.empty())
    for (const TProperty* L : Labels)
      if (SameNoCase(L->Group, P.Group)) {
        std::string_view Text = Trim(L->Value);
        // "_$!<Mobile>!$_" is a label of the writer's own list.
        if (Text.size() > 8 && Text.substr(0, 4) == "_$!<" && Text.substr(Text.size() - 4) == ">!$_")
          Text = Text.substr(4, Text.size() - 8);
        if (!Text.empty()) return OneLine(Unescape(Text));
      }
  static const std::pair<const char*, const char*> Types[] = {
      {"CELL", "Mobile"}, {"MOBILE", "Mobile"},      {"IPHONE", "iPhone"}, {"PAGER", "Pager"}, {"FAX", "Fax"},
      {"MAIN", "Main"},   {"HOME", "Home"},          {"WORK", "Work"},     {"CAR", "Car"},     {"VIDEO", "Video"},
      {"TEXT", "Text"},   {"ISDN", "ISDN"},          {"BBS", "BBS"},       {"MODEM", "Modem"}, {"MSG", "Messages"},
      {"OTHER", "Other"}, {"TEXTPHONE", "Textphone"}};
  std::string Words;
  for (const auto& [Type, Name] : Types)
    if (std::string_view(Type) != "FAX" && P.HasType(Type)) {
      Words = Name;
      break;
    }
  if (P.HasType("FAX")) return Words.empty() ? "Fax" : Words + " fax";
  return Words.empty() ? "Phone" : Words;
}

// The marks that steer a text's direction or join its letters, invisible
// and of no use in a number or a name: dropped.
std::string WithoutMarks(const std::string& Utf8) {
  std::string Out;
  Out.reserve(Utf8.size());
  for (size_t I = 0; I < Utf8.size();) {
    const auto B = static_cast<unsigned char>(Utf8[I]);
    if ((B == 0xE2 || B == 0xEF) && I + 2 < Utf8.size()) {
      const char32_t C =
          char32_t((B & 0x0F) << 12) | char32_t((Utf8[I + 1] & 0x3F) << 6) | char32_t(Utf8[I + 2] & 0x3F);
      if ((C >= 0x200B && C <= 0x200F) || (C >= 0x202A && C <= 0x202E) || (C >= 0x2060 && C <= 0x2064) ||
          (C >= 0x2066 && C <= 0x2069) || C == 0xFEFF) {
        I += 3;
        continue;
      }
    }
    Out += Utf8[I++];
  }
  return Out;
}

// The Windows-1252 text of a field, or false with Problem naming the field.
bool ToCard(const std::string& Utf8, const char* What, std::string& Out, std::string& Problem) {
  if (!kvx::Windows1252::FromUtf8(WithoutMarks(Utf8), Out, Problem)) {
    Problem = std::string("its ") + What + " holds a character outside Windows-1252 (" + Problem + ")";
    return false;
  }
  if (Out.size() > MaxText) {
    Problem = std::string("its ") + What + " is longer than " + std::to_string(MaxText) + " characters (" +
              std::to_string(Out.size()) + ")";
    return false;
  }
  // A quoted-printable =00 or a UTF-8 zero: the card ends each text with one.
  if (Out.find('\0') != std::string::npos) {
    Problem = std::string("its ") + What + " holds a zero character, which a card cannot hold";
    return false;
  }
  return true;
}

// What the report names as left out: each thing once, with its value, and
// no more than a report can show for one card.
class TLeftOut {
public:
  void Add(std::string What) {
    if (!FSeen.insert(What).second) return;
    if (FNamed.size() < MostNamed) FNamed.push_back(std::move(What));
    else ++FMore;
  }
  void AddUnnamed(size_t N) { FMore += N; }
  std::vector<std::string> Take() {
    if (FMore) FNamed.push_back("and " + std::to_string(FMore) + " more");
    return std::move(FNamed);
  }

private:
  static constexpr size_t MostNamed = 40;
  std::vector<std::string> FNamed;
  std::unordered_set<std::string> FSeen;
  size_t FMore = 0;
};

std::string WithValue(const std::string& What, const std::string& Value) {
  const std::string V = Shortened(Value);
  return V.empty() ? What : What + ": " + V;
}

// Tick is called every few thousand properties, so that a card of very
// many keeps the window painted.
void MapCard(TReadCard& R, TImportedCard& Out, const std::function<void()>& Tick) {
  size_t Ticks = 0;
  auto Step = [&] {
    if ((++Ticks & 4095) == 0) Tick();
  };
  Out.Line = R.Line;
  const bool V21 = R.Version == "2.1" || R.Version == "1.0";
  std::string& Problem = Out.Problem;
  // The value of every property is decoded first; one that the card is made
  // from and cannot be decoded keeps the card out.
  auto Used = [](const TProperty& P) {
    for (const char* Name : {"N", "FN", "ORG", "TEL", "EMAIL", "ADR", "LABEL", "KIND", "X-ABSHOWAS"})
      if (P.Name == Name) return true;
    return false;
  };
  TLeftOut Left;
  for (TProperty& P : R.Properties) {
    Step();
    if (Binary(P)) continue;  // skipped whole, never decoded
    std::string Why;
    if (!Decode(P, V21, Why)) {
      if (Used(P) && Problem.empty()) Problem = Why;
      else if (!Used(P)) Left.Add(LeftOutName(P) + " (" + Why + ")");
    }
  }

  const TProperty* FN = nullptr;
  const TProperty* N = nullptr;
  const TProperty* ORG = nullptr;
  const TProperty* KIND = nullptr;
  bool ShowAsCompany = false;
  std::vector<const TProperty*> Adrs, Labels, Tels, Emails, AbLabels;
  for (const TProperty& P : R.Properties) {
    if (!P.Decoded) continue;
    if (P.Name == "FN" && !FN) FN = &P;
    else if (P.Name == "N" && !N) N = &P;
    else if (P.Name == "ORG" && !ORG) ORG = &P;
    else if (P.Name == "KIND") KIND = &P;
    else if (P.Name == "X-ABSHOWAS") ShowAsCompany = SameNoCase(Trim(P.Value), "COMPANY");
    else if (P.Name == "ADR") Adrs.push_back(&P);
    else if (P.Name == "LABEL") Labels.push_back(&P);
    else if (P.Name == "TEL") Tels.push_back(&P);
    else if (P.Name == "EMAIL") Emails.push_back(&P);
    else if (P.Name == "X-ABLABEL") AbLabels.push_back(&P);
  }

  // The name.
  std::vector<std::string> NParts;
  if (N) NParts = SplitStructured(N->Value);
  // N's parts as written, and trimmed for a name made of them.
  auto NRaw = [&](size_t I) { return I < NParts.size() ? OneLine(Unescape(NParts[I])) : std::string(); };
  auto NPart = [&](size_t I) { return std::string(Trim(NRaw(I))); };
  // FN as written (the first line keeps its spaces), unless it is blank.
  std::string FNText = FN ? OneLine(Unescape(FN->Value)) : std::string();
  if (Trim(FNText).empty()) FNText.clear();
  std::string OrgName;  // the organisation and its units: "Example Corp., Sales"
  if (ORG) {
    std::vector<std::string> Units;
    for (const std::string& Part : SplitStructured(ORG->Value))
      if (std::string Unit(Trim(OneLine(Unescape(Part)))); !Unit.empty()) Units.push_back(std::move(Unit));
    OrgName = Join(Units, ", ");
  }
  std::string NName;  // N as a name: prefix, given, additional, family, then ", suffix"
  {
    std::vector<std::string> Words;
    for (size_t I : {size_t(3), size_t(1), size_t(2), size_t(0)})
      if (!NPart(I).empty()) Words.push_back(NPart(I));
    NName = Join(Words, " ");
    if (!NPart(4).empty() && !NName.empty()) NName += ", " + NPart(4);
  }
  const bool Organisation = (KIND && SameNoCase(Trim(KIND->Value), "org")) || ShowAsCompany ||
                            (ORG && !OrgName.empty() && NName.empty() && (FNText.empty() || Trim(FNText) == OrgName));
  std::string PersonName = !FNText.empty() ? FNText : NName;
  // "Doe, Jane": the key rule cuts a first line at its comma, and every Doe
  // would share the key "Doe"; the first line is then written given name
  // first, so that its key is "Doe, Jane".  Where N names the same family
  // and its key is the one FN gives already (a card written from a store,
  // whose first line held the comma), FN stays as it is.
  if (!Organisation && !FNText.empty()) {
    const std::string_view Name = Trim(FNText);
    const size_t Comma = Name.find(',');
    if (Comma != std::string_view::npos) {
      const std::string Family(Trim(Name.substr(0, Comma))), Given(Trim(Name.substr(Comma + 1)));
      bool Reverse = !Family.empty() && !Given.empty() && Given.find(',') == std::string::npos;
      // Without N, only a one-word family name is taken for one: "John
      // Smith, PhD" and "Acme Widgets, Inc." stay as they are.
      if (Reverse && NPart(0).empty()) Reverse = Family.find(' ') == std::string::npos;
      if (Reverse && !NPart(0).empty()) {
        const std::string NKey = NPart(1).empty() ? NPart(0) : NPart(0) + ", " + NPart(1);
        // Keys are compared as the store holds them, in Windows-1252.
        std::string Name1252, NKey1252, Why;
        Reverse = SameNoCase(Family, NPart(0)) && Given.compare(0, NPart(1).size(), NPart(1)) == 0 &&
                  kvx::Windows1252::FromUtf8(Name, Name1252, Why) && kvx::Windows1252::FromUtf8(NKey, NKey1252, Why) &&
                  NKey1252 != MakeKey(Name1252);
      }
      if (Reverse) PersonName = Given + " " + Family;
    }
  }

  // The first line names the card; the second the company's contact person,
  // or the person's company.
  std::string FirstLine, SecondLine;
  if (Organisation) {
    // FN that names the company keeps its spaces, as a card written from a store has them.
    FirstLine = OrgName.empty() || std::string(Trim(PersonName)) == OrgName ? PersonName : OrgName;
    if (!OrgName.empty() && !PersonName.empty() && std::string(Trim(PersonName)) != OrgName) SecondLine = PersonName;
  } else {
    FirstLine = !PersonName.empty() ? PersonName : OrgName;
    if (!PersonName.empty() && !OrgName.empty() && std::string(Trim(PersonName)) != OrgName) SecondLine = OrgName;
  }

  // The address.
  std::vector<std::string> Lines;
  const TProperty* AdrUsed = nullptr;
  {
    std::vector<const TProperty*> Candidates = Adrs;
    AdrUsed = Best(Candidates);
  }
  bool HasAddress = false;
  if (AdrUsed) {
    const std::vector<std::string> Parts = SplitStructured(AdrUsed->Value);
    if (!AllEmpty(Parts)) {
      Lines = AddressLines(Parts);
      HasAddress = true;
    } else if (const TParam* Label = AdrUsed->Param("LABEL")) {
      Lines = SplitLines(Unescape(Label->Values.empty() ? std::string() : Label->Values.front()));
      HasAddress = true;
    } else if (!Labels.empty()) {
      Lines = SplitLines(Unescape(Labels.front()->Value));
      HasAddress = true;
    }
  } else if (!Labels.empty()) {
    std::vector<const TProperty*> Candidates = Labels;
    Lines = SplitLines(Unescape(Best(Candidates)->Value));
    HasAddress = true;
  }

  // The numbers: a fax to the fax field; home and work numbers to theirs;
  // any other number (a mobile, a main number, one of no type) to the first
  // of the two that is free; what finds no field becomes a line of the memo.
  std::vector<const TProperty*> Home, Work, Fax, Other;
  for (const TProperty* P : Tels) {
    if (P->HasType("FAX")) Fax.push_back(P);
    else if (P->HasType("HOME")) Home.push_back(P);
    else if (P->HasType("WORK")) Work.push_back(P);
    else Other.push_back(P);
  }
  Best(Other);  // most preferred first
  size_t NextOther = 0;
  const TProperty* HomeTel = Best(Home);
  if (!HomeTel && NextOther < Other.size()) HomeTel = Other[NextOther++];
  const TProperty* WorkTel = Best(Work);
  if (!WorkTel && NextOther < Other.size()) WorkTel = Other[NextOther++];
  const TProperty* FaxTel = Best(Fax);
  std::vector<const TProperty*> EmailCandidates = Emails;
  const TProperty* Email = Best(EmailCandidates);

  // Without a name, the contact is known by its e-mail address, else its number.
  if (Trim(FirstLine).empty()) {
    if (Email) FirstLine = OneLine(Unescape(Email->Value));
    else if (HomeTel || WorkTel || FaxTel) FirstLine = TelNumber(HomeTel ? *HomeTel : WorkTel ? *WorkTel : *FaxTel);
    FirstLine = std::string(Trim(FirstLine));
  }
  Out.Name = !FirstLine.empty() ? Printable(FirstLine) : "the card";
  if (FirstLine.empty())
    for (const TProperty& P : R.Properties)
      if ((P.Name == "FN" || P.Name == "ORG") && !P.Decoded && !Trim(P.Raw).empty()) {
        Out.Name = Printable(Shortened(OneLine(Unescape(P.Raw))));
        break;
      }

  // Lines of the memo that may go when they do not fit: the second line,
  // then more numbers and e-mail addresses, in the order they came.
  std::vector<std::string> Extras;  // UTF-8
  for (const TProperty* P : Tels)
    if (P != HomeTel && P != WorkTel && P != FaxTel)
      if (const std::string Number(Trim(TelNumber(*P))); !Number.empty())
        Extras.push_back(TelLabel(*P, AbLabels) + ": " + Number);
  for (const TProperty* P : Emails)
    if (P != Email)
      if (const std::string Address(Trim(OneLine(Unescape(P->Value)))); !Address.empty())
        Extras.push_back("E-mail: " + Address);

  // What is left out.
  for (const TProperty& P : R.Properties) {
    Step();
    if (P.Name == "TEL" || P.Name == "EMAIL" || P.Name == "ORG" || Silent(P.Name)) continue;
    if (P.Name == "ADR" && &P == AdrUsed) continue;
    if ((P.Name == "N" && &P == N) || (P.Name == "FN" && &P == FN)) continue;
    if (Binary(P)) {
      Left.Add(LeftOutName(P) + " (" + SizeText(P.Size) + ")");
      continue;
    }
    if (!P.Decoded) continue;  // named above
    std::string Value = P.Value;
    if (P.Name == "ADR") Value = Join(AddressLines(SplitStructured(P.Value)), ", ");
    else Value = Unescape(Value);
    Left.Add(WithValue(LeftOutName(P), Value));
  }

  Left.AddUnnamed(R.NotKept);
  if (!Problem.empty()) {
    Out.LeftOut = Left.Take();
    return;
  }

  // The card's texts, in Windows-1252.
  TAddressCard& C = Out.Card;
  C.Person = Organisation ? "N" : "Y";
  std::string Address;
  if (!ToCard(FirstLine + (HasAddress ? "\r\n" + Join(Lines, "\r\n") : std::string()), "name and address", Address,
              Problem)) {
    Out.LeftOut = Left.Take();
    return;
  }
  // The second line goes after the first; the others after the address.
  const size_t FirstEnd = std::min(Address.find("\r\n"), Address.size());
  auto Fits = [&](const std::string& Line1252) { return Address.size() + 2 + Line1252.size() <= MaxText; };
  if (!SecondLine.empty()) {
    std::string Line, Why;
    if (ToCard(SecondLine, "", Line, Why) && Fits(Line) && !Line.empty()) Address.insert(FirstEnd, "\r\n" + Line);
    else Left.Add(WithValue(Organisation ? "contact person" : "organisation", SecondLine));
  }
  for (const std::string& E : Extras) {
    std::string Line, Why;
    if (ToCard(E, "", Line, Why) && Fits(Line)) Address += "\r\n" + Line;
    else Left.Add(Shortened(E));
  }
  C.Address = std::move(Address);
  if (HomeTel && !ToCard(TelNumber(*HomeTel), "home phone", C.Home, Problem)) return;
  if (WorkTel && !ToCard(TelNumber(*WorkTel), "work phone", C.Work, Problem)) return;
  if (FaxTel && !ToCard(TelNumber(*FaxTel), "fax number", C.Fax, Problem)) return;
  if (Email && !ToCard(OneLine(Unescape(Email->Value)), "e-mail address", C.EMail, Problem)) return;
  Out.LeftOut = Left.Take();

  // The key: from the first line, as the window makes it.  A card written
  // from a store names in N the key it had there; where the window took the
  // key from the first words of a long first line that it wrapped, that key
  // is the key again.
  std::string First1252 = C.Address.substr(0, C.Address.find("\r\n"));
  Out.Key = MakeKey(First1252);
  if (Out.Key.empty()) {
    Problem = "it gives no name to make a key from";
    return;
  }
  if (N) {
    std::string Family, Given, Why;
    if (kvx::Windows1252::FromUtf8(NRaw(0), Family, Why) && kvx::Windows1252::FromUtf8(NRaw(1), Given, Why) &&
        NPart(2).empty() && NPart(3).empty() && NPart(4).empty() && !Family.empty()) {
      const std::string NKey = Given.empty() ? Family : Family + ", " + Given;
      if (NKey != Out.Key)
        for (size_t Space = First1252.find(' '); Space != std::string::npos; Space = First1252.find(' ', Space + 1))
          if (MakeKey(First1252.substr(0, Space)) == NKey) {
            Out.Key = NKey;
            break;
          }
    }
  }
}


// ---------------------------------------------------------------------------
// Writing

// A text value escaped: backslash, comma, semicolon and line breaks.
std::string Escape(std::string_view S) {
  std::string Out;
  Out.reserve(S.size() + 8);
  for (size_t I = 0; I < S.size(); ++I) {
    const char C = S[I];
    if (C == '\\' || C == ',' || C == ';') {
      Out += '\\';
      Out += C;
    } else if (C == '\r' || C == '\n') {
      // CR LF becomes one \n, not two. SplitLines and Join turn it back into CR LF on reading.
      if (C == '\r' && I + 1 < S.size() && S[I + 1] == '\n') ++I;
      Out += "\\n";
    } else {
      Out += C;
    }
  }
  return Out;
}

// A parameter value, quoted, with ^ " and line breaks as ^^ ^' ^n.
std::string ParamText(std::string_view S) {
  // Inside quotes a backslash does not escape, so a quote in the text is written with a caret, and
  // the caret itself is doubled to stay distinct.
  std::string Out = "\"";
  for (size_t I = 0; I < S.size(); ++I) {
    const char C = S[I];
    if (C == '^') Out += "^^";
    else if (C == '"') Out += "^'";
    else if (C == '\r' || C == '\n') {
      if (C == '\r' && I + 1 < S.size() && S[I + 1] == '\n') ++I;
      Out += "^n";
    } else Out += C;
  }
  return Out + "\"";
}

// Appends Line folded at 75 octets, never inside a UTF-8 character, and CR LF.
void PutFolded(std::string& Out, std::string_view Line) {
  size_t Room = 75;
  while (Line.size() > Room) {
    size_t Cut = Room;
    while (Cut > 0 && (static_cast<unsigned char>(Line[Cut]) & 0xC0) == 0x80) --Cut;
    Out.append(Line.substr(0, Cut));
    Out += "\r\n ";
    Line.remove_prefix(Cut);
    // Later lines hold one octet less, because their leading space counts towards the 75.
    Room = 74;
  }
  Out.append(Line);
  Out += "\r\n";
}

// A UID that stays the same for the same key from one export to the next,
// so that a program that keeps its contacts by UID knows them again: a UUID
// of the custom kind (version 8) made from two hashes of the key.
std::string UidOf(const std::string& Key) {
  auto Fnv = [&](uint64_t Hash) {
    for (const char C : Key) Hash = (Hash ^ static_cast<unsigned char>(C)) * 0x100000001B3ull;
    return Hash;
  };
  uint64_t High = Fnv(0xCBF29CE484222325ull), Low = Fnv(0x84222325CBF29CE4ull ^ Key.size());
  High = (High & ~0xF000ull) | 0x8000ull;                       // version 8
  Low = (Low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // the standard variant
  char Text[48];
  std::snprintf(Text, sizeof Text, "urn:uuid:%08x-%04x-%04x-%04x-%012llx", unsigned(High >> 32),
                unsigned((High >> 16) & 0xFFFF), unsigned(High & 0xFFFF), unsigned(Low >> 48),
                static_cast<unsigned long long>(Low & 0xFFFFFFFFFFFFull));
  return Text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Cards

std::string TImportedCard::Title() const { return Name + " (line " + std::to_string(Line) + ")"; }

std::pair<std::string, std::string> VCardNameOf(const TAddressCard& Card, const std::string& Key) {
  const std::string First = Card.Address.substr(0, Card.Address.find("\r\n"));
  // A key of the card's own (the window made it from the first words of a
  // first line it wrapped) is written whatever the card is: reading gives
  // it back from N.
  const bool OwnKey = Key != MakeKey(First);
  if (!OwnKey && !(Card.Person == "Y" && First.find_first_of(" ,") != std::string::npos)) return {};
  const size_t Comma = Key.find(", ");
  return {Key.substr(0, Comma), Comma == std::string::npos ? std::string() : Key.substr(Comma + 2)};
}

std::string VCardOf(const TAddressCard& Card, const std::string& Key, TVCardVersion Version) {
  using kvx::Windows1252::ToUtf8;
  const bool V4 = Version == TVCardVersion::V40;
  const size_t Break = Card.Address.find("\r\n");
  const std::string First = ToUtf8(Card.Address.substr(0, Break));
  const bool Person = Card.Person == "Y";
  std::string Out;
  PutFolded(Out, "BEGIN:VCARD");
  PutFolded(Out, V4 ? "VERSION:4.0" : "VERSION:3.0");
  PutFolded(Out, "PRODID:-//KVX//Address Book//EN");
  if (V4 && !Person) PutFolded(Out, "KIND:org");
  PutFolded(Out, "FN:" + Escape(First));
  // N is the key as MakeKey split the first line, the surname and the
  // rest, where that names a person; empty where it would be made up.
  const auto [Family, Given] = VCardNameOf(Card, Key);
  PutFolded(Out, "N:" + Escape(ToUtf8(Family)) + ";" + Escape(ToUtf8(Given)) + ";;;");
  if (!Person) {
    PutFolded(Out, "ORG:" + Escape(First));
    if (!V4) PutFolded(Out, "X-ABShowAs:COMPANY");
  }
  if (Break != std::string::npos) {
    const std::string Lines = ToUtf8(Card.Address.substr(Break + 2));
    if (V4) {
      PutFolded(Out, "ADR;LABEL=" + ParamText(Lines) + ":;;" + Escape(Lines) + ";;;;");
    } else {
      PutFolded(Out, "ADR:;;" + Escape(Lines) + ";;;;");
      PutFolded(Out, "LABEL:" + Escape(Lines));
    }
  }
  const std::pair<const std::string*, const char*> Tels[] = {{&Card.Home, V4 ? "home" : "HOME,VOICE"},
                                                             {&Card.Work, V4 ? "work" : "WORK,VOICE"},
                                                             {&Card.Fax, V4 ? "fax" : "FAX"}};
  for (const auto& [Number, Type] : Tels)
    if (!Number->empty())
      // A number that reads as a tel: URI is marked as text: the scheme is the number's own.
      PutFolded(Out, std::string("TEL;") + (LooksLikeTelUri(*Number) ? "VALUE=text;" : "") + "TYPE=" + Type + ":" +
                         Escape(ToUtf8(*Number)));
  if (!Card.EMail.empty())
    PutFolded(Out, std::string(V4 ? "EMAIL:" : "EMAIL;TYPE=INTERNET:") + Escape(ToUtf8(Card.EMail)));
  PutFolded(Out, "UID:" + UidOf(Key));
  PutFolded(Out, "END:VCARD");
  return Out;
}

// ---------------------------------------------------------------------------
// Reading

std::string SizeText(uint64_t Bytes) {
  static const char* const Units[] = {"KB", "MB", "GB", "TB"};
  if (Bytes < 1024) return std::to_string(Bytes) + (Bytes == 1 ? " byte" : " bytes");
  double Value = double(Bytes) / 1024;
  size_t Unit = 0;
  // Stops at the last unit even if the value is still large. 1536 gives "1.5 KB" and 1048576 gives
  // "1 MB", its ".0" removed below.
  while (Value >= 1024 && Unit + 1 < std::size(Units)) {
    Value /= 1024;
    ++Unit;
  }
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.1f", Value);
  std::string Out = Text;
  if (Out.size() > 2 && Out.compare(Out.size() - 2, 2, ".0") == 0) Out.resize(Out.size() - 2);
  return Out + " " + Units[Unit];
}


namespace {

// The text of a UTF-16 file as UTF-8; false when it is no UTF-16 text.
bool Utf16ToUtf8(std::string_view Bytes, bool BigEndian, std::string& Out) {
  if (Bytes.size() % 2) return false;
  Out.clear();
  Out.reserve(Bytes.size() / 2 * 3 / 2 + 8);
  auto Unit = [&](size_t I) -> char32_t {
    const auto A = static_cast<unsigned char>(Bytes[I]), B = static_cast<unsigned char>(Bytes[I + 1]);
    return BigEndian ? char32_t(A << 8 | B) : char32_t(B << 8 | A);
  };
  for (size_t I = 0; I < Bytes.size(); I += 2) {
    char32_t C = Unit(I);
    if (C >= 0xD800 && C <= 0xDBFF) {
      if (I + 2 >= Bytes.size()) return false;
      const char32_t Low = Unit(I + 2);
      if (Low < 0xDC00 || Low > 0xDFFF) return false;
      C = 0x10000 + ((C - 0xD800) << 10) + (Low - 0xDC00);
      I += 2;
    } else if (C >= 0xDC00 && C <= 0xDFFF) {
      return false;
    }
    if (C < 0x80) {
      Out += char(C);
    } else if (C < 0x800) {
      Out += char(0xC0 | (C >> 6));
      Out += char(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Out += char(0xE0 | (C >> 12));
      Out += char(0x80 | ((C >> 6) & 0x3F));
      Out += char(0x80 | (C & 0x3F));
    } else {
      Out += char(0xF0 | (C >> 18));
      Out += char(0x80 | ((C >> 12) & 0x3F));
      Out += char(0x80 | ((C >> 6) & 0x3F));
      Out += char(0x80 | (C & 0x3F));
    }
  }
  return true;
}

bool IsCardLine(std::string_view Line, std::string_view What) {
  // "BEGIN:VCARD" or "END:VCARD", in any letter case, spaces around allowed.
  const std::string_view T = Trim(Line);
  const size_t Colon = T.find(':');
  return Colon != std::string_view::npos && SameNoCase(Trim(T.substr(0, Colon)), What) &&
         SameNoCase(Trim(T.substr(Colon + 1)), "VCARD");
}

// Whether the head of a property (its name and parameters) makes its value
// quoted-printable: ENCODING=QUOTED-PRINTABLE, or 2.1's bare form.
bool IsQuotedPrintable(std::string_view Head) {
  const size_t Semi = Head.find(';');
  if (Semi == std::string_view::npos) return false;
  // Most heads do not hold the word at all.
  constexpr std::string_view Word = "QUOTED-PRINTABLE";
  bool Holds = false;
  for (size_t I = Semi; !Holds && I + Word.size() <= Head.size(); ++I)
    Holds = Upper(Head[I]) == 'Q' && SameNoCase(Head.substr(I, Word.size()), Word);
  if (!Holds) return false;
  TProperty P;
  P.Params = ParseParams(Head.substr(Semi + 1));
  return SameNoCase(Trim(P.ParamValue("ENCODING")), "QUOTED-PRINTABLE") || P.HasType("QUOTED-PRINTABLE");
}

// The properties the mapping reads, which a card always keeps.
bool MappedProperty(const std::string& Name) {
  for (const char* Mapped : {"N", "FN", "ORG", "TEL", "EMAIL", "ADR", "LABEL", "KIND", "X-ABSHOWAS", "X-ABLABEL"})
    if (Name == Mapped) return true;
  return false;
}

std::string LineTooLong(int Line, size_t Size) {
  return "its line " + std::to_string(Line) + " is " + SizeText(Size) + " long, far beyond any vCard line";
}

}  // namespace

TVCardFile ReadVCards(std::string_view Text, const TVCardProgress& Progress) {
  TVCardFile File;
  auto Refuse = [&](std::string Why) {
    File.Cards.clear();
    File.Error = std::move(Why);
    return File;
  };
  // UTF-16, with a byte-order mark or without one (then its first
  // character, an ASCII one, has a zero byte beside it).
  std::string Converted;
  if (Text.size() >= 2) {
    const auto B0 = uint8_t(Text[0]), B1 = uint8_t(Text[1]);
    const bool Bom = (B0 == 0xFF && B1 == 0xFE) || (B0 == 0xFE && B1 == 0xFF);
    if (Bom || (B0 != 0 && B0 < 0x80 && B1 == 0) || (B0 == 0 && B1 != 0 && B1 < 0x80)) {
      const bool Big = Bom ? B0 == 0xFE : B0 == 0;
      if (!Utf16ToUtf8(Text.substr(Bom ? 2 : 0), Big, Converted))
        return Refuse(Bom ? "it is UTF-16 text with a fault in it (a character cut in half)"
                          : "it holds binary data, not text");
      Text = Converted;
    }
  }
  if (std::memchr(Text.data(), 0, Text.size())) return Refuse("it holds binary data, not text");
  const size_t Total = Text.size();
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") Text.remove_prefix(3);

  // Physical lines, joined into logical ones: a line that begins with a space
  // or a tab goes on the one before; so does the line after a quoted-printable
  // value that ends with a soft break "=", as it stands (a space at its start
  // is the text's).  Every byte is looked at a bounded number of times.
  size_t Pos = 0, Reported = 0;
  int LineNo = 0;
  bool Stop = false;
  auto NextLine = [&](std::string_view& Line) {
    if (Pos >= Text.size()) return false;
    if (Progress && Pos - Reported >= (size_t(64) << 10)) {
      Reported = Pos;
      if (!Progress(Pos, Total)) Stop = true;
    }
    size_t End = Text.find_first_of("\r\n", Pos);
    if (End == std::string_view::npos) End = Text.size();
    Line = Text.substr(Pos, End - Pos);
    Pos = End;
    if (Pos < Text.size() && Text[Pos] == '\r') ++Pos;
    if (Pos < Text.size() && Text[Pos] == '\n') ++Pos;
    ++LineNo;
    return true;
  };

  bool InCard = false, SeenBegin = false;
  int AgentDepth = 0;  // inside a card that a 2.1 AGENT holds
  TReadCard Card;
  auto CardProblem = [&](std::string Why) {
    if (Card.Problem.empty()) Card.Problem = std::move(Why);
  };
  auto EndCard = [&] {
    InCard = false;
    AgentDepth = 0;
    TImportedCard Imported;
    MapCard(Card, Imported, [&] {
      if (Progress && !Progress(Pos, Total)) Stop = true;
    });
    if (!Card.Problem.empty()) {
      Imported.Problem = Card.Problem;
      Imported.Key.clear();
    }
    File.Cards.push_back(std::move(Imported));
  };

  std::string Logical;
  std::string_view Physical;
  bool Have = NextLine(Physical);
  while (Have && !Stop) {
    // One logical line: its head (up to the first colon outside quotes) is
    // found as the line grows, and tells whether it is quoted-printable.
    const int LogicalLine = LineNo;
    Logical.clear();
    size_t Size = 0, Scanned = 0, Colon = std::string::npos;
    bool Quoted = false, QuotedPrintable = false;
    auto Append = [&](std::string_view Part) {
      Size += Part.size();
      if (Logical.size() < MaxVCardLineLength) Logical.append(Part.substr(0, MaxVCardLineLength - Logical.size()));
      for (; Colon == std::string::npos && Scanned < Logical.size(); ++Scanned) {
        if (Logical[Scanned] == '"') Quoted = !Quoted;
        else if (Logical[Scanned] == ':' && !Quoted) {
          Colon = Scanned;
          QuotedPrintable = IsQuotedPrintable(std::string_view(Logical).substr(0, Colon));
        }
      }
    };
    Append(Physical);
    Have = NextLine(Physical);
    while (Have && !Stop) {
      if (QuotedPrintable && Size == Logical.size() && !Logical.empty() && Logical.back() == '=' &&
          !IsCardLine(Physical, "END") && !IsCardLine(Physical, "BEGIN")) {
        Logical.pop_back();
        --Size;
        Append(Physical);
      } else if (!Physical.empty() && (Physical[0] == ' ' || Physical[0] == '\t')) {
        Append(Physical.substr(1));
      } else {
        break;
      }
      Have = NextLine(Physical);
    }
    if (Stop) break;
    if (Trim(Logical).empty()) continue;

    // One property: [group.]NAME[;params]:value
    if (Colon == std::string::npos) {
      if (!InCard || AgentDepth) continue;  // text outside the cards
      // Inside a card, a base64 value of 2.1 may go on without an indent.
      if (!Card.Properties.empty()) {
        const TProperty& Last = Card.Properties.back();
        const std::string Encoding = UpperCase(Last.ParamValue("ENCODING"));
        if (Encoding == "BASE64" || Encoding == "B" || Last.HasType("BASE64")) continue;
      }
      if (Size > MaxVCardLineLength) CardProblem(LineTooLong(LogicalLine, Size));
      else
        CardProblem("its line " + std::to_string(LogicalLine) + " is not a vCard property: \"" +
                    Printable(Shortened(Logical.substr(0, 40))) + (Logical.size() > 40 ? "...\"" : "\""));
      continue;
    }
    std::string_view Head(Logical.data(), Colon);
    const size_t Semi = Head.find(';');
    std::string_view NamePart = Trim(Head.substr(0, Semi));
    TProperty P;
    P.Line = LogicalLine;
    P.Size = Size - Colon - 1;
    if (const size_t Dot = NamePart.rfind('.'); Dot != std::string_view::npos) {
      P.Group = std::string(NamePart.substr(0, Dot));
      NamePart.remove_prefix(Dot + 1);
    }
    P.Name = UpperCase(NamePart);
    const bool Frame = P.Name == "BEGIN" || P.Name == "END";
    if (Frame && SameNoCase(Trim(std::string_view(Logical).substr(Colon + 1)), "VCARD")) {
      if (P.Name == "BEGIN") {
        if (InCard) {
          // The value of a 2.1 AGENT: a card inside the card, skipped whole.
          if (AgentDepth || (!Card.Properties.empty() && Card.Properties.back().Name == "AGENT" &&
                             Trim(Card.Properties.back().Raw).empty())) {
            ++AgentDepth;
            continue;
          }
          CardProblem("it has no END:VCARD (the next card begins at line " + std::to_string(LogicalLine) + ")");
          EndCard();
        }
        InCard = SeenBegin = true;
        Card = TReadCard();
        Card.Line = LogicalLine;
      } else if (AgentDepth) {
        --AgentDepth;
      } else if (InCard) {
        EndCard();
      }
      continue;
    }
    if (!InCard) continue;
    if (AgentDepth) {
      // The agent is named in the report by the name its card gives.
      if (AgentDepth == 1 && (P.Name == "FN" || P.Name == "N")) {
        TProperty& Agent = Card.Properties.back();
        if (Trim(Agent.Raw).empty() || P.Name == "FN") {
          if (Semi != std::string_view::npos) Agent.Params = ParseParams(Head.substr(Semi + 1));
          Agent.Raw = Logical.substr(Colon + 1);
          if (P.Name == "N") Agent.Raw = Join(SplitStructured(Agent.Raw), " ");
        }
      }
      continue;
    }
    if (Semi != std::string_view::npos) P.Params = ParseParams(Head.substr(Semi + 1));
    if (Size > MaxVCardLineLength) {
      // A photo or a sound is skipped whole; any other value that long
      // costs its card, not the file.
      if (!Binary(P)) {
        CardProblem(LineTooLong(LogicalLine, Size));
        continue;
      }
    } else {
      P.Raw = Logical.substr(Colon + 1);
    }
    if (P.Name == "VERSION") Card.Version = std::string(Trim(P.Raw));
    if (Card.Properties.size() >= MostKeptProperties && !MappedProperty(P.Name)) {
      ++Card.NotKept;
      continue;
    }
    Card.Properties.push_back(std::move(P));
  }
  if (Stop) {
    File.Cards.clear();
    File.Cancelled = true;
    return File;
  }
  if (InCard) {
    CardProblem("it has no END:VCARD: the file is cut short");
    EndCard();
  }
  if (!SeenBegin) return Refuse("it holds no vCard (no line BEGIN:VCARD)");
  if (Progress) Progress(Total, Total);
  return File;
}

TVCardFile ReadVCardFile(const std::string& Path, const TVCardProgress& Progress) {
  TVCardFile File;
  // Not blocking: a named pipe given as the file must not hang the window.
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) {
    File.Error = std::string("it cannot be opened: ") + std::strerror(errno);
    return File;
  }
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode)) {
    ::close(Fd);
    File.Error = "it is not a file";
    return File;
  }
  if (uint64_t(Info.st_size) > MaxVCardFileSize) {
    ::close(Fd);
    File.Error = "it is " + SizeText(uint64_t(Info.st_size)) + ", more than a vCard file of an address book can be (" +
                 SizeText(MaxVCardFileSize) + " at most)";
    return File;
  }
  std::string Text;
  Text.resize(size_t(Info.st_size));
  size_t Done = 0;
  // In pieces, so that a large file keeps the window painted and can be
  // cancelled while it is read.
  constexpr size_t Piece = size_t(8) << 20;
  while (Done < Text.size()) {
    if (Done && Progress && Done % Piece == 0 && !Progress(0, Text.size())) {
      ::close(Fd);
      File.Cancelled = true;
      return File;
    }
    const ssize_t N = ::read(Fd, Text.data() + Done, std::min(Piece - Done % Piece, Text.size() - Done));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      const int Error = errno;
      ::close(Fd);
      File.Error = std::string("it cannot be read: ") + std::strerror(Error);
      return File;
    }
    if (N == 0) break;
    Done += size_t(N);
  }
  ::close(Fd);
  Text.resize(Done);
  return ReadVCards(Text, Progress);
}
