// Projections onto the surfaces, faces and edges of extruded domains, and the
// caps of their iterations with the line each writes where it stops short.
#include "domain/evalservice.h"
#include "domaintest.h"
#include "extrudetest.h"

#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "trees/modifier.h"
#include "trees/treeclas.h"
#include "treetext.h"

#include <cmath>
#include <string>
#include <utility>

using namespace extrudetest;

namespace {

// An evaluation workspace of the problem on the test's thread while alive.
class evaluator
{
public:
    // Sets the dimension and order on the problem before binding it, then makes the new workspace
    // the current one of this thread. The previous one is kept in saved for the destructor.
    explicit evaluator(pdedat* problem)
    {
        problem->dimension = 3;
        problem->ctl.order = 1;
        ws = evalworkspace::create();
        saved = std::exchange(evalservice::thread_workspace(), ws);
        ws->bind(problem);
    }
    ~evaluator()
    {
        // The thread gets its previous workspace back before this one is destroyed, so its pointer
        // never refers to a destroyed workspace.
        evalservice::thread_workspace() = saved;
        evalworkspace::destroy(ws);
    }
    // A copy would destroy the same workspace a second time.
    evaluator(const evaluator&) = delete;
    evaluator& operator=(const evaluator&) = delete;

    treeval& ev() { return ws->evaluator(1); }

private:
    evalworkspace* ws = nullptr;
    evalworkspace* saved = nullptr;
};

// A bare 3D domain with faces whose trees are read from text.
struct faces
{
    // The domain and the evaluator are both built from the problem, so it must stay the first
    // member; destruction then runs in reverse and takes it last.
    testproblem problem;
    domain d{&problem, problem.formulation};
    domaintest::quiet_logs logs;
    evaluator e{&problem};

