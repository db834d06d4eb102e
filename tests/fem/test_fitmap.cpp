// Where the integrals of a script apply, the constraints that use them, the
// points tied to mesh nodes and the problem's storage per fit, seen from whole
// runs (reader, domain and grid step, then the analysis); and the evaluator
// reading stored fit results.
#include "runfixture.h"

#include "baselib/BThread.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "fem/basistable.h"
#include "fem/constrn.h"
#include "fem/evalworkspace.h"
#include "fem/fitting.h"
#include "fem/pderec.h"
#include "mesh/compmesh.h"
#include "reader/paramtable.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/trees.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace runtest;

namespace {

// The set bits of a bit vector, "1 3 4"; "" when none.
std::string bits(const bitvector& b)
{
    std::string s;
    for (int i = 1; i <= b.length(); ++i)
        if (b.test(i)) s += (s.empty() ? "" : " ") + std::to_string(i);
    return s;
}

// What the analysis left, read on the solver thread before the problem goes.
struct fitseen
{
    bool analysed = false;
    std::string error;          // the analysis's error text, "" when none
    int fits = 0;
    std::vector<int> ops;       // per fit (from 1; entry 0 unused)
    std::vector<std::string> regions, segments, halved, built;
    std::vector<std::string> csets[4]; // per constraint: its four sets
    std::vector<int> sizes;     // the per-fit arrays of the problem: lengths
    std::vector<double> scalar; // their values
    std::vector<int> basis;
    int mesh_basis = 0;
    // Boundary segments of fit k as their midpoints.
    std::vector<std::vector<dpoint3>> mids;
    // Point parameters: name -> the tied node's coordinates (nan: none).
    std::vector<std::pair<std::string, dpoint3>> points;
    std::vector<int> plot_tags; // tag_movable_atpoints over test points
    std::vector<dpoint3> tag_nodes;
};
fitseen seen;

// The points that the step ties after the analysis: a joint, a point off
// every joint, one whose tag asks nothing.
std::vector<dpoint3> test_points;
std::vector<int> test_tags;

void look(pdedat* p)
{
    formulas& fm = *p->formulation;
    fitting& fits = fm.fits;
    seen.fits = fits.count();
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
        for (int e = 1; d && e <= r.bounds1.length() && e <= d->edges.count(); ++e) {
            if (!r.bounds1.test(e)) continue;
            const edgerec& g = d->edges.edge(e);
            const jointrec& a = d->joints.joint(g.start);
            const jointrec& b = d->joints.joint(g.end);
            mids.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2, 0});
        }
        seen.mids.push_back(mids);
        seen.scalar.push_back(i <= p->fit_scalar.length() ? p->fit_scalar[i] : -1);
        seen.basis.push_back(i <= p->fit_basis.length() ? p->fit_basis[i] : -1);
    }
    seen.sizes = {p->fit_basis.length(), p->fit_valid.length(),   p->fit_argdep.length(),
                  p->fit_scalar.length(), p->fit_time.length(),   p->fit_point.length(),
                  p->fit_values.length()};
    seen.mesh_basis = p->mesh ? p->mesh->basis : -1;
    for (auto& s : seen.csets)
        s.clear();
    for (int c = 1; c <= fm.constraints.count(); ++c)
        for (int k = 0; k < 4; ++k)
            seen.csets[k].push_back(bits(fm.constraints[c]->sets[k]));
    seen.points.clear();
    for (int i = 1; i <= fm.params.count(); ++i) {
        const paramrec& r = *fm.params[i];
        if (!r.namerec || r.namerec->idclass != idclass::PointParameter) continue;
        dpoint3 at{std::nan(""), std::nan(""), std::nan("")};
        if (r.joint > 0 && p->mesh && r.joint <= p->mesh->nnodes) at = p->mesh->xyz[r.joint];
        seen.points.emplace_back(r.namerec->name.c_str(), at);
    }
    // Points of a plot: tie those whose tag asks for it.
    treevector pts;
    nvector tags;
    tags.resize(static_cast<int>(test_points.size()), -1);
    for (std::size_t k = 0; k < test_points.size(); ++k) {
        tree* v = trees::new_node(new tree, ops::pointval, 0);
        v->child(1) = trees::value_node(test_points[k].x);
        v->child(2) = trees::value_node(test_points[k].y);
        v->child(3) = trees::value_node(0);
        pts.push(v);
        tags[static_cast<int>(k) + 1] = static_cast<std::uint16_t>(test_tags[k]);
    }
    fitting::tag_movable_atpoints(p, pts, tags);
    seen.plot_tags.clear();
    seen.tag_nodes.clear();
    for (int k = 1; k <= tags.length(); ++k) {
        seen.plot_tags.push_back(tags[k]);
        seen.tag_nodes.push_back(tags[k] > 0 ? p->mesh->xyz[tags[k]] : dpoint3{});
    }
}

int analyze_and_look(pdedat* p)
{
    seen.analysed = true;
    // The grid step leaves the region count to whoever reads it.
    if (p->nregions == 0 && p->active_domain) p->nregions = p->active_domain->regions.count();
    try {
        p->formulation->analyze_eq(p);
    } catch (const rt_exception& e) {
        seen.error = e.errmsg.c_str();
        throw;
    }
    look(p);
    return control::do_analyze(p);
}

