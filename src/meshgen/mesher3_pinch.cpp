// mesher3: layer regions without thickness (pinch-outs), whose top mesh
// becomes a copy of their bottom mesh and whose top face their bottom face,
// and the volume of a layer from its surface meshes.
#include "meshgen/mesher3.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/domaineval.h"
#include "domain/domainspec.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh2.h"
#include "mesh/coremesh2.h"
#include "mesh/gridinput.h"
#include "problem/runlink.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

namespace {

// The nodes and cells of region r of a surface mesh, each in number order:
// its boundary nodes (on edges bordering r, or at joints listing r), its
// interior nodes and its cells.
struct regionpart
{
    std::vector<int> boundary, interior, cells;
};

regionpart collect(const compmesh& m, int r)
{
    const domain& d = *m.dom;
    regionpart part;
    const auto borders = [&](int e) {
        if (e < 1 || e > d.edges.count()) return false;
        const edgerec& E = d.edges.edge(e);
        return E.is_alive() && (E.left == r || E.right == r);
    };
    for (int i = 1; i <= m.nnodes; ++i) {
        if (!m.node_live(i)) continue;
        const int k = m.nodeentity[i];
        switch (m.nodekind[i]) {
        case coremesh::kind_interior:
            if (k == r) part.interior.push_back(i);
            break;
        case coremesh::kind_joint:
            if (k >= 1 && k <= d.joints.count() && d.joints.joint(k).regions.find(r) > 0)
                part.boundary.push_back(i);
            break;
        case coremesh::kind_edge:
            if (borders(k)) part.boundary.push_back(i);
            break;
        default:
            break;
        }
    }
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cell_live(c) && m.region[c] == r) part.cells.push_back(c);
    return part;
}

// In a list of signed faces, f becomes g (and -f, -g); g is not listed twice.
void replace_face(lvector& list, int f, int g)
{
    for (int k = list.length(); k >= 1; --k) {
        const int v = list[k];
        if (v != f && v != -f) continue;
        const int w = v > 0 ? g : -g;
        if (list.find(w) > 0)
            list.remove_at(k);
        else
            list[k] = w;
    }
}

// The 3D domain after region P of surface L + 1 became region O of surface
// L: the top face is the bottom face wherever it was listed.
void merge_faces(mesher3::extrusion& x, int L, int O, int P)
{
    domainspec& description = x.description;
    domain& d = x.d3;
    lvector& top = description.face_map[L + 1];
    const int Ft = P <= top.length() ? top[P] : 0;
    const int Fb = O <= description.face_map[L].length() ? description.face_map[L][O] : 0;
    if (Ft == 0 || Fb == 0 || Ft == Fb) return;
    top[P] = Fb;
    for (int r = 1; r <= d.regions.count(); ++r)
        replace_face(d.regions.region(r).faces, Ft, Fb);
    for (int e = 1; e <= d.edges.count(); ++e)
        replace_face(d.edges.edge(e).faces, Ft, Fb);
    for (int j = 1; j <= d.joints.count(); ++j)
        replace_face(d.joints.joint(j).faces, Ft, Fb);
    facerec& T = d.faces.face(Ft);
    facerec& B = d.faces.face(Fb);
    B.region2 = T.region2;
    T.merge = Fb;
    B.bctag = description.combine_tags(B.bctag, T.bctag);
}

// Region P of T becomes a copy of region O of B: T's own cells and interior
// nodes of P go, B's interior nodes of O are copied with entity P and its
// cells with region P, their boundary nodes through the pairs found.
void copy_region(compmesh& B, compmesh& T, int P, const regionpart& bottom, const regionpart& upper,
                 const std::vector<int>& pair)
{
    TraceGuard tg("mesher3::copy_region");
    std::vector<int> map(static_cast<size_t>(B.nnodes) + 1, 0);
    for (size_t k = 0; k < bottom.boundary.size(); ++k)
        map[static_cast<size_t>(bottom.boundary[k])] = pair[k];
    for (int c : upper.cells) {
        for (int j = 1; j <= 3; ++j)
            T.nodecells.remove_value(T.cellnodes(c, j), c);
        T.kill_cell_core(c);
    }
    for (int q : upper.interior)
        T.kill_node(q);
    const int extra_nodes = static_cast<int>(bottom.interior.size());
    const int extra_cells = static_cast<int>(bottom.cells.size());
    if (T.nnodes + extra_nodes > T.node_capacity)
        T.resize_nodes(T.nnodes, T.nnodes + extra_nodes + 64);
    if (T.ncells + extra_cells > T.cell_capacity)
        T.resize_cells(T.ncells, T.ncells + extra_cells + 64);
    for (int q : bottom.interior) {
        const int t = T.new_node(B.xyz[q], P);
        if (T.has_scale) T.scale[t] = B.has_scale ? B.scale[q] : 0;
        map[static_cast<size_t>(q)] = t;
    }
    const int material =
        T.dom && P <= T.dom->material_table.length() ? T.dom->material_table[P] : 0;
    for (int c : bottom.cells) {
        const int a = map[static_cast<size_t>(B.cellnodes(c, 1))];
        const int b = map[static_cast<size_t>(B.cellnodes(c, 2))];
        const int e = map[static_cast<size_t>(B.cellnodes(c, 3))];
        if (a == 0 || b == 0 || e == 0)
            Thrower::internal_error("Pinched region without a node pair");
        const int k = coremesh2::new_tri(T, a, b, e, P);
        T.material[k] = material;
    }
    lvector cellmap, nodemap;
    T.compress_cells(cellmap);
    T.node_compress(nodemap, true);
    coremesh2::resolve_nabors2(T);
    for (int c = 1; c <= T.ncells; ++c)
        if (T.cell_live(c)) compmesh2::infer_bdid2(T, c);
}

} // namespace

