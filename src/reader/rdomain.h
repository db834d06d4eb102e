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

// BOUNDARIES and the region heads, in their least form: the reader's current
// region (which region definitions are for) and the action context's
// compartment. The region records of the domain specification are made when
// the boundaries are built.
void boundstart(parse_pde& pp, parsecell* cell, int count);
void startregion(parse_pde& pp, parsecell* cell, int count);  // REGION
void startfeature(parse_pde& pp, parsecell* cell, int count); // FEATURE
void startexclude(parse_pde& pp, parsecell* cell, int count); // EXCLUDE
void limitregion(parse_pde& pp, parsecell* cell, int count);  // LIMITED REGION
void limitfeature(parse_pde& pp, parsecell* cell, int count); // LIMITED FEATURE
void limitexclude(parse_pde& pp, parsecell* cell, int count); // LIMITED EXCLUDE

std::span<const rdactions::binding> bindings();

} // namespace rdomain
