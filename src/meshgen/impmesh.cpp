// impmesh: the mesh-transfer import.
#include "meshgen/impmesh.h"

#include "baselib/StatusPlot.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh2.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/gridinput.h"
#include "mesh/meshlog.h"
#include "problem/runlink.h"
#include "reader/xferrec.h"

#include <string>

namespace {

// Raises the reason and a fixed explanation as a script error at the position kept in the record.
// It does not return, so code after a failed test may rely on the tested condition, as
// import_nodes does when it indexes by a node's entity.
[[noreturn]] void mismatch(const xferrec& rec, const char* reason)
{
    const std::string text = std::string(reason) +
                             "\nTransferred mesh does not match local domain!\n"
                             "(Boundary descriptions must match exactly.)";
    rec.position.parse_error(text.c_str());
}

// Entry k of an item's group, 0 when the group is shorter.
int entry(const nvector& group, int k)
{
    return k <= group.length() ? group[k] : 0;
}

void check_vertices(const xferrec& rec, const domain& d)
{
    // The counts must agree before the loop, which uses the domain's joint numbers to index the
    // saved table.
    if (rec.vertex_table.length() != d.joints.count()) mismatch(rec, "Different Number of Joints");
    for (int i = 1; i <= d.joints.count(); ++i) {
        const jointrec& j = d.joints.joint(i);
        const nvector& saved = rec.vertex_table[i];
        // Only the first extra number is compared, and only for joints that have one. A saved
        // group of fewer than four entries reads as 0 here, so it fails against a nonzero number.
        if (j.extra.length() > 0 && j.extra[1] != entry(saved, 4))
            mismatch(rec, "Joint Lists Differ");
        // Both sides are reduced to zero or nonzero first, so a saved 2 agrees with a live value
        // of 1.
        if ((entry(saved, 5) != 0) != (j.live != 0)) mismatch(rec, "Joint Lists Differ");
    }
}

void check_edges(const xferrec& rec, const domain& d, int dim)
{
    if (rec.edge_table.length() != d.edges.count()) mismatch(rec, "Different Number of Edges");
    for (int i = 1; i <= d.edges.count(); ++i) {
        const edgerec& e = d.edges.edge(i);
        const nvector& saved = rec.edge_table[i];
        // Saved after the number: base, start, end, image, sheet, layer, flags.
        if (dim == 3 && (entry(saved, 5) != e.pimage || entry(saved, 6) != e.sheet))
            mismatch(rec, "Edge Lists Differ");
        // Direction counts: an edge saved from joint 3 to joint 5 does not match a domain edge
        // from 5 to 3.
        if (entry(saved, 3) != e.start || entry(saved, 4) != e.end)
            mismatch(rec, "Edge Lists Differ");
        // Only the alive bit of the domain's flags takes part; other bits may differ from the
        // saved entry without a mismatch.
        if ((entry(saved, 8) != 0) != ((e.flags & edgerec::alive) != 0))
            mismatch(rec, "Edge Lists Differ");
    }
}

void check_regions(const xferrec& rec, const domain& d)
{
    if (rec.region_table.length() != d.regions.count())
        mismatch(rec, "Different Number of Regions");
    for (int i = 1; i <= d.regions.count(); ++i) {
        const regionrec& r = d.regions.region(i);
        const nvector& saved = rec.region_table[i];
        if (entry(saved, 2) != r.base || entry(saved, 3) != r.layer)
            mismatch(rec, "Region Lists Differ");
        // A saved 1 must go with a void_flag of 0, and any other saved value with a nonzero
        // void_flag. Excluded regions skip this test, but their base and layer must still match.
        if (r.kind != regionrec::excludereg && (entry(saved, 5) == 1) != (r.void_flag == 0))
            mismatch(rec, "Region Lists Differ");
    }
}

// The new numbers of a saved node and cell.
int new_node(const xferrec& rec, const compmesh& m, int k)
{
    // A number outside the map becomes 0, so the next test refuses it together with unmapped
    // entries. That test reads m.nnodes, so sized_mesh has to run before any renumbering.
    const int p = k >= 1 && k <= rec.node_map.length() ? rec.node_map[k] : 0;
    if (p < 1 || p > m.nnodes) Thrower::internal_error("Transferred Node Out of Range");
    return p;
}

int new_cell(const xferrec& rec, const compmesh& m, int c)
{
    const int n = c >= 1 && c <= rec.cell_map.length() ? rec.cell_map[c] : 0;
    if (n < 1 || n > m.ncells) Thrower::internal_error("Transferred Cell Out of Range");
    return n;
}

// The mesh sized for the transferred nodes and cells, every entry cleared.
void sized_mesh(compmesh& m, const xferrec& rec, const domain& d)
{
    const int nedges = d.edges.count(), njoints = d.joints.count();
    m.blist.Create(nedges, nedges);
    m.jointnode.create(njoints, njoints);
    m.jointnode.fill(0);
    // The basis and has_images must be settled by now: the loops below take their extents from npc
    // and dim, and clear image entries only when images are kept.
    m.resize_nodes(rec.new_nodes, rec.new_nodes);
    m.resize_cells(rec.new_cells, rec.new_cells);
    for (int p = 1; p <= m.nnodes; ++p) {
        m.nodeflags[p] = 0;
        m.nodekind[p] = coremesh::kind_interior;
        m.nodeentity[p] = 0;
        m.nodecells.clear(p);
        if (m.has_images) m.image[p] = 0;
    }
    for (int c = 1; c <= m.ncells; ++c) {
        m.cellflags[c] = 0;
        for (int j = 1; j <= m.npc; ++j)
            m.cellnodes(c, j) = 0;
        for (int j = 1; j <= m.dim + 1; ++j) {
            m.nabors(c, j) = 0;
            m.faceids(c, j) = 0;
        }
    }
}

// The saved mesh's live nodes under their new numbers: kind, entity,
// position (the box grows to them), image and cells; joints and edge nodes
// join their lists.
void import_nodes(compmesh& m, const compmesh& saved, const xferrec& rec, const domain& d)
{
    const int nedges = d.edges.count(), njoints = d.joints.count();
    for (int k = 1; k <= saved.nnodes; ++k) {
        // Dead nodes are skipped before the map is read, so their map entries may be 0 without
        // raising an error.
        if (!saved.node_live(k)) continue;
        const int p = new_node(rec, m, k);
        const int kind = saved.nodekind[k], entity = saved.nodeentity[k];
        m.nodekind[p] = static_cast<std::uint8_t>(kind);
        m.nodeentity[p] = entity;
        if (kind == coremesh::kind_joint) {
            if (entity < 1 || entity > njoints) mismatch(rec, "Different Number of Joints");
            m.jointnode[entity] = p;
            const jointrec& j = d.joints.joint(entity);
            // A joint lists its edges with a sign, and the magnitude is the edge number: an entry
            // of -7 puts the node on list 7. Nodes arrive here in saved number order, not in order
            // along the edge, which is why importmesh sorts the lists afterwards.
            for (int e = 1; e <= j.edges.length(); ++e) {
                const int edge = j.edges[e] < 0 ? -j.edges[e] : j.edges[e];
                if (edge >= 1 && edge <= nedges) m.blist[edge].append(p);
            }
        } else if (kind == coremesh::kind_edge) {
            if (entity < 1 || entity > nedges) mismatch(rec, "Illegal Edge Tag");
            m.blist[entity].append(p);
        }
        m.nodeflags[p] = coremesh::node_active;
        const dpoint3& x = saved.xyz[k];
        m.xyz[p] = x;
        const double c[3] = {x.x, x.y, x.z};
        // Entries 0 to 2 hold the minima and 3 to 5 the maxima. The two tests are independent
        // because the first node has to set both ends: with x = 2 it replaces 1e300 and -1e300 by
        // 2.
        for (int a = 0; a < 3; ++a) {
            if (c[a] < m.bounds[a]) m.bounds[a] = c[a];
            if (c[a] > m.bounds[a + 3]) m.bounds[a + 3] = c[a];
        }
        // Images are saved numbers too: they take their new numbers.
        if (m.has_images && saved.has_images && saved.image[k] > 0)
            m.image[p] = new_node(rec, m, saved.image[k]);
        // Cells are linked by their new numbers before import_cells fills them in, which works
        // because sized_mesh has already made all the entries.
        const listview cells = saved.nodecells[k];
        for (int i = 1; i <= cells.length(); ++i)
            m.add_nodecell(p, new_cell(rec, m, cells[i]));
    }
}

// The saved mesh's live cells under their new numbers, with their region,
// material, basis, face tags and new node numbers.
void import_cells(compmesh& m, const compmesh& saved, const xferrec& rec, const domain& d)
{
    const int nregions = d.regions.count();
    for (int s = 1; s <= saved.ncells; ++s) {
        if (!saved.cell_live(s)) continue;
        const int c = new_cell(rec, m, s);
        const int r = saved.region[s];
        // The region tables have matched by now, so this guards the cells themselves: a live cell
        // must lie in a region of the domain that is not excluded.
        if (r < 1 || r > nregions || d.regions.region(r).kind == regionrec::excludereg)
            mismatch(rec, "Different Number of Regions");
        m.region[c] = r;
        // This material is provisional in 3D, where importmesh replaces it from the domain's table
        // when there is an input.
        m.material[c] = saved.material[s];
        m.cellbasis[c] = saved.cellbasis[s];
        for (int j = 1; j <= m.dim + 1; ++j)
            m.faceids(c, j) = saved.faceids(s, j);
        m.cellflags[c] = coremesh::cell_active;
        // Every node slot goes through the map, so a saved slot of 0 or a node without a new
        // number stops the import.
        for (int j = 1; j <= m.npc; ++j)
            m.cellnodes(c, j) = new_node(rec, m, saved.cellnodes(s, j));
    }
}

} // namespace