class FitMaps : public RunFixture
{
  protected:
    void SetUp() override
    {
        RunFixture::SetUp();
        seen = fitseen{};
        test_points.clear();
        test_tags.clear();
    }
    void TearDown() override
    {
        RunFixture::TearDown();
        seen = fitseen{};
    }
    std::string run_script(const char* name, const std::string& text)
    {
        PageJob* job = open(script(name, text.c_str()));
        thread_of(job)->steps.analyze = analyze_and_look;
        run(job);
        close(job);
        return log_of(name);
    }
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
std::string two_squares(const std::string& definitions, const std::string& more = "")
{
    return "TITLE 'two squares'\n"
           "SELECT ORDER = 1\n" +
           more +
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
        seen = fitseen{};
        std::string log = run_script("vol", two_squares(std::string("  a = ") + r.call + "\n"));
        ASSERT_TRUE(seen.analysed) << log;
        ASSERT_EQ(seen.error, "");
        ASSERT_EQ(seen.fits, 1);
        EXPECT_EQ(seen.ops[1], ops::volint);
        EXPECT_EQ(seen.regions[1], r.regions);
        EXPECT_EQ(seen.built[1], r.regions);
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
    headless::install();
    headless::answer_next(0);
    log = run_script("abort", two_squares("  a = INTEGRAL(u, 3)\n"));
    EXPECT_EQ(question_boxes(text), 1);
    EXPECT_EQ(seen.error, text);
    EXPECT_EQ(count_lines(log, "No Evaluation Regions Found"), 1) << log;

    // BLINDINTEGRALS asks nothing.
    seen = fitseen{};
    headless::install();
    log = run_script("blind", two_squares("  a = INTEGRAL(u, 3)\n", "SELECT BLINDINTEGRALS\n"));
    EXPECT_EQ(seen.error, "");
    EXPECT_TRUE(headless::boxes().empty()) << headless::boxes()[0].text;
}

TEST_F(FitMaps, AMissingRegionNameIsAScriptError)
{
    std::string log = run_script("missing", two_squares("  a = INTEGRAL(u, 'middle')\n"));
    ASSERT_TRUE(seen.analysed) << log;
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
        EXPECT_EQ(static_cast<int>(seen.mids[1].size()), r.segments);
        EXPECT_EQ(seen.regions[1], r.sides);
        EXPECT_EQ(seen.halved[1], "");
        for (const dpoint3& m : seen.mids[1]) {
            // Every midpoint lies on the left square's outline.
            const bool on = std::fabs(m.x) < 1e-12 || std::fabs(m.x - 1) < 1e-12 ||
                            std::fabs(m.y) < 1e-12 || std::fabs(m.y - 1) < 1e-12;
            EXPECT_TRUE(on && m.x <= 1 + 1e-12) << m.x << "," << m.y;
            if (r.x_only >= 0) EXPECT_NEAR(m.x, r.x_only, 1e-12);
        }
    }
}

TEST_F(FitMaps, AnUnknownPathIsAScriptError)
{
    std::string log = run_script("nopath", two_squares("  b = BINTEGRAL(u, 'inner')\n"));
    ASSERT_TRUE(seen.analysed) << log;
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
    EXPECT_EQ(seen.csets[1][0], "");
    EXPECT_EQ(seen.csets[3][0], "");
    EXPECT_EQ(seen.csets[0][1], "1 2");
    EXPECT_EQ(seen.csets[1][1], "2");
    EXPECT_EQ(seen.csets[2][1], "");
    int b = 0;
    for (int i = 1; i <= seen.fits; ++i)
        if (seen.ops[i] == ops::bdryint) b = i;
    ASSERT_GT(b, 0);
    EXPECT_EQ(seen.csets[3][1], seen.segments[b]);
    EXPECT_NE(seen.segments[b], "");
}

TEST_F(FitMaps, PointsOnJointsAreTiedToTheirMeshNodes)
{
    test_points = {{2, 1, 0}, {1.5, 0.5, 0}, {0, 1, 0}};
    test_tags = {1, 1, 0};
    std::string log = run_script("points", two_squares("  corner = POINT(1, 1)\n"
                                                       "  inside = POINT(0.5, 0.5)\n"
                                                       "  c = 2\n"));
    ASSERT_TRUE(seen.analysed) << log;
    ASSERT_EQ(seen.error, "");
    ASSERT_EQ(seen.points.size(), 2u);
    for (const auto& [name, at] : seen.points) {
        SCOPED_TRACE(name);
        if (name == "CORNER") {
            EXPECT_EQ(at.x, 1.0);
            EXPECT_EQ(at.y, 1.0);
        } else {
            EXPECT_TRUE(std::isnan(at.x)); // on no joint: tag 0
        }
    }
    ASSERT_EQ(seen.plot_tags.size(), 3u);
    EXPECT_GT(seen.plot_tags[0], 0);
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
    for (int n : seen.sizes)
        EXPECT_EQ(n, 3);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        if (seen.ops[i] == ops::fitfun) {
            EXPECT_EQ(seen.basis[i], seen.mesh_basis);
            EXPECT_EQ(seen.basis[i], basis::tri3);
        } else if (seen.ops[i] == ops::timemax) {
            EXPECT_EQ(seen.scalar[i], -1e300);
        } else {
            EXPECT_EQ(seen.ops[i], ops::timemin);
            EXPECT_EQ(seen.scalar[i], 1e300);
        }
    }
}
