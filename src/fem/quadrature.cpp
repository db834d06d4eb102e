/*
 * Builds, hands out and frees the integration rules over points, lines, triangles and tetrahedra.
 * init drives the work: it drops the old rule, allocates zeroed arrays and passes the record to
 * the builder for its dimension, which picks a table by point count and writes each point through
 * put. select_rules turns a problem's dimension and order into a volume and a face rule, and
 * init_basis_rules fills the global table once for the whole program. The byte account is charged
 * and credited from count, so count must match the arrays for as long as they live.
 */
#include "fem/quadrature.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"

#include <mutex>

quadrature basis_quadrature[11];

namespace {

// Both arrays have n + 1 entries because points are numbered from 1. Allocation and release must
// use the same n, or the thread's byte count drifts.
std::int64_t storage_bytes(int n)
{
    return static_cast<std::int64_t>(n + 1) * (sizeof(barypoint) + sizeof(double));
}

// Fills point i with the given leading coordinates of a cell of dimension d;
// the last coordinate is 1 minus the others.
void put(quadrature& q, int i, double w, double a, double b = 0.0, double c = 0.0)
{
    barypoint& p = q.points[i];
    const double lead[3] = {a, b, c};
    double sum = 0.0;
    for (int k = 0; k < q.dimension; ++k) {
        p.L[k] = lead[k];
        sum += lead[k];
    }
    // Deriving the last coordinate makes the sum 1 up to rounding: in a triangle, leads 0.6 and
    // 0.2 give (0.6, 0.2, 0.2). Leads beyond the cell's dimension are ignored.
    p.L[q.dimension] = 1.0 - sum;
    q.weights[i] = w;
}

// Gauss-Legendre on the unit interval, abscissae increasing, weights halved.
bool line_rule(quadrature& q)
{
    static const double x2[] = {0.2113248654052, 0.7886751345948};
    static const double w2[] = {0.5, 0.5};
    static const double x3[] = {0.11270166537926, 0.5, 0.88729833462074};
    static const double w3[] = {0.27777777777775, 0.44444444444445, 0.27777777777775};
    static const double x5[] = {0.04691007703067, 0.23076534494716, 0.5, 0.76923465505284,
                                0.95308992296933};
    static const double w5[] = {0.118463442528095, 0.239314335249685, 0.284444444444445,
                                0.239314335249685, 0.118463442528095};
    static const double x7[] = {0.02544604382862, 0.129234407200305, 0.2970774243113, 0.5,
                                0.7029225756887,  0.870765592799695, 0.97455395617138};
    static const double w7[] = {0.064742483084435, 0.13985269574464, 0.19091502525256,
                                0.208979591836735, 0.19091502525256, 0.13985269574464,
                                0.064742483084435};
    static const double x9[] = {
        0.015919880246185, 0.08198444633668,  0.193314283649705, 0.337873288298095, 0.5,
        0.662126711701905, 0.806685716350295, 0.91801555366332,  0.984080119753815};
    static const double w9[] = {0.040637194180785, 0.09032408034743, 0.13030534820147,
                                0.15617353852,     0.16511967750063, 0.15617353852,
                                0.13030534820147,  0.09032408034743, 0.040637194180785};
    // The tables count from 0 and the rule from 1, hence the shift by one in the final loop. An
    // unlisted count returns false before any point is written.
    const double* x = nullptr;
    const double* w = nullptr;
    switch (q.count) {
    case 2:
        x = x2, w = w2;
        break;
    case 3:
        x = x3, w = w3;
        break;
    case 5:
        x = x5, w = w5;
        break;
    case 7:
        x = x7, w = w7;
        break;
    case 9:
        x = x9, w = w9;
        break;
    default:
        return false;
    }
    for (int i = 1; i <= q.count; ++i)
        put(q, i, w[i - 1], x[i - 1]);
    return true;
}

// Points come in symmetric groups that share a weight, formed by permuting the barycentric
// coordinates. The weights of each rule add up to 1, so a constant integrates to itself.
bool triangle_rule(quadrature& q)
{
    const double third = 1.0 / 3.0;
    switch (q.count) {
    case 3: {
        const double s = 1.0 / 6.0, t = 2.0 / 3.0;
        put(q, 1, third, s, s);
        put(q, 2, third, t, s);
        put(q, 3, third, s, t);
        return true;
    }
    case 4: {
        const double w = 0.5208333333333334;
        // The centre weight is negative, which the other three make up for: -0.5625 + 3 *
        // 0.5208333 = 1. An integrand that is positive at each point can therefore still sum to a
        // negative value.
        put(q, 1, -0.5625, third, third);
        put(q, 2, w, 0.6, 0.2);
        put(q, 3, w, 0.2, 0.6);
        put(q, 4, w, 0.2, 0.2);
        return true;
    }
    case 7: {
        const double a = 0.1012865073235, a1 = 0.7974269853531;
        const double b = 0.4701420641051, b1 = 0.0597158717898;
        const double wa = 0.1259391805448, wb = 0.1323941527885;
        put(q, 1, wa, a, a);
        put(q, 2, wa, a1, a);
        put(q, 3, wa, a, a1);
        put(q, 4, wb, b, b1);
        put(q, 5, wb, b, b);
        put(q, 6, wb, b1, b);
        put(q, 7, 0.225, third, third);
        return true;
    }
    case 13: {
        const double a = 0.0651301029022, a1 = 0.8697397941956;
        const double c = 0.3128654960049, d = 0.0486903154253, e = 0.6384441885698;
        const double g = 0.260345966079, g1 = 0.4793080678419;
        const double wa = 0.0533472356088, wc = 0.0771137608903, wg = 0.1756152574332;
        put(q, 1, wa, a, a);
        put(q, 2, wa, a1, a);
        put(q, 3, wa, a, a1);
        // The six orderings of c, d and e, whose sum is 1; put supplies the third coordinate, here
        // e.
        put(q, 4, wc, c, d);
        put(q, 5, wc, e, c);
        put(q, 6, wc, d, e);
        put(q, 7, wc, e, d);
        put(q, 8, wc, c, e);
        put(q, 9, wc, d, c);
        put(q, 10, wg, g, g);
        put(q, 11, wg, g1, g);
        put(q, 12, wg, g, g1);
        put(q, 13, -0.1495700444677, third, third);
        return true;
    }
    default:
        return false;
    }
}

// Works as triangle_rule does, with three leading coordinates for each point. The five-point rule
// also has a negative centre weight: -0.8 + 4 * 0.45 = 1.
bool tetra_rule(quadrature& q)
{
    switch (q.count) {
    case 5: {
        const double c = 0.25, h = 0.5, s = 1.0 / 6.0;
        put(q, 1, -0.8, c, c, c);
        put(q, 2, 0.45, h, s, s);
        put(q, 3, 0.45, s, h, s);
        put(q, 4, 0.45, s, s, h);
        put(q, 5, 0.45, s, s, s);
        return true;
    }
    case 15: {
        const double s = fpmath::sqrt(15.0);
        // Three times a plus a1 is 1 for whatever s is, since the terms in s cancel: (21 - 3s + 13
        // + 3s) / 34. The same holds for b and b1.
        const double a = (7.0 - s) / 34.0, a1 = (13.0 + 3.0 * s) / 34.0;
        const double b = (7.0 + s) / 34.0, b1 = (13.0 - 3.0 * s) / 34.0;
        // h + e is 0.5, so two coordinates of h and two of e fill the sum of 1. That allows six
        // arrangements, points 10 to 15.
        const double h = (10.0 - 2.0 * s) / 40.0, e = (10.0 + 2.0 * s) / 40.0;
        const double wa = (2665.0 + 14.0 * s) / 37800.0, wb = (2665.0 - 14.0 * s) / 37800.0;
        const double we = 0.05291005291005291;
        put(q, 1, 0.11851851851851852, 0.25, 0.25, 0.25);
        put(q, 2, wa, a, a, a);
        put(q, 3, wa, a1, a, a);
        put(q, 4, wa, a, a1, a);
        put(q, 5, wa, a, a, a1);
        put(q, 6, wb, b, b, b);
        put(q, 7, wb, b1, b, b);
        put(q, 8, wb, b, b1, b);
        put(q, 9, wb, b, b, b1);
        put(q, 10, we, h, h, e);
        put(q, 11, we, h, e, h);
        put(q, 12, we, h, e, e);
        put(q, 13, we, e, h, h);
        put(q, 14, we, e, h, e);
        put(q, 15, we, e, e, h);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

quadrature::~quadrature()
{
    if (points) {
        delete[] points;
        delete[] weights;
        threadinfo::count_bytes(-storage_bytes(count));
    }
}

void quadrature::release()
{
    TraceGuard tg("quadrature::release");
    if (points) {
        delete[] points;
        delete[] weights;
        // The credit is computed from count, so it must come before count is cleared below.
        threadinfo::count_bytes(-storage_bytes(count));
    }
    points = nullptr;
    weights = nullptr;
    count = 0;
    dimension = 0;
}

void quadrature::init(int dim, int n)
{
    TraceGuard tg("quadrature::init");
    // An evaluator can ask for its rule again at no cost, and pointers into the arrays stay valid
    // when the rule is unchanged. Any other request frees the arrays, and such pointers with them.
    if (points && dim == dimension && n == count) return;
    release();
    if (dim == 0) n = 1;
    // A negative count becomes 0, so the allocation below still has its entry 0 and the builder
    // rejects the count.
    count = n > 0 ? n : 0;
    dimension = dim;
    // The trailing parentheses zero the arrays, which is what keeps the unused entry 0 at zero.
    points = new barypoint[count + 1]();
    weights = new double[count + 1]();
    threadinfo::count_bytes(storage_bytes(count));
    bool ok = false;
    switch (dim) {
    case 0:
        points[1].L[0] = 1.0;
        weights[1] = 1.0;
        ok = true;
        break;
    case 1:
        ok = line_rule(*this);
        break;
    case 2:
        ok = triangle_rule(*this);
        break;
    case 3:
        ok = tetra_rule(*this);
        break;
    default:
        break;
    }
    if (!ok) Thrower::internal_error("Illegal quadrature selector");
}

void quadrature::require() const
{
    // The trace entry is made only on failure, so a valid rule costs just this test.
    if (count < 1 || !points) {
        TraceGuard tg("quadrature::require");
        Thrower::internal_error("Quadrature has not been initialized!");
    }
}

void quadrature::select_rules(quadrature& volume, quadrature& face, int dim, int order)
{
    TraceGuard tg("quadrature::select_rules");
    // Out-of-range arguments select row or column 0. Dimension 3 with order 2 gives 15 tetrahedron
    // and 7 triangle points; dimension 7 gives the single point twice; dimension 2 with order 0
    // asks for a triangle rule of 0 points, which init rejects.
    const int d = dim >= 0 && dim <= 3 ? dim : 0;
    const int p = order >= 0 && order <= 3 ? order : 0;
    volume.init(d, quadrature_volume_points[d][p]);
    face.init(d > 0 ? d - 1 : 0, quadrature_face_points[d][p]);
}

void quadrature::init_basis_rules()
{
    TraceGuard tg("quadrature::init_basis_rules");
    static std::once_flag once;
    // Threads that arrive together wait until the first has filled the table. If a rule raises an
    // error the flag stays unset, and the next call tries again.
    std::call_once(once, [] {
        // Each pair is dimension and point count, indexed by selector: 1 to 3 are lines, 4 to 7
        // triangles, 8 to 10 tetrahedra. Pair 0 only keeps the index aligned; the loop skips it.
        static const std::uint8_t rule[11][2] = {{0, 0}, {1, 2}, {1, 3}, {1, 5}, {2, 3}, {2, 4},
                                                 {2, 4}, {2, 4}, {3, 5}, {3, 5}, {3, 5}};
        for (int b = 1; b <= 10; ++b)
            basis_quadrature[b].init(rule[b][0], rule[b][1]);
    });
}
