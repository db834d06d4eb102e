// compmesh: periodic images and jump boundaries. Periodic partners are matched
// after the mesh is built and their cells linked by negative neighbour
// entries; nodes on jump boundaries are doubled in place; the images are
// checked and a garbled one is reported.
#include "mesh/compmesh.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/threadinfo.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh2.h"
#include "mesh/compmesh3.h"
#include "mesh/meshlog.h"

#include <cstdio>

namespace {
// The partner joint of a periodic map: its image, or the joint it images.
int partner_joint(const domain& d, int j)
{
    const jointrec& r = d.joints.joint(j);
    // pimage wins when both are set. A joint with neither yields a value that is not positive,
    // which the caller reads as no partner.
    return r.pimage > 0 ? r.pimage : r.rimage;
}

// The squared distance is enough here, since the callers only compare distances to find the
// nearest node.
double dist2(const dpoint3& p, const dpoint3& q)
{
    const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    return dx * dx + dy * dy + dz * dz;
}

// Whether node k of the mesh lies on domain face d.
bool on_face(const compmesh& m, int k, int d)
{
    const int e = m.nodeentity[k];
    // The kind decides which table the entity number indexes, so it must be read first. Edge and
    // joint nodes count as on the face when it is in their face list, which lets the rim of a face
    // serve as a guide in the face passes.
    switch (m.nodekind[k]) {
    case coremesh::kind_face:
        return e == d;
    case coremesh::kind_edge:
        return m.dom->edges.edge(e).faces.find(d) > 0;
    case coremesh::kind_joint:
        return m.dom->joints.joint(e).faces.find(d) > 0;
    default:
        return false;
    }
}
} // namespace

