// edges: the boundary edges of a domain. An edgerec runs from its start joint
// to its end joint along a line, an arc, an elliptic arc (erc), a cubic spline
// piece, a vertical 3D line (vline) or an equation (eqn); the edgevec container
// owns its records, and a record owns its lists, station tables, name and
// surface formula trees. The operations of the container and the curve
// operations are free functions of this module (edges.cpp, edgecurves.cpp,
// edgearcs.cpp); joints are read from the domain's jointvec.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bstring.h"
#include "baselib/dpoint3vector.h"
#include "baselib/dpointvector.h"
#include "baselib/dvector.h"
#include "baselib/lvector.h"
#include "baselib/nvector.h"
#include "domain/arcrec.h"
#include "domain/cubicseg.h"
#include "numerics/boxes.h"
#include "numerics/geom.h"
#include "problem/recordvector.h"

#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

struct bounds;
class jointvec;
struct tree;

// Edge kinds; the names appear in the edge listing.
namespace edgekind {
enum : std::int32_t { line = 0, arc = 1, erc = 2, cubic = 3, vline = 4, eqn = 5 };
}

struct edgerec
{
    enum flag_bits : std::uint32_t {
        alive = 1,   // live
        feature = 2, // kept although it has the same region on both sides
        curved = 4,  // made as an arc or erc
        jump = 8,    // a JUMP condition applies
        fillet = 16, // fillet request at a corner (size in arc.rx)
        bevel = 32,  // bevel request at a corner (size in arc.rx)
    };

    std::uint32_t flags = 0;
    std::int32_t kind = edgekind::line;
    std::int32_t number = 0;
    std::int32_t bctag = 0;
    std::int32_t layer = 0;
    std::int32_t sheet = 0;
    bstring name;                // owned
    std::int32_t merge = 0;      // dead edge: the edge it was merged into
    std::int32_t lower_edge = 0; // aligned edge of the surface domain below
    std::int32_t left = 0;       // region on the left of start -> end
    std::int32_t right = 0;      // region on the right
    std::int32_t merged_region = 0;
    lvector regions;           // owned: every region the edge touches
    std::int32_t periodic = 0; // periodic map, 0 none
    std::int32_t pimage = 0;
    std::int32_t rimage = 0;
    std::int32_t start = 0; // joint
    std::int32_t end = 0;   // joint
    double length = 0.0;
    box3 box;                         // x and y kept by edges::bound_edge
    lvector faces;                    // owned
    nvector spaces;                   // owned: mesh-spacing controls
    lvector base;                     // owned: base edges, its own number first
    lvector bloops;                   // owned: loops it was drawn in
    lvector split_bases;              // owned
    Thrower source;                   // view: script position of its definition
    tree* formulas[5] = {};           // owned: height formulas of extruded domains
    dpoint3vector station_points;     // owned: the station table of target sizes
    dvector station_values;           // owned
    dvector station_dist;             // owned: ascending distances along the edge
    double a = 0.0, b = 0.0, c = 0.0; // line a x + b y + c = 0, (a, b) of unit length
    geom::segment vseg;               // vline end points
    arcrec arc;
    cubicseg cubic;

    edgerec();
    ~edgerec();
    edgerec(const edgerec&) = delete;
    edgerec& operator=(const edgerec&) = delete;

    bool is_alive() const { return flags & alive; }
    bool is_arc() const { return kind == edgekind::arc || kind == edgekind::erc; }
};

class edgevec : public recordvector<edgerec, 32>
{
public:
    using recordvector<edgerec, 32>::append; // taken over; returns the new number

    edgevec();  // empty, with a scratch list of five points
    ~edgevec(); // destroys every edge

