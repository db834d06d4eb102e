// params: the lookups of the parameter table: the definition of a parameter
// that applies to a compartment, or to a region and layer, and the store of
// expanded (locked) trees. Returned trees stay owned by the parameter record;
// callers copy them before changing them.
#pragma once

#include <cstdio>

class nvector;
class paramtable;
struct tree;

namespace params {

// A number outside 1..count raises the internal error "UNDEFINED PARAM"; a
// missing table counts as empty.
tree* get_param(const paramtable* table, int number, int compartment);
tree* get_region_param(const paramtable* table, int number, int region, int layer);
void define_expanded_param(paramtable* table, int number, int compartment,
                           tree* t); // t: taken over

// Adds to the ascending set every parameter the tree refers to (parameter,
// array and matrix leaves, parameter arguments of tables) with that
// parameter's own dependency set.
void trace_params(const paramtable* table, const tree* t, nvector& set);
// The closed dependency set of every parameter, the compartment flag of the
// parameters that depend on compartment-varying ones and the definition order.
// Returns 0, or for the first parameter found in its own set its number in the
// low 16 bits and the compartment of the definition in the bits above.
int param_dependencies(paramtable* table);
// Listings on a stream.
void print_param(const paramtable* table, FILE* f);
void print_expanded_params(const paramtable* table, FILE* f);
void summarize_expanded_params(const paramtable* table, FILE* f);
// " name" padded to 15 columns; after the fifth name of a line a newline and
// the counter back to 0.
void print_pname(const paramtable* table, FILE* f, int number, int& counter);

} // namespace params