// Works from joints to edges to faces, because each face node is found through neighbours that
// already have images. Joints are matched through the domain's joint map, edge and face nodes by
// carrying the image node back onto the source side and taking the nearest free node. Cells are
// linked last. A domain must be attached, and an edge or face node left over ends in an internal
// error.
void compmesh::match_periodics()
{
    TraceGuard tg("compmesh::match_periodics");
    const domain& d = *dom;
    lvector2 faces;
    build_blist(blist, faces);
    lvector paired, elist, flist;
    // Writes both directions, so the source node needs no visit of its own. Only the first node is
    // noted for the cell linking at the end.
    auto pair = [this, &paired](int i, int k) {
        image[i] = k;
        image[k] = i;
        paired.enlist(i);
    };
    for (int i = 1; i <= nnodes; ++i) {
        if (!node_live(i)) continue;
        const int e = nodeentity[i];
        switch (nodekind[i]) {
        case kind_joint:
            if (const int p = partner_joint(d, e);
                p > 0 && p <= jointnode.length() && jointnode[p] > 0)
                pair(i, jointnode[p]);
            break;
        case kind_edge:
            // Only nodes on the image side are queued; a source edge has no rimage and its nodes
            // are filled in by pair.
            if (d.edges.edge(e).rimage > 0) elist.append(i);
            break;
        case kind_face:
            if (d.faces.face(e).rimage > 0) flist.append(i);
            break;
        default:
            break;
        }
    }
    // Edge passes: an image node takes the nearest unpaired node of its
    // source edge to its point carried back onto the source side. The copy
    // of a source node names it one way only: it is not paired yet.
    auto unpaired = [this](int i) { return image[i] == 0 || image[image[i]] != i; };
    // With image[9] = 5 and image[5] = 0, node 9 still counts as unpaired and node 5 as free;
    // pair(9, 5) then closes the link both ways. Passes repeat until one pairs nothing, and each
    // pairing uses up a queued node, so the loop ends.
    for (int found = 1; found > 0;) {
        found = 0;
        for (int k = 1; k <= elist.length(); ++k) {
            const int i = elist[k];
            if (!unpaired(i)) continue;
            const int s = d.edges.edge(nodeentity[i]).rimage;
            // The map belongs to the source edge and leads from source to image, hence the inverse
            // to bring the image node back.
            const periodicrec& t = d.periodics.map(d.edges.edge(s).periodic);
            dpoint3 q;
            t.inverse.apply(q, xyz[i]);
            const lvector& list = blist[s];
            int best = 0;
            double near = 0.0;
            for (int l = 1; l <= list.length(); ++l) {
                const int c = list[l];
                // A source node with any image is taken, so two image nodes cannot claim the same
                // one.
                if (image[c] != 0) continue;
                const double r = dist2(xyz[c], q);
                // The first free candidate is accepted whatever near holds; on equal distances the
                // earlier one in the list stays.
                if (best == 0 || r < near) best = c, near = r;
            }
            if (best > 0) {
                pair(i, best);
                ++found;
            }
        }
    }
    for (int k = 1; k <= elist.length(); ++k)
        if (unpaired(elist[k])) Thrower::internal_error("Unmatched Periodic Boundary Node");
    // Face passes: a guide among the nodes around an image node, whose own
    // image lies on the source face, leads to the candidates.
    lvector around, ring;
    // Matching spreads inward from the rim of the face: a node paired now can guide its neighbours
    // later in this pass or in the next one.
    for (int found = 1; found > 0 && flist.length() > 0;) {
        found = 0;
        for (int k = 1; k <= flist.length(); ++k) {
            const int i = flist[k];
            if (image[i] != 0) continue;
            const int src = d.faces.face(nodeentity[i]).rimage;
            node_nabors(around, i);
            int guide = 0;
            for (int l = 1; l <= around.length() && guide == 0; ++l) {
                const int r = image[around[l]];
                if (r > 0 && on_face(*this, r, src)) guide = r;
            }
            // No neighbour has a usable image yet, so the node stays in the list for another pass.
            if (guide == 0) continue;
            const periodicrec& t = d.periodics.map(d.faces.face(src).periodic);
            dpoint3 q;
            t.inverse.apply(q, xyz[i]);
            node_nabors(ring, guide);
            int best = 0;
            double near = 0.0;
            for (int l = 1; l <= ring.length(); ++l) {
                const int c = ring[l];
                // Only free nodes inside the source face qualify; rim nodes belong to the joint
                // and edge matching above.
                if (nodekind[c] != kind_face || nodeentity[c] != src || image[c] != 0) continue;
                const double r = dist2(xyz[c], q);
                if (best == 0 || r < near) best = c, near = r;
            }
            if (best > 0) {
                pair(i, best);
                ++found;
            }
        }
        // Running backwards keeps a removal from shifting entries that are still to be visited.
        for (int k = flist.length(); k >= 1; --k)
            if (image[flist[k]] != 0) flist.remove_at(k);
    }
    // The remaining nodes and the whole mesh go to the log before the throw, since nothing after
    // it runs.
    if (flist.length() > 0) {
        meshlog::line("Unmatched Periodic Face Node %d", flist[1]);
        flist.print(meshlog::stream(), "FLIST", 6, 10);
        print(meshlog::stream(), "Unmatched Periodic Face Node", 0);
        Thrower::internal_error("Unmatched Periodic Face Node");
    }
    // Linking waits until all images are set, because it counts the paired nodes of two cells and
    // would miss faces whose nodes were still unmatched.
    for (int k = 1; k <= paired.length(); ++k)
        pair_periodic_cells(paired[k], image[paired[k]]);
}

// Compares each cell at a that has a face on a's entity with each such cell at b, and links the
// two when their nodes pair up over a full face.
void compmesh::pair_periodic_cells(int a, int b)
{
    TraceGuard tg("compmesh::pair_periodic_cells");
    // The entity of a joint node is a joint number, which cannot be compared with the ids in
    // faceids.
    if (nodekind[a] == kind_joint || nodekind[b] == kind_joint) return;
    const int nf = basis_face_nodes[basis];
    const listview la = nodecells[a];
    const listview lb = nodecells[b];
    for (int i = 1; i <= la.length(); ++i) {
        const int A = la[i];
        for (int j = 1; j <= dim + 1; ++j) {
            if (faceids(A, j) != nodeentity[a]) continue;
            for (int k = 1; k <= lb.length(); ++k) {
                const int B = lb[k];
                for (int l = 1; l <= dim + 1; ++l) {
                    if (faceids(B, l) != nodeentity[b]) continue;
                    int pairs = 0;
                    for (int x = 1; x <= npc; ++x) {
                        const int u = cellnodes(A, x);
                        if (u <= 0 || u > image.length() || image[u] <= 0) continue;
                        for (int y = 1; y <= npc; ++y)
                            if (cellnodes(B, y) == image[u]) ++pairs;
                    }
                    // If a face has two nodes, cells that meet only at a and b score 1 and stay
                    // unlinked, while true partners score 2. Reaching the same face from its other
                    // node writes the same links again.
                    if (pairs == nf) {
                        nabors(A, j) = -B;
                        nabors(B, l) = -A;
                    }
                }
            }
        }
    }
}

