// The joint container: creation, the merging rule and the joint listing.
#include "domain/jointvec.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/numutil.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "numerics/bounds.h"

#include <algorithm>
#include <cmath>
#include <vector>

jointrec::jointrec()
{
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(jointrec)));
}

// Untraced: records are released inside destructors, which never throw.
jointrec::~jointrec()
{
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(jointrec)));
}

jointrec& jointvec::joint(int j) const
{
    if (j < 1 || j > count())
        rt_exception::raise_trap_fmt("Joint %d does not exist (the domain has %d)", j, count());
    return *(*this)[j];
}

int jointvec::new_joint(double x, double y, double z)
{
    TraceGuard tg("jointvec::new_joint");
    jointrec* rec = new jointrec;
    rec->x = x, rec->y = y, rec->z = z;
    int j = append(rec);
    rec->number = j;
    rec->base = j;
    return j;
}

bool jointvec::near_point(const jointrec& j, const dpoint3& p, const dpoint3& tol)
{
    return std::fabs(j.x - p.x) <= tol.x && std::fabs(j.y - p.y) <= tol.y &&
           std::fabs(j.z - p.z) <= tol.z;
}

int jointvec::find_near3(const dpoint3& p, const dpoint3& tol) const
{
    TraceGuard tg("jointvec::find_near3");
    for (int j = 1; j <= count(); ++j)
        if (near_point(*(*this)[j], p, tol)) return j;
    return 0;
}

// The cell of a point; false when the point lies too far out for the cell
// numbers to be exact (2^40 cells from the origin).
bool jointvec::cell_of(double x, double y, cell& c) const
{
    constexpr double reach = 1099511627776.0; // 2^40
    if (!(std::fabs(x) / reach < cellx && std::fabs(y) / reach < celly)) return false;
    c.i = static_cast<std::int64_t>(std::floor(x / cellx));
    c.j = static_cast<std::int64_t>(std::floor(y / celly));
    return true;
}

void jointvec::grid_up_to_date(double tolx, double toly) const
{
    TraceGuard tg("jointvec::grid_up_to_date");
    if (2 * tolx > cellx || 2 * toly > celly) { // made anew for the larger tolerances
        grid.clear();
        gridded = 0;
        cellx = 2 * tolx;
        celly = 2 * toly;
    }
    cell c;
    for (; gridded < count(); ++gridded) {
        const jointrec& r = *(*this)[gridded + 1];
        if (cell_of(r.x, r.y, c)) grid.emplace(c, gridded + 1);
    }
}

int jointvec::find_near2(double x, double y, double tolx, double toly) const
{
    TraceGuard tg("jointvec::find_near2");
    const auto near = [&](int j) {
        const jointrec& r = *(*this)[j];
        return std::fabs(r.x - x) <= tolx && std::fabs(r.y - y) <= toly;
    };
    // No grid for zero tolerances, nor for points near its edge (2^39 cells
    // out): the joints in turn.
    bool gridded_point = tolx > 0 && toly > 0;
    cell c;
    if (gridded_point) {
        grid_up_to_date(tolx, toly);
        constexpr double half_reach = 549755813888.0; // 2^39
        gridded_point = std::fabs(x) / half_reach < cellx && std::fabs(y) / half_reach < celly &&
                        cell_of(x, y, c);
    }
    if (!gridded_point) {
        for (int j = 1; j <= count(); ++j)
            if (near(j)) return j;
        return 0;
    }
    // A joint within the tolerances lies at most half a cell away: in this
    // cell or a neighbour. The first in number order, as in turn.
    int first = 0;
    for (std::int64_t i = c.i - 1; i <= c.i + 1; ++i)
        for (std::int64_t j = c.j - 1; j <= c.j + 1; ++j) {
            auto [from, to] = grid.equal_range(cell{i, j});
            for (auto it = from; it != to; ++it)
                if ((first == 0 || it->second < first) && near(it->second)) first = it->second;
        }
    return first;
}

int jointvec::find_or_add3(const dpoint3& p, bounds& b)
{
    TraceGuard tg("jointvec::find_or_add3");
    if (owner && owner->feature_induction > 0) {
        int j = find_near3(p, dpoint3{b.sx, b.sy, b.sz});
        if (j > 0) return j;
    }
    b.check_bounds(p.x, p.y, p.z);
    return new_joint(p.x, p.y, p.z);
}

int jointvec::find_or_add2(double x, double y, bounds& b)
{
    TraceGuard tg("jointvec::find_or_add2");
    if (owner && owner->feature_induction > 0) {
        int j = find_near2(x, y, b.sx, b.sy);
        if (j > 0) return j;
    }
    b.check_bounds_xy(x, y);
    return new_joint(x, y, 0.0);
}

