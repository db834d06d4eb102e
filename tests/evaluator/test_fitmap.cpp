// Where the integrals of a script apply, the constraints that use them, the
// points tied to mesh nodes and the problem's storage per fit, seen from whole
// runs (reader, domain and grid step, then the analysis); and the evaluator
// reading stored fit results.
#include "evaluator/fitcompute.h"
#include "evaluator/fitselect.h"
#include "evaluator/fittags.h"
#include "runfixture.h"

#include "baselib/BThread.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "cells.h"
#include "domain/domain.h"
#include "domain/domainspec.h"
#include "domain/evalservice.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/formanalysis.h"
#include "evaluator/pderec.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "testproblem.h"
#include "trees/constrn.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/paramtable.h"
#include "trees/trees.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace runtest;

namespace {

// The set bits of a bit vector, "1 3 4"; "" when none.
std::string bits(const bitvector& b)
{
    // Bits count from 1, so the text lists region, face or segment numbers as they stand.
    std::string s;
    for (int i = 1; i <= b.length(); ++i)
        if (b.test(i)) s += (s.empty() ? "" : " ") + std::to_string(i);
    return s;
}

// What the analysis left, read on the solver thread before the problem goes.
struct fitseen
{
    // Set as soon as the analysis step is entered, which separates a script that stopped earlier
    // from one that the analysis refused.
    bool analysed = false;
    std::string error; // the analysis's error text, "" when none
    int fits = 0;
    std::vector<int> ops; // per fit (from 1; entry 0 unused)
    // Per fit as texts from bits(), entry 0 unused. The last one, built, lists the regions for
    // which the fit has a tree.
    std::vector<std::string> regions, segments, halved, built;
    std::vector<std::string> csets[4]; // per constraint: its four sets
    std::vector<int> sizes;            // the per-fit arrays of the problem: lengths
    std::vector<double> scalar;        // their values
    // The basis recorded for each fit, -1 where the problem's array is too short to hold it.
    std::vector<int> basis;
    int mesh_basis = 0;
    // Boundary segments of fit k as their midpoints.
    std::vector<std::vector<dpoint3>> mids;
    // Point parameters: name -> the tied node's coordinates (nan: none).
    std::vector<std::pair<std::string, dpoint3>> points;
    std::vector<int> plot_tags; // tag_movable_atpoints over test points
    std::vector<dpoint3> tag_nodes;
};
// Global because the analysis step is a plain function without a place for test data. It is filled
// during the run and read by the test after the run has ended.
fitseen seen;

// More to do on the solver thread after the analysis (the problem is gone
// once the run ends).
std::function<void(pdedat*)> also;

// The points that the step ties after the analysis: a joint, a point off
// every joint, one whose tag asks nothing.
std::vector<dpoint3> test_points;
// Parallel to test_points: 1 asks for the point to be tied to a node, 0 leaves it alone. Both
// lists must have the same length.
std::vector<int> test_tags;

// Copies what the tests check out of the problem into seen, as texts and plain numbers that stay
// valid once the problem is gone. It also runs the tagging of plot points, as that needs the live
// mesh.
void look(pdedat* p)
{
    formulas& fm = *p->formulation;
    fitting& fits = fm.fits;
    seen.fits = fits.count();
    // The per-fit lists start with a dummy entry, so that seen.ops[i] belongs to fit i as the
    // script numbers it.
    seen.ops.assign(1, 0);
    seen.regions.assign(1, "");
    seen.segments.assign(1, "");
    seen.halved.assign(1, "");
    seen.built.assign(1, "");
    seen.mids.assign(1, {});
    seen.scalar.assign(1, 0);
    seen.basis.assign(1, 0);
    const domain* d = p->active_domain;
    for (int i = 1; i <= fits.count(); ++i) {
        const fitrec& r = *fits[i];
        seen.ops.push_back(r.op);
        seen.regions.push_back(bits(r.regions));
        seen.segments.push_back(bits(r.bounds1));
        seen.halved.push_back(bits(r.halved));
        std::string built;
        for (int k = 1; k <= r.trees.count(); ++k)
            if (r.trees[k]) built += (built.empty() ? "" : " ") + std::to_string(k);
        seen.built.push_back(built);
        std::vector<dpoint3> mids;
        // Stops at the shorter of the bit set and the edge table, and does nothing without a
        // domain. Edges are those of the domain, not of the mesh, so a straight side counts once
        // however fine the mesh is.
        for (int e = 1; d && e <= r.bounds1.length() && e <= d->edges.count(); ++e) {
            if (!r.bounds1.test(e)) continue;
            const edgerec& g = d->edges.edge(e);
            const jointrec& a = d->joints.joint(g.start);
            const jointrec& b = d->joints.joint(g.end);
            // The mean of the two end joints, which is the midpoint for the straight sides that
            // these scripts draw.
            mids.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2, 0});
        }
        seen.mids.push_back(mids);
        // A value of -1 reports an array that is shorter than the number of fits instead of
        // reading past its end.
        seen.scalar.push_back(i <= p->fit_scalar.length() ? p->fit_scalar[i] : -1);
        seen.basis.push_back(i <= p->fit_basis.length() ? p->fit_basis[i] : -1);
    }
    // Seven arrays that must all have one entry per fit; the storage test compares each length
    // with the number of fits.
    seen.sizes = {p->fit_basis.length(),  p->fit_valid.length(), p->fit_argdep.length(),
                  p->fit_scalar.length(), p->fit_time.length(),  p->fit_point.length(),
                  p->fit_values.length()};
    seen.mesh_basis = p->mesh ? p->mesh->basis : -1;
    for (auto& s : seen.csets)
        s.clear();
    // Constraints are numbered from 1 in the formulation but pushed from 0 here, so csets[k][0] is
    // set k of the first constraint.
    for (int c = 1; c <= fm.constraints.count(); ++c)
        for (int k = 0; k < 4; ++k)
            seen.csets[k].push_back(bits(fm.constraints[c]->sets[k]));
    seen.points.clear();
    for (int i = 1; i <= fm.params.count(); ++i) {
        const paramrec& r = *fm.params[i];
        // Unnamed records and ordinary definitions are passed over, so a line such as c = 2 adds
        // no entry.
        if (!r.namerec || r.namerec->idclass != idclass::PointParameter) continue;
        dpoint3 at{std::nan(""), std::nan(""), std::nan("")};
        // The joint field is used as a mesh node number. Zero or a number outside the mesh leaves
        // the coordinates at nan, which the tests recognise with isnan.
        if (r.joint > 0 && p->mesh && r.joint <= p->mesh->nnodes) at = p->mesh->xyz[r.joint];
        seen.points.emplace_back(r.namerec->name.c_str(), at);
    }
    // Points of a plot: tie those whose tag asks for it.
    treevector pts;
    nvector tags;
    tags.resize(static_cast<int>(test_points.size()), -1);
    for (std::size_t k = 0; k < test_points.size(); ++k) {
        // A point is a pointval node with three value operands; z is 0 for these plane problems.
        tree* v = trees::new_node(new tree, ops::pointval, 0);
        v->child(1) = trees::value_node(test_points[k].x);
        v->child(2) = trees::value_node(test_points[k].y);
        v->child(3) = trees::value_node(0);
        pts.push(v);
        tags[static_cast<int>(k) + 1] = static_cast<std::uint16_t>(test_tags[k]);
    }
    // The tags are both input and output: a request of 1 is replaced by the number of the mesh
    // node at that point, or by 0 where there is none.
    fittags::tag_movable_atpoints(p, pts, tags);
    seen.plot_tags.clear();
    seen.tag_nodes.clear();
    for (int k = 1; k <= tags.length(); ++k) {
        seen.plot_tags.push_back(tags[k]);
        // An untied point gets an entry too, with default coordinates, so that the two lists stay
        // parallel.
        seen.tag_nodes.push_back(tags[k] > 0 ? p->mesh->xyz[tags[k]] : dpoint3{});
    }
}

