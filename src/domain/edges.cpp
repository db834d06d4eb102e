// The edge records and their container: creation, line and vline data, boxes,
// copies, splitting at a joint, the joint edge lists, station tables and the
// edge listing.
#include "domain/edges.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/numconst.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "domain/jointvec.h"
#include "numerics/bounds.h"
#include "trees/trees.h"

#include <algorithm>
#include <cmath>

// Keeps the numbered edge records in step with their shape data, joints and lookup index. Edges
// are made through new_edge, which gives only a number and two joints; the params functions then
// set shape and length, and bound_edge, which reads both, comes last. Numbers start at 1 and equal
// the place in the container, so a removal renumbers the records and drops the by_ends index,
// which ever_joining refills when next asked. Splitting copies an edge and shares its curve
// between the two records. The interpolation functions at the end read the station tables and
// change nothing.
edgerec::edgerec()
{
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(edgerec)));
}

// Untraced: records are released inside destructors, which never throw.
edgerec::~edgerec()
{
    for (tree*& t : formulas)
        trees::release_tree(t);
    // Takes back exactly what the constructor counted, which is the bare record without the
    // storage of its lists.
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(edgerec)));
}

edgevec::edgevec()
{
    scratch.create(5, 5);
}

edgevec::~edgevec() = default;

// Const, yet it hands out a record that can be changed: constness covers the container, not the
// edges in it.
edgerec& edgevec::edge(int e) const
{
    if (e < 1 || e > count())
        rt_exception::raise_trap_fmt("Edge %d does not exist (the domain has %d)", e, count());
    return *(*this)[e];
}

void edgevec::remove(int e)
{
    TraceGuard tg("edgevec::remove");
    remove_at(e);
    // Place e now holds the edge that followed it, so numbering restarts there: after removing 3
    // of 5, the old 4 and 5 become 3 and 4. Only the number field is set here; edge numbers kept
    // in other lists are not touched by this loop.
    for (int k = e; k <= count(); ++k)
        (*this)[k]->number = k;
    by_ends.clear(); // the numbers moved
    // Makes the next ever_joining enter every edge afresh. If indexed kept its old value, the
    // edges up to that number would be missing from the emptied index.
    indexed = 0;
}

void edgevec::remove_marked(const std::vector<char>& gone)
{
    TraceGuard tg("edgevec::remove_marked");
    recordvector::remove_marked(gone);
    // Marked edges can lie anywhere, so the whole container is renumbered, in one pass rather than
    // once for each removal.
    for (int k = 1; k <= count(); ++k)
        (*this)[k]->number = k;
    by_ends.clear(); // the numbers moved
    indexed = 0;
}

void edgevec::release()
{
    TraceGuard tg("edges::release");
    release_all();
    scratch.release();
    by_ends.clear();
    indexed = 0;
}

namespace {
// The same key for both directions: joints 7 and 3 give low 3 and high 7, so 3 * 2^32 + 7 =
// 12884901895, as do 3 and 7. Going through 32 bits first keeps a negative number from spilling
// into the other half.
std::uint64_t ends_key(int a, int b)
{
    const auto lo = static_cast<std::uint32_t>(std::min(a, b));
    const auto hi = static_cast<std::uint32_t>(std::max(a, b));
    return std::uint64_t(lo) << 32 | hi;
}
} // namespace

std::vector<int> edgevec::ever_joining(int a, int b)
{
    TraceGuard tg("edgevec::ever_joining");
    // Catches up with the edges appended since the last call: with indexed at 10 and 13 edges,
    // only 11, 12 and 13 are entered. An edge is entered with the ends it has now, not those it
    // was made with.
    for (; indexed < count(); ++indexed) {
        const edgerec& e = *(*this)[indexed + 1];
        by_ends.emplace(ends_key(e.start, e.end), indexed + 1);
    }
    std::vector<int> found;
    auto [from, to] = by_ends.equal_range(ends_key(a, b));
    // The multimap gives no order by edge number, and an edge whose ends changed and changed back
    // can appear twice. Numbers above count() are dropped so that callers can index with each
    // result.
    for (auto it = from; it != to; ++it)
        if (it->second <= count()) found.push_back(it->second);
    return found;
}

