// measuresources: what the error measure needs of each equation's source in
// every cell, kept by the source pass, which evaluates the same source at the
// same volume points. Kept only for a source that reads nothing but the
// place (coordinates, constants and functions of them, shared among its own
// parts: no solution, time, parameter or value shared with another term)
// and drew no random number, so that a point at the same place has the same
// value. A cell keeps the source's integrals against the error basis, the
// measure's own sums (one number a cell for quadratic and cubic cells in
// place of a value at each point), made from the values the source pass
// just evaluated; an upwinded equation, whose measure reads the values at
// the points again, keeps those values. Each cell's numbers carry a
// fingerprint of its points' places and weights, and the measure takes
// them only where its points give the same.
#pragma once

#include <cstdint>
#include <vector>

class dvector;
class pdedat;
class treeval;
struct tree;

namespace measures {

struct source_store
{
    const void* mesh = nullptr; // the mesh the values were kept on (not owned)
    int cells = 0, points = 0, equations = 0;
    // The error basis that the sums weigh with, and the sums a cell keeps
    // (the functions of that basis).
    int basis = 0, functions = 0;
    // Per equation and region (equations x regions, from 0): the source
    // kept there, null where none is, and the values a cell of it keeps.
    std::vector<const tree*> trees;
    std::vector<int> counts;
    int regions = 0;
    // Per equation: 1 where its cells keep the sums, 0 where they keep the
    // values at the points.
    std::vector<std::uint8_t> summed;
    // Per equation: the numbers a cell holds room for, and where its cells'
    // numbers start.
    std::vector<int> stride;
    std::vector<std::size_t> first;
    std::vector<double> values;
    // Per equation and cell: the fingerprint of the cell's points where its
    // numbers are kept, 0 where they are not.
    std::vector<std::uint64_t> marks;
};

// Readies the problem's store for a source pass over its cells: emptied,
// and sized for the equations whose sources can be kept.
void start_sources(pdedat* p);
// Whether equation i's source in region r is kept (start_sources said so):
// the source pass then records its coefficients for keep_source.
bool keeps_source(const pdedat* p, int i, int r);
// After the source pass integrated equation i's source in the cell bound to
// ev (with its own basis), recording its coefficients in `values`: keeps
// them, or their sums against the error basis (made in work, the cell
// weighed with that basis and then with its own again), for that cell.
// Cells are kept by one worker each; the store is not resized.
void keep_source(pdedat* p, treeval& ev, int i, const std::vector<double>& values, dvector& work);
// Equation i's source integrated against the error basis in the cell bound
// to ev with that basis, as the source pass kept them, into out; false (out
// untouched) where none are kept for these points and this source t.
bool kept_sums(const pdedat* p, const treeval& ev, int i, const tree* t, dvector& out);
// Equation i's source values in the cell bound to ev (at its volume points,
// as the source pass kept them) into out; false (out untouched) where none
// are kept for these points and this source t.
bool kept_source(const pdedat* p, const treeval& ev, int i, const tree* t,
                 std::vector<double>& out);
// Frees the store.
void drop_sources(pdedat* p);

} // namespace measures
