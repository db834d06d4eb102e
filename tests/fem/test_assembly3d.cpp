// Assembly on tetrahedra. The 3D mesher does not exist yet: the script is
// read and analysed by the run, but its grid step builds a cube of
// tetrahedra by hand (every boundary node on one face of a domain whose tag
// carries the script's value condition).
#include "assemblyrun.h"
#include "evaluator/fitcompute.h"
#include "tetcube.h"

#include "domain/domain.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/gridinput.h"
#include "trees/fitting.h"
#include "trees/trees.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

using namespace asmtest;

namespace {

// The grid step of a cube: the problem's sizes, then the mesh by hand.
struct cube_grid
{
    int n = 4;
    std::unique_ptr<domain> dom;
    int operator()(pdedat* p)
    {
        control::sizes(p);
        // The tag of the script's value condition on u.
        nvector list;
        list.resize(p->nvs, p->nvs);
        list.fill(0);
        const formulas& F = *p->formulation;
        for (int b = 1; b <= F.bctable.count(); ++b)
            if (F.bctable[b]->kind == bckind::VAL && F.bctable[b]->variable == 1)
                list[1] = static_cast<std::uint16_t>(b);
        const int tag = p->formulation->bctable.find_taglist(list);
        dom = tetcube::cube_domain(p, tag);
        p->active_domain = dom.get();
        p->nregions = 1;
        compmesh* m = gridinput::new_mesh(p);
        tetcube::cube_of_tets(*m, n, 7);
        m->find_bounds();
        return PDEThread::st_analyze;
    }
};

std::string cube_script(int order, const char* f, const char* g)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'cube'\n"
                  "SELECT ORDER = %d DIRECT\n"
                  "COORDINATES CARTESIAN3\n"
                  "VARIABLES u\n"
                  "EQUATIONS u: -div(grad(u)) = %s\n"
                  "EXTRUSION z = 0, 1\n"
                  "BOUNDARIES\n"
                  "  REGION 1 START(0,0) VALUE(u) = %s\n"
                  "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "END\n",
                  order, f, g);
    return text;
}

class Tetrahedra : public AssemblyRun
{
};

TEST_F(Tetrahedra, PatchTestsReproduceTheirPolynomials)
{
    struct row
    {
        const char* name;
        int order;
        int basis;
        const char* f;
        const char* g;
        double (*exact)(const dpoint3&);
    };
    const row rows[] = {
        {"4-node linear", 1, basis::tet4, "0", "1 + 2*x + 3*y",
         [](const dpoint3& x) { return 1 + 2 * x.x + 3 * x.y; }},
        {"10-node linear", 2, basis::tet10, "0", "1 + 2*x + 3*y - z",
         [](const dpoint3& x) { return 1 + 2 * x.x + 3 * x.y - x.z; }},
        {"10-node quadratic", 2, basis::tet10, "-4", "x^2 + x*y + y^2 + y*z",
         [](const dpoint3& x) { return x.x * x.x + x.x * x.y + x.y * x.y + x.y * x.z; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        cube_grid grid;
        grid_step() = [&grid](pdedat* p) { return grid(p); };
        bool done = false;
        run_script("cube", cube_script(r.order, r.f, r.g), [&](pdedat* p) {
            ASSERT_EQ(p->mesh->basis, r.basis);
            zero_solution(p);
            loading::map_matrix(p, 0);
            ASSERT_TRUE(newton_step(p));
            double worst = 0;
            const compmesh& mesh = *p->mesh;
            for (int n = 1; n <= mesh.nnodes; ++n)
                worst = std::max(worst, std::fabs(p->solution[1][n] - r.exact(mesh.xyz[n])));
            EXPECT_LT(worst, 1e-10);
            done = true;
        });
        EXPECT_TRUE(done);
    }
}

// Guards a face rule's negative weight counted by its magnitude (the faces
// of linear tetrahedra came out 2.125 times their area). A surface integral
// sums the faces of the selected domain faces; a face between two selected
// cells is reached from both and counts half each time. Over the cube's
// boundary the integral of 1 is its area 6; with every inner face marked,
// it is the area of the inner faces, each counted once.
TEST_F(Tetrahedra, SurfaceIntegralsCountEveryFaceOnce)
{
    cube_grid grid;
    grid.n = 3;
    grid_step() = [&grid](pdedat* p) { return grid(p); };
    bool done = false;
    run_script("faces", cube_script(1, "0", "0"), [&](pdedat* p) {
        compmesh& mesh = *p->mesh;
        // Each cell's four faces, by their areas: inner faces twice.
        double every = 0;
        for (int c = 1; c <= mesh.ncells; ++c) {
            if (!mesh.cell_live(c)) continue;
            for (int j = 1; j <= 4; ++j) {
                dpoint3 v[3];
                for (int k = 1, i = 0; k <= 4; ++k)
                    if (k != j) v[i++] = mesh.xyz[mesh.cellnodes(c, k)];
                const dpoint3 a{v[1].x - v[0].x, v[1].y - v[0].y, v[1].z - v[0].z};
                const dpoint3 b{v[2].x - v[0].x, v[2].y - v[0].y, v[2].z - v[0].z};
                const double nx = a.y * b.z - a.z * b.y, ny = a.z * b.x - a.x * b.z,
                             nz = a.x * b.y - a.y * b.x;
                every += 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
            }
            for (int j = 1; j <= 4; ++j)
                if (mesh.nabors(c, j) > 0) mesh.faceids(c, j) = 2;
        }
        fitrec rec(p, ops::surfint, nullptr);
        rec.trees.put(1, trees::value_node(1));
        evalworkspace& ws = assembly::workspace(p);
        treeval& ev = assemblyhelp::bind_evaluator(ws, 1, p, nullptr, 0.0);
        rec.bounds2.set(1);
        EXPECT_NEAR(fitcompute::do_surfint(p, rec, ev), 6.0, 1e-12);
        rec.bounds2.clear(1);
        rec.bounds2.set(2);
        EXPECT_NEAR(fitcompute::do_surfint(p, rec, ev), (every - 6.0) / 2, 1e-12);
        done = true;
    });
    EXPECT_TRUE(done);
}

} // namespace
