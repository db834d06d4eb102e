// plotfile: the writers of the numbers and texts of the stored plot file: each
// number byte by byte, least significant first, whatever the machine; a text
// as its length (a signed 16-bit number, at most 32767) and its characters;
// the end record of a whole file, and its check.
// The file is the solver thread's, borrowed by the problem while a run writes.
#pragma once

#include <cstdint>
#include <string>

class bfilio;
class pdedat;

namespace plotfile {
// The problem's stored plot file while it is open for writing; none otherwise.
bfilio* open(const pdedat* problem);
void put_i16(bfilio& f, int v);
void put_i32(bfilio& f, std::int32_t v);
void put_f64(bfilio& f, double v);
void put_text(bfilio& f, const char* s);

// The end record closes a whole file: the text "END" and the number of bytes
// before the record. A file cut short (a run killed while it wrote) has none,
// or one whose count does not match.
void put_end(bfilio& f);
// Reads a stored plot file's header and end record: true for a whole file,
// else false with the reason in why.
bool check_whole(const char* path, std::string& why);
} // namespace plotfile
