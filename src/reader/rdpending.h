// rdpending: the script forms whose readers are not built yet (TABLE,
// SPLINETABLE, TABLEDEF, SPLINETABLEDEF, TABULATE and TRANSFER definitions).
// Each is refused where it stands with "<KEYWORD> is not available yet", so
// that a script never loses a definition silently and fails later at a use
// of its name. A module that builds one of these forms removes its entries
// from the list here.
#pragma once

#include "reader/rdactions.h"

namespace rdpending {

// The reduction's first cell is the keyword of the form.
void not_available(parse_pde& pp, parsecell* cell, int count);

std::span<const rdactions::binding> bindings();

} // namespace rdpending
