// Plot bases: construction for a plot command and the sharing of equal plot domains.
#include "trees/plotbase.h"

#include "baselib/TraceGuard.h"
#include "trees/trees.h"

#include <algorithm>

namespace {

// Both null, or both present and structurally equal.
bool same_trees(const tree* a, const tree* b)
{
    // If either is null, the pointers are equal only when both are, so same_tree always gets two
    // real trees.
    if (!a || !b) return a == b;
    return trees::same_tree(a, b);
}

// The same members, in any order, each list without repeats.
bool same_members(const lvector& a, const lvector& b)
{
    if (a.length() != b.length()) return false;
    // With equal lengths and no repeats, checking one direction is enough: {1, 2} matches {2, 1}.
    // A repeat would break this, as {1, 1} would pass against {1, 2}.
    for (int i = 1; i <= a.length(); ++i)
        if (b.find(a[i]) == 0) return false;
    return true;
}

} // namespace

plotbase::plotbase()
{
    TraceGuard tg("plotbase::construct");
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(plotbase)));
}

// Untraced: plot bases are released inside destructors, which never throw.
plotbase::~plotbase()
{
    // Only the raw tree pointers need releasing by hand; the list and vector members clean up in
    // their own destructors.
    for (tree*& t : zoom_trees)
        trees::release_tree(t);
    for (tree*& t : vs_trees)
        trees::release_tree(t);
    for (tree*& t : ongrid_trees)
        trees::release_tree(t);
    trees::release_tree(equation);
    trees::release_tree(from_tree);
    trees::release_tree(to_tree);
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(plotbase)));
}

void plotbase::construct_fields(int own_index, int resolution, int refine, const Thrower& where)
{
    TraceGuard tg("plotbase::construct_fields");
    index = static_cast<std::uint32_t>(own_index);
    points[0] = resolution;
    points[1] = points[2] = 0;
    resample = static_cast<std::uint8_t>(refine != 0);
    default_view = 1;
    position = where;
}

// Each option flag is compared before the data it governs, so trees or boxes left under a clear
// flag never keep two bases apart.
bool plotbase::same_domain(const plotbase& o) const
{
    TraceGuard tg("plotbase::same_domain");
    // Point counts are compared as stored, without resolving zeros: (50, 0, 0) and (50, 50, 0)
    // count as different.
    if (!std::equal(points, points + 3, o.points) || boundary_path != o.boundary_path) return false;
    if (!same_members(regions, o.regions) || !same_members(layers, o.layers)) return false;
    if (surface != o.surface) return false;
    if (array_plot != o.array_plot || (array_plot && !same_trees(vs_trees[0], o.vs_trees[0])))
        return false;
    if (matrix_plot != o.matrix_plot || (matrix_plot && (!same_trees(vs_trees[0], o.vs_trees[0]) ||
                                                         !same_trees(vs_trees[1], o.vs_trees[1]))))
        return false;
    if (resample != o.resample || zoom != o.zoom || zoom_auto != o.zoom_auto || frame != o.frame)
        return false;
    // A box zoom shares with an equal box (2D boxes have no z trees); a zoom to
    // the extent of what is plotted depends on the functions and never shares.
    if (zoom && zoom_auto) return false;
    // The zoom flags are already known to be equal, so testing this side's flag covers both.
    if (zoom)
        for (int k = 0; k < 6; ++k)
            if (!same_trees(zoom_trees[k], o.zoom_trees[k])) return false;
    if (frame && !std::equal(frame_box, frame_box + 6, o.frame_box)) return false;
    if (vector_plot != o.vector_plot) return false;
    if (path != o.path ||
        (path && (!same_trees(from_tree, o.from_tree) || !same_trees(to_tree, o.to_tree))))
        return false;
    if (on_equation != o.on_equation || (on_equation && !same_trees(equation, o.equation)))
        return false;
    if (paint_regions != o.paint_regions) return false;
    // ON GRID has no flag of its own: a null tree means no position, and two nulls match.
    return same_trees(ongrid_trees[0], o.ongrid_trees[0]) &&
           same_trees(ongrid_trees[1], o.ongrid_trees[1]);
}

int plotbasevector::push()
{
    TraceGuard tg("plotbasevector::push");
    return append(new plotbase());
}

// Call this once the newest base has all its options, since they decide the match. With domains A,
// B, A it returns 1 and leaves two bases; with A, B, C it returns 3 and keeps all three.
int plotbasevector::assign_plot_mesh()
{
    TraceGuard tg("plotbasevector::assign_plot_mesh");
    const int n = count();
    if (n < 1) return 0;
    const plotbase& newest = *(*this)[n];
    for (int i = 1; i < n; ++i)
        if ((*this)[i]->same_domain(newest)) {
            // This frees the record that newest refers to and makes n one too large, so the loop
            // must end here.
            drop_last();
            return i;
        }
    return n;
}

void plotbasevector::invalidate_plotmeshes()
{
    TraceGuard tg("plotbasevector::invalidate_plotmeshes");
    // Clearing valid only marks the mesh as out of date; nothing is freed here, and null slots are
    // skipped.
    for (int i = 1; i <= count(); ++i)
        if (plotbase* b = (*this)[i]) b->valid = 0;
}

void plotbasevector::invalidate_ongrids()
{
    TraceGuard tg("plotbasevector::invalidate_ongrids");
    // One ON GRID position, x or y, is enough to mark the base.
    for (int i = 1; i <= count(); ++i)
        if (plotbase* b = (*this)[i]; b && (b->ongrid_trees[0] || b->ongrid_trees[1])) b->valid = 0;
}

void plotbasevector::release()
{
    TraceGuard tg("plotbasevector::release");
    release_all();
}
