// params: the operations of the parameter table: definitions per region,
// layer and layer-and-region, the lookups by compartment and by region and
// layer, the store of expanded trees, the parameters a tree refers to, the
// dependencies with the evaluation order and the recursion report, and the
// listings of the analysis. Trees given to a definition are taken over;
// returned trees stay owned by the parameter record (callers copy them before
// changing them).
#pragma once

#include <cstdio>

class bstring;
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

// Stores t (taken over) as the definition for (region, layer); 0 stands for
// none, (0, 0) for the global definition. True when that region, layer or
// layer-and-region slot already held a tree (which is freed); a global
// definition replaces the old one and gives false.
bool define_param(paramtable* table, int number, int region, int layer, tree* t);
// The same with an empty slot tree; the text moves into the record's string.
bool define_string_param(paramtable* table, int number, int region, int layer, bstring& text);

// Adds to the ascending set every parameter the tree refers to, with the
// parameters those depend on (as far as param_dependencies has found them).
void trace_params(const paramtable* table, const tree* t, nvector& set);
// The direct dependencies of every parameter, the compartment flags they pass
// on, the evaluation order (dependencies first) and the recursion report:
// compartment x 65536 + parameter of the first recursive definition, 0 none.
// Linear in the size of the definitions and their dependency graph.
int param_dependencies(paramtable* table);
// Every parameter that `number` depends on, directly or not, ascending (the
// parameter itself only when its definition reaches it).
void closure(const paramtable* table, int number, nvector& set);

// Listings of the analysis.
void print_param(const paramtable* table, FILE* out);
void summarize_expanded_params(const paramtable* table, FILE* out);
void print_expanded_params(const paramtable* table, FILE* out);
// One name of a five-column list; column counts the names of the line.
void print_pname(const paramtable* table, FILE* out, int number, int& column);

} // namespace params