int jointvec::copy_joint(int j)
{
    TraceGuard tg("jointvec::copy_joint");
    const jointrec& from = joint(j);
    int k = new_joint(from.x, from.y, from.z);
    jointrec& to = *(*this)[k];
    to.bctag = from.bctag;
    to.base = from.base;
    to.periodic = from.periodic;
    to.pimage = from.pimage;
    to.location = from.location;
    to.kind = from.kind;
    to.live = from.live;
    return k;
}

int jointvec::joint_has_edge(int j, int edge) const
{
    TraceGuard tg("jointvec::joint_has_edge");
    return joint(j).edges.find(edge) > 0 ? edge : 0;
}

int jointvec::joint_has_face(int j, int face) const
{
    TraceGuard tg("jointvec::joint_has_face");
    return joint(j).faces.find(face) > 0 ? face : 0;
}

// The merge distance follows the closest pair of distinct joints: the power of
// ten below 1e-5 of their distance (exponent truncated toward zero). When all
// joints coincide there is no such pair, and the grid quantum serves.
void jointvec::merge_tolerance(bounds& b) const
{
    TraceGuard tg("jointvec::merge_tolerance");
    const int n = count();
    if (n < 2) {
        b.step = 0.0;
        return;
    }
    // The closest pair, sweeping the joints in order of x: a pair farther
    // apart in x than the closest so far cannot be closer.
    std::vector<const jointrec*> by_x(n);
    for (int i = 1; i <= n; ++i)
        by_x[i - 1] = (*this)[i];
    std::sort(by_x.begin(), by_x.end(),
              [](const jointrec* a, const jointrec* b) { return a->x < b->x; });
    double d2 = 1e300;
    for (int i = 0; i < n; ++i) {
        const jointrec& p = *by_x[i];
        for (int j = i + 1; j < n; ++j) {
            const jointrec& q = *by_x[j];
            const double dx = q.x - p.x;
            if (dx * dx >= d2) break;
            const double dy = p.y - q.y, dz = p.z - q.z;
            const double dd = dx * dx + dy * dy + dz * dz;
            if (dd > 0.0 && dd < d2) d2 = dd;
        }
    }
    if (d2 < 1e300) {
        const double e = std::trunc(fpmath::log10(1e-5 * fpmath::sqrt(d2)));
        b.step = numutil::pow10(static_cast<std::int16_t>(e));
    } else {
        b.step = b.quantum;
    }
    if (b.rstep > 0.0) b.step = b.rstep;
    b.sx = b.rsx > 0.0 ? b.rsx : b.step;
    b.sy = b.rsy > 0.0 ? b.rsy : b.step;
    b.sz = b.rsz > 0.0 ? b.rsz : b.step;
}

void jointvec::print_counted(FILE* f, const char* title, const lvector& v)
{
    if (v.length() == 0) return;
    std::fprintf(f, "%5d %s: ", v.length(), title);
    for (int i = 1; i <= v.length(); ++i)
        std::fprintf(f, "%5d", v[i]);
    std::fputs("\n", f);
}

void jointvec::print_joint(int j, FILE* f) const
{
    TraceGuard tg("jointvec::print_joint");
    static const char* const kind_names[] = {"",          " fillet",    " bevel",
                                             " fixpoint", " fixpoint3", " spline"};
    const jointrec& r = joint(j);
    bstring s;
    std::fprintf(f, "Joint%5d x=%s", r.number, s.set_real(r.x));
    std::fprintf(f, " y=%s", s.set_real(r.y));
    std::fprintf(f, " z=%s ", s.set_real(r.z));
    std::fprintf(f, " base=%d", r.base);
    if (!r.live) {
        std::fputs("  DEAD\n", f);
        return;
    }
    std::fprintf(f, " BCTAG=%d", r.bctag);
    if (r.periodic > 0) std::fprintf(f, " periodic=%d", r.periodic);
    if (r.pimage > 0) std::fprintf(f, " pimage=%d", r.pimage);
    if (r.rimage > 0) std::fprintf(f, " rimage=%d", r.rimage);
    if (r.kind >= 1 && r.kind <= 5) std::fputs(kind_names[r.kind], f);
    std::fputs("\n", f);
    print_counted(f, "Edges", r.edges);
    print_counted(f, "Faces", r.faces);
    print_counted(f, "Regions", r.regions);
}

void jointvec::release()
{
    TraceGuard tg("jointvec::release");
    release_all();
    grid.clear();
    gridded = 0;
    cellx = celly = 0.0;
}
