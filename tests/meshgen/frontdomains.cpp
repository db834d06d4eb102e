/*
 * Builds small plane domains edge by edge and takes them through the 2D build, the boundary layout
 * and the triangle mesher. The constructor fills the domain for one shape and records its exact
 * area. Spacing controls and fixed points come next, since mesh_at starts with lay_out, which
 * builds the domain and places the boundary nodes before newmesh fills the inside. The problem,
 * the domain and the mesh of a case are tied together by plain pointers set in lay_out. The free
 * functions at the end read finished meshes only.
 */
#include "frontdomains.h"

#include "baselib/Thrower.h"
#include "baselib/textfile.h"
#include "domain/domaineval.h"
#include "domain/domainspec.h"
#include "mesh/compmesh1.h"
#include "mesh/compmesh2.h"
#include "mesh/quadrature.h"
#include "meshgen/compmesh2_newmesh.h"
#include "meshgen/nodefront2.h"
#include "meshinput.h"
#include "trees/bcs.h"
#include "trees/formulas.h"
#include "trees/trees.h"

#include <cmath>

using namespace domaintest;

namespace {
constexpr double pi = 3.14159265358979323846;

// The edge number comes back signed: circle hands it to the loop as it is and takes the absolute
// value where it needs the edge's id.
int arc(domain& d, dpoint s, dpoint e, dpoint c)
{
    return edges::make_arc_edge(d.edges, d.joints, joint(d, s.x, s.y), joint(d, e.x, e.y), 0, 1, c,
                                0, 0, d.bnds, Thrower());
}

// A circle of four quarter arcs, counter-clockwise or clockwise; returns
// its loop.
int circle(domain& d, double r, std::vector<int>& arcs, bool clockwise = false)
{
    const int l = d.loops.new_loop();
    // Only the sign of y turns the direction: with r = 0.5 and clockwise set, the corners run
    // (0.5, 0), (0, -0.5), (-0.5, 0), (0, 0.5).
    const double s = clockwise ? -r : r;
    const dpoint p[4] = {{r, 0}, {0, s}, {-r, 0}, {0, -s}};
    for (int k = 0; k < 4; ++k) {
        // The index wraps, so the fourth arc ends on the first point and closes the loop.
        const int e = arc(d, p[k], p[(k + 1) % 4], {0, 0});
        arcs.push_back(std::abs(e));
        d.loops.add_edge(l, e);
    }
    return l;
}

// One text for all positions given to trees. It is a function static, so its address stays good
// for as long as any tree may hold it.
textfile& script()
{
    static textfile t;
    return t;
}
} // namespace

bool meshtest::plain_front = false;