void edgevec::ends_changed(int e)
{
    TraceGuard tg("edgevec::ends_changed");
    if (e < 1 || e > indexed) return; // entered with its ends when it is reached
    const edgerec& r = edge(e);
    // The entry under the old joints stays, which is why callers must compare start and end
    // themselves.
    by_ends.emplace(ends_key(r.start, r.end), e);
}

// The table follows the order of the edgekind values and must grow with them; a kind outside 0 to
// 5 gives "bad".
const char* edges::kind_name(int kind)
{
    static const char* const names[] = {"line", "arc", "erc", "cubic", "vline", "eqn"};
    return kind >= 0 && kind <= 5 ? names[kind] : "bad";
}

// The result is a live edge of kind line without coefficients, length or box; the caller has to
// fill these in. The container owns the record from append on, and the pointer is used here only
// to set its first fields.
int edges::new_edge(edgevec& ev, int start, int end)
{
    TraceGuard tg("edges::new_edge");
    edgerec* rec = new edgerec;
    const int n = ev.append(rec);
    // An edge starts as its own base; copy_edge later replaces this list with that of the edge it
    // copies.
    rec->base.append(n);
    rec->number = n;
    rec->start = start;
    rec->end = end;
    rec->kind = edgekind::line;
    rec->flags = (rec->flags & ~std::uint32_t(edgerec::curved)) | edgerec::alive;
    return n;
}

namespace {
// The first line edge a -> b (positive) or b -> a (negative), alive or not:
// the lowest number among the edges that join a and b.
int find_line(edgevec& ev, int kind, int a, int b)
{
    int first = 0;
    for (int i : ev.ever_joining(a, b)) {
        const edgerec& e = *ev[i];
        // Candidates come in no fixed order, so a higher number than the one already held is
        // passed over. If 4 runs b to a and 7 runs a to b, the result is -4: the lowest number
        // wins, not the matching direction.
        if (e.kind != kind || (first != 0 && std::abs(first) < i)) continue;
        if (e.start == a && e.end == b)
            first = i;
        else if (e.start == b && e.end == a)
            first = -i;
    }
    return first;
}
} // namespace

int edges::make_line_edge(edgevec& ev, const jointvec& joints, int a, int b, bounds& bnd)
{
    TraceGuard tg("edges::make_line_edge");
    // Zero can mean "none" because edge numbers start at 1. A negative result tells the caller
    // that the existing edge runs from b to a; an edge that is found is returned as it is, dead or
    // alive, and bnd is left alone.
    if (int k = find_line(ev, edgekind::line, a, b)) return k;
    const int n = new_edge(ev, a, b);
    edgerec& e = ev.edge(n);
    make_line_params(e, joints);
    bound_edge(e, joints, bnd);
    return n;
}

int edges::make_vline_edge(edgevec& ev, const jointvec& joints, int a, int b, bounds& bnd)
{
    TraceGuard tg("edges::make_vline_edge");
    // Only vlines are matched, so a line and a vline may share the same two joints.
    if (int k = find_line(ev, edgekind::vline, a, b)) return k;
    const int n = new_edge(ev, a, b);
    edgerec& e = ev.edge(n);
    make_vline_params(e, joints);
    bound_edge(e, joints, bnd);
    return n;
}

// A line whose ends coincide in the plane has no direction: its coefficients
// stay zero.
double edges::make_line_params(edgerec& e, const jointvec& joints)
{
    TraceGuard tg("edges::make_line_params");
    const jointrec& s = joints.joint(e.start);
    const jointrec& t = joints.joint(e.end);
    e.kind = edgekind::line;
    if (s.x != t.x || s.y != t.y)
        geom::line_coefficients(e.a, e.b, e.c, s.xy(), t.xy());
    else
        e.a = e.b = e.c = 0.0;
    // The length counts z although the coefficients do not: from (0,0,0) to (3,4,12) it is 13, not
    // 5. An edge that is a single point in the plane can therefore still have a length.
    const double dx = t.x - s.x, dy = t.y - s.y, dz = t.z - s.z;
    e.length = fpmath::sqrt(dx * dx + dy * dy + dz * dz);
    return e.length;
}

