// The mapping between address cards and vCards, without a window: cards as
// phones, mail programs and contact services write them, in 2.1, 3.0 and
// 4.0, each with the card it must give; files that are no vCard files; and
// cards written out and read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../support/Utf8Cases.h"
#include "VCard.h"

namespace {

// CR LF line ends, as most writers use: every "\n" of a literal becomes "\r\n".
std::string Crlf(const std::string& S) {
  // A "\r\n" already in the text would come out as "\r\r\n", so pass literals with bare "\n" only.
  // Cases that test LF line ends, or write CR LF by hand, do not go through here.
  std::string Out;
  for (const char C : S) {
    if (C == '\n') Out += '\r';
    Out += C;
  }
  return Out;
}

// One vCard text and all that ReadVCards must give for it. Key and Card hold Windows-1252 bytes
// but LeftOut is UTF-8, so an "Ü" is "\xdc" in the first two and "\xC3\x9C" in the last.
struct TCase {
  // Goes into SCOPED_TRACE, which makes it the text that tells which case of the table failed.
  const char* What;
  // A std::string, since some cases are put together at run time. The large photo has 1200 * 1024
  // = 1228800 base64 letters, and the "1.2 MB" expected for it is the size of that text, not of
  // the 921600 bytes it would decode to.
  std::string VCard;
  std::string Key;  // Windows-1252
  TAddressCard Card;
  // Compared entry by entry in the order of the file, so an empty list means that nothing may be
  // reported. A number lands here when the address has no room for it: "Ann Lee" with its line end
  // is 9 characters, the street 215 and the first "Mobile: " line with its line end 22, which
  // makes 246. A second such line would make 268, past the limit of 255.
  std::vector<std::string> LeftOut;
};

// Puts a card on one line of text, so that a failed EXPECT_EQ prints both cards in a form that can
// be compared by eye.
std::string Describe(const TAddressCard& C) {
  // The quotes make empty fields and blanks at either end visible, and CR and LF are spelled out
  // so that a wrong line end shows up.
  auto Show = [](const std::string& S) {
    std::string Out;
    for (const char Ch : S) {
      if (Ch == '\r') Out += "\\r";
      else if (Ch == '\n') Out += "\\n";
      else Out += Ch;
    }
    return "\"" + Out + "\"";
  };
  // The same order as in the braces of the card literals, so the printed text can be held against
  // the table.
  return Show(C.Address) + " " + Show(C.Person) + " " + Show(C.Home) + " " + Show(C.Work) + " " + Show(C.Fax) + " " +
         Show(C.EMail);
}

const std::vector<TCase>& RealCards() {
  // How to read the expected cards: the address holds the name, the organisation, the street, the
  // postcode before the city, and the country. Numbers and e-mail addresses without a field follow
  // as labelled lines. A preferred number wins its field: with PREF=1 on 555-0111 and PREF=2 on
  // 555-0100, the first is Work and the second becomes "Work: +1-206-555-0100". A mobile can fill
  // a free Home or Work, as (555) 555-0103 does; with both taken it becomes a "Mobile: " line.
  static const std::vector<TCase> Cases = {
      // --- 2.1 ---------------------------------------------------------------
      {"2.1 from an old phone: N only, bare types, quoted-printable with a soft line break",
       Crlf("BEGIN:VCARD\n"
            "VERSION:2.1\n"
            "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen;;;\n"
            "TEL;CELL;PREF:+49 171 5550123\n"
            "TEL;WORK;VOICE:+49 30 5550100\n"
            "TEL;HOME:+49 30 5550199\n"
            "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe 5=0D=0A2. Stock;Berl=\n"
            "in;;10115;Deutschland\n"
            "NOTE;ENCODING=QUOTED-PRINTABLE:Kennt Anna=0D=0Aaus der Schule\n"
            "END:VCARD\n"),
       "M\xfcller, J\xfcrgen",
       {"J\xfcrgen M\xfcller\r\nHauptstra\xdf"
        "e 5\r\n2. Stock\r\n10115 Berlin\r\nDeutschland\r\nMobile: +49 171 5550123",
        "Y", "+49 30 5550199", "+49 30 5550100", "", ""},
       {"note: Kennt Anna / aus der Schule"}},
      {"2.1 from a mail program: FN and N, PREF e-mail, a work fax, a photo of base64 lines and a blank one",
       Crlf(
           "BEGIN:VCARD\n"
           "VERSION:2.1\n"
           "N:Smith;John;;Mr.\n"
           "FN:John Smith\n"
           "ORG:Example Corp.;Sales\n"
           "TITLE:Sales Manager\n"
           "TEL;WORK;VOICE:(555) 555-0101\n"
           "TEL;WORK;FAX:(555) 555-0102\n"
           "TEL;CELL;VOICE:(555) 555-0103\n"
           "ADR;WORK;PREF:;;100 Main Street;Springfield;IL;62701;United States of America\n"
           "LABEL;WORK;PREF;ENCODING=QUOTED-PRINTABLE:100 Main Street=0D=0ASpringfield, IL 62701=0D=0AUnited States =\n"
           "of America\n"
           "EMAIL;INTERNET:john.smith@example.net\n"
           "EMAIL;PREF;INTERNET:jsmith@example.com\n"
           "PHOTO;TYPE=JPEG;ENCODING=BASE64:\n"
           "  /9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQY\n"
           "  GBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj/wAALCAABAAEBAREA/8QAFAAB\n"
           "\n"
           "REV:20231004T120000Z\n"
           "END:VCARD\n"),
       "Smith, John",
       {"John Smith\r\nExample Corp., Sales\r\n100 Main Street\r\n62701 Springfield IL\r\nUnited States of America\r\n"
        "E-mail: john.smith@example.net",
        "Y", "(555) 555-0103", "(555) 555-0101", "(555) 555-0102", "jsmith@example.com"},
       {"title: Sales Manager", "photo (146 bytes)"}},
      {"2.1 in Windows-1252, CHARSET named, an organisation: ORG and no person's name",
       "BEGIN:VCARD\r\nVERSION:2.1\r\n"
       "ORG;CHARSET=WINDOWS-1252;ENCODING=QUOTED-PRINTABLE:Caf=E9 Fran=E7ois\r\n"
       "TEL;WORK:01 45 55 01 02\r\n"
       "URL:http://cafe.example.fr/\r\n"
       "END:VCARD\r\n",
       "Fran\xe7ois, Caf\xe9",
       {"Caf\xe9 Fran\xe7ois", "N", "", "01 45 55 01 02", "", ""},
       {"web address: http://cafe.example.fr/"}},
      {"2.1 with no CHARSET in 8-bit text of the writer's system, a TEL with no type",
       "BEGIN:VCARD\nVERSION:2.1\nN:G\xf3mez;Luc\xed"
       "a\nTEL:555 0144\nEND:VCARD\n",
       "G\xf3mez, Luc\xed"
       "a",
       {"Luc\xed"
        "a G\xf3mez",
        "Y", "555 0144", "", "", ""},
       {}},

      // --- 3.0 ---------------------------------------------------------------
      {"3.0 from a desktop contacts program: item groups, X-ABLabel, type=pref, a folded photo",
       Crlf("BEGIN:VCARD\n"
            "VERSION:3.0\n"
            "PRODID:-//Apple Inc.//macOS 13.4//EN\n"
            "N:Appleseed;Johnny;;;\n"
            "FN:Johnny Appleseed\n"
            "ORG:Apple Inc.;\n"
            "item1.EMAIL;type=INTERNET;type=pref:johnny@example.com\n"
            "item1.X-ABLabel:_$!<Other>!$_\n"
            "EMAIL;type=INTERNET;type=WORK:j.appleseed@work.example.com\n"
            "TEL;type=CELL;type=VOICE;type=pref:+1 (408) 555-0155\n"
            "TEL;type=IPHONE;type=CELL;type=VOICE:+1 (408) 555-0156\n"
            "TEL;type=HOME;type=FAX:+1 (408) 555-0157\n"
            "item2.ADR;type=HOME;type=pref:;;1 Infinite Loop;Cupertino;CA;95014;United States\n"
            "item2.X-ABADR:us\n"
            "BDAY:1980-02-29\n"
            "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAASABIAAD/4QBMRXhpZgAATU0AKgAAAAgAAYdp\n"
            " AAQAAAABAAAAGgAAAAAAA6ABAAMAAAABAAEAAKACAAQAAAABAAAAEKADAAQAAAABAAAAEAAA\n"
            "X-SOCIALPROFILE;type=twitter:https://twitter.com/johnny\n"
            "X-ABUID:5AD380FD-B2DE-4261-BA99-DE1D1DB52FBE:ABPerson\n"
            "END:VCARD\n"),
       "Appleseed, Johnny",
       {"Johnny Appleseed\r\nApple Inc.\r\n1 Infinite Loop\r\n95014 Cupertino CA\r\nUnited States\r\n"
        "E-mail: j.appleseed@work.example.com",
        "Y", "+1 (408) 555-0155", "+1 (408) 555-0156", "+1 (408) 555-0157", "johnny@example.com"},
       {"birthday: 1980-02-29", "photo (128 bytes)", "social profile: https://twitter.com/johnny"}},
      {"3.0 of a company from the same program: X-ABShowAs:COMPANY, N empty",
       Crlf("BEGIN:VCARD\n"
            "VERSION:3.0\n"
            "N:;;;;\n"
            "FN:Acme Widgets\\, Inc.\n"
            "ORG:Acme Widgets\\, Inc.;\n"
            "TEL;type=WORK;type=VOICE;type=pref:555-0100\n"
            "TEL;type=WORK;type=FAX:555-0101\n"
            "item1.URL;type=pref:https://acme.example\n"
            "item1.X-ABLabel:_$!<HomePage>!$_\n"
            "X-ABShowAs:COMPANY\n"
            "END:VCARD\n"),
       "Widgets, Acme",
       {"Acme Widgets, Inc.", "N", "", "555-0100", "555-0101", ""},
       {"web address: https://acme.example"}},
      {"3.0 from a contact service: escapes, a folded note with a tab, two e-mails, LF line ends",
       "BEGIN:VCARD\n"
       "VERSION:3.0\n"
       "FN:Mary Ann Jones\n"
       "N:Jones;Mary;Ann;;\n"
       "EMAIL;TYPE=INTERNET;TYPE=HOME:mary@example.org\n"
       "EMAIL;TYPE=INTERNET;TYPE=WORK:m.jones@example.com\n"
       "TEL;TYPE=CELL:+44 7700 900123\n"
       "TEL;TYPE=WORK:+44 20 7946 0000\n"
       "ADR;TYPE=HOME:;;12 Elm Street\\nFlat 3;London;;SW1A 1AA;United Kingdom\n"
       "NOTE:Met at the conference\\, 2019\\; likes tea\\\\coffee\n"
       "\tand cake\n"
       "CATEGORIES:myContacts\n"
       "END:VCARD\n",
       "Jones, Mary Ann",
       {"Mary Ann Jones\r\n12 Elm Street\r\nFlat 3\r\nSW1A 1AA London\r\nUnited Kingdom\r\nE-mail: m.jones@example.com",
        "Y", "+44 7700 900123", "+44 20 7946 0000", "", "mary@example.org"},
       {"note: Met at the conference, 2019; likes tea\\coffeeand cake", "categories: myContacts"}},
      {"3.0 from a mail program: a LABEL and no ADR, TYPE in one parameter",
       Crlf("BEGIN:VCARD\n"
            "VERSION:3.0\n"
            "FN:Ann Lee\n"
            "N:Lee;Ann;;;\n"
            "LABEL;TYPE=home:2 Mill Lane\\nLittle Snoring\n"
            "TEL;TYPE=home,voice:555 0101\n"
            "EMAIL;TYPE=internet,pref:ann@example.org\n"
            "UID:3c2f5b1e-8a7d-4d6e-9b3a-0f1e2d3c4b5a\n"
            "END:VCARD\n"),
       "Lee, Ann",
       {"Ann Lee\r\n2 Mill Lane\r\nLittle Snoring", "Y", "555 0101", "", "", "ann@example.org"},
       {}},

      // --- 4.0 ---------------------------------------------------------------
      {"4.0 as the standard shows it: tel: URIs, PREF, a LABEL parameter, KIND",
       Crlf("BEGIN:VCARD\n"
            "VERSION:4.0\n"
            "KIND:individual\n"
            "FN:Simon Perreault\n"
            "N:Perreault;Simon;;;ing. jr,M.Sc.\n"
            "BDAY:--0203\n"
            "ANNIVERSARY:20090808T1430-0500\n"
            "GENDER:M\n"
            "LANG;PREF=1:fr\n"
            "ORG;TYPE=work:Viagenie\n"
            "ADR;TYPE=work;LABEL=\"Simon Perreault\\n2875 boul. Laurier\":;Suite D2-630;2875 Laurier;Quebec;QC;G1V "
            "2M2;Canada\n"
            "TEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+1-418-656-9254;ext=102\n"
            "TEL;VALUE=uri;TYPE=\"work,cell,voice,video,text\":tel:+1-418-262-6501\n"
            "EMAIL;TYPE=work:simon.perreault@viagenie.ca\n"
            "GEO;TYPE=work:geo:46.772673,-71.282945\n"
            "KEY;TYPE=work;VALUE=uri:http://www.viagenie.ca/simon.perreault/simon.asc\n"
            "TZ:-0500\n"
            "URL;TYPE=home:http://nomis80.org\n"
            "END:VCARD\n"),
       "Perreault, Simon",
       {"Simon Perreault\r\nViagenie\r\n2875 Laurier\r\nSuite D2-630\r\nG1V 2M2 Quebec QC\r\nCanada\r\n"
        "Mobile: +1-418-262-6501",
        "Y", "", "+1-418-656-9254;ext=102", "", "simon.perreault@viagenie.ca"},
       {"birthday: --0203", "anniversary: 20090808T1430-0500", "gender: M", "language: fr",
        "position: geo:46.772673,-71.282945", "key: http://www.viagenie.ca/simon.perreault/simon.asc",
        "time zone: -0500", "web address: http://nomis80.org"}},
      {"4.0 of an organisation from a cloud service: KIND:org, a fax of two types, PREF numbers",
       Crlf("BEGIN:VCARD\n"
            "VERSION:4.0\n"
            "PRODID:-//Sabre//Sabre VObject 4.4.2//EN\n"
            "UID:b3a1ed62-2bd9-4a5c-9a38-8c1e9c2b7f0e\n"
            "KIND:org\n"
            "FN:Northwind Traders\n"
            "ORG:Northwind Traders\n"
            "TEL;TYPE=\"work,voice\";PREF=2;VALUE=uri:tel:+1-206-555-0100\n"
            "TEL;TYPE=\"work,voice\";PREF=1;VALUE=uri:tel:+1-206-555-0111\n"
            "TEL;TYPE=\"fax,work\":+1-206-555-0199\n"
            "EMAIL;PREF=2:info@northwind.example\n"
            "EMAIL;PREF=1:orders@northwind.example\n"
            "REV:20240101T000000Z\n"
            "END:VCARD\n"),
       "Traders, Northwind",
       {"Northwind Traders\r\nWork: +1-206-555-0100\r\nE-mail: info@northwind.example", "N", "", "+1-206-555-0111",
        "+1-206-555-0199", "orders@northwind.example"},
       {}},
      {"4.0 with a byte-order mark, LF line ends, accents, a group and a mobile to home",
       "\xEF\xBB\xBF"
       "BEGIN:VCARD\n"
       "VERSION:4.0\n"
       "FN:Zo\xC3\xAB Mart\xC3\xADnez\n"
       "N:Mart\xC3\xADnez;Zo\xC3\xAB;;;\n"
       "item1.TEL;TYPE=cell:+34 600 555 012\n"
       "item1.X-ABLabel:m\xC3\xB3vil\n"
       "TEL;TYPE=work:+34 91 555 0100\n"
       "EMAIL:zoe@example.es\n"
       "NICKNAME:Zo\n"
       "END:VCARD\n",
       "Mart\xednez, Zo\xeb",
       {"Zo\xeb Mart\xednez", "Y", "+34 600 555 012", "+34 91 555 0100", "", "zoe@example.es"},
       {"nickname: Zo"}},

      // --- what people's files hold that once went wrong ------------------
      {"3.0 of a company with its contact person: X-ABShowAs:COMPANY, FN and N a person's",
       Crlf("BEGIN:VCARD\n"
            "VERSION:3.0\n"
            "N:Doe;John;;;\n"
            "FN:John Doe\n"
            "ORG:Acme Plumbing;\n"
            "TEL;type=WORK:555-0190\n"
            "X-ABShowAs:COMPANY\n"
            "END:VCARD\n"),
       "Plumbing, Acme",
       {"Acme Plumbing\r\nJohn Doe", "N", "", "555-0190", "", ""},
       {}},
      {"4.0 of a company with a contact person: KIND:org",
       Crlf("BEGIN:VCARD\n"
            "VERSION:4.0\n"
            "KIND:org\n"
            "FN:Jane Roe\n"
            "ORG:Blue Bottle Caf\xC3\xA9\n"
            "ADR:;;1 Harbour Road;Oakland;CA;94607;\n"
            "END:VCARD\n"),
       "Caf\xe9, Blue Bottle",
       {"Blue Bottle Caf\xe9\r\nJane Roe\r\n1 Harbour Road\r\n94607 Oakland CA", "N", "", "", "", ""},
       {}},
      {"2.1 whose quoted-printable note ends in a soft break before END:VCARD",
       Crlf("BEGIN:VCARD\n"
            "VERSION:2.1\n"
            "N:Berg;Lena\n"
            "TEL;HOME:040 555 0101\n"
            "NOTE;ENCODING=QUOTED-PRINTABLE:Ruft abends an=\n"
            "END:VCARD\n"),
       "Berg, Lena",
       {"Lena Berg", "Y", "040 555 0101", "", "", ""},
       {"note: Ruft abends an"}},
      {"2.1 with soft breaks before a space, in the name and the street",
       Crlf("BEGIN:VCARD\n"
            "VERSION:2.1\n"
            "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen=\n"
            " M=C3=BCller\n"
            "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen\n"
            "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;Hinterhaus=\n"
            " links;Gartenweg 2;Bremen;;28195;\n"
            "END:VCARD\n"),
       "M\xfcller, J\xfcrgen",
       {"J\xfcrgen M\xfcller\r\nGartenweg 2\r\nHinterhaus links\r\n28195 Bremen", "Y", "", "", "", ""},
       {}},
      {"3.0 from a contact service with FN written family name first: Jane",
       Crlf("BEGIN:VCARD\nVERSION:3.0\nFN:Doe, Jane\nN:Doe;Jane;;;\nEMAIL:jane@example.org\nEND:VCARD\n"),
       "Doe, Jane",
       {"Jane Doe", "Y", "", "", "", "jane@example.org"},
       {}},
      {"3.0 from a contact service with FN written family name first: Jim, and no N",
       Crlf("BEGIN:VCARD\nVERSION:3.0\nFN:Doe, Jim\nEND:VCARD\n"),
       "Doe, Jim",
       {"Jim Doe", "Y", "", "", "", ""},
       {}},
      {"FN with a comma that is no family name first, and no N",
       Crlf("BEGIN:VCARD\nVERSION:3.0\nFN:John Smith, PhD\nEND:VCARD\n"),
       "Smith, John",
       {"John Smith, PhD", "Y", "", "", "", ""},
       {}},
      {"a number written as tel: twice, not as a URI",
       Crlf("BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nTEL:tel:tel:555\nEND:VCARD\n"),
       "Lee, Ann",
       {"Ann Lee", "Y", "tel:555", "", "", ""},
       {}},
      {"a preferred mobile beside a home number, a pager, a main number, a labelled one",
       Crlf("BEGIN:VCARD\n"
            "VERSION:3.0\n"
            "FN:Ann Lee\n"
            "TEL;TYPE=HOME:555 0101\n"
            "TEL;TYPE=CELL,PREF:07700 900111\n"
            "TEL;TYPE=PAGER:555 0199\n"
            "TEL;TYPE=WORK,FAX:555 0102\n"
            "TEL;TYPE=HOME,FAX:555 0103\n"
            "item3.TEL:555 0177\n"
            "item3.X-ABLabel:_$!<Assistant>!$_\n"
            "END:VCARD\n"),
       "Lee, Ann",
       {"Ann Lee\r\nPager: 555 0199\r\nHome fax: 555 0103\r\nAssistant: 555 0177", "Y", "555 0101", "07700 900111",
        "555 0102", ""},
       {}},
      {"only numbers of the types MAIN, OTHER and PAGER",
       Crlf("BEGIN:VCARD\nVERSION:3.0\nFN:Bob Stone\nTEL;TYPE=MAIN:555 0200\nTEL;TYPE=OTHER:555 0201\n"
            "TEL;TYPE=PAGER:555 0202\nEND:VCARD\n"),
       "Stone, Bob",
       {"Bob Stone\r\nPager: 555 0202", "Y", "555 0200", "555 0201", "", ""},
       {}},
      {"an e-mail-only contact as a cloud service exports it",
       Crlf("BEGIN:VCARD\nVERSION:3.0\nFN:\nN:;;;;\nEMAIL;TYPE=INTERNET:sam.lowe@example.net\n"
            "CATEGORIES:myContacts\nEND:VCARD\n"),
       "sam.lowe@example.net",
       {"sam.lowe@example.net", "Y", "", "", "", "sam.lowe@example.net"},
       {"categories: myContacts"}},
      {"ASCII text labelled CHARSET=WINDOWS-1250",
       Crlf("BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=WINDOWS-1250:Novak;Jan\nTEL;CELL;CHARSET=WINDOWS-1250:+420 601 555 "
            "010\n"
            "END:VCARD\n"),
       "Novak, Jan",
       {"Jan Novak", "Y", "+420 601 555 010", "", "", ""},
       {}},
      {"ISO-8859-15 with the euro sign",
       Crlf("BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=ISO-8859-15;ENCODING=QUOTED-PRINTABLE:Sch=F6n;Ren=E9e\n"
            "NOTE;CHARSET=ISO-8859-15;ENCODING=QUOTED-PRINTABLE:schuldet 5 =A4\nEND:VCARD\n"),
       "Sch\xf6n, Ren\xe9"
       "e",
       {"Ren\xe9"
        "e Sch\xf6n",
        "Y", "", "", "", ""},
       {"note: schuldet 5 \xE2\x82\xAC"}},
      {"direction marks round a phone number",
       Crlf("BEGIN:VCARD\nVERSION:3.0\nFN:Omar Haddad\nTEL;TYPE=CELL:\xE2\x80\xAD+971 50 555 0101\xE2\x80\xAC\n"
            "EMAIL:\xE2\x80\x8Eomar@example.ae\nEND:VCARD\n"),
       "Haddad, Omar",
       {"Omar Haddad", "Y", "+971 50 555 0101", "", "", "omar@example.ae"},
       {}},
      {"2.1 with an AGENT that holds a card of its own",
       Crlf("BEGIN:VCARD\n"
            "VERSION:2.1\n"
            "N:Gray;Ellen\n"
            "TEL;WORK:555 0300\n"
            "AGENT:\n"
            "BEGIN:VCARD\n"
            "VERSION:2.1\n"
            "N:Hall;Tom\n"
            "FN:Tom Hall\n"
            "TEL;WORK:555 0301\n"
            "END:VCARD\n"
            "EMAIL:ellen@example.com\n"
            "END:VCARD\n"),
       "Gray, Ellen",
       {"Ellen Gray", "Y", "", "555 0300", "", "ellen@example.com"},
       {"agent: Tom Hall"}},
      {"a photo of 1.2 MB on one line",
       Crlf("BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nPHOTO;ENCODING=b;TYPE=JPEG:" + std::string(1200 << 10, 'A') +
            "\nTEL;TYPE=HOME:555 0101\nEND:VCARD\n"),
       "Lee, Ann",
       {"Ann Lee", "Y", "555 0101", "", "", ""},
       {"photo (1.2 MB)"}},
      {"more numbers than the memo has room for: the one that does not fit is named with its value",
       Crlf("BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nADR:;;" + std::string(215, 'x') +
            ";;;;\nTEL;TYPE=HOME:555 0101\n"
            "TEL;TYPE=WORK:555 0102\nTEL;TYPE=CELL:07700 900111\nTEL;TYPE=CELL:07700 900222\nEND:VCARD\n"),
       "Lee, Ann",
       {"Ann Lee\r\n" + std::string(215, 'x') + "\r\nMobile: 07700 900111", "Y", "555 0101", "555 0102", "", ""},
       {"Mobile: 07700 900222"}},
      {"an unknown property whose name holds 8-bit bytes",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nX-GR\xdc\xdf"
       "E:Hallo\r\nEND:VCARD\r\n",
       "Lee, Ann",
       {"Ann Lee", "Y", "", "", "", ""},
       {"X-GR\xC3\x9C\xC3\x9F"
        "E: Hallo"}},
  };
  return Cases;
}

TEST(VCardRead, RealCardsOfEachVersion) {
  for (const TCase& C : RealCards()) {
    // Adds the name of the case to each failure reported in this round of the loop.
    SCOPED_TRACE(C.What);
    const TVCardFile File = ReadVCards(C.VCard);
    // An ASSERT that fails leaves the whole test, so the cases after it do not run. It is used
    // where going on makes no sense: without a card, Cards[0] below would read past the end of the
    // vector.
    ASSERT_EQ(File.Error, "");
    ASSERT_EQ(File.Cards.size(), 1u);
    const TImportedCard& Got = File.Cards[0];
    EXPECT_EQ(Got.Problem, "");
    // The key has the family name first: N:Jones;Mary;Ann;; gives "Jones, Mary Ann". A company
    // goes by the last word before a comma, so "Acme Widgets, Inc." gives "Widgets, Acme". The
    // contact with an empty name has its e-mail address as the key.
    EXPECT_EQ(Got.Key, C.Key);
    EXPECT_EQ(Describe(Got.Card), Describe(C.Card));
    EXPECT_EQ(Got.LeftOut, C.LeftOut);
    // Lines count from 1 and name the outer BEGIN:VCARD, also behind a byte-order mark and for the
    // card with an AGENT inside.
    EXPECT_EQ(Got.Line, 1);
  }
}

// Imported, exported in either version and imported again: the same key
// and card, and nothing left out the second time.
TEST(VCardRead, RealCardsComeBackTheSameFromAnExport) {
  for (const TCase& C : RealCards()) {
    SCOPED_TRACE(C.What);
    // Only the number of cards is checked here, since Cards[0] is used below. What the first
    // reading gives is the business of the test above.
    const TVCardFile File = ReadVCards(C.VCard);
    ASSERT_EQ(File.Cards.size(), 1u);
    for (const TVCardVersion V : {TVCardVersion::V40, TVCardVersion::V30}) {
      // The key is handed over beside the card because it cannot always be worked out from the
      // address; some cards in EdgeCards have keys that only the caller knows.
      const TVCardFile Back = ReadVCards(VCardOf(File.Cards[0].Card, File.Cards[0].Key, V));
      ASSERT_EQ(Back.Cards.size(), 1u);
      EXPECT_EQ(Back.Cards[0].Problem, "");
      EXPECT_EQ(Back.Cards[0].Key, C.Key);
      // Compared with the table and not with the first reading, so a fault that both readings
      // share still shows. Lines such as "Pager: 555 0202" must come back as address text and not
      // turn into phone numbers.
      EXPECT_EQ(Describe(Back.Cards[0].Card), Describe(C.Card));
      // The exported file has only what the card held. Notes, photos and the like were dropped by
      // the first import, so there is nothing more to report.
      EXPECT_TRUE(Back.Cards[0].LeftOut.empty());
    }
  }
}

TEST(VCardRead, AllRealCardsInOneFileKeepTheirOrderAndLines) {
  std::string All;
  // The line on which each card's BEGIN:VCARD must be found in the joined text, in the order of
  // the table.
  std::vector<int> Lines;
  int Line = 1;
  for (const TCase& C : RealCards()) {
    std::string Text = C.VCard;
    // A byte-order mark belongs at the start of a file only. The case that has one is not the
    // first, so its mark would otherwise stand in the middle of the text.
    if (Text.compare(0, 3, "\xEF\xBB\xBF") == 0 && !All.empty()) Text.erase(0, 3);
    // Noted before the lines of this text are counted, since the card begins on the line reached
    // so far.
    Lines.push_back(Line);
    for (size_t I = 0; I < Text.size(); ++I)
      if (Text[I] == '\n') ++Line;
    All += Text;
  }
  // The joined text mixes 2.1, 3.0 and 4.0, LF and CR LF, UTF-8 and raw 8-bit bytes. A reader that
  // settled the character set or the line ends once for the whole file would fail here, though
  // each case passes alone.
  const TVCardFile File = ReadVCards(All);
  ASSERT_EQ(File.Error, "");
  // Must hold before the loop below, which uses one index for the cards, the table and the line
  // numbers.
  ASSERT_EQ(File.Cards.size(), RealCards().size());
  for (size_t I = 0; I < File.Cards.size(); ++I) {
    EXPECT_EQ(File.Cards[I].Key, RealCards()[I].Key);
    EXPECT_EQ(File.Cards[I].Line, Lines[I]);
  }
}

// Cards that cannot be added, each with the words that say why; the cards
// around them are read.
TEST(VCardRead, CardsThatCannotBeAddedSayWhy) {
  // One character more than the 255 that a field holds.
  const std::string Long(256, 'x');
  // Each case is the middle card of a file of three. The two good cards around it show that the
  // fault stays with the card that has it.
  struct {
    const char* What;
    std::string Body;
    // Only a part of the message. It is searched for, so it may stop in the middle, as after "(the
    // character U+738B".
    const char* Why;
  } Cases[] = {
      {"a character outside Windows-1252", "FN:\xE7\x8E\x8B \xE5\xB0\x8F\xE6\x98\x8E\n",
       "its name and address holds a character outside Windows-1252 (the character U+738B"},
      {"a field longer than 255 characters", "FN:Ann Lee\nEMAIL:" + Long + "@example.org\n",
       "its e-mail address is longer than 255 characters"},
      {"a name and address longer than 255 characters", "FN:Ann Lee\nADR:;;" + Long + ";;;;\n",
       "its name and address is longer than 255 characters"},
      {"no name, no e-mail address, no number", "N:;;;;\nNOTE:only a note\n", "it gives no name to make a key from"},
      {"a name that starts with a comma", "FN:\\, Jr.\n", "it gives no name to make a key from"},
      {"a character set that is not known", "N;CHARSET=X-NO-SUCH-SET:Tanaka;Tar\xf4\n",
       "its N (line 7) is in the character set X-NO-SUCH-SET, which is not known here"},
      {"a character set that is read, with characters outside Windows-1252",
       "N;CHARSET=SHIFT_JIS;ENCODING=QUOTED-PRINTABLE:=93=63=92=86;=91=BE=98=59\n",
       "its name and address holds a character outside Windows-1252 (the character U+592A"},
      {"bytes that are not text of the set named", "FN;CHARSET=EUC-JP:Ann \xff\xfe\n",
       "its FN (line 7) is not text of the character set EUC-JP that it names"},
      // A card that is damaged costs itself only, and the line is named.
      {"a line that is no property", "FN:Ann Lee\nthis is no property\n",
       "its line 8 is not a vCard property: \"this is no property\""},
      {"a line of megabytes", "FN:Ann Lee\nNOTE:" + std::string(3 << 20, 'a') + "\n",
       "its line 8 is 3 MB long, far beyond any vCard line"},
      {"text that is not UTF-8 in 3.0",
       "FN:Jos\xe9 Garc\xed"
       "a\n",
       "its FN (line 7) is not UTF-8 text"},
      {"a zero character, quoted-printable", "N;ENCODING=QUOTED-PRINTABLE:Lee=00;Ann\n",
       "its name and address holds a zero character, which a card cannot hold"},
      {"a phone outside Windows-1252", "FN:Ann Lee\nTEL;TYPE=home:\xE2\x98\x8E 555\n",
       "its home phone holds a character outside Windows-1252"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Text =
        "BEGIN:VCARD\nVERSION:3.0\nFN:Before Card\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\n" +
        C.Body +
        "END:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nFN:After Card\nEND:VCARD\n";
    const TVCardFile File = ReadVCards(Text);
    // Error is for a file that cannot be used at all; a card with a fault leaves it empty and sets
    // its own Problem.
    ASSERT_EQ(File.Error, "");
    // The faulty card is not dropped. It keeps its place in the list, so that a report can name
    // it.
    ASSERT_EQ(File.Cards.size(), 3u);
    EXPECT_EQ(File.Cards[0].Problem, "");
    EXPECT_EQ(File.Cards[2].Problem, "");
    // Shows that the reader found its place again after the fault, also behind the line of 3 MB.
    EXPECT_EQ(File.Cards[2].Key, "Card, After");
    EXPECT_NE(File.Cards[1].Problem.find(C.Why), std::string::npos) << File.Cards[1].Problem;
    // The line of the card's BEGIN:VCARD, even where the message names a later line for the
    // property at fault.
    EXPECT_EQ(File.Cards[1].Line, 5);
  }
}

// A card that cannot be added is named as its own character set writes its
// name, whatever that set is.
TEST(VCardRead, ACardThatCannotBeAddedIsNamedInItsOwnCharacterSet) {
  // In Windows-1250 the byte F8 is ř, which Windows-1252 does not have; there the same byte is ø.
  // Reading the name in the wrong set would therefore store a wrong letter without any complaint.
  const TVCardFile File = ReadVCards(
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=WINDOWS-1250;ENCODING=QUOTED-PRINTABLE:Dvo=F8=E1k;Anton=EDn\r\n"
      "END:VCARD\r\n");
  ASSERT_EQ(File.Cards.size(), 1u);
  // Title is UTF-8, with the given name first as on a letter and the line of the card behind it,
  // so it can show the ř that the card itself cannot hold.
  EXPECT_EQ(File.Cards[0].Title(), "Anton\xC3\xADn Dvo\xC5\x99\xC3\xA1k (line 1)");
  // The á and í of the name exist in Windows-1252, so ř, U+0159, is the first character that can
  // be named as the obstacle.
  EXPECT_NE(File.Cards[0].Problem.find("outside Windows-1252 (the character U+0159"), std::string::npos)
      << File.Cards[0].Problem;
}

TEST(VCardRead, FilesThatAreNoVCardFilesChangeNothing) {
  // Stands behind the binary header in one case below: a complete card in the file must not make
  // up for the binary data before it.
  const std::string Good = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEND:VCARD\r\n";
  struct {
    const char* What;
    // A std::string with its length given by hand where the text has zero bytes, since a plain
    // literal would end at the first one. The header is 8 + 4 + 4 = 16 bytes. The cut UTF-16 text
    // is 8: the mark, "B", "E" and D800, the first half of a pair whose second half never comes.
    std::string Text;
    const char* Why;
  } Cases[] = {
      {"plain text", "Dear Ann,\nthank you for the letter.\n", "it holds no vCard (no line BEGIN:VCARD)"},
      {"an empty file", "", "it holds no vCard"},
      {"a calendar", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n", "it holds no vCard"},
      {"binary data", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + Good, "it holds binary data, not text"},
      {"UTF-16 with a character cut in half",
       std::string("\xFF\xFE"
                   "B\0E\0\x00\xD8",
                   8),
       "it is UTF-16 text with a fault"},
      {"a zero character in UTF-16", std::string("B\0\0\0", 4), "it holds binary data, not text"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    const TVCardFile File = ReadVCards(C.Text);
    // A file with an Error gives no cards at all, so nothing from it can be added by mistake.
    EXPECT_TRUE(File.Cards.empty());
    EXPECT_NE(File.Error.find(C.Why), std::string::npos) << File.Error;
  }
}

// A card without its END:VCARD costs itself only: the card after it, or the
// file cut short, ends it.
TEST(VCardRead, ACardWithoutItsEndCostsItselfOnly) {
  const TVCardFile File = ReadVCards(
      "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nEND:VCARD\n"
      "BEGIN:VCARD\nVERSION:3.0\nFN:Bob Stone\n"
      "BEGIN:VCARD\nVERSION:3.0\nFN:Cy Young\nEND:VCARD\n"
      "BEGIN:VCARD\nVERSION:3.0\nFN:Dee Hart\nTEL:555");
  ASSERT_EQ(File.Error, "");
  // The two cards without an end are listed as well, so all four count.
  ASSERT_EQ(File.Cards.size(), 4u);
  EXPECT_EQ(File.Cards[0].Problem, "");
  // The properties before the break are still read, which is why the title can give the name.
  EXPECT_EQ(File.Cards[1].Title(), "Bob Stone (line 5)");
  // The two messages differ because the remedies do: here a line is missing within the file, while
  // in the last card the file itself stops too early.
  EXPECT_EQ(File.Cards[1].Problem, "it has no END:VCARD (the next card begins at line 8)");
  EXPECT_EQ(File.Cards[2].Problem, "");
  EXPECT_EQ(File.Cards[2].Key, "Young, Cy");
  EXPECT_EQ(File.Cards[3].Title(), "Dee Hart (line 12)");
  EXPECT_EQ(File.Cards[3].Problem, "it has no END:VCARD: the file is cut short");
}

// UTF-16 as Windows programs write it, with a byte-order mark or without.
TEST(VCardRead, Utf16FilesAreRead) {
  // Holds a character of two UTF-8 bytes, which becomes one UTF-16 unit, and one of four bytes,
  // which becomes a pair of units, so both ways through the conversion below are used.
  const std::string Utf8 = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zo\xC3\xAB \xF0\x9F\x98\x80Lee\r\nEND:VCARD\r\n";
  // Turns the text above into UTF-16 in three steps: UTF-8 bytes to characters, characters to
  // 16-bit units, and units to bytes in the order asked for.
  auto Utf16 = [&](bool Big, bool Bom) {
    std::u16string Units;
    for (size_t I = 0; I < Utf8.size();) {
      const auto B = static_cast<unsigned char>(Utf8[I]);
      char32_t C;
      // The first byte tells the length of the sequence. Nothing is checked, because the only
      // input is the well-formed literal above.
      size_t N = B < 0x80 ? 1 : B < 0xE0 ? 2 : B < 0xF0 ? 3 : 4;
      C = N == 1 ? B : N == 2 ? B & 0x1F : N == 3 ? B & 0x0F : B & 0x07;
      // Each further byte adds its low six bits. For C3 AB, C starts as 3 and becomes (3 << 6) |
      // 0x2B = 0xEB, which is ë.
      for (size_t K = 1; K < N; ++K) C = (C << 6) | (static_cast<unsigned char>(Utf8[I + K]) & 0x3F);
      I += N;
      if (C >= 0x10000) {
        // Characters from U+10000 up need two units of ten bits each. U+1F600 less 0x10000 is
        // 0xF600; its upper bits are 0x3D and its lower ten 0x200, which gives D83D DE00.
        Units += char16_t(0xD800 + ((C - 0x10000) >> 10));
        Units += char16_t(0xDC00 + ((C - 0x10000) & 0x3FF));
      } else {
        Units += char16_t(C);
      }
    }
    // The mark is U+FEFF in the byte order of the file: FE FF for big-endian, FF FE for
    // little-endian.
    std::string Out = Bom ? (Big ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (const char16_t U : Units) {
      const char Hi = char(U >> 8), Lo = char(U & 0xFF);
      // Little-endian puts the low byte first, so "B" is 42 00, and 00 42 in big-endian.
      Out += Big ? Hi : Lo;
      Out += Big ? Lo : Hi;
    }
    return Out;
  };
  // Without a mark the byte order can be told only from the text itself, where the zero byte of
  // each ASCII character comes second in one order and first in the other.
  for (const bool Big : {false, true})
    for (const bool Bom : {false, true}) {
      SCOPED_TRACE(std::string(Big ? "big" : "little") + (Bom ? "-endian with a mark" : "-endian without a mark"));
      const TVCardFile File = ReadVCards(Utf16(Big, Bom));
      ASSERT_EQ(File.Error, "");
      ASSERT_EQ(File.Cards.size(), 1u);
      // The emoji cannot be stored; the card says so, with its name.
      EXPECT_EQ(File.Cards[0].Name, "Zo\xC3\xAB \xF0\x9F\x98\x80Lee");
      // The message must name the whole character, not D83D or DE00, so the two units have to be
      // joined before the check.
      EXPECT_NE(File.Cards[0].Problem.find("the character U+1F600"), std::string::npos) << File.Cards[0].Problem;
    }
}

// A card of thousands of properties the card has no field for: the report
// names the first of them with their values and counts the rest.
TEST(VCardRead, ManyPropertiesAreNamedUpToAPoint) {
  std::string Text = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\n";
  // Far more than the report names, and each with its own number, so the checks below can tell
  // which ones were kept.
  for (int I = 0; I < 12000; ++I) Text += "X-FIELD-" + std::to_string(I) + ":value " + std::to_string(I) + "\r\n";
  // A number after them all is still read.
  Text += "TEL:555 0101\r\nEND:VCARD\r\n";
  const TVCardFile File = ReadVCards(Text);
  ASSERT_EQ(File.Cards.size(), 1u);
  // The number stands after all 12000 fields: the limit is on the report, not on the reading. A
  // TEL without a type goes to Home.
  EXPECT_EQ(File.Cards[0].Card.Home, "555 0101");
  const std::vector<std::string>& Left = File.Cards[0].LeftOut;
  // Forty entries with their values and one that counts the others: 12000 - 40 = 11960.
  ASSERT_EQ(Left.size(), 41u);
  EXPECT_EQ(Left.front(), "X-FIELD-0: value 0");
  EXPECT_EQ(Left[39], "X-FIELD-39: value 39");
  EXPECT_EQ(Left.back(), "and 11960 more");
}

TEST(VCardRead, AFileTooLargeIsRefusedBeforeItIsRead) {
  // An array and not a pointer to a literal, because mkstemp writes the name it chose over the
  // X's.
  char Name[] = "/tmp/vcard-large-XXXXXX";
  const int Fd = mkstemp(Name);
  ASSERT_GE(Fd, 0);
  // A sparse file of 1 GB: reading it whole would take the memory.
  ASSERT_EQ(ftruncate(Fd, off_t(1) << 30), 0);
  // Only the name is needed from here on, as ReadVCardFile opens the file itself.
  close(Fd);
  const TVCardFile File = ReadVCardFile(Name);
  // Removed before the checks, so that a failed one leaves no file behind in /tmp.
  std::remove(Name);
  EXPECT_TRUE(File.Cards.empty());
  // The message gives both the size of the file, 1 << 30 bytes, and the limit, so the user can see
  // how far apart they are.
  EXPECT_EQ(File.Error, "it is 1 GB, more than a vCard file of an address book can be (256 MB at most)");

  // A file that cannot be opened is reported in Error like any other fault, with the system's own
  // reason behind the colon.
  const TVCardFile Missing = ReadVCardFile("/nonexistent/cards.vcf");
  EXPECT_EQ(Missing.Error, "it cannot be opened: No such file or directory");
  // A directory exists and has a size, so neither of the checks above would turn it away; the kind
  // of file has to be looked at too.
  EXPECT_EQ(ReadVCardFile("/tmp").Error, "it is not a file");
  // A named pipe with no writer is refused at once, not waited on.
  char Fifo[] = "/tmp/vcard-fifo-XXXXXX";
  // mkfifo needs a name that does not exist yet. A new directory of its own gives one without a
  // clash with other runs.
  ASSERT_NE(mkdtemp(Fifo), nullptr);
  const std::string Pipe = std::string(Fifo) + "/cards.vcf";
  ASSERT_EQ(mkfifo(Pipe.c_str(), 0600), 0);
  // A plain open of a pipe for reading waits until some program opens it for writing. Nothing does
  // so here, so a reader that waited would hang the test instead of failing it.
  EXPECT_EQ(ReadVCardFile(Pipe).Error, "it is not a file");
  // The pipe goes first, since rmdir removes only an empty directory.
  std::remove(Pipe.c_str());
  rmdir(Fifo);
}

TEST(VCardRead, ProgressCanStopTheReading) {
  std::string Text;
  // Enough cards that the reader reports its progress more than once; with a short text there
  // might be no second call to stop at.
  for (int I = 0; I < 3000; ++I) Text += "BEGIN:VCARD\nVERSION:3.0\nFN:Person " + std::to_string(I) + "\nEND:VCARD\n";
  int Calls = 0;
  const TVCardFile File = ReadVCards(Text, [&](size_t Done, size_t Total) {
    EXPECT_LE(Done, Total);
    // True means go on. The first call gives 1 < 2 and the reading continues; the second gives 2 <
    // 2 and asks it to stop.
    return ++Calls < 2;
  });
  EXPECT_TRUE(File.Cancelled);
  // Stopping throws away the cards read so far, so the caller never gets half a file that looks
  // complete.
  EXPECT_TRUE(File.Cards.empty());
  // Once told to stop, the reader must not ask again.
  EXPECT_EQ(Calls, 2);
}

// ---------------------------------------------------------------------------
// Writing, and reading back

struct TKeyed {
  // Kept apart from the card because it can differ from what the address would give, as "Smith,
  // John " with its blank at the end does. Windows-1252, like the card.
  std::string Key;
  TAddressCard Card;
};

// Cards whose texts are hard to carry through a vCard: separators and backslashes, blanks at the
// ends, empty lines, quotes and carets. Each call builds the list anew in the same order, so an
// index means the same card in each call.
std::vector<TKeyed> EdgeCards() {
  // The bytes 81, 8D and 9D have no character assigned in Windows-1252 and must survive all the
  // same. In the card of full fields, the 255 é of the address become 510 bytes of UTF-8, which
  // forces folds among characters of two bytes.
  return {
      {"Lee, Ann", {"Ann Lee\r\n2 Mill Lane", "Y", "555 0101", "", "", ""}},
      {"Widgets, Acme",
       {"Acme Widgets, Inc.\r\nUnit 4; Dock Road\r\nC:\\Depot", "N", "", "555-0100", "555-0101", "sales@acme.example"}},
      {"Madonna", {"Madonna", "Y", "", "", "", "madonna@example.com"}},
      {"Smith, John ", {"John  Smith", "Y", "", "", "", ""}},
      {"Lee, Ann", {"  Ann Lee  \r\n  2 Mill Lane ", "Y", " 555 0101 ", "", "", " ann@example.org "}},
      {"Lee, Ann", {"Ann Lee\r\n", "Y", "", "", "", ""}},
      {"Lee, Ann", {"Ann Lee\r\n\r\n2 Mill Lane\r\n\r\n", "Y", "", "", "", ""}},
      // The window made the key from the words it showed on the first line
      // before it wrapped the rest.
      {"Fitzgerald, Bartholomew",
       {"Bartholomew Fitzgerald Featherstonehaugh-Worthington\r\nThe Manor", "Y", "", "", "", ""}},
      {"M\xfcller, J\xfcrgen \x80",
       {"J\xfcrgen \x80 M\xfcller\r\nStra\xdf"
        "e \x81\x8d\x9d \xff",
        "Y", "+49 \xb1", "", "", "j\xfc@example.de"}},
      {std::string(255, '\xe9'),
       {std::string(255, '\xe9'), "Y", std::string(255, '1'), std::string(255, '\xe8'), std::string(255, ','),
        std::string(255, ';')}},
      {"Quote, \"Ann\" ^", {"\"Ann\" ^ Quote\r\nA \"quoted\" ^line^", "N", "", "", "", ""}},
  };
}

TEST(VCardWrite, LinesAreCrlfAndFoldedAt75OctetsNeverInsideACharacter) {
  for (const TVCardVersion V : {TVCardVersion::V40, TVCardVersion::V30}) {
    for (const TKeyed& C : EdgeCards()) {
      const std::string Text = VCardOf(C.Card, C.Key, V);
      size_t Start = 0;
      // Goes through the text by its physical lines, with folds still in place, since the limit is
      // on what stands in the file.
      while (Start < Text.size()) {
        // The last line needs its CR LF too; a text that ended without one would stop the test
        // here.
        const size_t End = Text.find("\r\n", Start);
        ASSERT_NE(End, std::string::npos);
        // End is the place of the CR, so the 75 does not count the line end but does count the
        // blank that opens a folded line.
        EXPECT_LE(End - Start, 75u);
        // Catches a bare LF, which the search for CR LF would pass over.
        EXPECT_EQ(Text.substr(Start, End - Start).find('\n'), std::string::npos);
        // A blank at the start of a line marks it as the rest of the line before.
        if (End + 2 < Text.size() && Text[End + 2] == ' ') {
          // Bytes of the form 10xxxxxx continue a UTF-8 character. One of them right behind the
          // blank would mean that the fold cut a character in two.
          EXPECT_NE(static_cast<unsigned char>(Text[End + 3]) & 0xC0, 0x80) << "a fold inside a character";
        }
        Start = End + 2;
      }
    }
  }
}

// The UUID of a card's UID line.
std::string Uid(const std::string& VCard) {
  // The CR LF in the search ties the match to the start of a line, so the same words inside a
  // value are not taken for the UID.
  const size_t At = VCard.find("\r\nUID:urn:uuid:");
  // The 15 skips the CR LF and the 13 characters of "UID:urn:uuid:"; a UUID is 32 digits and 4
  // hyphens, so 36. With no such line the result is empty, which the size check in the test below
  // would catch.
  return At == std::string::npos ? std::string() : VCard.substr(At + 15, 36);
}

TEST(VCardWrite, TheMappingAsWritten) {
  // A person with all fields set, so each kind of line appears in the text expected below.
  const TAddressCard Ann{
      "Ann Lee\r\n2 Mill Lane\r\nLittle Snoring", "Y", "555 0101", "555 0102", "555 0103", "ann@example.org"};
  // The address is written twice: in LABEL, where a line break is "^n" because a parameter cannot
  // hold a backslash escape, and as the street, where it is "\n". The UID is cut from a second
  // call, so this comparison shows only that it stays the same from call to call; its form is
  // checked further down.
  EXPECT_EQ(VCardOf(Ann, "Lee, Ann", TVCardVersion::V40),
            "BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//KVX//Address Book//EN\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\n"
            "ADR;LABEL=\"2 Mill Lane^nLittle Snoring\":;;2 Mill Lane\\nLittle Snoring;;;;\r\n"
            "TEL;TYPE=home:555 0101\r\nTEL;TYPE=work:555 0102\r\nTEL;TYPE=fax:555 0103\r\n"
            "EMAIL:ann@example.org\r\nUID:urn:uuid:" +
                Uid(VCardOf(Ann, "Lee, Ann", TVCardVersion::V40)) + "\r\nEND:VCARD\r\n");
  // Person is "N", which makes it a company, and the empty Home, Fax and EMail must leave no lines
  // behind.
  const TAddressCard Acme{"Acme Widgets, Inc.", "N", "", "555-0100", "", ""};
  // In 3.0 a company has an empty N, its name in both FN and ORG, and X-ABShowAs:COMPANY. The
  // comma in the name is escaped; the line break and the address lines are absent because the
  // address is the name alone.
  EXPECT_EQ(VCardOf(Acme, "Widgets, Acme", TVCardVersion::V30),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//KVX//Address Book//EN\r\nFN:Acme Widgets\\, Inc.\r\n"
            "N:;;;;\r\nORG:Acme Widgets\\, Inc.\r\nX-ABShowAs:COMPANY\r\n"
            "TEL;TYPE=WORK,VOICE:555-0100\r\nUID:urn:uuid:" +
                Uid(VCardOf(Acme, "Widgets, Acme", TVCardVersion::V30)) + "\r\nEND:VCARD\r\n");
  // The UID is a UUID of the custom kind, the same for the same key, another for another key.
  const std::string AnnUid = Uid(VCardOf(Ann, "Lee, Ann", TVCardVersion::V30));
  EXPECT_EQ(AnnUid.size(), 36u);
  // The first digit of the third group gives the version of a UUID, and 8 is the one for custom
  // layouts.
  EXPECT_EQ(AnnUid[14], '8');
  // The first digit of the fourth group has the variant in its top two bits, 10, which leaves 8,
  // 9, a and b.
  EXPECT_NE(std::string("89ab").find(AnnUid[19]), std::string::npos);
  // An empty card in the other version gives the same UID, so neither the card's fields nor the
  // version may go into it. An edited card thus keeps its UID as long as its key stays.
  EXPECT_EQ(AnnUid, Uid(VCardOf(TAddressCard{}, "Lee, Ann", TVCardVersion::V40)));
  EXPECT_NE(AnnUid, Uid(VCardOf(Ann, "Lee, Anne", TVCardVersion::V40)));
  // 4.0 has a property of its own for this, where 3.0 above uses X-ABShowAs.
  EXPECT_NE(VCardOf(Acme, "Widgets, Acme", TVCardVersion::V40).find("\r\nKIND:org\r\n"), std::string::npos);
}

TEST(VCardWrite, ReadingWhatWasWrittenGivesTheSameCardsByteForByte) {
  for (const TVCardVersion V : {TVCardVersion::V40, TVCardVersion::V30}) {
    std::string Text;
    // All cards go into one file, as in an export of a whole book. Several have the key "Lee, Ann"
    // and with it the same UID, and the reader must still give each of them back and not merge
    // them.
    for (const TKeyed& C : EdgeCards()) Text += VCardOf(C.Card, C.Key, V);
    const TVCardFile File = ReadVCards(Text);
    ASSERT_EQ(File.Error, "");
    // Has to hold before the loop, which pairs the cards by their index.
    ASSERT_EQ(File.Cards.size(), EdgeCards().size());
    for (size_t I = 0; I < File.Cards.size(); ++I) {
      SCOPED_TRACE(EdgeCards()[I].Key);
      EXPECT_EQ(File.Cards[I].Problem, "");
      EXPECT_EQ(File.Cards[I].Key, EdgeCards()[I].Key);
      // Pack gives the bytes as an address file holds them, so blanks, empty lines and unassigned
      // bytes all count. It cuts texts at 255 characters, but none of the fields here is longer,
      // so nothing is hidden by the cut.
      EXPECT_EQ(File.Cards[I].Card.Pack(), EdgeCards()[I].Card.Pack());
      // The writer adds lines such as PRODID and UID that no field holds; the reader must pass
      // over them without a report.
      EXPECT_TRUE(File.Cards[I].LeftOut.empty());
    }
  }
}

// A 3.0 value, with no character set named or with UTF-8 named, is refused
// as not UTF-8 exactly when the one UTF-8 check finds it not well-formed.
TEST(VCardTest, AValueIsUtf8ExactlyWhenTheOneCheckSaysSo) {
  // The cases come from the shared table in support/Utf8Cases.h, so a case added there is tried on
  // the vCard reader as well.
  for (const auto& C : kvx::testing::kUtf8Cases) {
    // Naming UTF-8 must make no difference in 3.0, which is UTF-8 when nothing is named.
    for (const std::string Property : {"FN:", "FN;CHARSET=UTF-8:"}) {
      SCOPED_TRACE(std::string(C.What) + ", " + Property);
      // The bytes stand between "Ann " and " Lee", so a sequence that is cut short meets a blank
      // and not the end of the line, and the card has a name whatever the bytes are.
      const TVCardFile File =
          ReadVCards("BEGIN:VCARD\nVERSION:3.0\n" + Property + "Ann " + std::string(C.Bytes) + " Lee\nEND:VCARD\n");
      // The card must be listed in either outcome, refused or not; its Problem is read next.
      ASSERT_EQ(File.Cards.size(), 1u) << File.Error;
      // Looks for this one message only. Well-formed text may still be refused for a character
      // outside Windows-1252, and that must not count as a fault in the UTF-8.
      const bool Refused = File.Cards[0].Problem.find("is not UTF-8 text") != std::string::npos;
      EXPECT_EQ(Refused, C.FirstInvalid != kvx::testing::kWellFormed) << File.Cards[0].Problem;
    }
  }
}

}  // namespace
