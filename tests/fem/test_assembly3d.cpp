// Assembly on tetrahedra. The 3D mesher does not exist yet: the script is
// read and analysed by the run, but its grid step builds a cube of
// tetrahedra by hand (every boundary node on one face of a domain whose tag
// carries the script's value condition).
#include "assemblyrun.h"

#include "domain/domain.h"
#include "fem/basistable.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

using namespace asmtest;

namespace {

// The domain the cube's boundary nodes and faces refer to: one region, one
// face carrying tag `tag`.
std::unique_ptr<domain> cube_domain(pdedat* p, int tag)
{
    auto d = std::make_unique<domain>(p);
    d->dimension = 3;
    d->regions.new_region(regionrec::includereg, 1, 0);
    const int f = d->faces.new_face(facerec::surface_face);
    d->faces.face(f).bctag = tag;
    d->faces.face(f).region1 = 1;
    d->faces.face(f).alive = 1;
    return d;
}

// n^3 cubes on [0,1]^3, six tetrahedra each, interior nodes moved at random
// by up to a fifth of a cube; tet10 cells get their edge nodes at the
// midpoints. Boundary nodes and faces belong to face 1 of the domain.
void cube_of_tets(compmesh& m, int n, std::uint32_t seed)
{
    const double h = 1.0 / n;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> move(-0.2 * h, 0.2 * h);
    auto id = [n](int i, int j, int k) { return (k * (n + 1) + j) * (n + 1) + i + 1; };
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                const bool inside = i > 0 && j > 0 && k > 0 && i < n && j < n && k < n;
                const double dx = inside ? move(gen) : 0, dy = inside ? move(gen) : 0,
                             dz = inside ? move(gen) : 0;
                const int v = m.new_node_xyz(i * h + dx, j * h + dy, k * h + dz, inside ? 0 : 1);
                m.nodekind[v] = inside ? coremesh::kind_interior : coremesh::kind_face;
            }
    int perm[3] = {0, 1, 2};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                std::sort(perm, perm + 3);
                do {
                    int v[4], q[3] = {i, j, k};
                    v[0] = id(q[0], q[1], q[2]);
                    for (int s = 0; s < 3; ++s) {
                        ++q[perm[s]];
                        v[s + 1] = id(q[0], q[1], q[2]);
                    }
                    if (coremesh2::node_tet_volume(m, v[0], v[1], v[2], v[3]) < 0)
                        std::swap(v[0], v[1]);
                    coremesh3::new_tet(m, v[0], v[1], v[2], v[3], 1);
                } while (std::next_permutation(perm, perm + 3));
            }
    coremesh3::resolve_nabors3(m, 0);
    if (m.basis == basis::tet10) {
        std::map<std::pair<int, int>, int> middle;
        for (int c = 1; c <= m.ncells; ++c)
            for (int e = 1; e <= 6; ++e) {
                int a = m.cellnodes(c, tetra_edges[e][0]), b = m.cellnodes(c, tetra_edges[e][1]);
                if (a > b) std::swap(a, b);
                int& x = middle[{a, b}];
                if (x == 0) {
                    const dpoint3 &A = m.xyz[a], &B = m.xyz[b];
                    const bool edge = m.nodekind[a] != 0 && m.nodekind[b] != 0;
                    x = m.new_node_xyz((A.x + B.x) / 2, (A.y + B.y) / 2, (A.z + B.z) / 2,
                                       edge ? 1 : 0);
                    m.nodekind[x] = edge ? coremesh::kind_face : coremesh::kind_interior;
                }
                m.cellnodes(c, 4 + e) = x;
                m.add_nodecell(x, c);
            }
    }
    for (int c = 1; c <= m.ncells; ++c)
        for (int f = 1; f <= 4; ++f)
            m.faceids(c, f) = m.nabors(c, f) == 0 ? 1 : 0;
}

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
        dom = cube_domain(p, tag);
        p->active_domain = dom.get();
        p->nregions = 1;
        compmesh* m = p->new_mesh();
        cube_of_tets(*m, n, 7);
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

} // namespace