// Takes the place of the analysis step. It runs the real analysis, records the outcome in seen and
// then hands the live problem to the test's hook.
int analyze_and_look(pdedat* p)
{
    seen.analysed = true;
    // The grid step leaves the region count to whoever reads it.
    if (p->nregions == 0 && p->active_domain) p->nregions = p->active_domain->regions.count();
    try {
        formanalysis::of(*p->formulation).analyze_eq(p);
    } catch (const rt_exception& e) {
        // The text is kept for the test and the error is thrown on, so the run still handles and
        // logs it in its usual way. Neither look() nor the hook runs in that case.
        seen.error = e.errmsg.c_str();
        throw;
    }
    look(p);
    // The hook comes after look(), so seen shows the state left by the analysis and not what the
    // hook computes.
    if (also) also(p);
    return PDEThread::st_run;
}

class FitMaps : public RunFixture
{
protected:
    void SetUp() override
    {
        RunFixture::SetUp();
        // The globals outlive a single test, so they are reset before each one.
        seen = fitseen{};
        test_points.clear();
        test_tags.clear();
        also = nullptr;
    }
    void TearDown() override
    {
        RunFixture::TearDown();
        seen = fitseen{};
        // The hook holds references to locals of the test body, which are gone by now; it must not
        // survive into another test.
        also = nullptr;
    }
    // Runs a script from opening to closing and returns its log. The hook and the test points have
    // to be set before the call, as they are used while it runs.
    std::string run_script(const char* name, const std::string& text)
    {
        PageJob* job = open(script(name, text.c_str()));
        thread_of(job)->steps.analyze = analyze_and_look;
        // The solve is skipped: these tests need the mesh and the analysed formulation but no
        // solution.
        thread_of(job)->steps.runjob = runtest::skip_solve;
        run(job);
        close(job);
        return log_of(name);
    }
    // Counts the error questions with exactly this text, so a question that is asked twice, or
    // with other words, is noticed.
    int question_boxes(const std::string& text)
    {
        int n = 0;
        for (const headless::box& b : headless::boxes())
            if (b.kind == headless::question_box && b.title == "Error" && b.text == text) ++n;
        return n;
    }
};

// Two unit squares side by side: 'left' (region 1, drawn by the path
// 'outer') and 'right' (region 2); u = 0 on the outer path.
std::string two_squares(const std::string& definitions, const std::string& more = "", int order = 1)
{
    // The definitions text must hold whole lines, each ending in a line break. The text in more
    // follows the SELECT line, which lets a test add options there. With order 2 the mesh becomes
    // quadratic.
    return "TITLE 'two squares'\n"
           "SELECT ORDER = " +
           std::to_string(order) + "\n" + more +
           "VARIABLES u\n"
           "DEFINITIONS\n" +
           definitions +
           "EQUATIONS div(grad(u)) + 1 = 0\n"
           "BOUNDARIES\n"
           "  REGION 1 'left'\n"
           "    START 'outer' (0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "  REGION 2 'right'\n"
           "    START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n"
           "END\n";
}

} // namespace