    // Edge e, 1..count; any other number raises an error.
    edgerec& edge(int e) const;
    // Removes edge e: later edges move down one place and take their new numbers.
    void remove(int e);
    // Removes every edge e with gone[e] set (count + 1 entries) in one pass;
    // the others keep their order and take their new numbers.
    void remove_marked(const std::vector<char>& gone);
    void release(); // every edge, the pointer array and the scratch list
    // The edges that join joints a and b, in any direction and of any kind,
    // and perhaps others that did once: callers check each (see joined_by).
    std::vector<int> ever_joining(int a, int b);
    // Edge e's ends were changed: it is found under its new joints too.
    void ends_changed(int e);

    dpointvector scratch; // owned: crossing points handed to callers

private:
    // Edges by the pair of their joints (low number in the high half): the
    // edges 1..indexed under the ends they had when entered, and edges whose
    // ends changed afterwards under their new ends as well. A cache.
    std::unordered_multimap<std::uint64_t, int> by_ends;
    int indexed = 0;
};

namespace edges {

const char* kind_name(int kind); // "line", "arc", "erc", "cubic", "vline", "eqn"

// The container.
int new_edge(edgevec& ev, int start, int end);
int make_line_edge(edgevec& ev, const jointvec& joints, int a, int b, bounds& bnd);
int make_vline_edge(edgevec& ev, const jointvec& joints, int a, int b, bounds& bnd);
double make_line_params(edgerec& e, const jointvec& joints);
double make_vline_params(edgerec& e, const jointvec& joints);
void bound_edge(edgerec& e, const jointvec& joints, bounds& bnd);
int copy_edge(edgevec& ev, int e);
// Splits edge e at joint j lying on it; returns the new edge, which is the part
// from the old start to j (the old edge keeps the part from j to its end).
int split(edgevec& ev, const jointvec& joints, int e, int j, bounds& bnd);
void joinings(const edgevec& ev, jointvec& joints);
int if_face(const edgerec& e, int face);
void print(const edgerec& e, FILE* f);

// Station tables of target sizes.
double interp_feature(const edgerec& e, const jointvec& joints, const dpoint& p, dpoint3& out);
double interp_feature(const edgerec& e, double distance);
double feature_at(const edgerec& e, const jointvec& joints, const dpoint& p);

// Curve geometry (edgecurves.cpp); x and y only.
double get_dist(const edgerec& e, const jointvec& joints, const dpoint& p);
void move_dist(const edgerec& e, const jointvec& joints, double d, dpoint& out);
void push_to_bdry(const edgerec& e, const jointvec& joints, dpoint& p);
double edge_distance(const edgerec& e, const jointvec& joints, const dpoint& p, dpoint& foot,
                     double tol);
// Crossings with the segment p-q, at most two, nearer the start joint first;
// the list's length is set to the count.
int cross_edge(const edgerec& e, const jointvec& joints, dpointvector& out, const dpoint& p,
               const dpoint& q, double tol);
// The ray from p towards smaller x: 1 odd crossings, -1 even, 0 p on the edge.
// An end of the edge on the ray counts when the edge goes on above the ray, so
// that a boundary passing through a joint counts once and one touching it at
// a joint counts twice or not at all.
int cross_yline(const edgerec& e, const jointvec& joints, const dpoint& p);
// 1 with the crossing point in out[1] when a crosses b, else 0.
int find_crossing(const jointvec& joints, dpointvector& out, const edgerec& a, const edgerec& b,
                  double margin);

// Arc edges (edgearcs.cpp). form 0 through the third joint, 1 about the
// centre (angle = tilt in degrees), 2 of the signed radius, 3 from the start
// about the centre through angle radians (the end joint is found or added).
int make_arc_edge(edgevec& ev, jointvec& joints, int start, int end, int third, int form,
                  const dpoint& centre, double radius, double angle, bounds& bnd,
                  const Thrower& where);
int finish_arc_edge(edgevec& ev, const arcrec& arc, const jointvec& joints, int start, int end,
                    bounds& bnd, int kind, const Thrower& where, bool ambiguous);
double erc_length(double a, double span, double rx, double ry);
double erc_advance(double length, double a, double rx, double ry);
double erc_rad(const edgerec& e, const dpoint& p);

} // namespace edges
