/*
 * Turns the lists read from a transfer file into a mesh with a state for looking up points. Each
 * record without a mesh gets its nodes and cells block by block, then the neighbours inside the
 * blocks, then links across block borders, and last the bounds, images and a fresh lookup state.
 * The linking step takes a zero neighbour as an open side, so the inner neighbours must be settled
 * before it runs.
 */
#include "mesh/xfermesh.h"

#include "baselib/TraceGuard.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/xferlookup.h"
#include "problem/pdedat.h"
#include "reader/xferrec.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

namespace {

// Joins the blocks: the border of two blocks is written once in each, its
// nodes carrying equal tags (the writer's node numbers), so two open sides
// whose vertices carry the same tags are one side, and their cells become
// each other's neighbours across it. A walk to a point then crosses from
// block to block.
void link_regions(coremesh& m, const std::vector<long long>& tags)
{
    TraceGuard tg("xfermesh::link_regions");
    if (m.dim != 2 && m.dim != 3) return;
    using side = std::array<long long, 3>;
    std::map<side, std::pair<int, int>> open;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int j = 1; j <= m.dim + 1; ++j) {
            if (m.nabors(c, j) != 0) continue;
            // In 2D the third entry stays 0 in every key. Sorting removes the direction in which a
            // cell lists its side: tags 7, 3 and 3, 7 both give 0, 3, 7.
            side key{0, 0, 0};
            for (int k = 0; k < m.dim; ++k) {
                const int local = m.dim == 2 ? triangle_edges[j][k] : tetra_faces[j][k];
                const int n = m.cellnodes(c, local);
                // A node beyond the tag list ends the whole linking, so an empty list links
                // nothing; links made before that point stay.
                if (n < 1 || n > static_cast<int>(tags.size())) return;
                key[static_cast<std::size_t>(k)] = tags[static_cast<std::size_t>(n - 1)];
            }
            std::sort(key.begin(), key.end());
            const auto [it, fresh] = open.emplace(key, std::make_pair(c, j));
            if (fresh) continue;
            // These are copies, so they outlive the erase. With the entry gone, a third side with
            // the same tags starts a new pair.
            const auto [w, k] = it->second;
            open.erase(it);
            if (w == c) continue;
            m.nabors(c, j) = w;
            m.nabors(w, k) = c;
        }
    }
}

// The nodes and cells of the lists, block by block, as the file gave them.
void add_blocks(compmesh& m, const xferrec& rec)
{
    TraceGuard tg("xfermesh::add_blocks");
    const xferrec::savedmesh& s = rec.saved;
    const int npc = s.nodes_per_cell;
    std::size_t node = 0, cell = 0;
    for (std::size_t b = 0; b < s.block_nodes.size(); ++b) {
        const int block = static_cast<int>(b + 1);
        m.resize_nodes(m.nnodes, m.nnodes + s.block_nodes[b]);
        for (int i = 0; i < s.block_nodes[b]; ++i, ++node) {
            const int n = m.new_node(s.xyz[node], 0);
            if (rec.mesh_mode) {
                m.nodekind[n] = s.kind[node];
                m.nodeentity[n] = s.entity[node];
            }
        }
        // The cell counter runs on across blocks, so the cells must be listed in block order: with
        // blocks 1, 1, 2 the first pass takes two cells and the second takes one.
        for (; cell < s.block.size() && s.block[cell] == block; ++cell) {
            const int c = m.new_cell(block);
            m.cellbasis[c] = s.cell_basis[cell];
            m.material[c] = block;
            for (int j = 1; j <= npc; ++j) {
                // The file's node numbers serve directly as mesh node numbers, which relies on
                // new_node counting from 1 in list order. With 3 nodes per cell, cell 2 (counted
                // from 0) reads entries 6 to 8.
                const int n = s.cell_nodes[cell * static_cast<std::size_t>(npc) + j - 1];
                m.cellnodes(c, j) = n;
                m.add_nodecell(n, c);
            }
            if (rec.mesh_mode) {
                m.region[c] = s.region[cell];
                m.material[c] = s.material[cell];
                for (int j = 1; j <= s.dimension + 1; ++j)
                    m.faceids(c, j) =
                        s.face_ids[cell * static_cast<std::size_t>(s.dimension + 1) + j - 1];
            }
        }
    }
}

} // namespace

void xfermesh::build_all(pdedat* problem)
{
    TraceGuard tg("xfermesh::build_all");
    if (!problem || !problem->transfers) return;
    for (int r = 1; r <= problem->transfers->count(); ++r) {
        xferrec& rec = *(*problem->transfers)[r];
        if (!rec.mesh) build(rec);
    }
}

void xfermesh::build(xferrec& rec)
{
    TraceGuard tg("xfermesh::build");
    const xferrec::savedmesh& s = rec.saved;
    rec.at.clear();
    auto* mesh = new compmesh(nullptr, s.basis, false, true);
    rec.mesh.reset(mesh);
    add_blocks(*mesh, rec);
    if (mesh->dim == 2) coremesh2::resolve_nabors2(*mesh);
    if (mesh->dim == 3) coremesh3::resolve_nabors3(*mesh, 0);
    // A single tag of -1 rules out linking altogether, since nodes sharing that value would match
    // as if they were one node.
    if (std::count(s.tags.begin(), s.tags.end(), -1) == 0) link_regions(*mesh, s.tags);
    mesh->find_bounds();
    if (rec.mesh_mode)
        for (int n = 1; n <= mesh->nnodes; ++n)
            if (s.image[static_cast<std::size_t>(n - 1)] > 0)
                mesh->image[n] = s.image[static_cast<std::size_t>(n - 1)];
    mesh->has_images = rec.periodic;
    rec.at.reset(new xferrec::lookup);
}