TEST_F(FitMaps, VolumeIntegralsSelectTheRegionsTheyName)
{
    struct row
    {
        const char* name;
        const char* call;
        const char* regions; // the record's region set and the regions with a tree
    };
    const row rows[] = {
        {"named region", "INTEGRAL(u, 'left')", "1"},
        {"region number", "INTEGRAL(u, 2)", "2"},
        {"no selector", "INTEGRAL(u)", "1 2"},
        {"ALL", "INTEGRAL(u, 'ALL')", "1 2"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Cleared for every row; otherwise a run that stopped before the analysis would be judged
        // by the results of the row before.
        seen = fitseen{};
        std::string log = run_script("vol", two_squares(std::string("  a = ") + r.call + "\n"));
        ASSERT_TRUE(seen.analysed) << log;
        ASSERT_EQ(seen.error, "");
        ASSERT_EQ(seen.fits, 1);
        EXPECT_EQ(seen.ops[1], ops::volint);
        EXPECT_EQ(seen.regions[1], r.regions);
        // The set of regions and the trees built must agree: a region in the set without a tree
        // would add nothing, and a tree outside the set would be wasted.
        EXPECT_EQ(seen.built[1], r.regions);
        // The streamed text is evaluated on failure alone, so boxes()[0] is read just when the
        // list is not empty.
        EXPECT_TRUE(headless::boxes().empty()) << headless::boxes()[0].text;
    }
}

TEST_F(FitMaps, AnIntegralOverNoRegionAsksWhetherToGoOn)
{
    const std::string text = "No Evaluation Regions Found for Volume Integral";
    // Continue: the analysis goes on with no region.
    std::string log = run_script("none", two_squares("  a = INTEGRAL(u, 3)\n"));
    ASSERT_TRUE(seen.analysed) << log;
    EXPECT_EQ(seen.error, "");
    EXPECT_EQ(question_boxes(text), 1);
    EXPECT_EQ(seen.regions[1], "");
    EXPECT_EQ(seen.built[1], "");

    // Abort: the question's text stops the run as a script error.
    seen = fitseen{};
    // Installing again starts a new list of boxes, so the count of 1 below belongs to this run and
    // not to the one before.
    headless::install();
    // Answer 0 is Abort, and it must be queued before the run that asks the question.
    headless::answer_next(0);
    log = run_script("abort", two_squares("  a = INTEGRAL(u, 3)\n"));
    EXPECT_EQ(question_boxes(text), 1);
    EXPECT_EQ(seen.error, text);
    // The question's text reaches the log as the error of the run, and does so once.
    EXPECT_EQ(count_lines(log, "No Evaluation Regions Found"), 1) << log;

    // BLINDINTEGRALS asks nothing.
    seen = fitseen{};
    headless::install();
    // The option is passed as additional SELECT text; the integral is the same empty one as above,
    // so the option alone makes the difference.
    log = run_script("blind", two_squares("  a = INTEGRAL(u, 3)\n", "SELECT BLINDINTEGRALS\n"));
    EXPECT_EQ(seen.error, "");
    EXPECT_TRUE(headless::boxes().empty()) << headless::boxes()[0].text;
}

TEST_F(FitMaps, AMissingRegionNameIsAScriptError)
{
    std::string log = run_script("missing", two_squares("  a = INTEGRAL(u, 'middle')\n"));
    ASSERT_TRUE(seen.analysed) << log;
    // The whole text is compared, including the region name as the script wrote it.
    EXPECT_EQ(seen.error, "Can't Find Region middle");
}

TEST_F(FitMaps, BoundaryIntegralsSelectTheSegmentsOfTheirPath)
{
    // The path 'outer' bounds the left square; the segment x = 1 is shared
    // with the right square.
    struct row
    {
        const char* name;
        const char* call;
        int segments;      // how many are selected
        const char* sides; // the region set
        // A value of -1 turns the check off for rows whose segments do not share one vertical
        // line.
        double x_only;     // >= 0: every selected segment lies on x = x_only
    };
    const row rows[] = {
        {"whole path", "BINTEGRAL(u, 'outer')", 4, "1", -1},
        {"beside a region", "BINTEGRAL(u, 'outer', 'right')", 1, "2", 1.0},
        {"first path", "BINTEGRAL(u)", 4, "1", -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        seen = fitseen{};
        std::string log = run_script("bdry", two_squares(std::string("  b = ") + r.call + "\n"));
        ASSERT_TRUE(seen.analysed) << log;
        ASSERT_EQ(seen.error, "");
        ASSERT_EQ(seen.fits, 1);
        EXPECT_EQ(seen.ops[1], ops::bdryint);
        // The left square has four sides, and one of them, x = 1, touches the right square. Naming
        // 'right' therefore cuts the selection from 4 to 1 and moves the region set from 1 to 2.
        // Without a path name the result is that of 'outer', the first path of the script.
        EXPECT_EQ(static_cast<int>(seen.mids[1].size()), r.segments);
        EXPECT_EQ(seen.regions[1], r.sides);
        // Although x = 1 has a region on either side, the integral takes it from one side, so no
        // segment is counted by halves.
        EXPECT_EQ(seen.halved[1], "");
        for (const dpoint3& m : seen.mids[1]) {
            // Every midpoint lies on the left square's outline.
            const bool on = std::fabs(m.x) < 1e-12 || std::fabs(m.x - 1) < 1e-12 ||
                            std::fabs(m.y) < 1e-12 || std::fabs(m.y - 1) < 1e-12;
            // The top and bottom of the right square lie on y = 1 and y = 0 as well. Their
            // midpoints have x = 1.5, so the bound on x is what rules them out.
            EXPECT_TRUE(on && m.x <= 1 + 1e-12) << m.x << "," << m.y;
            if (r.x_only >= 0) {
                EXPECT_NEAR(m.x, r.x_only, 1e-12);
            }
        }
    }
}

TEST_F(FitMaps, AnUnknownPathIsAScriptError)
{
    std::string log = run_script("nopath", two_squares("  b = BINTEGRAL(u, 'inner')\n"));
    ASSERT_TRUE(seen.analysed) << log;
    // The name in the message is the one the script asked for; the script does have a path, but
    // under another name.
    EXPECT_EQ(seen.error, "Can't Find FEATURE inner");
}

TEST_F(FitMaps, ConstraintsCollectTheSetsOfTheIntegralsTheyUse)
{
    // The second constraint reaches its boundary integral through a parameter
    // of its right side.
    const std::string text =
        "TITLE 'constraints'\n"
        "SELECT ORDER = 1\n"
        "VARIABLES u\n"
        "DEFINITIONS\n"
        "  b = BINTEGRAL(u, 'outer', 'right')\n"
        "EQUATIONS div(grad(u)) + 1 = 0\n"
        "CONSTRAINTS INTEGRAL(u, 'left') = 1, INTEGRAL(u) = b + 2\n"
        "BOUNDARIES\n"
        "  REGION 1 'left'\n"
        "    START 'outer' (0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "  REGION 2 'right'\n"
        "    START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n"
        "END\n";
    std::string log = run_script("constraints", text);
    ASSERT_TRUE(seen.analysed) << log;
    ASSERT_EQ(seen.error, "");
    ASSERT_EQ(seen.csets[0].size(), 2u);
    // Volume-integral regions; boundary-integral regions, faces, segments.
    EXPECT_EQ(seen.csets[0][0], "1");
    // The first constraint has no boundary integral, so its boundary sets stay empty; nothing may
    // leak in from the second one.
    EXPECT_EQ(seen.csets[1][0], "");
    EXPECT_EQ(seen.csets[3][0], "");
    // The second constraint uses an integral over both regions and, through b, the side x = 1 seen
    // from region 2. Both must be collected, the one in set 0 and the other in sets 1 and 3.
    EXPECT_EQ(seen.csets[0][1], "1 2");
    EXPECT_EQ(seen.csets[1][1], "2");
    EXPECT_EQ(seen.csets[2][1], "");
    int b = 0;
    // The boundary integral is found by its operator, so the test does not depend on the order in
    // which the integrals were numbered.
    for (int i = 1; i <= seen.fits; ++i)
        if (seen.ops[i] == ops::bdryint) b = i;
    ASSERT_GT(b, 0);
    EXPECT_EQ(seen.csets[3][1], seen.segments[b]);
    // Guards the comparison above, which two empty sets would also pass.
    EXPECT_NE(seen.segments[b], "");
}

TEST_F(FitMaps, PointsOnJointsAreTiedToTheirMeshNodes)
{
    // The first point is a corner of the right square and the second lies inside it. The third is
    // a corner too, but its tag is 0, which shows that position alone does not tie a point.
    test_points = {{2, 1, 0}, {1.5, 0.5, 0}, {0, 1, 0}};
    test_tags = {1, 1, 0};
    std::string log = run_script("points", two_squares("  corner = POINT(1, 1)\n"
                                                       "  inside = POINT(0.5, 0.5)\n"
                                                       "  c = 2\n"));
    ASSERT_TRUE(seen.analysed) << log;
    ASSERT_EQ(seen.error, "");
    // The definition c = 2 is no point parameter and must not be counted.
    ASSERT_EQ(seen.points.size(), 2u);
    for (const auto& [name, at] : seen.points) {
        SCOPED_TRACE(name);
        // The script writes the name in lower case, but it is recorded in capitals.
        if (name == "CORNER") {
            // Compared exactly, because a tied node is expected to sit on the joint itself and not
            // merely near it.
            EXPECT_EQ(at.x, 1.0);
            EXPECT_EQ(at.y, 1.0);
        } else {
            EXPECT_TRUE(std::isnan(at.x)); // on no joint: tag 0
        }
    }
    ASSERT_EQ(seen.plot_tags.size(), 3u);
    EXPECT_GT(seen.plot_tags[0], 0);
    // The tag is followed to its node, so a positive but wrong node number fails as well.
    EXPECT_EQ(seen.tag_nodes[0].x, 2.0);
    EXPECT_EQ(seen.tag_nodes[0].y, 1.0);
    EXPECT_EQ(seen.plot_tags[1], 0); // asked, on no joint
    EXPECT_EQ(seen.plot_tags[2], 0); // not asked
}

TEST_F(FitMaps, TheProblemKeepsStoragePerFit)
{
    std::string log = run_script("storage", two_squares("  f = FIT(u)\n"
                                                        "  hi = TIME_MAX(u)\n"
                                                        "  lo = TIME_MIN(u)\n"));
    ASSERT_TRUE(seen.analysed) << log;
    ASSERT_EQ(seen.error, "");
    ASSERT_EQ(seen.fits, 3);
    // Fails if one of the seven arrays was not sized along with the others.
    for (int n : seen.sizes)
        EXPECT_EQ(n, 3);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        if (seen.ops[i] == ops::fitfun) {
            // A FIT is stored on the basis of the mesh, which is the linear triangle at order 1.
            EXPECT_EQ(seen.basis[i], seen.mesh_basis);
            EXPECT_EQ(seen.basis[i], basis::tri3);
        } else if (seen.ops[i] == ops::timemax) {
            // A running maximum starts far below ordinary values and a minimum far above them, so
            // the first value met replaces the start whatever its sign.
            EXPECT_EQ(seen.scalar[i], -1e300);
        } else {
            EXPECT_EQ(seen.ops[i], ops::timemin);
            EXPECT_EQ(seen.scalar[i], 1e300);
        }
    }
}

namespace {

// The value of t at q through the problem's first evaluator, in the first
// cell that holds q.
double value_at(pdedat* p, const tree* t, const dpoint3& q)
{
    // Uses slot 1 of the workspace for the cell, the point and the evaluator. The evaluator is
    // left pointing at them, so a later call replaces what the earlier one had loaded.
    evalworkspace* ws = p->workspace;
    compmesh* m = p->mesh;
    element& cell = ws->cell(1);
    locrec& point = ws->point(1);
    treeval& ev = ws->evaluator(1);
    for (int c = 1; c <= m->ncells; ++c) {
        if (!m->cell_live(c)) continue;
        cell.set_basis(m->basis);
        // The nodes must be loaded before the point is bound and located, since the location is
        // computed within the loaded cell.
        m->load_cell(cell, c, m->basis, m->xyz);
        point.bind(cell);
        point.locate(q);
        // The point is inside when none of its dim + 1 natural coordinates is negative. They add
        // up to 1, so starting the minimum at 1 does not change the result.
        double least = 1;
        for (int k = 0; k <= m->dim; ++k)
            least = std::min(least, point.point.L[k]);
        // The small margin accepts points on a side or a corner despite rounding. Such a point
        // belongs to several cells, and the first of them is used.
        if (least < -1e-9) continue;
        ev.cell = &cell;
        ev.point = &point;
        return ev.eval(t);
    }
    // The returned 0 just completes the call; the test has already been marked as failed.
    ADD_FAILURE() << "no cell holds " << q.x << "," << q.y;
    return 0;
}

} // namespace

TEST_F(FitMaps, AStoredNodeVectorIsReadAtPointsWithItsDerivatives)
{
    // g = x^2 + 3xy - y at the nodes of the quadratic mesh is reproduced
    // exactly by its basis (to the single-precision location of the point).
    auto g = [](double x, double y) { return x * x + 3 * x * y - y; };
    struct sample
    {
        double x, y, v, gx, gy;
    };
    std::vector<sample> got;
    std::string stale;
    // The lambda refers to locals of the test, which is fine because it runs before run_script
    // returns.
    also = [&](pdedat* p) {
        const int f = 1;
        // An ASSERT inside the lambda leaves the lambda and not the test. The list got then stays
        // empty, and the size check after the run stops the test.
        ASSERT_EQ(p->formulation->fits[f]->op, ops::fitfun);
        dvector& v = p->fit_values[f];
        v.resize(p->mesh->nnodes, p->mesh->nnodes);
        // The node values are written directly in place of a computed fit, so the test concerns
        // the reading of the vector and not the fitting.
        for (int n = 1; n <= p->mesh->nnodes; ++n)
            v[n] = g(p->mesh->xyz[n].x, p->mesh->xyz[n].y);
        // All three leaves refer to the same fit; the second and third carry a derivative, 1 for x
        // and 2 for y.
        tree* leaf = trees::new_node(new tree, ops::fitfun, f);
        tree* dx = trees::new_node(new tree, ops::fitfun, f);
        trees::add_derivative(dx, 1);
        tree* dy = trees::new_node(new tree, ops::fitfun, f);
        trees::add_derivative(dy, 2);
        // Not current: an error, never a value.
        try {
            (void)value_at(p, leaf, {0.5, 0.5, 0});
        } catch (const rt_exception& e) {
            stale = e.errmsg.c_str();
        }
        // Declares the vector current without computing anything. Before this call the same leaf
        // raised the error kept in stale.
        p->set_fit_current(f, true);
        // Two points inside a square each, one on the side that the squares share and one on a
        // corner of the domain, where the search has to settle for a boundary of a cell.
        for (const dpoint3& q : {dpoint3{0.3, 0.4, 0}, dpoint3{1.7, 0.2, 0}, dpoint3{1.0, 0.5, 0},
                                 dpoint3{2.0, 1.0, 0}}) {
            got.push_back({q.x, q.y, value_at(p, leaf, q), value_at(p, dx, q), value_at(p, dy, q)});
        }
        trees::delete_tree(leaf);
        trees::delete_tree(dx);
        trees::delete_tree(dy);
    };
    std::string log = run_script("nodes", two_squares("  f = FIT(u)\n", "", 2));
    ASSERT_TRUE(seen.analysed) << log;
    ASSERT_EQ(seen.error, "");
    // Order 2 must give the six-node triangle; the linear one could not reproduce x^2 and 3xy.
    EXPECT_EQ(seen.basis[1], basis::tri6);
    EXPECT_NE(stale.find("Invalid FIT Reference(1)."), std::string::npos) << stale;
    ASSERT_EQ(got.size(), 4u);
    for (const sample& s : got) {
        SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
        // At (0.3, 0.4) the value is 0.09 + 0.36 - 0.4 = 0.05, with derivatives 2 * 0.3 + 3 * 0.4
        // = 1.8 and 3 * 0.3 - 1 = -0.1. The derivatives get a looser bound than the value.
        EXPECT_NEAR(s.v, g(s.x, s.y), 1e-6);
        EXPECT_NEAR(s.gx, 2 * s.x + 3 * s.y, 1e-5);
        EXPECT_NEAR(s.gy, 3 * s.x - 1, 1e-5);
    }
}

namespace {

// A stale integral met by several workers at once: computed by one of them,
// once; every worker reads the computed value.
std::atomic<int> validations{0};

void count_validation(pdedat* p, int f, treeval&)
{
    // The counter is atomic because several threads could get here if the locking failed, and the
    // test must then see the true count.
    validations.fetch_add(1);
    // Stores a value and does not mark the fit as current. The test expects it to be current
    // afterwards, so that is the job of the code that calls the validator.
    p->fit_scalar[f] = 42.0;
}

struct reading_thread : BThread
{
    // Shares the problem and the leaf with the other workers and owns neither; the test deletes
    // the leaf after it has waited for all of them.
    reading_thread(pdedat* p, const tree* t) : BThread(nullptr, nullptr), problem(p), leaf(t) {}
    pdedat* problem;
    const tree* leaf;
    double sum = 0;
    void xrun() override
    {
        // A workspace of its own gives the thread its own evaluator. The problem and its fit
        // storage are what the threads share.
        evalworkspace* ws = evalworkspace::create();
        evalservice::thread_workspace() = ws;
        ws->bind(problem);
        // The first read may have to compute the fit or wait for it. The later ones find it
        // current, so the sum should be 100 times the computed value.
        for (int i = 0; i < 100; ++i)
            sum += ws->evaluator(1).eval(leaf);
        // Unregistered before it is destroyed, so that the thread's pointer does not outlive the
        // workspace.
        evalservice::thread_workspace() = nullptr;
        evalworkspace::destroy(ws);
    }
};

} // namespace

TEST(FitValues, AStaleIntegralIsComputedOnceUnderConcurrentReads)
{
    testproblem p;
    p.dimension = 2;
    fitting& fits = p.formulation->fits;
    const int f = fits.make_fit(&p, trees::value_node(1), 0, 0.0, ops::volint);
    // No analysis runs here, so the storage for the fit is sized by hand up to its number f. The
    // zero in fit_valid makes the fit stale.
    p.fit_valid.resize(f, f);
    p.fit_valid.fill(0);
    p.fit_scalar.resize(f, f);
    p.fit_scalar.fill(0.0);
    // Replaces the real computation, which lets the test run without a mesh and count the calls.
    fits.fit_validator = count_validation;
    // The counter is global and may hold counts from an earlier run of this test.
    validations = 0;
    tree* leaf = trees::new_node(new tree, ops::volint, f);
    std::vector<std::unique_ptr<reading_thread>> workers;
    for (int i = 0; i < 4; ++i)
        workers.push_back(std::make_unique<reading_thread>(&p, leaf));
    // All are started before the first wait, to make them meet the stale fit together.
    for (auto& w : workers)
        w->start();
    for (auto& w : workers)
        w->wait();
    EXPECT_EQ(validations.load(), 1);
    EXPECT_TRUE(p.fit_current(f));
    for (auto& w : workers)
        EXPECT_EQ(w->sum, 4200.0);
    trees::delete_tree(leaf);
}

// A FIT is solved on the mesh: without one it is an error that says so; an
// operator that is no fit is refused.
TEST(FitValues, TheValidatorKeepsTimeIntegralsAndRefusesWhatItCannotCompute)
{
    testproblem p;
    fitting& fits = p.formulation->fits;
    const int hi = fits.make_fit(&p, trees::value_node(1), 0, 0.0, ops::timeint);
    const int vol = fits.make_fit(&p, trees::value_node(1), 0, 0.0, ops::fitfun);
    const int part = fits.make_fit(&p, trees::value_node(1), 0, 0.0, ops::partfun);
    evalworkspace* ws = evalworkspace::create();
    ws->bind(&p);
    // A time integral passes without a mesh and without an error, unlike the two kinds below.
    EXPECT_NO_THROW(fitcompute::compute_fit(&p, hi, ws->evaluator(1)));
    const auto message = [&](int k) {
        try {
            fitcompute::compute_fit(&p, k, ws->evaluator(1));
        } catch (const rt_exception& e) {
            return std::string(e.errmsg.c_str());
        }
        // Returned when nothing was thrown. The searches below then fail with a readable text.
        return std::string("(nothing raised)");
    };
    EXPECT_NE(message(vol).find("A FIT needs the mesh"), std::string::npos) << message(vol);
    EXPECT_NE(message(part).find("Illegal FIT operator"), std::string::npos) << message(part);
    evalworkspace::destroy(ws);
}

namespace {

// An extruded block by hand: base region 1 'core' between the surfaces
// 'bottom', 'middle' and 'top' (layers 'lower' and 'upper'), its side wall
// drawn by the path 'wall'. 3D region 1 is the lower layer, 2 the upper.
// Faces: 1 bottom (below none, above 1), 2 middle (1 | 2), 3 top (2 | none),
// 4 and 5 the wall in layers 1 and 2 (inside 1 or 2, outside none).
struct block
{
    // The problem is declared before the domain because the domain is constructed from it; members
    // are destroyed in the reverse order, so the problem also outlives the domain.
    testproblem p;
    domain solid{&p, p.formulation};
    block()
    {
        p.dimension = 3;
        // The base plane holds the names: the region, the sheets, the layers and the path. The
        // solid holds the extruded regions and faces that refer to them by number.
        domainspec& base = *p.domain_def;
        base.regions.new_region(regionrec::includereg, 0, 0);
        base.region_names.append_cstr("core");
        for (const char* s : {"bottom", "middle", "top"})
            base.sheet_names.append_cstr(s);
        for (const char* l : {"lower", "upper"})
            base.layer_names.append_cstr(l);
        base.loops.loop(base.loops.new_loop()).name.assign_cstr("wall");
        // Both 3D regions come from base region 1, in layers 1 and 2, and get the numbers 1 and 2.
        solid.regions.new_region(regionrec::includereg, 1, 1);
        solid.regions.new_region(regionrec::includereg, 1, 2);
        struct facedef
        {
            int kind, where, below, above;
        } faces[] = {{facerec::surface_face, 1, 0, 1},
                     {facerec::surface_face, 2, 1, 2},
                     {facerec::surface_face, 3, 2, 0},
                     {facerec::sidewall_face, 1, 1, 0},
                     {facerec::sidewall_face, 2, 2, 0}};
        for (const facedef& d : faces) {
            facerec& f = solid.faces.face(solid.faces.new_face(d.kind));
            // The meaning depends on the kind of face: the number of the sheet for a surface face
            // and the number of the layer for a side wall.
            f.surface_or_layer = d.where;
            f.base = 1;
            // For a surface face these are the regions below and above it, for a side wall the
            // inner and the outer one. Zero means that there is none on that side.
            f.region1 = d.below;
            f.region2 = d.above;
            // Enters loop 1, which is named 'wall', so that the path's name leads to the side
            // faces.
            if (d.kind == facerec::sidewall_face) f.bloops.enlist(1);
        }
        p.active_domain = &solid;
        p.nregions = 2;
    }
    // The body runs before the members are destroyed, so the problem is turned back to its own
    // domain while the solid still exists.
    ~block() { p.active_domain = p.domain_def; }
};

} // namespace

TEST(FitFaces, SurfaceOperatorsSelectFacesAndTheSideToIntegrateOn)
{
    struct row
    {
        const char* names[3];
        // The number of a sheet, for the row that selects by number instead of by name; 0 means
        // that no number is given.
        int key1;
        const char* faces;
        const char* regions;
    };
    const row rows[] = {
        {{"top", "", ""}, 0, "3", "2"},
        {{"middle", "", ""}, 0, "2", "2"}, // both sides real: above
        {{"middle", "LOWER", ""}, 0, "2", "1"},
        {{"middle", "lower", ""}, 0, "2", "1"},     // the layer below the sheet
        {{"middle", "upper", ""}, 0, "2", "2"},     // the layer above it
        {{"", "", ""}, 2, "2", "2"},                // the sheet by number
        {{"middle", "core", "LOWER"}, 0, "2", "1"}, // with a base region
        {{"wall", "", ""}, 0, "4 5", "1 2"},
        {{"wall", "upper", ""}, 0, "5", "2"},
        {{"core", "", ""}, 0, "1 3 4 5", "1 2"}, // the region's outer faces
        {{"", "", ""}, 0, "1 3 4 5", "1 2"},     // every outer face
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.names[0]) + "," + r.names[1] + "," + r.names[2] + "," +
                     std::to_string(r.key1));
        // A new block for every row, so that one selection cannot influence the next.
        block b;
        fitrec rec(&b.p, ops::surfint, trees::value_node(1));
        rec.key1 = r.key1;
        for (int k = 0; k < 3; ++k)
            rec.names[k].assign_cstr(r.names[k]);
        fitselect::map_fit_faces(&b.p, rec, ops::surfint);
        // Sheet 2 lies between regions 1 and 2, so it is missing from the outer faces 1, 3, 4 and
        // 5 but can be selected by name. The top face has nothing above it, so it is integrated
        // from region 2 below.
        EXPECT_EQ(bits(rec.bounds2), r.faces);
        EXPECT_EQ(bits(rec.regions), r.regions);
        // Set to 1 in every row, including the one without a name or number.
        EXPECT_EQ(rec.selector, 1);
    }
}