// Sorts cells into two sides, A and B, from pairwise facts: b joins a's side, or the other side
// when opposite is set. With A = {3} and B = {7}, group(3, 5, false) gives A = {3, 5}, then
// group(5, 8, true) gives B = {7, 8}. Once a side is filled, a pair with neither cell known
// changes nothing, so the order of calls matters.
void compmesh::group(lvector& A, lvector& B, int a, int b, bool opposite)
{
    TraceGuard tg("compmesh::group");
    if (opposite) {
        if (A.length() == 0 && B.length() == 0) {
            A.enlist(a);
            B.enlist(b);
        } else if (A.find(a) > 0) {
            B.enlist(b);
        } else if (B.find(a) > 0) {
            A.enlist(b);
        } else if (A.find(b) > 0) {
            B.enlist(a);
        } else if (B.find(b) > 0) {
            A.enlist(a);
        }
        return;
    }
    // Zero and negative neighbour entries are not cells on this side and must not enter a list.
    if (a <= 0 || b <= 0) return;
    if (A.length() == 0 && B.length() == 0) {
        A.enlist(a);
        A.enlist(b);
    } else if (A.find(a) > 0) {
        A.enlist(b);
    } else if (B.find(a) > 0) {
        B.enlist(b);
    } else if (A.find(b) > 0) {
        A.enlist(a);
    } else if (B.find(b) > 0) {
        B.enlist(a);
    }
}

// Gives each node on a jump a duplicate at the same point. The cells in S move to the duplicate,
// the others keep the node, and the links between the two groups turn negative like periodic ones.
void compmesh::split_jumps()
{
    TraceGuard tg("compmesh::split_jumps");
    if (!dom) return;
    const domain& d = *dom;
    bool any = false;
    if (dim == 1) {
        for (int j = 1; j <= d.joints.count() && !any; ++j)
            any = (d.joints.joint(j).kind & 7) != 0;
    } else if (dim == 2) {
        for (int e = 1; e <= d.edges.count() && !any; ++e)
            any = (d.edges.edge(e).flags & edgerec::jump) != 0;
    } else {
        for (int f = 1; f <= d.faces.count() && !any; ++f)
            any = d.faces.face(f).jump != 0;
    }
    if (!any) return;
    // Checked only once a jump is found, so meshes without jumps need no image map. The map is
    // what ties a node to its duplicate.
    if (!has_images) Thrower::internal_error("Jump boundaries need the image map");
    lvector Q, S, work, A, B;
    const int count = nnodes; // the duplicates made here are not visited
    for (int j = 1; j <= count; ++j) {
        if (!node_live(j) || nodekind[j] == kind_interior) continue;
        Q.resize(0, 0);
        S.resize(0, 0);
        if (dim == 1) {
            if (nodekind[j] != kind_joint || (d.joints.joint(nodeentity[j]).kind & 7) == 0)
                continue;
            const listview cells = nodecells[j];
            if (cells.length() == 0) continue;
            Q.append(cells[1]);
            if (cells.length() > 1) {
                S.append(cells[2]);
                Q.append(cells[2]);
            }
        } else if (dim == 2) {
            compmesh2::group_cells2(*this, j, S, work, A, B);
            nodecells[j].copy_to(Q);
        } else {
            compmesh3::jump_side_cells(*this, j, S, Q, A, B);
        }
        // No cell lies on the second side, as for a 1D node with a single cell, so there is
        // nothing to separate.
        if (S.length() == 0) continue;
        const dpoint3 at = xyz[j];
        const int h = new_node(at, nodeentity[j]);
        image[j] = h;
        image[h] = j;
        nodeflags[j] |= node_jump;
        nodeflags[h] |= node_jump;
        nodekind[h] = nodekind[j];
        for (int k = 1; k <= S.length(); ++k) {
            const int F = S[k];
            remove_nodecell(j, F);
            add_nodecell(h, F);
            replace_cell_node(F, j, h);
            for (int f = 1; f <= dim + 1; ++f) {
                const int H = nabors(F, f);
                // Skips links already negative, neighbours that do not touch j, and neighbours
                // that move along with F. What remains crosses the jump: for F = 4 and H = 9 the
                // entries become -9 and -4.
                if (H <= 0 || Q.find(H) == 0 || S.find(H) > 0) continue;
                nabors(F, f) = -H;
                if (const int l = cell_nabor_slot(H, F); l > 0) nabors(H, l) = -F;
            }
        }
    }
}

