// plotfile: the writers of the numbers and texts of the stored plot file: each
// number byte by byte, least significant first, whatever the machine; a text
// as its length (a signed 16-bit number, at most 32767) and its characters.
// The file is the solver thread's, borrowed by the problem while a run writes.
#pragma once

#include <cstdint>

class bfilio;
class pdedat;

namespace plotfile {
// The problem's stored plot file while it is open for writing; none otherwise.
bfilio* open(const pdedat* problem);
void put_i16(bfilio& f, int v);
void put_i32(bfilio& f, std::int32_t v);
void put_f64(bfilio& f, double v);
void put_text(bfilio& f, const char* s);
} // namespace plotfile