TEST(FitFaces, ANameThatSelectsNothingIsUndefined)
{
    struct row
    {
        const char* names[3];
        // The message must name the selector that failed. In the second and third row the
        // selectors before it are good ones, so the later positions are checked as well.
        const char* text;
    } rows[] = {
        {{"nothing", "", ""}, "The Selector nothing is Undefined"},
        {{"bottom", "core", "sideways"}, "The Selector sideways is Undefined"},
        {{"wall", "upper", "nowhere"}, "The Selector nowhere is Undefined"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        block b;
        fitrec rec(&b.p, ops::surfint, trees::value_node(1));
        for (int k = 0; k < 3; ++k)
            rec.names[k].assign_cstr(r.names[k]);
        try {
            fitselect::map_fit_faces(&b.p, rec, ops::surfint);
            // Reached when the call returns normally, which would mean that the bad name was
            // ignored.
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_NE(std::string(e.errmsg.c_str()).find(r.text), std::string::npos)
                << e.errmsg.c_str();
        }
    }
}

TEST(FitFaces, NoFaceAsksWhetherToGoOn)
{
    // A plain TEST has no fixture that would catch the boxes, so it installs the headless answers
    // itself and removes them below.
    headless::install();
    block b;
    fitrec rec(&b.p, ops::surfint, trees::value_node(1));
    // The block has the sheets 1 to 3.
    rec.key1 = 7;                                      // no such sheet
    fitselect::map_fit_faces(&b.p, rec, ops::surfint); // Continue
    EXPECT_EQ(bits(rec.bounds2), "");
    headless::answer_next(0); // Abort
    std::string error;
    try {
        // The same record is selected again, with Abort queued for the first question.
        fitselect::map_fit_faces(&b.p, rec, ops::surfint);
    } catch (const rt_exception& e) {
        error = e.errmsg.c_str();
    }
    // The boxes are copied and the headless answers removed before the assertions, so an ASSERT
    // that leaves the test early does not leave them installed.
    const auto boxes = headless::boxes();
    headless::uninstall();
    const std::string text = "No Evaluation Faces Found for Surface Integral";
    EXPECT_NE(error.find(text), std::string::npos) << error;
    // The first call asks about faces and, as it goes on, about regions. The second ends at its
    // first question, so there is no fourth box.
    ASSERT_EQ(boxes.size(), 3u); // faces, regions (continued); faces (aborted)
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[1].text, "No Evaluation Regions Found for Surface Integral");
    EXPECT_EQ(boxes[2].answer, 0);
}

