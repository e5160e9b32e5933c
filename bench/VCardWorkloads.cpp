/*
 * Builds in memory the texts used to time vCard reading and importing, each with the number of
 * cards that must come out. The first text joins thousands of cards computed from their index
 * alone; the other two grow by repeating one kind of line until they pass 4 MB. Nothing is random
 * or read from disk, so each call gives the same texts.
 */
#include "VCardWorkloads.h"

#include <cstddef>
#include <utility>

namespace {

// Card divides by 40 for this table and by 50 for Surnames, written as plain numbers, so a change
// in either length must be made there too.
const char* const Given[] = {"Anna",    "Ben",   "Clara",  "David", "Emma",  "Felix",  "Grace", "Henry",
                             "Ida",     "Jack",  "Karin",  "Leo",   "Maria", "Noah",   "Olga",  "Paul",
                             "Queenie", "Rosa",  "Sam",    "Tina",  "Ulla",  "Victor", "Wanda", "Xaver",
                             "Yara",    "Zeno",  "Amelie", "Bruno", "Chloe", "Dario",  "Elif",  "Frida",
                             "Gustav",  "Hanna", "Igor",   "Julia", "Kofi",  "Lena",   "Mateo", "Nora"};
const char* const Surnames[] = {
    "Smith",  "Jones",    "Lee",      "Brown",  "Garcia", "Miller",  "Davis",   "Wilson",   "Moore",   "Taylor",
    "Anders", "Thomas",   "Jackson",  "White",  "Harris", "Martin",  "Young",   "King",     "Wright",  "Lopez",
    "Hill",   "Scott",    "Green",    "Adams",  "Baker",  "Nelson",  "Carter",  "Mitchell", "Perez",   "Roberts",
    "Turner", "Phillips", "Campbell", "Parker", "Evans",  "Edwards", "Collins", "Stewart",  "Sanchez", "Morris",
    "Rogers", "Reed",     "Cook",     "Morgan", "Bell",   "Murphy",  "Bailey",  "Rivera",   "Cooper",  "Richardson"};

std::string Card(int I) {
  const int G = I % 40, M = (I / 40) % 40, S = (I / 1600) % 50;
  const std::string First = std::string(Given[G]) + " " + Given[M];
  const std::string Last = Surnames[S];
  const std::string Num = std::to_string(1000 + I % 9000);
  switch (I % 3) {
    case 0:
      // =C3=9F is a UTF-8 sharp s, =0D=0A a line break inside the value, and the = after Berl a
      // soft break that continues the word on the next line.
      return "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + Last + ";" + First +
             "\r\nTEL;CELL;PREF:+49 171 555" + Num + "\r\nTEL;WORK;VOICE:+49 30 555" + Num +
             "\r\nADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe " + std::to_string(I % 200) +
             "=0D=0A2. Stock;Berl=\r\nin;;10115;Deutschland\r\nNOTE:Kennt Anna aus der Schule\r\nEND:VCARD\r\n";
    case 1:
      return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + Last + ";" + First + ";;;\r\nFN:" + First + " " + Last +
             "\r\nitem1.EMAIL;type=INTERNET;type=pref:" + Given[G] + "." + Last + Num +
             "@example.com\r\nitem1.X-ABLabel:_$!<Other>!$_\r\nTEL;type=CELL;type=VOICE;type=pref:+1 (408) 555-" + Num +
             "\r\nTEL;type=HOME;type=FAX:+1 (408) 555-0157\r\nitem2.ADR;type=HOME;type=pref:;;" +
             std::to_string(I % 900) +
             " Infinite Loop;Cupertino;CA;95014;United States\r\nBDAY:1980-02-29\r\n"
             "X-ABUID:5AD380FD-B2DE-4261-BA99-DE1D1DB52FBE:ABPerson\r\nEND:VCARD\r\n";
    default:
      // The tel: value has a colon of its own, so the parameters end at the first colon outside
      // quotes.
      return "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:individual\r\nFN:" + First + " " + Last + "\r\nN:" + Last + ";" +
             First + ";;;\r\nTEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+1-418-656-" + Num +
             "\r\nTEL;VALUE=uri;TYPE=home:tel:+1-418-262-" + Num + "\r\nEMAIL;TYPE=work:" + Given[G] + "@" + Last +
             ".example\r\nADR;TYPE=work;LABEL=\"2875 boul. Laurier\":;Suite D2-630;2875 Laurier;Quebec;QC;G1V 2M2;"
             "Canada\r\nEND:VCARD\r\n";
  }
}

}  // namespace

std::vector<TVCardWorkload> VCardWorkloads() {
  std::vector<TVCardWorkload> Workloads;
  const int N = 16368;
  {
    std::string Text;
    // I % 3 picks the version, so the 16368 cards split into 5456 of each.
    for (int I = 0; I < N; ++I) Text += Card(I);
    Workloads.push_back({"vCard import", std::move(Text), N, N});
  }
  // One card of many distinct X- properties, and a line with no colon that
  // names quoted-printable, followed by lines that end in a soft break.
  constexpr size_t FourMB = size_t(4) << 20;
  {
    std::string Text = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\n";
    // The number keeps each property name distinct. The size is tested before appending, so the
    // text ends slightly above 4 MB.
    for (int I = 0; Text.size() < FourMB; ++I) Text += "X-CUSTOM-FIELD-" + std::to_string(I) + ":value\r\n";
    Text += "END:VCARD\r\n";
    Workloads.push_back({"one card of 4 MB of X- properties", std::move(Text), 1, 1});
  }
  {
    std::string Text = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann Lee\r\nQUOTED-PRINTABLE=\r\n";
    // Each line holds 24 encoded letters, A to X, and is 75 bytes long with its = and line end.
    while (Text.size() < FourMB)
      Text += "=41=42=43=44=45=46=47=48=49=4A=4B=4C=4D=4E=4F=50=51=52=53=54=55=56=57=58=\r\n";
    Text += "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nFN:Bob Stone\r\nEND:VCARD\r\n";
    // Two cards begin in this text, but only one is expected. The last soft break comes right
    // before the first END:VCARD, so joining the lines swallows that end.
    Workloads.push_back({"4 MB of soft breaks after a line with no colon", std::move(Text), 1, 1});
  }
  return Workloads;
}