double edges::make_vline_params(edgerec& e, const jointvec& joints)
{
    TraceGuard tg("edges::make_vline_params");
    const jointrec& s = joints.joint(e.start);
    const jointrec& t = joints.joint(e.end);
    e.kind = edgekind::vline;
    geom::set_segment(e.vseg, s.xyz(), t.xyz());
    const double dx = t.x - s.x, dy = t.y - s.y, dz = t.z - s.z;
    e.length = fpmath::sqrt(dx * dx + dy * dy + dz * dz);
    return e.length;
}

// Needs the length, and for arcs the arc data, to be set beforehand. A spline gets only the box of
// its two joints, which the curve may leave. The smallest length in bnd can only go down here.
void edges::bound_edge(edgerec& e, const jointvec& joints, bounds& bnd)
{
    TraceGuard tg("edges::bound_edge");
    const jointrec& s = joints.joint(e.start);
    const jointrec& t = joints.joint(e.end);
    e.box.xmin = std::min(s.x, t.x);
    e.box.xmax = std::max(s.x, t.x);
    e.box.ymin = std::min(s.y, t.y);
    e.box.ymax = std::max(s.y, t.y);
    if (e.is_arc()) e.arc.extend_box(e.box);
    if (e.length < bnd.smallest) bnd.smallest = e.length;
}

int edges::copy_edge(edgevec& ev, int e)
{
    TraceGuard tg("edges::copy_edge");
    // The joints are passed as plain numbers, and the references are taken only after the
    // container has grown.
    const int n = new_edge(ev, ev.edge(e).start, ev.edge(e).end);
    const edgerec& from = ev.edge(e);
    edgerec& to = ev.edge(n);
    to.bctag = from.bctag;
    // Overwrites the number new_edge put in, so a copy of edge 5 with base (5) also has base (5),
    // whatever its own number.
    to.base.assign(from.base);
    to.regions.assign(from.regions);
    to.left = from.left;
    to.right = from.right;
    to.flags = from.flags;
    to.kind = from.kind;
    to.sheet = from.sheet;
    to.length = from.length;
    to.box = from.box;
    to.name.assign(from.name);
    to.faces.assign(from.faces);
    to.periodic = from.periodic;
    to.spaces.assign(from.spaces);
    to.pimage = from.pimage;
    to.source = from.source;
    // Only the data that belongs to the kind is taken over. Layer, bloops, split_bases, the
    // station table and the formula trees are not; each record releases its own trees, so two
    // records must not hold the same pointers.
    switch (from.kind) {
    case edgekind::line:
        to.a = from.a, to.b = from.b, to.c = from.c;
        break;
    case edgekind::arc:
    case edgekind::erc:
        to.arc = from.arc;
        break;
    case edgekind::cubic:
        to.cubic = from.cubic;
        break;
    case edgekind::vline:
        to.vseg = from.vseg;
        break;
    default:
        break;
    }
    return n;
}

namespace {
// The part of an arc keeps the turning direction of the whole: an arc swept
// through more than half a turn leaves parts whose sweep set_angles would fold
// the other way round.
void set_part_angles(arcrec& arc, const dpoint& s, const dpoint& t, double whole_sweep)
{
    arc.set_angles(s, t);
    // With a whole sweep of 5 radians, a part of 4 may come back as 4 - 2 pi, about -2.28; adding
    // a full turn restores 4.
    if (whole_sweep > 0.0 && arc.sweep < 0.0) arc.sweep += numconst::two_pi;
    if (whole_sweep < 0.0 && arc.sweep > 0.0) arc.sweep -= numconst::two_pi;
}
} // namespace