TEST(FitTrees, MassAndStiffnessTreesGiveTheCellMatrices)
{
    // On a P1 triangle: mass (1/24)[[2,1,1],[1,2,1],[1,1,2]] x 2 area, and the
    // cotangent stiffness matrix.
    testproblem p;
    p.dimension = 2;
    p.ctl.order = 1;
    // Builds the trees for the given basis and keeps them in the problem as fit_mass, fit_stiff
    // and fit_bdry.
    pderec::make_fitrees(&p, basis::tri3);
    ASSERT_NE(p.fit_mass, nullptr);
    ASSERT_NE(p.fit_stiff, nullptr);
    ASSERT_NE(p.fit_bdry, nullptr);
    EXPECT_EQ(p.fit_bdry->op, ops::bintegral);
    ASSERT_EQ(p.fit_bdry->child(1)->op, ops::vncomp);
    // The vector whose normal component is integrated along the boundary has one entry per space
    // dimension: two here, and three after the second call.
    EXPECT_EQ(p.fit_bdry->child(1)->child(1)->arity, 2);

    evalworkspace* ws = evalworkspace::create();
    ws->bind(&p);
    // A triangle without right angles or equal sides, so that exchanged indices change the
    // numbers. Its corners run counterclockwise, which makes the signed area below positive: 0.5 *
    // (1.3 * 1.2 - 0.4 * 0.3) = 0.72.
    const std::vector<dpoint3> v = {{0.2, 0.1, 0}, {1.5, 0.4, 0}, {0.6, 1.3, 0}};
    element& cell = ws->cell(1);
    fetest::load_cell(cell, basis::tri3, fetest::cell_nodes(basis::tri3, v));
    ws->point(1).bind(cell);
    treeval& ev = ws->evaluator(1);
    ev.bind_cell(cell, basis::tri3);
    const double area =
        0.5 * ((v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y));
    dmatrix M, K;
    ev.volume_jacobian(M, p.fit_mass);
    ev.volume_jacobian(K, p.fit_stiff);
    auto cot = [&](int k) { // the angle at vertex k
        const dpoint3& a = v[k];
        const dpoint3& b = v[(k + 1) % 3];
        const dpoint3& c = v[(k + 2) % 3];
        const double ux = b.x - a.x, uy = b.y - a.y, wx = c.x - a.x, wy = c.y - a.y;
        // The dot product of the two sides that meet at the vertex over the size of their cross
        // product. Vertices count from 0 here while the matrix entries count from 1.
        return (ux * wx + uy * wy) / std::fabs(ux * wy - uy * wx);
    };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            SCOPED_TRACE(testing::Message() << "(" << i + 1 << "," << j + 1 << ")");
            // With the area 0.72 the diagonal is 2/24 * 1.44 = 0.12 and the other entries are half
            // of that.
            EXPECT_NEAR(M(i + 1, j + 1), (i == j ? 2.0 : 1.0) / 24.0 * 2 * area, 1e-14);
            // A diagonal entry takes the cotangents of the two other vertices, an off-diagonal one
            // that of the vertex opposite its side. The indices 0, 1 and 2 add up to 3, so 3 - i -
            // j is the third vertex: i = 0 and j = 2 give 1.
            const double k =
                i == j ? 0.5 * (cot((i + 1) % 3) + cot((i + 2) % 3)) : -0.5 * cot(3 - i - j);
            EXPECT_NEAR(K(i + 1, j + 1), k, 1e-13);
        }
    // The workspace is released before the problem it was bound to changes its dimension.
    evalworkspace::destroy(ws);

    // A second call replaces the trees; 3D sums three derivative terms.
    p.dimension = 3;
    pderec::make_fitrees(&p, basis::tet4);
    EXPECT_EQ(trees::count_nodes(p.fit_stiff), 8); // (a + b) + c: 2 adds, 3 integrals, 3 leaves
    EXPECT_EQ(p.fit_bdry->child(1)->child(1)->arity, 3);
}