void mesher3::check_pinchouts(extrusion& x, int L)
{
    TraceGuard tg("mesher3::check_pinchouts");
    domain& ld = x.description.layer_domains.get(L);
    for (int i = 1; i <= ld.regions.count(); ++i) {
        regionrec& g = ld.regions.region(i);
        if (g.kind != regionrec::includereg) continue;
        if (pinchout(x, L, i)) g.kind = regionrec::pinchedreg;
    }
}

bool mesher3::pinchout(extrusion& x, int L, int i)
{
    TraceGuard tg("mesher3::pinchout");
    domainspec& description = x.description;
    if (x.meshable[static_cast<size_t>(L)] == 0 || x.meshable[static_cast<size_t>(L + 1)] == 0)
        return false;
    const int base = description.layer_domains.get(L).regions.region(i).base;
    compmesh& B = x.surface(L);
    compmesh& T = x.surface(L + 1);
    const domain& bd = *B.dom;
    const domain& td = *T.dom;
    const int O = domainspec::match_region(bd, base), P = domainspec::match_region(td, base);
    if (O == 0 || P == 0) return false;
    if (bd.regions.region(O).kind != regionrec::includereg ||
        td.regions.region(P).kind != regionrec::includereg)
        return false;
    // Every edge around P must be an edge of the surface below as well.
    std::unordered_set<int> lower;
    const lvector& lmap = description.edge_map[L];
    for (int k = 1; k <= lmap.length(); ++k)
        lower.insert(lmap[k]);
    const lvector& umap = description.edge_map[L + 1];
    for (int k = 1; k <= td.edges.count(); ++k) {
        const edgerec& e = td.edges.edge(k);
        if (!e.is_alive() || (e.left != P && e.right != P)) continue;
        if (k > umap.length() || lower.count(umap[k]) == 0) return false;
    }
    const regionpart bottom = collect(B, O), upper = collect(T, P);
    if (bottom.boundary.size() != upper.boundary.size()) return false;
    const double c = description.bnds.step;
    // Each top boundary node pairs with the nearest bottom one; a pair farther
    // apart than the merge distance is closed when it is small against both
    // spacings, else reported.
    std::vector<int> pair(bottom.boundary.size(), 0);
    for (size_t k = 0; k < bottom.boundary.size(); ++k) {
        const int b = bottom.boundary[k];
        int best = 0;
        double d = 1e300;
        for (int t : upper.boundary) {
            const double g = mesher3::distance(B.xyz[b], T.xyz[t]);
            if (g < d) d = g, best = t;
        }
        pair[k] = best;
        if (d <= c) continue;
        if (d < 0.05 * B.scale[b] && d < 0.05 * T.scale[best]) {
            T.xyz[best] = B.xyz[b];
            continue;
        }
        const dpoint3& p = B.xyz[b];
        const std::string text = threadinfo::format(
            "Boundary Node Pinchout Mismatch\nin Layer %d\nat (%g,%g,%g)", L, p.x, p.y, p.z);
        if (FILE* dbf = threadinfo::current()->dbf) std::fprintf(dbf, "%s\n", text.c_str());
        if (x.run())
            x.run()->pause_quit(text.c_str(), false);
        else
            Thrower::run_halted(text.c_str());
    }
    {
        const domaineval::scope top_forms(td), bottom_forms(bd);
        for (int q : upper.interior) {
            const dpoint3& p = T.xyz[q];
            const double gap = description.sheet_height(td, P, p.x, p.y) -
                               description.sheet_height(bd, O, p.x, p.y);
            if (std::fabs(gap) > c) return false;
        }
    }
    // A pair that is not one-to-one cannot carry the copy.
    std::vector<int> sorted(pair);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() || sorted.front() == 0)
        return false;
    copy_region(B, T, P, bottom, upper, pair);
    T.make_blist(T.blist);
    for (int k = 1; k <= T.blist.length(); ++k)
        order_nodes(T, td, k, T.blist[k]);
    merge_faces(x, L, O, P);
    return true;
}

double mesher3::layer_volume(extrusion& x, int L)
{
    TraceGuard tg("mesher3::layer_volume");
    if (x.meshable[static_cast<size_t>(L + 1)] == 0) return 0;
    domainspec& description = x.description;
    const compmesh& T = x.surface(L + 1);
    const domain& top = *T.dom;
    const domain& bottom = description.surface_domains.get(L);
    const domain& ld = description.layer_domains.get(L);
    const lvector& bricks = description.brick_map[L];
    const domaineval::scope top_forms(top), bottom_forms(bottom);
    double volume = 0;
    for (int c = 1; c <= T.ncells; ++c) {
        if (!T.cell_live(c)) continue;
        const dpoint3 &a = T.xyz[T.cellnodes(c, 1)], &b = T.xyz[T.cellnodes(c, 2)],
                      &e = T.xyz[T.cellnodes(c, 3)];
        const dpoint m{(a.x + b.x + e.x) / 3, (a.y + b.y + e.y) / 3};
        const int r = ld.find_region(m);
        const int k = r >= 1 && r <= bricks.length() ? bricks[r] : 0;
        if (k == 0 || x.d3.regions.region(k).kind != regionrec::includereg) continue;
        const int rb = bottom.find_region(m);
        if (rb == 0) continue;
        const double area = 0.5 * ((b.x - a.x) * (e.y - a.y) - (e.x - a.x) * (b.y - a.y));
        const double h = description.sheet_height(top, T.region[c], m.x, m.y) -
                         description.sheet_height(bottom, rb, m.x, m.y);
        volume += std::fabs(area) * h;
    }
    return volume;
}
