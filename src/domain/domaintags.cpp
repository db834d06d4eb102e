// Boundary-condition tags of a domain: joints and edges absorb the tags of the
// edges and faces that meet them, a merged edge's tag joins the one kept, and
// the condition index of a variable is read for a joint, edge or face.
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "trees/bcs.h"
#include "trees/formulas.h"

namespace {
// The working list of a tag: one condition index per variable, 0 for none.
void start_list(nvector& work, const bcs& table, int tag, int nvars)
{
    work.resize(nvars, -1);
    work.fill(0);
    // With no tag, the list stays all zeros, an empty start that other tags can be merged into.
    if (tag <= 0) return;
    const nvector& list = table.taglist(tag);
    // The stored list and nvars may differ in length: with nvars 3 and a list of two entries,
    // work[3] stays 0, and entries beyond nvars are dropped.
    for (int v = 1; v <= list.length() && v <= nvars; ++v)
        work[v] = list[v];
}

// Reads one condition index without changing the table. A tag outside 1..tag_count, or a variable
// outside the tag's list, gives 0, the same answer as a variable with no condition.
int index_in(const bcs& table, int tag, int variable)
{
    if (tag <= 0 || tag > table.tag_count()) return 0;
    const nvector& list = table.taglist(tag);
    return variable >= 1 && variable <= list.length() ? list[variable] : 0;
}
} // namespace

// Folds the tag of `gone` into `keep`; `gone` itself is left as it was. If only `gone` is tagged,
// its tag is taken over as it stands. The formulation may therefore be null unless both edges
// carry different positive tags, the one case that needs the table.
void domain::merge_edge_tags(edgerec& keep, const edgerec& gone, formulas* formulation, int nvars)
{
    TraceGuard tg("domain::merge_edge_tags");
    if (gone.bctag <= 0 || gone.bctag == keep.bctag) return;
    if (keep.bctag <= 0) {
        keep.bctag = gone.bctag;
        return;
    }
    if (!formulation) Thrower::internal_error("merge_edge_tags: no formulation");
    bcs& table = formulation->bctable;
    nvector work;
    // The merge works on a copy, because other joints, edges or faces may share keep's tag and
    // must not see its list change.
    start_list(work, table, keep.bctag, nvars);
    // A positive result is treated as a clash between the two lists, reported at the script
    // position of the edge that is going away.
    if (table.merge_taglist(work, table.taglist(gone.bctag)) > 0) {
        if (FILE* dbf = threadinfo::current()->dbf)
            std::fprintf(dbf, "BC Conflict Edges (%d,%d) bctag %d::%d  Locator=(%p,%d,%d)\n",
                         keep.number, gone.number, keep.bctag, gone.bctag,
                         static_cast<const void*>(gone.source.file), gone.source.line,
                         gone.source.col);
        gone.source.parse_error("Boundary Condition Conflict!\n"
                                "More than one definition of the BC\n"
                                "for a variable at a point or on a boundary.");
    }
    keep.bctag = table.find_taglist(work);
}

// Gives each joint one tag standing for its own conditions and those of every edge and face listed
// in it. Faces are read directly, so a joint gets their conditions even if edge_bcs has not yet
// passed them to the edges. The result of merge_taglist is not tested, so unlike merge_edge_tags
// this method raises no conflict error itself.
void domain::joint_bcs(formulas* formulation, int nvars)
{
    TraceGuard tg("domain::joint_bcs");
    bcs& table = formulation->bctable;
    nvector work;
    for (int j = 1; j <= joints.count(); ++j) {
        jointrec* r = joints[j];
        if (!r) Thrower::internal_error("INVALID JOINT ENTRY");
        start_list(work, table, r->bctag, nvars);
        for (int i = 1; i <= r->edges.length(); ++i) {
            const int tag = edges.edge(r->edges[i]).bctag;
            if (tag > 0) table.merge_taglist(work, table.taglist(tag));
        }
        for (int i = 1; i <= r->faces.length(); ++i) {
            const int tag = faces.face(r->faces[i]).bctag;
            if (tag != 0) table.merge_taglist(work, table.taglist(tag));
        }
        r->bctag = table.find_taglist(work);
    }
}

// The same merge as joint_bcs, one level up: an edge starts from its own tag and takes in only the
// faces that list it.
void domain::edge_bcs(formulas* formulation, int nvars)
{
    TraceGuard tg("domain::edge_bcs");
    bcs& table = formulation->bctable;
    nvector work;
    for (int e = 1; e <= edges.count(); ++e) {
        edgerec* r = edges[e];
        if (!r) Thrower::internal_error("INVALID EDGE ENTRY");
        start_list(work, table, r->bctag, nvars);
        for (int i = 1; i <= r->faces.length(); ++i) {
            const int tag = faces.face(r->faces[i]).bctag;
            if (tag != 0) table.merge_taglist(work, table.taglist(tag));
        }
        r->bctag = table.find_taglist(work);
    }
}

int domain::joint_bc_index(int joint, int variable, const formulas* formulation) const
{
    return index_in(formulation->bctable, joints.joint(joint).bctag, variable);
}

int domain::edge_bc_index(int edge, int variable, const formulas* formulation) const
{
    return index_in(formulation->bctable, edges.edge(edge).bctag, variable);
}

int domain::face_bc_index(int face, int variable, const formulas* formulation) const
{
    return index_in(formulation->bctable, faces.face(face).bctag, variable);
}

// The boundary of a domain is one dimension lower than the domain, so `entity` is a joint number
// in 1D, an edge number in 2D and a face number in 3D. Any other dimension gives 0, as for no
// condition.
int domain::bdry_bc_index(int entity, int variable, const formulas* formulation) const
{
    switch (dimension) {
    case 1:
        return joint_bc_index(entity, variable, formulation);
    case 2:
        return edge_bc_index(entity, variable, formulation);
    case 3:
        return face_bc_index(entity, variable, formulation);
    default:
        return 0;
    }
}