TEST_F(FitMaps, IntegralsAreComputedOverTheirSelectionsWhenFirstRead)
{
    struct row
    {
        const char* call;
        double value;
    };
    const row rows[] = {
        {"INTEGRAL(1, 'left')", 1.0},
        {"INTEGRAL(x)", 2.0}, // over both squares
        {"INTEGRAL(y, 2)", 0.5},
        {"BINTEGRAL(1, 'outer')", 4.0},          // the left square's outline
        {"BINTEGRAL(1, 'outer', 'right')", 1.0}, // its side x = 1, from the right
        {"BINTEGRAL(x*y, 'outer')", 1.0},        // sides x = 1 and y = 1: 1/2 each
        {"BINTEGRAL(1, 'cut')", 0.8},            // a FEATURE inside the left square
        {"VAL(x*y, 1.5, 0.5)", 0.75},
    };
    std::string defs;
    // Builds the definitions a0, a1 and so on in table order. The checks below count on the fits
    // getting their numbers in that same order, so that row i belongs to fit i + 1.
    for (std::size_t i = 0; i < std::size(rows); ++i)
        defs += "  a" + std::to_string(i) + " = " + rows[i].call + "\n";
    std::vector<double> got;
    std::vector<int> computed;
    also = [&](pdedat* p) {
        treeval& ev = p->workspace->evaluator(1);
        for (int f = 1; f <= p->formulation->fits.count(); ++f) {
            // A leaf with the operator and the number of the fit is what an expression would hold;
            // it is built by hand for each fit.
            tree* leaf = trees::new_node(new tree, p->formulation->fits[f]->op, f);
            // Reading the leaf computes the integral, so nothing has to be brought up to date
            // before.
            got.push_back(ev.eval(leaf));
            // Recorded after the read, to show that the result was kept as current and need not be
            // computed again.
            computed.push_back(p->fit_current(f));
            trees::delete_tree(leaf);
        }
    };
    const std::string text =
        "TITLE 'integrals'\n"
        "SELECT ORDER = 1\n"
        "VARIABLES u\n"
        "DEFINITIONS\n" +
        defs +
        "EQUATIONS div(grad(u)) + 1 = 0\n"
        "BOUNDARIES\n"
        "  REGION 1 'left'\n"
        "    START 'outer' (0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "  REGION 2 'right'\n"
        "    START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n"
        "  FEATURE 'cut'\n"
        "    START(0.5,0.1) LINE TO (0.5,0.9)\n"
        "END\n";
    std::string log = run_script("integrals", text);
    ASSERT_TRUE(seen.analysed) << log;
    ASSERT_EQ(seen.error, "");
    ASSERT_EQ(got.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].call);
        // Over the rectangle from 0 to 2 by 0 to 1 the integral of x is 2; over the right square
        // that of y is 0.5; the cut runs from y = 0.1 to 0.9 and so has length 0.8.
        EXPECT_NEAR(got[i], rows[i].value, 1e-6); // VAL: a point located in single precision
        EXPECT_TRUE(computed[i]);
    }
    // The feature has the left square on both sides: its segment counts half
    // from each.
    EXPECT_EQ(seen.halved[7], seen.segments[7]);
    EXPECT_NE(seen.segments[7], "");
    // The same region lies on both sides, but it is listed once.
    EXPECT_EQ(seen.regions[7], "1");
}

