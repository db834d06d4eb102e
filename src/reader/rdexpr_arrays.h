// rdexpr (arrays): ARRAY and MATRIX definitions and the value lists and grids
// they are written with, element by element definitions, the forms computed
// over coordinate ranges (FOR, VERSUS, VS). (The references name[k] in
// expressions are with the other expression actions.) An ARRAY or MATRIX is a parameter whose
// elements the parameter record owns (items, rows); its name record's payload is the record's
// undefined definition node, whose dependence class is the highest of the elements'.
#pragma once

#include "reader/rdactions.h"

namespace rdexpr {

// Declarations and sizes.
void arraydecl(parse_pde& pp, parsecell* cell, int count);       // name = ARRAY
void constarraydecl(parse_pde& pp, parsecell* cell, int count);  // name = CONST ARRAY
void arraysize(parse_pde& pp, parsecell* cell, int count);       // ... [n]
void matrixdecl(parse_pde& pp, parsecell* cell, int count);      // name = MATRIX
void constmatrixdecl(parse_pde& pp, parsecell* cell, int count); // name = CONST MATRIX
void matrixsize(parse_pde& pp, parsecell* cell, int count);      // ... [r, c]

// Elements from lists and grids.
void array1(parse_pde& pp, parsecell* cell, int count);       // ... (value list)
void matrix1(parse_pde& pp, parsecell* cell, int count);      // ... (grid)
void simplexlist1(parse_pde& pp, parsecell* cell, int count); // the first value
void simplexlist2(parse_pde& pp, parsecell* cell, int count); // , value
void simplexlist3(parse_pde& pp, parsecell* cell, int count); // BY step TO end
void simplexgrid1(parse_pde& pp, parsecell* cell, int count); // (list) as row 1
void simplexgrid2(parse_pde& pp, parsecell* cell, int count); // , (list) as the next row

// Elements over coordinate ranges.
void arrayversus(parse_pde& pp, parsecell* cell, int count);  // ARRAY FOR
void arrayrange(parse_pde& pp, parsecell* cell, int count);   // ... range
void arrayfill(parse_pde& pp, parsecell* cell, int count);    // ... : expression
void matrixversus(parse_pde& pp, parsecell* cell, int count); // MATRIX FOR
void matrixrange(parse_pde& pp, parsecell* cell, int count);  // ... range FOR range
void matrixfill(parse_pde& pp, parsecell* cell, int count);   // ... : expression

// Single elements.
void arrayelement(parse_pde& pp, parsecell* cell, int count);  // name [i] = expression
void matrixelement(parse_pde& pp, parsecell* cell, int count); // name [r, c] = expression

std::span<const rdactions::binding> array_bindings();

} // namespace rdexpr
