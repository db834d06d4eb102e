/*
 * Serves the basis functions to callers that hold dvector and dmatrix containers. The evaluation
 * routines check the selector, fit the outputs to the node count from the basis tables, and pass
 * raw storage to basiskernels, which does the arithmetic. The three second-derivative entry points
 * differ just in dimension and number of outputs and share one helper. Separately, node_coords
 * builds the global node tables that other code reads, so it has to run before those are used.
 */
#include "mesh/basisfun.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/dvector.h"
#include "baselib/threadinfo.h"
#include "mesh/basiskernels.h"
#include "numerics/dmatrix.h"

barypoint* basis_node_coords[basis::count] = {};
// Constants, also set again by basisfun::node_coords.
barypoint basis_centres[4] = {barypoint{}, barypoint{{0.5, 0.5, 0.0, 0.0}},
                              barypoint{{1.0 / 3.0, 1.0 / 3.0, 1.0 - 1.0 / 3.0 - 1.0 / 3.0, 0.0}},
                              barypoint{{0.25, 0.25, 0.25, 0.25}}};

namespace {

[[noreturn]] void illegal_basis(int b)
{
    TraceGuard tg("basisfun::illegal_basis");
    Thrower::internal_error(threadinfo::format("ILLEGAL BASIS=%d", b));
}

// Leaves a vector of the right length alone, so repeated evaluation with one selector does not
// reallocate.
void fit_length(dvector& v, int n)
{
    if (v.length() != n) v.resize(n, 0);
}

// Checks the selector against the dimension of a second-derivative routine,
// sizes the outputs and fills them. Returns the node count.
int second_derivatives(const barypoint& p, int b, int dim, dvector* const* out, int nout)
{
    // The range test comes first so that basis_dimension is not indexed with a bad selector.
    // Selector 5, a triangle basis, passes for dim 2 and is refused for dim 3.
    const bool ok = b == basis::no_basis || (b >= 1 && b <= 10 && basis_dimension[b] == dim);
    if (!ok) illegal_basis(b);
    const int n = basis_nodes[b];
    // Six is the number of unordered direction pairs in three dimensions, the largest nout passed
    // in.
    double* rows[6];
    for (int i = 0; i < nout; ++i) {
        fit_length(*out[i], n);
        rows[i] = out[i]->store();
    }
    // The empty basis has dimension 0, so the kernel would loop over no pairs and leave the entry
    // unwritten; the zero is stored here instead.
    if (b == basis::no_basis) {
        for (int i = 0; i < nout; ++i)
            rows[i][1] = 0.0;
    } else {
        basiskernels::seconds(p.L, rows, b);
    }
    return n;
}

} // namespace

// Either argument may be this point itself, since coordinate k is computed from coordinate k
// alone. The weights add up to 1, so two points whose coordinates sum to 1 give another such
// point.
void barypoint::interpolate(const barypoint& a, const barypoint& b, double t)
{
    for (int k = 0; k < 4; ++k)
        L[k] = (1.0 - t) * a.L[k] + t * b.L[k];
}

void barypoint::print(FILE* f, int dimension, const char* prefix, const char* suffix) const
{
    TraceGuard tg("barypoint::print");
    bstring s;
    if (prefix) std::fputs(prefix, f);
    std::fprintf(f, "(%s", s.set_real(L[0]));
    std::fprintf(f, ",%s", s.set_real(L[1]));
    if (dimension > 1) std::fprintf(f, ",%s", s.set_real(L[2]));
    if (dimension > 2) std::fprintf(f, ",%s", s.set_real(L[3]));
    std::fputc(')', f);
    if (suffix) std::fputs(suffix, f);
}

