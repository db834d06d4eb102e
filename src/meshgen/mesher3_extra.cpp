// mesher3: the nodes inside a layer region that its tetrahedra must have
// although no face of the region carries them: the inner nodes of a vertical
// edge rising from a NODE POINT given in x and y, and a node at every NODE
// POINT given with its own height inside the layer. The front takes them as
// apexes where it can (its embedded list); each one it leaves is put into
// the finished region by cutting the tetrahedra that hold it.
#include "meshgen/mesher3.h"

#include "baselib/TraceGuard.h"
#include "domain/domain.h"
#include "domain/domainspec.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/corerefine.h"
#include "mesh/meshlog.h"
#include "meshgen/nodefront3.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Whether a live working node of the front stands on target node t.
bool on_front(const nodefront3& front, int t)
{
    const auto at = front.on_target.find(t);
    if (at == front.on_target.end()) return false;
    for (int v : at->second)
        if (front.targets[static_cast<size_t>(v)] == t && front.node_live(v)) return true;
    return false;
}

bool in_front(const nodefront3& front, int t)
{
    return front.on_target.count(t) > 0;
}

// The region of layer domain L whose brick is B (0 none).
int layer_region_of(const mesher3::extrusion& x, int L, int B)
{
    const lvector& bricks = x.description.brick_map[L];
    for (int i = 1; i <= bricks.length(); ++i)
        if (bricks[i] == B) return i;
    return 0;
}

// Enters target node t in the front's embedded list and its size field.
void embed(nodefront3& front, int t, double size)
{
    if (std::find(front.embedded.begin(), front.embedded.end(), t) != front.embedded.end()) return;
    front.embedded.push_back(t);
    front.region_list.push_back(t);
    front.region_size.push_back(size);
}

// The heights of surfaces L and L + 1 over (x, y) in the region with base
// region `base`; false when either surface has no such region.
bool layer_heights(const mesher3::extrusion& x, int L, int base, double px, double py, double& low,
                   double& high)
{
    const domainspec& description = x.description;
    const domain& below = description.surface_domains.get(L);
    const domain& above = description.surface_domains.get(L + 1);
    const int rb = domainspec::match_region(below, base),
              ra = domainspec::match_region(above, base);
    if (rb == 0 || ra == 0) return false;
    low = description.sheet_height(below, rb, px, py);
    high = description.sheet_height(above, ra, px, py);
    return true;
}

} // namespace

int mesher3::extra_nodes(extrusion& x, nodefront3& front, int L, int B)
{
    TraceGuard tg("mesher3::extra_nodes");
    domain& d = x.d3;
    compmesh& V = x.volume;
    front.embedded.clear();
    // The inner nodes of vertical edges from fixed points whose ends stand
    // on this region's shell.
    for (int v = 1; v <= d.edges.count() && v <= V.blist.length(); ++v) {
        const edgerec& E = d.edges.edge(v);
        if (!E.is_alive() || E.kind != edgekind::vline || E.layer != L) continue;
        if (d.joints.joint(E.start).kind != jointrec::fixpoint) continue;
        const int a = V.jointnode[E.start], b = V.jointnode[E.end];
        if (a == 0 || b == 0 || !on_front(front, a) || !on_front(front, b)) continue;
        const lvector& list = V.blist[v];
        for (int i = 1; i <= list.length(); ++i) {
            const int n = list[i];
            if (n == a || n == b || in_front(front, n)) continue;
            embed(front, n, V.scale[n]);
        }
    }
    // A node at every fixed 3D point inside this region of the layer.
    const int i = layer_region_of(x, L, B);
    const domain& ld = x.description.layer_domains.get(L);
    if (i > 0)
        for (int j = 1; j <= d.joints.count() && j <= V.jointnode.length(); ++j) {
            const jointrec& J = d.joints.joint(j);
            if (J.kind != jointrec::fixpoint3 || V.jointnode[j] != 0) continue;
            if (ld.find_region(dpoint{J.x, J.y}) != i) continue;
            double low = 0, high = 0;
            if (!layer_heights(x, L, ld.regions.region(i).base, J.x, J.y, low, high)) continue;
            if (!(J.z > std::min(low, high) && J.z < std::max(low, high))) continue;
            const dpoint3 p{J.x, J.y, J.z};
            const int n = V.new_node(p, j);
            V.nodekind[n] = coremesh::kind_joint;
            V.jointnode[j] = n;
            V.scale[n] = front.bspace_feature(p);
            embed(front, n, V.scale[n]);
        }
    if (!front.embedded.empty())
        meshlog::line("LAYER %d REGION %d: %d EMBEDDED NODES\n", L, B,
                      static_cast<int>(front.embedded.size()));
    return static_cast<int>(front.embedded.size());
}

int mesher3::insert_extra_nodes(extrusion& x, nodefront3& front, int B)
{
    TraceGuard tg("mesher3::insert_extra_nodes");
    compmesh& V = x.volume;
    const double tol = 1e-10;
    int placed = 0;
    std::vector<int> holding;
    std::vector<std::array<double, 4>> coords;
    for (int n : front.embedded) {
        if (!V.node_live(n) || V.nodecells[n].length() > 0) continue;
        // The cells of the region that hold the node: one when it lies
        // inside a cell, the two beside a face or the ring around an edge
        // when it lies on them.
        holding.clear();
        coords.clear();
        for (int c = V.ncells; c >= 1; --c) {
            if (!V.cell_live(c) || V.region[c] != B) continue;
            std::array<double, 4> l{};
            if (coremesh2::tet_coords(V, c, V.xyz[n], l.data()) < tol) {
                holding.push_back(c);
                coords.push_back(l);
            }
        }
        if (holding.empty()) {
            meshlog::line("NODE %d (%g,%g,%g) LIES IN NO CELL OF REGION %d\n", n, V.xyz[n].x,
                          V.xyz[n].y, V.xyz[n].z, B);
            continue;
        }
        const std::array<double, 4>& first = coords.front();
        if (holding.size() == 1 && *std::min_element(first.begin(), first.end()) > tol) {
            corerefine::split_tet_at_node(V, holding.front(), n);
        } else {
            // Every holding cell gives way to the cells joining the node to
            // those of its faces that do not pass through the node; each
            // keeps the face and its boundary id in the same slot.
            for (size_t h = 0; h < holding.size(); ++h) {
                const int c = holding[h];
                int row[4];
                for (int k = 0; k < 4; ++k)
                    row[k] = V.cellnodes(c, k + 1);
                for (int k = 0; k < 4; ++k) {
                    if (!(coords[h][static_cast<size_t>(k)] > tol)) continue;
                    int r[4] = {row[0], row[1], row[2], row[3]};
                    r[k] = n;
                    const int t = coremesh3::new_tet(V, r[0], r[1], r[2], r[3], V.region[c]);
                    V.material[t] = V.material[c];
                    V.faceids(t, k + 1) = V.faceids(c, k + 1);
                }
                V.kill_cell(c);
            }
        }
        ++placed;
    }
    front.embedded.clear();
    return placed;
}