const char* meshtest::shape_name(shape s)
{
    switch (s) {
    case shape::square:
        return "unit square";
    case shape::lshape:
        return "L-shape";
    case shape::annulus:
        return "annulus";
    case shape::holed:
        return "square with a hole";
    case shape::tworegions:
        return "two regions";
    case shape::strip:
        return "periodic strip";
    case shape::contact:
        return "contact interface";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

meshtest::frontcase::frontcase(shape s, int basis)
{
    // The program's start-up builds the rules that the checks of curved cells use.
    static const bool rules = (quadrature::init_basis_rules(), true);
    (void)rules;
    problem.batch_child = 1;
    problem.dimension = 2;
    problem.basis = static_cast<std::uint8_t>(basis);
    // The domain evaluates its formulas as the problem's own domain does.
    d.evaluation = problem.domain_def->evaluation;
    d.dimension = 2;
    switch (s) {
    case shape::square:
        region(d, regionrec::includereg, rect(0, 0, 1, 1));
        area = 1;
        break;
    case shape::lshape:
        region(d, regionrec::includereg, {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
        area = 3;
        break;
    case shape::annulus: {
        // Made by hand, as the outline is a pair of circles and not a list of corners.
        const int r = d.regions.new_region(regionrec::includereg, 0, 1);
        d.regions.region(r).loops.append(circle(d, 1.0, curved));
        // The hole runs clockwise: the region lies on the left of its arcs.
        d.regions.region(r).loops.append(circle(d, 0.5, curved, true));
        // Radii 1 and 0.5 leave three quarters of the unit disc, about 2.356.
        area = pi * (1 - 0.25);
        break;
    }
    case shape::holed:
        region(d, regionrec::includereg, rect(0, 0, 1, 1));
        region(d, regionrec::excludereg, rect(0.35, 0.4, 0.6, 0.7));
        // The hole is 0.25 wide and 0.3 high, which leaves 0.925.
        area = 1 - 0.25 * 0.3;
        break;
    case shape::tworegions:
        region(d, regionrec::includereg, rect(0, 0, 1, 1));
        region(d, regionrec::includereg, rect(1, 0, 2, 1));
        area = 2;
        break;
    case shape::contact: {
        region(d, regionrec::includereg, rect(0, 0, 1, 1));
        region(d, regionrec::includereg, rect(1, 0, 2, 1));
        // The side the two squares have in common; the id is the number without its sign.
        contact_edge = std::abs(line(d, 1, 0, 1, 1));
        bcs& t = problem.formulation->bctable;
        nvector list;
        list.resize(1, -1);
        // The edge is tagged with a list of conditions, not with a condition, so the single jump
        // condition is first wrapped in a list of one.
        list[1] = static_cast<std::uint16_t>(t.find_bc(trees::value_node(0.0), bckind::JMP, 1, 0));
        d.edges.edge(contact_edge).bctag = t.find_taglist(list);
        area = 2;
        break;
    }
    case shape::strip: {
        region(d, regionrec::includereg, rect(0, 0, 2, 1));
        // x' = x + 2 carries the left side onto the right side.
        tree* v = trees::new_node(new tree, ops::vector, 0);
        // The three children are the image coordinates x + 2, y and z, so the point (0, 0.3) goes
        // to (2, 0.3) on the right side.
        v->child(1) =
            trees::pair_node(ops::addop, trees::coord_node(new tree, 1), trees::value_node(2.0));
        v->child(2) = trees::coord_node(new tree, 2);
        v->child(3) = trees::coord_node(new tree, 3);
        v->valueclass = 2;
        const int m = d.periodics.one_more();
        periodicrec& p = d.periodics.map(m);
        p.sign = 1;
        p.map = v;
        v->pos = Thrower(&script(), 1, 1);
        periodic_source = std::abs(line(d, 0, 1, 0, 0));
        // Only the source side is entered here; lay_out reads the image edge from the map once the
        // domain is built.
        p.to_edges.append(static_cast<std::uint16_t>(periodic_source));
        area = 2;
        break;
    }
    }
}

void meshtest::frontcase::control(double value)
{
    control(trees::value_node(value));
}

// Appends the tree to the problem's controls and its number to the list of every region present. A
// second call adds to the first: starting from empty lists, each region then holds 1 and 2. Call
// it before mesh_at, so that the layout and the mesher both see the control.
void meshtest::frontcase::control(tree* t)
{
    t->pos = Thrower(&script(), 1, 1);
    problem.formulation->mesh_controls.push(t);
    const int c = problem.formulation->mesh_controls.count();
    for (int r = 1; r <= d.regions.count(); ++r) {
        nvector& sp = d.regions.region(r).spaces;
        // The lists count from 1, so after growing by one the new entry sits at the new length.
        sp.resize(sp.length() + 1, sp.length() + 1);
        sp[sp.length()] = static_cast<std::uint16_t>(c);
    }
}

// Call it before lay_out, which places the nodes of the joints.
int meshtest::frontcase::fixed_point(double x, double y)
{
    const int j = joint(d, x, y);
    d.joints.joint(j).kind = jointrec::fixpoint;
    return j;
}

bool meshtest::frontcase::mesh_at(int ngrid, int relax_method)
{
    lay_out(ngrid, relax_method);
    // As the grid step does: one evaluation workspace for the spacing
    // controls of every node.
    const domaineval::scope evaluation(d);
    // The flag lives outside this object, so it is set just for the newmesh call and then put to
    // false, whatever it was before.
    nodefront2::plain_default = plain_front;
    // Made after lay_out, because it takes its input from the problem that lay_out has just set
    // up. It must outlive the newmesh call, which gets a pointer into it.
    meshinput in(mesh.problem);
    const bool ok = compmesh2::newmesh(mesh, in.get(), ngrid, true, "test", relax_method, 1, 0);
    nodefront2::plain_default = false;
    return ok;
}

// The order matters: the problem's settings and its active domain come first, then the domain
// build, the features, the arc sizes, and last the nodes on joints and edges, which depend on all
// of these.
void meshtest::frontcase::lay_out(int ngrid, int relax_method)
{
    problem.ctl.ngrid = ngrid;
    problem.ctl.relax2 = relax_method;
    problem.active_domain = &d;
    problem.mesh = &mesh;
    d.build_2d_domain();
    for (int k = 1; k <= d.periodics.count(); ++k) {
        const periodicrec& p = d.periodics.map(k);
        if (p.image_edges.length() > 0) periodic_image = p.image_edges[1];
    }
    d.build_features(ngrid);
    // The arcs take the default size all along: the feature build grades
    // arcs of a hole to almost nothing at their joints.
    for (int e : curved) {
        // A reference, so the sizes are written into the edge itself. This has to stand after
        // build_features, which would overwrite them, and before grid_edges, which places the edge
        // nodes.
        dvector& v = d.edges.edge(e).station_values;
        for (int k = 1; k <= v.length(); ++k)
            v[k] = d.default_size;
    }
    mesh.dom = &d;
    // The mesh has basis 4 whatever basis the case was given; the latter is kept in problem_basis.
    mesh.set_basis(4);
    mesh.problem_basis = problem.basis;
    compmesh1::joint_nodes(mesh);
    compmesh1::grid_edges(mesh, 0);
}

// Sums half the cross product of the end points over the sides without a neighbour, in any order.
// Counter-clockwise triangles make outer sides add and hole sides subtract, and a side met from
// both its triangles cancels. For the unit square the right and top sides give 0.5 each and the
// other two 0.
double meshtest::boundary_polygon_area(const compmesh& m)
{
    double a = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int j = 1; j <= 3; ++j) {
            if (m.nabors(c, j) > 0) continue;
            // Side j lies opposite corner j: side 1 runs from corner 2 to 3, side 2 from 3 to 1,
            // side 3 from 1 to 2.
            const dpoint3 &p = m.xyz[m.cellnodes(c, j % 3 + 1)],
                          &q = m.xyz[m.cellnodes(c, (j + 1) % 3 + 1)];
            a += 0.5 * (p.x * q.y - q.x * p.y);
        }
    }
    return a;
}

// Compares by number and exactly, without tolerance, so the same triangle with its corners rotated
// counts 3. A node counts once however many of its coordinates differ. The counts of a set the
// range, so b must have at least as many cells and nodes.
int meshtest::mesh_differences(const compmesh& a, const compmesh& b)
{
    int differ = 0;
    for (int c = 1; c <= a.ncells; ++c)
        for (int k = 1; k <= 3; ++k)
            differ += a.cellnodes(c, k) != b.cellnodes(c, k);
    for (int n = 1; n <= a.nnodes; ++n)
        differ += a.xyz[n].x != b.xyz[n].x || a.xyz[n].y != b.xyz[n].y || a.xyz[n].z != b.xyz[n].z;
    return differ;
}
