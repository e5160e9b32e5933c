// How the tool shows a key or another text in its messages, in one form for
// all of them: in double quotes, as UTF-8, with what a terminal would act on
// or what would hide where the text ends written as \xNN (control
// characters, DEL, the backslash, the double quote, and bytes that are not
// UTF-8, so that those show their values), cut after 60 characters ("...").
#pragma once

#include <string>
#include <string_view>

// A text from outside the store (an argument, a name in a database or a
// line), UTF-8 or meant to be.
std::string QuoteText(std::string_view Utf8);

// A store's key (Windows-1252), shown as its UTF-8 form.
std::string QuoteKey(std::string_view Key);
