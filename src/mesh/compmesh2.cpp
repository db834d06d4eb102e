/*
 * Sorts boundary nodes along their domain edges and splits the cells around a contact node into
 * two sides, so that one side can take a duplicate of the node. Splitting first groups the regions
 * around the node, then assigns cells by region, or by their neighbours where a region is in
 * neither group. Node kinds and entities select the domain record to read, so they must be set
 * beforehand. Results go into lists the caller owns.
 */
#include "mesh/compmesh2.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/lvector.h"
#include "baselib/lvector2.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "mesh/compmesh.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

void compmesh2::order_bnodes_edge(compmesh& mesh, int edge, lvector& list)
{
    TraceGuard tg("compmesh2::order_bnodes_edge");
    const edgerec& e = mesh.dom->edges.edge(edge);
    if (!e.is_alive()) return;
    const jointrec& s = mesh.dom->joints.joint(e.start);
    const bool vertical = e.kind == edgekind::vline;
    const int n = list.length();
    std::vector<double> d(static_cast<size_t>(n) + 1);
    for (int i = 1; i <= n; ++i) {
        const dpoint3& p = mesh.xyz[list[i]];
        const double dx = p.x - s.x, dy = p.y - s.y, dz = vertical ? p.z - s.z : 0.0;
        // Squared distances sort in the same order as true ones, so no root is needed. A vertical
        // edge needs dz because x and y do not change along it.
        d[i] = dx * dx + dy * dy + dz * dz;
    }
    // The exchange sort: position i against every later position.
    for (int i = 1; i < n; ++i)
        for (int j = i + 1; j <= n; ++j)
            if (d[i] > d[j]) {
                // Both arrays swap together, which keeps d[i] the distance of list[i].
                std::swap(d[i], d[j]);
                std::swap(list[i], list[j]);
            }
}

void compmesh2::order_bnodes(compmesh& mesh, lvector2& lists)
{
    TraceGuard tg("compmesh2::order_bnodes");
    const int n = std::min(lists.length(), mesh.dom->edges.count());
    for (int i = 1; i <= n; ++i)
        order_bnodes_edge(mesh, i, lists[i]);
}

namespace {
bool is_contact(const edgerec& e)
{
    return (e.flags & edgerec::jump) != 0;
}

[[noreturn]] void contact_error(const jointrec& j, const char* text)
{
    j.location.parse_error(text);
}
} // namespace

void compmesh2::group_cells2(compmesh& mesh, int node, lvector& moved, lvector& work, lvector& A,
                             lvector& B)
{
    TraceGuard tg("compmesh2::group_cells2");
    moved.resize(0, 0);
    work.resize(0, 0);
    A.resize(0, 0);
    B.resize(0, 0);
    const domain& dom = *mesh.dom;
    const int entity = mesh.nodeentity[node];
    const listview cells = mesh.nodecells[node];
    if (mesh.nodekind[node] == coremesh::kind_joint) {
        const jointrec& j = dom.joints.joint(entity);
        int n = 0;
        for (;;) {
            n = 0;
            const int before = A.length() + B.length();
            for (int i = 1; i <= j.edges.length(); ++i) {
                const edgerec& e = dom.edges.edge(j.edges[i] < 0 ? -j.edges[i] : j.edges[i]);
                const bool contact = is_contact(e);
                if (contact && e.left > 0 && e.right > 0) ++n;
                compmesh::group(A, B, e.left, e.right, contact);
            }
            // A region placed by a later edge can settle the side of an earlier one, so passes
            // repeat until the lists stop growing. Without a two-sided contact edge one pass is
            // enough.
            if (n == 0 || A.length() + B.length() == before) break;
        }
        // With B empty, moved stays empty too, since a cell gets in only through a region found in
        // B.
        if (B.length() > 0) {
            if (n > 2) {
                char text[80];
                std::snprintf(text, sizeof text, "%d-way CONTACT boundaries are not supported.", n);
                contact_error(j, text);
            }
            for (int i = 1; i <= A.length(); ++i)
                if (B.find(A[i]) > 0)
                    contact_error(j, n == 1 ? "Discontinuous CONTACT boundaries are not supported"
                                            : "Unresolvable CONTACT boundary");
        }
        for (int i = 1; i <= cells.length(); ++i) {
            const int c = cells[i];
            const int r = mesh.region[c];
            if (B.find(r) > 0) {
                moved.enlist(c);
                continue;
            }
            if (A.find(r) > 0) continue;
            for (int f = 1; f <= 3; ++f) {
                const int w = mesh.nabors(c, f);
                // Zero or negative entries are passed over, and so are neighbours that do not
                // touch this node.
                if (w <= 0 || cells.find(w) == 0) continue;
                if (B.find(mesh.region[w]) > 0) {
                    moved.enlist(c);
                    // Listing r here lets later cells of the same region be settled without
                    // looking at their neighbours.
                    B.enlist(r);
                } else if (A.find(mesh.region[w]) > 0) {
                    A.enlist(r);
                }
            }
        }
    } else if (mesh.nodekind[node] == coremesh::kind_edge) {
        const edgerec& e = dom.edges.edge(entity);
        if (!is_contact(e) || e.left <= 0 || e.right <= 0) return;
        // Cells on the right take the duplicate and those on the left keep the node. A and B stay
        // empty for an edge node.
        for (int i = 1; i <= cells.length(); ++i)
            if (mesh.region[cells[i]] == e.right) moved.enlist(cells[i]);
    }
}

int compmesh2::shared_face(const compmesh& mesh, int a, int b)
{
    if (!mesh.dom) return 0;
    return mesh.dom->common_face(mesh.nodekind[a], mesh.nodeentity[a], mesh.nodekind[b],
                                 mesh.nodeentity[b]);
}