int edges::split(edgevec& ev, const jointvec& joints, int e, int j, bounds& bnd)
{
    TraceGuard tg("edges::split");
    // Tested before copy_edge, which would already have added a record.
    if (ev.edge(e).kind == edgekind::cubic) Thrower::internal_error("Illegal Spline Split");
    const int n = copy_edge(ev, e);
    edgerec& E = ev.edge(e);
    edgerec& N = ev.edge(n);
    // Both old ends are kept because E.start is overwritten next and the arc parts still need s.
    // Splitting edge 3 from joint 1 to 2 at joint 9, with 12 as the new number, leaves 12 from 1
    // to 9 and 3 from 9 to 2.
    const int s = E.start, t = E.end;
    E.start = j;
    N.end = j;
    ev.ends_changed(e);
    ev.ends_changed(n);
    // copy_edge leaves bloops out, so the new part gets them here.
    N.bloops.assign(E.bloops);
    for (int i = 1; i <= E.base.length(); ++i)
        E.split_bases.enlist(E.base[i]);
    const dpoint ps = joints.joint(s).xy(), pj = joints.joint(j).xy(), pt = joints.joint(t).xy();
    switch (E.kind) {
    case edgekind::line:
        make_line_params(N, joints);
        make_line_params(E, joints);
        break;
    case edgekind::arc:
    case edgekind::erc: {
        // Read before E.arc gets its new angles, since both parts need the sign of the undivided
        // sweep.
        const double whole = E.arc.sweep;
        set_part_angles(N.arc, ps, pj, whole);
        set_part_angles(E.arc, pj, pt, whole);
        if (E.kind == edgekind::arc) {
            // The sweep is negative for one turning direction, hence the absolute value: a sweep
            // of -1.5 at radius 2 gives length 3. An elliptic arc has no such product and goes
            // through erc_length.
            N.length = std::fabs(N.arc.sweep * N.arc.rx);
            E.length = std::fabs(E.arc.sweep * E.arc.rx);
        } else {
            N.length = std::fabs(erc_length(N.arc.start, N.arc.sweep, N.arc.rx, N.arc.ry));
            E.length = std::fabs(erc_length(E.arc.start, E.arc.sweep, E.arc.rx, E.arc.ry));
        }
        break;
    }
    default:
        break;
    }
    bound_edge(N, joints, bnd);
    return n;
}

// Rebuilds the lists from nothing, so it can be run again after edges were removed or split. Dead
// edges are entered too, as only the joint numbers are tested; an end without a joint is skipped.
void edges::joinings(const edgevec& ev, jointvec& joints)
{
    TraceGuard tg("edges::joinings");
    for (int j = 1; j <= joints.count(); ++j)
        joints[j]->edges.resize(0, -1);
    for (int i = 1; i <= ev.count(); ++i) {
        const edgerec& e = *ev[i];
        if (e.start > 0) joints.joint(e.start).edges.insert_sorted(i);
        if (e.end > 0) joints.joint(e.end).edges.insert_sorted(i);
    }
}

// Gives back the face number itself when the edge lists it, so the result serves both as a test
// and as a value.
int edges::if_face(const edgerec& e, int face)
{
    TraceGuard tg("edges::if_face");
    return e.faces.find(face) > 0 ? face : 0;
}

namespace {
// The head brings the opening bracket: " base=(" with 3 and 7 prints " base=(3,7)". An empty list
// prints nothing, not even the head.
void print_paren(FILE* f, const char* head, const lvector& v)
{
    if (v.length() == 0) return;
    std::fprintf(f, "%s%d", head, v[1]);
    for (int i = 2; i <= v.length(); ++i)
        std::fprintf(f, ",%d", v[i]);
    std::fputs(")", f);
}
} // namespace

void edges::print(const edgerec& e, FILE* f)
{
    TraceGuard tg("edges::print");
    std::fprintf(f, "Edge %5d  Joints %4d to %4d ", e.number, e.start, e.end);
    // A dead edge gets this one line only, naming the edge it was merged into if there is one.
    if (!e.is_alive()) {
        if (e.merge < 1)
            std::fputs("DEAD\n", f);
        else
            std::fprintf(f, " MERGE %d\n", e.merge);
        return;
    }
    std::fprintf(f, "BCTAG=%d ", e.bctag);
    std::fprintf(f, " type=%s ", kind_name(e.kind));
    print_paren(f, " base=(", e.base);
    print_paren(f, " bloops=(", e.bloops);
    if (e.layer > 0) std::fprintf(f, " layer=%d", e.layer);
    if (e.sheet > 0) std::fprintf(f, " sheet=%d", e.sheet);
    bstring s;
    std::fprintf(f, " length=%s regions=(", s.set_real(e.length));
    for (int i = 1; i <= e.regions.length(); ++i)
        std::fprintf(f, "%d ", e.regions[i]);
    std::fputs(")", f);
    if (e.spaces.length() > 0) {
        std::fprintf(f, " spaces=(%d", e.spaces[1]);
        for (int i = 2; i <= e.spaces.length(); ++i)
            std::fprintf(f, ",%d", e.spaces[i]);
        std::fputs(") ", f);
    }
    if (!e.name.empty()) std::fprintf(f, " name=%s", e.name.c_str());
    std::fputs(e.flags & edgerec::feature ? " feature" : " interior", f);
    if (e.periodic > 0) std::fprintf(f, " periodic=%d", e.periodic);
    if (e.pimage > 0) std::fprintf(f, " pimage=%d", e.pimage);
    if (e.rimage > 0) std::fprintf(f, " rimage=%d", e.rimage);
    if (e.flags & edgerec::jump) std::fputs(" jump", f);
    if (e.merge > 0) std::fprintf(f, " merge %d\n", e.merge);
    std::fputs("\n", f);
    if (e.is_arc()) {
        std::fprintf(f, "      center=(%g,%g) rad=(%g,%g) ang=%g dang=%g", e.arc.cx, e.arc.cy,
                     e.arc.rx, e.arc.ry, e.arc.start, e.arc.sweep);
        if (e.arc.tilted) std::fprintf(f, " tilt=(%g,%g)", e.arc.cos_tilt, e.arc.sin_tilt);
        std::fputs("\n", f);
    }
    jointvec::print_counted(f, "Faces", e.faces);
    jointvec::print_counted(f, "Regions", e.regions);
}