// Checks that images and negative links are mutual, and in 3D also that linked faces fit. It
// changes no mesh data; a failure goes to the reporting methods below.
void compmesh::check_periodics()
{
    TraceGuard tg("compmesh::check_periodics");
    report_enabled = 1;
    if (!has_images) return;
    for (int i = 1; i <= nnodes && i <= image.length(); ++i) {
        const int m = image[i];
        if (m > 0 && (m > image.length() || image[m] != i)) bad_image_node(i, m);
    }
    for (int i = 1; i <= ncells; ++i) {
        if (!cell_live(i)) continue;
        for (int j = 1; j <= dim + 1; ++j) {
            const int w = nabors(i, j);
            if (w >= 0) continue;
            const int p = -w;
            // The partner must name this cell back with a negative entry. A number beyond the cell
            // count is treated like a missing link and is not used as an index.
            const int f = p <= ncells ? cell_nabor_slot(p, -i) : 0;
            if (f == 0) {
                bad_image_cell(i, p);
                continue;
            }
            if (dim != 3) continue;
            // The partner's face seen through the images, reversed, must be
            // this face in one of its rotations.
            auto img = [this](int n) { return n <= image.length() && image[n] > 0 ? image[n] : n; };
            // The order is reversed because the two cells see the face from opposite sides. If the
            // partner's face maps to 2, 1, 3, then t is 3, 1, 2 and matches s = 1, 2, 3 at r = 1;
            // a mirrored face matches at no r.
            const int t[3] = {img(cellnodes(p, tetra_faces[f][2])),
                              img(cellnodes(p, tetra_faces[f][1])),
                              img(cellnodes(p, tetra_faces[f][0]))};
            const int s[3] = {cellnodes(i, tetra_faces[j][0]), cellnodes(i, tetra_faces[j][1]),
                              cellnodes(i, tetra_faces[j][2])};
            bool same = false;
            for (int r = 0; r < 3 && !same; ++r)
                same = s[0] == t[r] && s[1] == t[(r + 1) % 3] && s[2] == t[(r + 2) % 3];
            if (!same) bad_image_cell(i, p);
        }
    }
}

// The message is logged both before and after the traceback and mesh dump, so it can be found at
// either end of a long log.
void compmesh::bad_image_node(int n, int m)
{
    TraceGuard tg("compmesh::bad_image_node");
    FILE* log = meshlog::stream();
    meshlog::line("EEK! BAD PERIODIC IMAGE FOR NODE %d(%d)!\n", n, m);
    threadinfo* rec = threadinfo::current();
    if (log && rec->stack) rec->stack->print_traceback(log);
    if (log) print(log, "BAD IMAGE NODE", 0);
    meshlog::line("EEK! BAD PERIODIC IMAGE FOR NODE %d(%d)!\n", n, m);
    char text[200];
    const dpoint3& p = xyz[n];
    std::snprintf(text, sizeof text,
                  "Garbled Periodic Image at Node %d\n(%g,%g,%g)\nThe Mesh Generator is confused.",
                  n, p.x, p.y, p.z);
    pause_quit(text);
}

void compmesh::bad_image_cell(int c, int p)
{
    TraceGuard tg("compmesh::bad_image_cell");
    FILE* log = meshlog::stream();
    meshlog::line("EEK! BAD PERIODIC IMAGE FOR CELL %d(%d)!\n", c, p);
    threadinfo* rec = threadinfo::current();
    if (log && rec->stack) rec->stack->print_traceback(log);
    if (log) print(log, "BAD IMAGE CELL", 0);
    meshlog::line("EEK! BAD PERIODIC IMAGE FOR CELL %d(%d)!\n", c, p);
    dpoint3 g;
    for (int j = 1; j <= npc; ++j) {
        const dpoint3& q = xyz[cellnodes(c, j)];
        // Averages all npc nodes, higher-order ones included, to give a point that locates the
        // cell in the message.
        g.x += q.x / npc, g.y += q.y / npc, g.z += q.z / npc;
    }
    char text[200];
    std::snprintf(
        text, sizeof text,
        "Garbled Periodic Image %d at Cell %d\n(%g,%g,%g)\nThe Mesh Generator is confused.", p, c,
        g.x, g.y, g.z);
    pause_quit(text);
}