TEST_F(FitMaps, OneDimensionalIntegralsSumOverTheLineAndItsEnds)
{
    std::vector<double> got;
    // Reads the fits in the order of their numbers, so got[0] is the integral along the line and
    // got[1] the one over its ends.
    also = [&](pdedat* p) {
        treeval& ev = p->workspace->evaluator(1);
        for (int f = 1; f <= p->formulation->fits.count(); ++f) {
            tree* leaf = trees::new_node(new tree, p->formulation->fits[f]->op, f);
            got.push_back(ev.eval(leaf));
            trees::delete_tree(leaf);
        }
    };
    std::string log =
        run_script("line", "TITLE 'line'\n"
                           "COORDINATES CARTESIAN1\n"
                           "SELECT ORDER = 1\n"
                           "VARIABLES u\n"
                           "DEFINITIONS a = INTEGRAL(x)  b = BINTEGRAL(1 + x, 'line')\n"
                           "EQUATIONS dxx(u) = 0\n"
                           "BOUNDARIES\n"
                           "  REGION 1 START 'line' (0) POINT VALUE(u)=0 LINE TO (2)\n"
                           "END\n");
    ASSERT_TRUE(seen.analysed) << log;
    ASSERT_EQ(seen.error, "");
    ASSERT_EQ(got.size(), 2u);
    // The integral of x from 0 to 2.
    EXPECT_NEAR(got[0], 2.0, 1e-12);
    // In one dimension the boundary is made of points, so the integrand is summed there and not
    // integrated: 1 + 0 at the start and 1 + 2 at the end.
    EXPECT_NEAR(got[1], 1.0 + 3.0, 1e-12); // the values at both ends
}

TEST(FitFaces, VolumeIntegralsOfAnExtrusionSelectRegionsByBaseAndLayer)
{
    struct row
    {
        const char* names[2];
        const char* regions;
    } rows[] = {
        {{"core", ""}, "1 2"},
        {{"core", "upper"}, "2"},
        {{"lower", ""}, "1"}, // a layer named first
        {{"", ""}, "1 2"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.names[0]) + "," + r.names[1]);
        // A new block and record for each row, since the selection writes its result into the
        // record.
        block b;
        fitrec rec(&b.p, ops::volint, trees::value_node(1));
        for (int k = 0; k < 2; ++k)
            rec.names[k].assign_cstr(r.names[k]);
        fitselect::map_fit_regions(&b.p, rec, ops::volint);
        // The base region reaches through both layers and so covers regions 1 and 2; adding a
        // layer narrows it to one of them.
        EXPECT_EQ(bits(rec.regions), r.regions);
    }
    block b;
    fitrec rec(&b.p, ops::volint, trees::value_node(1));
    // The name fits neither a region nor a layer, and the error speaks of a layer.
    rec.names[0].assign_cstr("nothing");
    try {
        fitselect::map_fit_regions(&b.p, rec, ops::volint);
        ADD_FAILURE() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_NE(std::string(e.errmsg.c_str()).find("Can't Find Layer nothing"), std::string::npos)
            << e.errmsg.c_str();
    }
}

TEST_F(FitMaps, ExtremaAreFoundOverTheNodesAndInTime)
{
    struct result
    {
        int op;
        double value;
        dpoint3 at;
        double time;
    };
    std::vector<result> got;
    also = [&](pdedat* p) {
        treeval& ev = p->workspace->evaluator(1);
        for (int f = 1; f <= p->formulation->fits.count(); ++f) {
            const int op = p->formulation->fits[f]->op;
            tree* leaf = trees::new_node(new tree, op, f);
            // The value is read first because this computes the fit; its point and time are taken
            // from the problem afterwards.
            const double v = ev.eval(leaf);
            got.push_back({op, v, p->fit_point[f], p->fit_time[f]});
            trees::delete_tree(leaf);
        }
    };
    std::string log = run_script("extrema", two_squares("  hi = GLOBALMAX(x*y)\n"
                                                        "  lo = GLOBALMIN(x - y)\n"
                                                        "  th = TIME_MAX(-3)\n"
                                                        "  tl = TIME_MIN(5)\n"));
    ASSERT_TRUE(seen.analysed) << log;
    ASSERT_EQ(seen.error, "");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].op, ops::globalmax);
    // The largest x*y on the two squares is at the corner (2, 1) and the smallest x - y at (0, 1).
    // Both corners are mesh nodes, so a search over the nodes finds them exactly.
    EXPECT_NEAR(got[0].value, 2.0, 1e-12);
    EXPECT_NEAR(got[0].at.x, 2.0, 1e-12);
    EXPECT_NEAR(got[0].at.y, 1.0, 1e-12);
    EXPECT_EQ(got[1].op, ops::globalmin);
    EXPECT_NEAR(got[1].value, -1.0, 1e-12);
    EXPECT_NEAR(got[1].at.x, 0.0, 1e-12);
    EXPECT_NEAR(got[1].at.y, 1.0, 1e-12);
    // A quantity that stays negative reports its largest value, a positive
    // one its smallest.
    EXPECT_EQ(got[2].op, ops::timemax);
    // A maximum that started from 0 would report 0 here; the start at -1e300 lets -3 take its
    // place.
    EXPECT_EQ(got[2].value, -3.0);
    EXPECT_EQ(got[3].op, ops::timemin);
    EXPECT_EQ(got[3].value, 5.0);
}

TEST_F(FitMaps, ABoundaryPositionFollowsTheSegmentsOfItsPath)
{
    std::vector<double> got;
    also = [&](pdedat* p) {
        treeval& ev = p->workspace->evaluator(1);
        // If this fails the lambda ends and got stays empty, which the size check after the run
        // reports.
        ASSERT_EQ(p->formulation->fits[1]->op, ops::byposop);
        tree* node = trees::new_node(new tree, ops::byposop, 1);
        node->child(1) = trees::value_node(0);
        for (double x : {0.25, 0.5, 0.75})
            got.push_back(ev.eval_at_xy(node, x, 0.0));
        trees::delete_tree(node);
    };
    const std::string text = "TITLE 'position'\n"
                             "SELECT ORDER = 1\n"
                             "VARIABLES u\n"
                             "DEFINITIONS h = YBOUNDARY('slope')\n"
                             "EQUATIONS div(grad(u)) + 1 = 0\n"
                             "BOUNDARIES\n"
                             "  REGION 1\n"
                             "    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                             "  FEATURE 'slope'\n"
                             "    START(0,0.5) LINE TO (1,0.8)\n"
                             "END\n";
    std::string log = run_script("position", text);
    ASSERT_TRUE(seen.analysed) << log;
    ASSERT_EQ(seen.error, "");
    ASSERT_EQ(got.size(), 3u);
    // The feature is the line y = 0.5 + 0.3x, which gives 0.575 at x = 0.25, 0.65 at 0.5 and 0.725
    // at 0.75.
    EXPECT_NEAR(got[0], 0.575, 1e-12);
    EXPECT_NEAR(got[1], 0.65, 1e-12);
    EXPECT_NEAR(got[2], 0.725, 1e-12);
}

