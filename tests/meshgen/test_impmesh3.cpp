// The mesh import of an extruded domain: a tetrahedron mesh saved with the
// domain's vertex, edge and region entries is installed on the same domain
// with its nodes, kinds, cells and regions, its neighbours rebuilt and the
// materials of its regions.
#include "baselib/nvector2.h"
#include "domain/domain.h"
#include "extrudetest.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "meshbuild.h"
#include "meshgen/impmesh.h"
#include "meshinput.h"
#include "reader/xferrec.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Writes row i of the table, numbered from 1. Each value is narrowed to 16 bits, so callers must
// pass numbers from 0 to 65535; a negative one would wrap, -1 becoming 65535.
void put3(nvector2& table, int i, std::initializer_list<int> values)
{
    nvector& v = table[i];
    v.create(0, static_cast<int>(values.size()));
    for (int x : values)
        v.append(static_cast<std::uint16_t>(x));
}

// The saved record of a mesh on domain d, identity maps.
std::unique_ptr<xferrec> save3(compmesh* mesh, const domain& d)
{
    // The record takes ownership of the mesh, so the caller passes one made with new and must not
    // delete it.
    auto rec = std::make_unique<xferrec>();
    rec->mesh.reset(mesh);
    rec->mesh_mode = 1;
    rec->vertex_table.Create(d.joints.count(), d.joints.count());
    for (int i = 1; i <= d.joints.count(); ++i) {
        const jointrec& j = d.joints.joint(i);
        // An absent first extra is stored as 0. Joint 3 with no periodic image, no extras, node 5
        // and live 1 gives the row 3, 0, 5, 0, 1.
        put3(rec->vertex_table, i,
             {i, j.pimage, mesh->jointnode[i], j.extra.length() > 0 ? j.extra[1] : 0, j.live});
    }
    rec->edge_table.Create(d.edges.count(), d.edges.count());
    for (int i = 1; i <= d.edges.count(); ++i) {
        const edgerec& e = d.edges.edge(i);
        // Flag bits are reduced to 0 or 1 each, so the row does not depend on their positions in
        // the flags word.
        put3(rec->edge_table, i,
             {i, e.base.length() > 0 ? e.base[1] : 0, e.start, e.end, e.pimage, e.sheet, e.layer,
              (e.flags & edgerec::alive) ? 1 : 0, (e.flags & edgerec::feature) ? 1 : 0,
              (e.flags & edgerec::jump) ? 1 : 0});
    }
    rec->region_table.Create(d.regions.count(), d.regions.count());
    for (int i = 1; i <= d.regions.count(); ++i) {
        const regionrec& r = d.regions.region(i);
        const bool included = r.kind != regionrec::excludereg && r.void_flag == 0;
        put3(rec->region_table, i, {i, r.base, r.layer, r.material, included ? 1 : 0});
    }
    rec->new_nodes = mesh->nnodes;
    rec->new_cells = mesh->ncells;
    // The counts above equal the mesh's own and both maps send each number to itself, so nothing
    // is renumbered.
    rec->node_map.create(mesh->nnodes, mesh->nnodes);
    for (int k = 1; k <= mesh->nnodes; ++k)
        rec->node_map[k] = k;
    rec->cell_map.create(mesh->ncells, mesh->ncells);
    for (int c = 1; c <= mesh->ncells; ++c)
        rec->cell_map[c] = c;
    rec->position = Thrower(nullptr, 3, 7);
    return rec;
}

} // namespace

TEST(ImportMesh3, ATetrahedronMeshOfTheExtrudedCubeIsInstalledUnchanged)
{
    extrudetest::extruded x("EXTRUSION Z = 0, 1\n", extrudetest::unit_square);
    ASSERT_TRUE(x.build()) << x.error;
    domain& d = x.d3();
    // Takes the first region that is neither excluded nor void, the same condition save3 stores as
    // included; 0 means none was found.
    int region = 0;
    for (int r = 1; r <= d.regions.count() && region == 0; ++r)
        if (d.regions.region(r).kind != regionrec::excludereg && d.regions.region(r).void_flag == 0)
            region = r;
    ASSERT_GT(region, 0);

    // The cube cut into six tetrahedra, its corners on the domain's joints.
    auto* saved = new meshtest::recmesh(basis::tet4);
    meshtest::cube_mesh(*saved, 1);
    // Sized by joints, not nodes, and cleared first because save3 reads an entry for every joint,
    // including one no node stands on.
    saved->jointnode.create(d.joints.count(), d.joints.count());
    saved->jointnode.fill(0);
    for (int k = 1; k <= saved->nnodes; ++k) {
        const dpoint3& p = saved->xyz[k];
        const int j = x.joint_at(p.x, p.y, p.z);
        ASSERT_GT(j, 0) << "node " << k;
        // With a single cube every node is a corner, so each is a joint node; nodeentity and
        // jointnode must stay inverse to each other.
        saved->nodekind[k] = coremesh::kind_joint;
        saved->nodeentity[k] = j;
        saved->jointnode[j] = k;
    }
    // Faces without a neighbour get id 1, inner ones 0. Of the 6 * 4 = 24 cell faces 12 are inner,
    // leaving 12 outside, two triangles on each side of the cube.
    for (int c = 1; c <= saved->ncells; ++c) {
        saved->region[c] = region;
        for (int f = 1; f <= 4; ++f)
            saved->faceids(c, f) = saved->nabors(c, f) == 0 ? 1 : 0;
    }
    // From here the record owns saved; the pointer stays usable for the comparisons below while
    // rec lives.
    std::unique_ptr<xferrec> rec = save3(saved, d);

    meshtest::recmesh m(basis::tet4);
    m.dom = &d;
    meshtest::meshinput in(m.problem);
    ASSERT_TRUE(impmesh::importmesh(m, *rec, in.get()));
    EXPECT_EQ(m.dim, 3);
    // Asserted rather than expected, since the loops below index saved by m's counts.
    ASSERT_EQ(m.nnodes, saved->nnodes);
    ASSERT_EQ(m.ncells, saved->ncells);
    for (int k = 1; k <= m.nnodes; ++k) {
        EXPECT_EQ(m.xyz[k].z, saved->xyz[k].z) << "node " << k;
        EXPECT_EQ(m.nodekind[k], saved->nodekind[k]) << "node " << k;
        EXPECT_EQ(m.nodeentity[k], saved->nodeentity[k]) << "node " << k;
    }
    for (int j = 1; j <= d.joints.count(); ++j)
        EXPECT_EQ(m.jointnode[j], saved->jointnode[j]) << "joint " << j;
    // Counted separately because the comparison with saved would also pass if both meshes had no
    // neighbours at all.
    int linked = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        EXPECT_EQ(m.region[c], region);
        for (int j = 1; j <= 4; ++j) {
            EXPECT_EQ(m.cellnodes(c, j), saved->cellnodes(c, j)) << "cell " << c;
            EXPECT_EQ(m.faceids(c, j), saved->faceids(c, j)) << "cell " << c;
            EXPECT_EQ(m.nabors(c, j), saved->nabors(c, j)) << "cell " << c;
            linked += m.nabors(c, j) > 0;
        }
    }
    EXPECT_EQ(linked, 12); // six inner faces, each seen from both cells
    // The domain belongs to x and was only lent to m, so it is detached before m is destroyed.
    m.dom = nullptr;
}
