// utf8text: the one text encoding inside the program. Scripts are read as
// UTF-8, or as Latin-1 when they are not valid UTF-8, and their text is kept
// as UTF-8 from then on; the picture writers turn it into the characters of
// their own formats. Free functions on byte strings; nothing is owned.
#pragma once

#include <cstddef>
#include <string>

namespace utf8text {

// Whether the n bytes form valid UTF-8 (shortest forms, no surrogates, at
// most U+10FFFF).
bool valid(const char* s, std::size_t n);
// Latin-1 bytes as UTF-8.
std::string from_latin1(const char* s, std::size_t n);
// The characters of a text: decoded as UTF-8 when it is valid, else one
// character per byte (Latin-1, as texts stored by earlier versions hold).
std::u32string decode(const char* s);
// The longest start of the n bytes, at most max long, that does not end
// inside a character.
std::size_t cut(const char* s, std::size_t n, std::size_t max);

} // namespace utf8text
