// rdomain: the reader's actions of the geometry sections and of the script's
// end (coordinates, time range, boundaries and paths). Here the end of the
// script: END records its position in the problem, a script that runs into
// the end of its file without END is refused, and the coded end form (END n)
// is refused. The other handlers of the module are bound as they are built.
#pragma once

#include "reader/rdactions.h"

namespace rdomain {

// END: the end position := where END stood.
void uncoded_end(parse_pde& pp, parsecell* cell, int count);
// END n: coded script text is not supported: a script error at n.
void coded_end(parse_pde& pp, parsecell* cell, int count);
// Paragraphs, then the end of the file: "Unexpected End of File" while the
// parser's end-of-file flag is set.
void eof_end(parse_pde& pp, parsecell* cell, int count);

std::span<const rdactions::binding> bindings();

} // namespace rdomain