    faces() { d.dimension = 3; }
    // A tree read from text and classified; the caller owns it.
    tree* read(const char* text)
    {
        modifier m(&problem, problem.formulation, 0, 0);
        tree* t = treetext::read(text);
        treeclas::classify_value(m, t);
        return t;
    }
    int face(const char* function, const char* gradient)
    {
        const int k = d.faces.new_face(facerec::surface_face);
        facerec& F = d.faces.face(k);
        // read leaves its trees to the caller; here they pass to the face record.
        F.function = read(function);
        F.gradient = read(gradient);
        return k;
    }
};

double dist(const dpoint3& a, const dpoint3& b)
{
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

} // namespace

TEST(project, push_to_face_on_a_plane_reaches_the_foot_in_one_pass)
{
    extruded x("EXTRUSION Z = 0, PLANE((0,0,1), (1,0,2), (0,1,3))", unit_square);
    ASSERT_TRUE(x.build()) << x.error;
    domain& d = x.d3();
    evaluator e(&x.problem);
    const int top = x.spec().face_map[2][1];
    // z = 1 + x + 2y: the unit normal n = (-1, -2, 1)/sqrt(6).
    const dpoint3 starts[] = {{0.5, 0.5, 4}, {0.2, 0.9, 0}, {0.5, 0.5, 2.5}};
    for (const dpoint3& s : starts) {
        SCOPED_TRACE(s.z);
        dpoint3 p = s;
        d.push_to_face(top, p, 1.0, e.ev());
        // c is the residual z - 1 - x - 2y over the squared gradient length 6, and the foot is the
        // start less c times (-1, -2, 1). From (0.5, 0.5, 4) the residual is 1.5, c is 0.25 and
        // the foot is (0.75, 1, 3.75). The second start lies below the plane (c = -0.5), the third
        // on it (c = 0).
        const double c = (s.z - 1 - s.x - 2 * s.y) / 6;
        const dpoint3 foot{s.x + c, s.y + 2 * c, s.z - c};
        EXPECT_LT(dist(p, foot), 1e-8);
        // The domain's bounds have to cover the point where the projection lands.
        EXPECT_LE(p.z, d.bnds.zmax);
    }
    EXPECT_EQ(x.logged().find("gave up"), std::string::npos);
}

TEST(project, push_to_face_on_a_sphere_moves_along_the_normal)
{
    extruded x("EXTRUSION Z = 0, SPHERE((0,0,0), 2)", unit_square);
    ASSERT_TRUE(x.build()) << x.error;
    domain& d = x.d3();
    evaluator e(&x.problem);
    const int top = x.spec().face_map[2][1];
    dpoint3 p{0.3, 0.4, 2.5};
    d.push_to_face(top, p, 0.1, e.ev());
    // On the sphere, on the ray from the centre through the start.
    EXPECT_NEAR(std::hypot(p.x, p.y, p.z), 2, 1e-7);
    // Scales the start to length 2. Its own length is sqrt(6.5), about 2.55, so k is about 0.784
    // and x ends near 0.235.
    const double k = 2 / std::hypot(0.3, 0.4, 2.5);
    EXPECT_NEAR(p.x, 0.3 * k, 1e-6);
    EXPECT_NEAR(p.y, 0.4 * k, 1e-6);
}

TEST(project, step_to_surface_slides_along_its_direction)
{
    faces f;
    // The plane z = x/2 with its matching gradient; the owned wrappers release the trees that read
    // hands over.
    treetext::owned plane(f.read("(subop z (mulop 0.5 x))")), grad(f.read("(vector -0.5 0 1)"));
    {
        SCOPED_TRACE("straight down onto the plane");
        dpoint3 p{1, 2, 3};
        // The direction has length 2, so this also shows that it need not be a unit vector. At x =
        // 1 the surface is at z = 0.5, and the result is the function's value left there.
        const double v =
            domain::step_to_surface(p, plane.get(), grad.get(), {0, 0, -2}, 1.0, f.e.ev());
        EXPECT_LE(std::fabs(v), 1e-8);
        EXPECT_EQ(p.x, 1);
        EXPECT_EQ(p.y, 2);
        EXPECT_NEAR(p.z, 0.5, 1e-8);
    }
    {
        SCOPED_TRACE("a point on the surface stays");
        dpoint3 p{2, 0, 1};
        // At (2, 0, 1) the function is exactly 1 - 0.5 * 2 = 0, so exact comparisons hold and no
        // step may be taken.
        EXPECT_EQ(domain::step_to_surface(p, plane.get(), grad.get(), {0, 0, 1}, 1.0, f.e.ev()), 0);
        EXPECT_EQ(p.z, 1);
        EXPECT_EQ(p.x, 2);
    }
}

TEST(project, lift_to_edge_puts_a_point_on_the_curve_and_the_surface)
{
    extruded x("EXTRUSION Z = 0, SPHERE((0,0,0), 2)", unit_square);
    ASSERT_TRUE(x.build()) << x.error;
    domain& d = x.d3();
    evaluator e(&x.problem);
    // Height of the sphere of radius 2 above (0.5, 0), about 1.936.
    const double h = std::sqrt(4 - 0.25);
    {
        SCOPED_TRACE("a top edge");
        // The ends are the sphere's heights over the corners (0,0) and (1,0) of the square: sqrt(4
        // - 0) and sqrt(4 - 1).
        const int k = x.edge_at({0, 0, 2}, {1, 0, std::sqrt(3.0)});
        ASSERT_GT(k, 0);
        // The start is off the curve in y and far below the sphere, so both the move onto the side
        // y = 0 and the lift in z are seen.
        dpoint3 p{0.5, 0.1, 0.3};
        d.lift_to_edge(k, p, e.ev());
        EXPECT_NEAR(p.x, 0.5, 1e-15);
        EXPECT_NEAR(p.y, 0, 1e-15);
        EXPECT_NEAR(p.z, h, 1e-12);
    }
    {
        SCOPED_TRACE("a vertical edge leaves the point; the bounds take it in");
        const int k = x.edge_at({0, 0, 0}, {0, 0, 2});
        ASSERT_GT(k, 0);
        ASSERT_EQ(d.edges.edge(k).kind, edgekind::vline);
        // Both x = -0.5 and z = 7 lie outside the extruded body, so the bounds checked below must
        // have grown for this point.
        dpoint3 p{-0.5, 0.1, 7};
        d.lift_to_edge(k, p, e.ev());
        EXPECT_EQ(p.x, -0.5);
        EXPECT_EQ(p.y, 0.1);
        EXPECT_EQ(p.z, 7);
        EXPECT_GE(d.bnds.zmax, 7);
        EXPECT_LE(d.bnds.xmin, -0.5);
    }
}

TEST(project, every_projection_loop_stops_at_its_cap_and_says_where)
{
    // One log serves all three blocks and keeps growing, so each check looks for the name of its
    // own function.
    faces f;
    {
        SCOPED_TRACE("step_to_surface: a function without a zero");
        // z*z + 1 is never below 1. The direction has only a z part, so x and y keep their start
        // values in the logged line while z is left open in the check.
        treetext::owned never(f.read("(addop (mulop z z) 1)"));
        treetext::owned grad(f.read("(vector 0 0 (mulop 2 z))"));
        dpoint3 p{0.25, 0.5, 1};
        const double v =
            domain::step_to_surface(p, never.get(), grad.get(), {0, 0, 1}, 1.0, f.e.ev());
        EXPECT_GE(v, 1);
        EXPECT_NE(f.logs.text().find("step_to_surface gave up at (0.25,0.5,"), std::string::npos)
            << f.logs.text();
    }
    {
        SCOPED_TRACE("push_to_surface: no change of sign");
        treetext::owned never(f.read("(addop (mulop z z) 1)"));
        treetext::owned grad(f.read("(vector 0 0 (mulop 2 z))"));
        dpoint3 p{3, 4, 1};
        // Failure is told by the result -1, and the line logged names the start point.
        EXPECT_EQ(domain::push_to_surface(p, never.get(), grad.get(), 1.0, f.e.ev()), -1);
        EXPECT_NE(f.logs.text().find("push_to_surface gave up at (3,4,1)"), std::string::npos)
            << f.logs.text();
    }
    {
        SCOPED_TRACE("push_to_face: normals that never settle");
        // High above the waves z = sin(3x)/2 the feet of the normals of
        // successive passes jump from crest to crest.
        const int k = f.face("(subop z (mulop 0.5 (sinop (mulop 3 x))))",
                             "(vector (mulop -1.5 (cosop (mulop 3 x))) 0 1)");
        dpoint3 p{0, 0, 3};
        f.d.push_to_face(k, p, 1.0, f.e.ev());
        EXPECT_NE(f.logs.text().find("push_to_face gave up at ("), std::string::npos)
            << f.logs.text();
    }
}

TEST(project, push_to_face_without_a_normal_is_an_error_at_the_surface)
{
    faces f;
    // The plane z = -1, whose normal has no value below z = -0.5.
    const int k = f.face("(addop z 1)", "(vector 0 0 (sqrt (addop z 0.5)))");
    {
        SCOPED_TRACE("no normal at the point itself: the point stays");
        // At z = -2 the gradient takes the root of -1.5. The call must return without raising.
        dpoint3 p{0, 0, -2};
        f.d.push_to_face(k, p, 1.0, f.e.ev());
        EXPECT_EQ(p.z, -2);
    }
    {
        SCOPED_TRACE("no normal where the first pass lands");
        // At z = 1 the root of 1.5 exists and the normal leads straight down to z = -1, where the
        // root of -0.5 does not. Failing after a move raises, unlike failing at the start.
        dpoint3 p{0, 0, 1};
        const rt_exception e = domaintest::raised([&] { f.d.push_to_face(k, p, 1.0, f.e.ev()); });
        EXPECT_NE(e.errmsg.find("Can't compute surface normal"), std::string::npos) << e.errmsg;
    }
}
