// xfermesh: the meshes of the TRANSFER imports, built at the grid step from
// the lists their transfer files gave (reader/xferrec.h): the nodes and cells
// block by block, the neighbours within and, where every node carries its tag,
// across the blocks, the bounds, the images of a mesh transfer, and the
// record's point-lookup state.
#pragma once

class pdedat;
struct xferrec;

namespace xfermesh {

// Builds the mesh of every transfer record of the problem that has none yet.
void build_all(pdedat* problem);
// Builds the record's mesh and lookup state from its lists (replacing any).
void build(xferrec& rec);

} // namespace xfermesh