void basisfun::node_coords()
{
    TraceGuard tg("basisfun::node_coords");
    // Selector 1 is built first, so its pointer serves as the mark that the tables exist.
    if (basis_node_coords[1]) return;
    const double t = 1.0 / 3.0, u = 2.0 / 3.0, h = 0.5;
    for (int b = 1; b <= 10; ++b) {
        const int n = basis_nodes[b];
        const int d = basis_dimension[b];
        const int nv = d + 1;
        // One extra entry because nodes count from 1. The points start at zero, so the steps below
        // set just the nonzero coordinates.
        barypoint* pts = new barypoint[n + 1]();
        threadinfo::count_bytes(static_cast<std::int64_t>(n + 1) * sizeof(barypoint));
        for (int j = 1; j <= nv; ++j)
            pts[j].L[j - 1] = 1.0;
        // Edge nodes: a fraction of the way from the edge's first vertex.
        const int edges = d == 1 ? 1 : d == 2 ? 3 : 6;
        for (int e = 1; e <= edges; ++e) {
            const int a = d == 1 ? 1 : d == 2 ? triangle_edges[e][0] : tetra_edges[e][0];
            const int c = d == 1 ? 2 : d == 2 ? triangle_edges[e][1] : tetra_edges[e][1];
            for (int k = 1; k <= 2; ++k) {
                const int j = edge_node(b, e, k);
                if (j == 0) continue;
                const bool mid = basis_order[b] == 2;
                // A quadratic edge has its node halfway. Otherwise k = 1 gives 2/3 at vertex a and
                // 1/3 at c, and k = 2 the reverse.
                pts[j].L[a - 1] = mid ? h : k == 1 ? u : t;
                pts[j].L[c - 1] = mid ? h : k == 1 ? t : u;
            }
        }
        // Face centres of tet20 and the centre of tri10.
        for (int f = 1; f <= 4; ++f) {
            // Face f lies opposite vertex f, so its own coordinate is zero: f = 2 gives (1/3, 0,
            // 1/3, 1/3).
            const int j = face_node(b, f);
            if (j == 0) continue;
            for (int m = 0; m < 4; ++m)
                pts[j].L[m] = m == f - 1 ? 0.0 : t;
        }
        if (b == basis::tri10) pts[10].L[0] = pts[10].L[1] = pts[10].L[2] = t;
        // The last coordinate is stored as 1 minus the others.
        for (int j = 1; j <= n; ++j) {
            double sum = 0.0;
            for (int m = 0; m < d; ++m)
                sum += pts[j].L[m];
            // Index d is the last coordinate in use. Overwriting it keeps the rounded thirds
            // consistent with L_(d+1) = 1 - sum, the relation the derivatives rely on.
            pts[j].L[d] = 1.0 - sum;
        }
        basis_node_coords[b] = pts;
    }
    basis_centres[0] = barypoint{};
    basis_centres[1] = barypoint{{0.5, 0.5, 0.0, 0.0}};
    basis_centres[2] = barypoint{{1.0 / 3.0, 1.0 / 3.0, 1.0 - 1.0 / 3.0 - 1.0 / 3.0, 0.0}};
    basis_centres[3] = barypoint{{0.25, 0.25, 0.25, 0.25}};
}

int basisfun::shape_values(const barypoint& p, dvector& values, int b)
{
    if (b < 0 || b >= basis::count) illegal_basis(b);
    const int n = basis_nodes[b];
    fit_length(values, n);
    basiskernels::values(p.L, values.store(), b);
    return n;
}

int basisfun::shape_gradients(const barypoint& p, dmatrix& gradients, int b)
{
    if (b < 0 || b >= basis::count) illegal_basis(b);
    const int n = basis_nodes[b];
    const int d = basis_dimension[b];
    if (gradients.rows() != d || gradients.cols() != n) gradients.Resize(d, n, 0);
    // The kernel writes the whole table from this one pointer, so the rows must lie one after
    // another in storage. The empty basis has no row 1 to point at, hence the test.
    if (d > 0) basiskernels::gradients(p.L, gradients.row(1), b);
    return n;
}

int basisfun::second_derivatives_1d(const barypoint& p, dvector& d11, int b)
{
    dvector* out[] = {&d11};
    return second_derivatives(p, b, 1, out, 1);
}

int basisfun::second_derivatives_2d(const barypoint& p, dvector& d11, dvector& d12, dvector& d22,
                                    int b)
{
    dvector* out[] = {&d11, &d12, &d22};
    return second_derivatives(p, b, 2, out, 3);
}

int basisfun::second_derivatives_3d(const barypoint& p, dvector& d11, dvector& d12, dvector& d13,
                                    dvector& d22, dvector& d23, dvector& d33, int b)
{
    // The order must match the kernel's double loop with k <= l: 11, 12, 13, 22, 23, 33. Swapping
    // two entries would silently exchange derivatives.
    dvector* out[] = {&d11, &d12, &d13, &d22, &d23, &d33};
    return second_derivatives(p, b, 3, out, 6);
}
