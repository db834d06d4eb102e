// emit: the C++ text of a grammar's tables: a source file holding the six
// constant arrays and the table header in namespace <name>_grammar, and the
// header that declares them with a list of the symbol numbers. The texts depend
// only on the grammar, never on time or place.
#pragma once

#include "grammar.h"
#include "tables.h"

#include <string>

namespace lalrgen {

std::string source_text(const grammar& g, const enginetables& t, const std::string& header_file);
std::string header_text(const grammar& g, const enginetables& t);

} // namespace lalrgen
