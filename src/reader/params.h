// params: the lookups of the parameter table: the definition of a parameter
// that applies to a compartment, or to a region and layer, and the store of
// expanded (locked) trees. Returned trees stay owned by the parameter record;
// callers copy them before changing them.
#pragma once

class paramtable;
struct tree;

namespace params {

// A number outside 1..count raises the internal error "UNDEFINED PARAM"; a
// missing table counts as empty.
tree* get_param(const paramtable* table, int number, int compartment);
tree* get_region_param(const paramtable* table, int number, int region, int layer);
void define_expanded_param(paramtable* table, int number, int compartment,
                           tree* t); // t: taken over

} // namespace params