TEST_F(FitMaps, SavedAndLumpedFieldsAreReadAfterARefresh)
{
    // SAVE(x*y) is exact on the quadratic mesh; LUMP(x) is the cell's centroid x.
    std::vector<double> saved;
    // Starts at a failing value, so a hook that is left early cannot pass for a good result.
    double worst_lump = 1;
    std::string before;
    also = [&](pdedat* p) {
        fitting& fits = p->formulation->fits;
        ASSERT_EQ(fits.count(), 2);
        ASSERT_EQ(fits[1]->op, ops::SAVE);
        ASSERT_EQ(fits[2]->op, ops::LUMP);
        tree* leaf = trees::new_node(new tree, ops::SAVE, 1);
        // Before the refresh a read has to raise an error. In this a saved field differs from an
        // integral, which is computed by its first read.
        try {
            (void)value_at(p, leaf, {0.5, 0.5, 0});
        } catch (const rt_exception& e) {
            before = e.errmsg.c_str();
        }
        nvector list;
        list.append(1);
        list.append(2);
        // Brings both listed fits up to date in one call; the entries of the list are fit numbers.
        fitcompute::validate_fits(p, list);
        for (const dpoint3& q : {dpoint3{0.3, 0.4, 0}, dpoint3{1.7, 0.2, 0}, dpoint3{1.0, 0.5, 0}})
            saved.push_back(value_at(p, leaf, q) - q.x * q.y);
        trees::delete_tree(leaf);
        const compmesh& m = *p->mesh;
        worst_lump = 0;
        for (int c = 1; c <= m.ncells; ++c) {
            if (!m.cell_live(c)) continue;
            double cx = 0;
            // The quadratic cell has more nodes, but the first three are its corners, and their
            // mean is the centroid.
            for (int k = 1; k <= 3; ++k)
                cx += m.xyz[m.cellnodes(c, k)].x / 3;
            // A lumped field has one value per cell and is indexed by the cell number, unlike a
            // saved one, which is indexed by node.
            worst_lump = std::max(worst_lump, std::fabs(p->fit_values[2][c] - cx));
        }
    };
    std::string log = run_script("saved", two_squares("  s = SAVE(x*y)\n  l = LUMP(x)\n", "", 2));
    ASSERT_TRUE(seen.analysed) << log;
    ASSERT_EQ(seen.error, "");
    EXPECT_NE(before.find("Invalid FIT Reference(1)."), std::string::npos) << before;
    ASSERT_EQ(saved.size(), 3u);
    for (double d : saved)
        EXPECT_NEAR(d, 0.0, 1e-6);
    EXPECT_LT(worst_lump, 1e-12);
}

// SAVE and LUMP run on the worker pool: every worker fills its own nodes or
// cells with its own evaluator, and the result is the one thread's, bit for
// bit. The operands read an integral, which must be brought up to date
// before the workers start (a worker waiting for the fit lock that the
// asking thread holds would never be served).
TEST_F(FitMaps, SavedAndLumpedFieldsAreTheSameOnTheWorkerPool)
{
    // The results of both runs are kept side by side; the nodes and centroids further down are
    // those of the last run.
    std::vector<double> fields[2][2]; // [run][SAVE, LUMP]
    std::vector<dpoint3> nodes;
    std::vector<double> centroids;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "one thread" : "three workers");
        also = [&](pdedat* p) {
            fitting& fits = p->formulation->fits;
            int save = 0, lump = 0, area = 0;
            for (int k = 1; k <= fits.count(); ++k) {
                // The fits are found by their operators, so the test does not rely on their
                // numbering.
                if (fits[k]->op == ops::SAVE) save = k;
                if (fits[k]->op == ops::LUMP) lump = k;
                if (fits[k]->op == ops::volint) area = k;
            }
            ASSERT_TRUE(save > 0 && lump > 0 && area > 0);
            // Makes sure that the integral really is stale, as otherwise the refresh below would
            // have nothing to prove.
            EXPECT_FALSE(p->fit_current(area));
            nvector list;
            // The integral is left out of the list on purpose of the check that follows: the
            // refresh has to find out by itself that the operands need it.
            list.append(static_cast<std::uint16_t>(save));
            list.append(static_cast<std::uint16_t>(lump));
            fitcompute::validate_fits(p, list);
            EXPECT_TRUE(p->fit_current(area));
            const dvector& s = p->fit_values[save];
            const dvector& l = p->fit_values[lump];
            // Copied out because the problem's storage is gone after the run. Index 1 of the store
            // becomes index 0, in line with the lists of nodes and centroids.
            fields[run][0].assign(s.store() + 1, s.store() + 1 + s.length());
            fields[run][1].assign(l.store() + 1, l.store() + 1 + l.length());
            const compmesh& m = *p->mesh;
            nodes.clear();
            for (int i = 1; i <= m.nnodes; ++i)
                nodes.push_back(m.node_live(i) ? m.xyz[i] : dpoint3{-1, -1, 0});
            centroids.clear();
            for (int c = 1; c <= m.ncells; ++c) {
                double cx = 0;
                for (int k = 1; k <= 3; ++k)
                    cx += m.xyz[m.cellnodes(c, k)].x / 3;
                centroids.push_back(m.cell_live(c) ? cx : -1);
            }
        };
        const std::string select =
            run == 0 ? "SELECT THREADS = 1 NGRID = 12\n" : "SELECT THREADS = 3 NGRID = 12\n";
        std::string log =
            run_script("pooled", two_squares("  area = INTEGRAL(1)\n  s = SAVE(x*y*area)\n"
                                             "  l = LUMP(x + area)\n",
                                             select, 2));
        ASSERT_TRUE(seen.analysed) << log;
        ASSERT_EQ(seen.error, "");
    }
    // The hook refers to locals of this test and has done its work.
    also = nullptr;
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(fields[0][k], fields[1][k]);
    ASSERT_EQ(fields[1][0].size(), nodes.size());
    ASSERT_EQ(fields[1][1].size(), centroids.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].x >= 0) {
            // The area of both squares is 2, so the saved field is 2xy at the nodes.
            EXPECT_NEAR(fields[1][0][i], 2 * nodes[i].x * nodes[i].y, 1e-12);
        }
    }
    for (std::size_t c = 0; c < centroids.size(); ++c) {
        if (centroids[c] >= 0) {
            // Adding the area to x shifts each cell's value from the centroid x to that plus 2.
            EXPECT_NEAR(fields[1][1][c], centroids[c] + 2, 1e-12);
        }
    }
}

// Volume integrals run on the worker pool too: each cell's integral on a
// worker's evaluator, then the cells' sum in cell order, so that every
// integral is the one thread's bit for bit, over the cells of its own
// regions only.
TEST_F(FitMaps, VolumeIntegralsAreTheSameOnTheWorkerPool)
{
    const double e = std::exp(1.0);
    // Exact values: over both squares, over the left, over the right.
    const double exact[] = {(1 - std::cos(2.0)) * (e - 1), 1.0 / 3 + 1.0 / 2, 1.5 * 0.5};
    std::vector<double> sums[2]; // [run]
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "one thread" : "three workers");
        also = [&](pdedat* p) {
            fitting& fits = p->formulation->fits;
            nvector list;
            // Collects the integrals by number, which keeps the sums in the order of the
            // definitions a, b and c.
            for (int k = 1; k <= fits.count(); ++k)
                if (fits[k]->op == ops::volint) list.append(static_cast<std::uint16_t>(k));
            // All three are refreshed in one call although their regions differ, so a cell must
            // add to the integrals of its own region and to no others.
            fitcompute::validate_fits(p, list);
            for (int i = 1; i <= list.length(); ++i)
                sums[run].push_back(p->fit_scalar[list[i]]);
        };
        const std::string select =
            std::string("SELECT THREADS = ") + (run == 0 ? "1" : "3") + " NGRID = 12\n";
        std::string log = run_script("pooled", two_squares("  a = INTEGRAL(sin(x)*exp(y))\n"
                                                           "  b = INTEGRAL(x^2 + y, 'left')\n"
                                                           "  c = INTEGRAL(x*y, 2)\n",
                                                           select, 2));
        ASSERT_TRUE(seen.analysed) << log;
        ASSERT_EQ(seen.error, "");
    }
    also = nullptr;
    // Exact on purpose: floating-point sums depend on the order of the terms, so adding up the
    // cells as the workers finish would break this.
    EXPECT_EQ(sums[0], sums[1]);
    ASSERT_EQ(sums[1].size(), std::size(exact));
    for (std::size_t k = 0; k < std::size(exact); ++k)
        EXPECT_NEAR(sums[1][k], exact[k], 1e-6 * std::fabs(exact[k]));
}