bool impmesh::importmesh(compmesh& m, const xferrec& rec, gridinput* in)
{
    TraceGuard tg("impmesh::importmesh");
    // The cast gives null for an absent mesh and for a mesh of another type, so one test covers
    // both.
    const compmesh* saved = dynamic_cast<const compmesh*>(rec.mesh.get());
    if (!saved || !m.dom) Thrower::internal_error("Mesh Transfer Without a Mesh");
    domain& d = *m.dom;

    // 1. The saved basis; images when the saved mesh kept them; an empty box.
    m.set_basis(saved->basis);
    m.has_images = rec.periodic;
    m.nodes_resized();
    for (int k = 0; k < 3; ++k) {
        m.bounds[k] = 1e300;
        m.bounds[k + 3] = -1e300;
    }

    // 2. The saved state's time and step; no initial regridding.
    if (in) {
        // Time and step are copied even when the record has none; has_time and has_dt tell whether
        // the values count.
        in->imported = 1;
        in->has_time = rec.has_time, in->time = rec.time;
        in->has_dt = rec.has_dt, in->dt = rec.dt;
    }

    // 3.
    meshlog::line("IMPORTMESH NDIM=%d NB=%d NAB=%d NODES=%d CELLS=%d imaging=%d time(%d)=%g\n",
                  m.dim, m.npc, m.dim + 1, rec.new_nodes, rec.new_cells, int(rec.periodic),
                  int(rec.has_time), rec.time);

    // 4-6. The saved boundary descriptions against the script's domain.
    check_vertices(rec, d);
    check_edges(rec, d, m.dim);
    check_regions(rec, d);

    // 7. Sizes.
    sized_mesh(m, rec, d);
    // 8. Nodes.
    import_nodes(m, *saved, rec, d);
    // 9. Cells.
    import_cells(m, *saved, rec, d);

    // 10. Edge lists in order along their edges; neighbours.
    compmesh2::order_bnodes(m, m.blist);
    // The neighbour search follows the dimension, and a 1D mesh takes neither branch. In 3D the
    // materials are sorted anew from the script's formulation and activity; a cell whose region
    // lies past the end of the table keeps its saved material.
    if (m.dim == 3) {
        coremesh3::resolve_nabors3(m, 0);
        if (in) {
            d.sort_materials(in->formulation, *in->activity);
            for (int c = 1; c <= m.ncells; ++c)
                if (m.cell_live(c) && m.region[c] <= d.material_table.length())
                    m.material[c] = d.material_table[m.region[c]];
        }
    } else if (m.dim == 2) {
        coremesh2::resolve_nabors2(m);
    }

    // 11. Periodic pairs: mutual images, their cells linked.
    if (m.has_images) {
        // Each pair is met from both sides: if nodes 4 and 9 are images, the calls are (4, 9) and
        // later (9, 4). A one-sided link, such as image[4] = 9 with image[9] = 0, raises an error.
        for (int p = 1; p <= m.nnodes; ++p) {
            const int r = m.image[p];
            if (r <= 0) continue;
            if (m.image[r] != p) Thrower::internal_error("Image nodes don't match");
            m.pair_periodic_cells(p, r);
        }
    }

    // 12. The page's mesh status plot: a start at 0, then the counts.
    if (StatusPlot* plot = in && in->run ? in->run->status_plot(1) : nullptr) {
        plot->set_curves(2);
        plot->push_next(0, 0);
        plot->push_next(rec.new_nodes, rec.new_cells);
    }
    // Failures raise on the way, so a return means that the mesh is installed.
    return true;
}