// The value at a distance along the edge, interpolated in the station table;
// beyond the stations, the last station's value. `out` gets the point.
// The distances rise along the edge, so the interval is found by bisection:
// the first interval whose end reaches d, taken when its start does not pass
// d (the first interval holding d, as a walk from the start finds it; a
// periodic partner's samples are all looked up here, one search each).
namespace {
double interp_at(const edgerec& e, double d, dpoint3* out)
{
    const int k = e.station_dist.length();
    // The point is left unset here; interp_feature handles an empty table itself before it calls.
    if (k == 0) return 0.0;
    // The search is over interval ends, so it starts at station 2. For distances 0, 2, 5, 9 and d
    // = 3 it stops at lo = 3, so i = 2 and f = (3 - 2) / (5 - 2) = 1/3. Past 9 it stops at lo = 5,
    // beyond k, and the last station is used; a table of one station ends there as well.
    int lo = 2, hi = k + 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (e.station_dist[mid] < d)
            lo = mid + 1;
        else
            hi = mid;
    }
    const int i = lo - 1;
    if (lo <= k && e.station_dist[i] <= d) {
        const double d0 = e.station_dist[i], d1 = e.station_dist[i + 1];
        // Two stations at the same distance would divide by zero; the first of them is used
        // instead.
        const double f = d1 > d0 ? (d - d0) / (d1 - d0) : 0.0;
        if (out) {
            const dpoint3& p0 = e.station_points[i];
            const dpoint3& p1 = e.station_points[i + 1];
            *out = {(1 - f) * p0.x + f * p1.x, (1 - f) * p0.y + f * p1.y,
                    (1 - f) * p0.z + f * p1.z};
        }
        return (1 - f) * e.station_values[i] + f * e.station_values[i + 1];
    }
    if (out) *out = e.station_points[k];
    return e.station_values[k];
}
} // namespace

double edges::interp_feature(const edgerec& e, const jointvec& joints, const dpoint& p,
                             dpoint3& out)
{
    TraceGuard tg("edges::interp_feature");
    // Without a table the caller gets its own point back at height 0, with the value 0.
    if (e.station_dist.length() == 0) {
        out = {p.x, p.y, 0.0};
        return 0.0;
    }
    double d;
    // On a line the distance is measured straight from the first station in the plane, without
    // reading the joints; other kinds need the distance along the curve from get_dist.
    if (e.kind == edgekind::line) {
        const dpoint3& p1 = e.station_points[1];
        d = fpmath::hypot(p.x - p1.x, p.y - p1.y);
    } else {
        d = std::fabs(get_dist(e, joints, p));
    }
    return interp_at(e, d, &out);
}

double edges::interp_feature(const edgerec& e, double distance)
{
    TraceGuard tg("edges::interp_feature");
    // The null pointer skips the point, for callers that already know the distance and want only
    // the value.
    return interp_at(e, distance, nullptr);
}

double edges::feature_at(const edgerec& e, const jointvec& joints, const dpoint& p)
{
    TraceGuard tg("edges::feature_at");
    dpoint3 out;
    return interp_feature(e, joints, p, out);
}
