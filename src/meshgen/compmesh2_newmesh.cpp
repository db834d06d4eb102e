// compmesh2::newmesh and the clean-up by relaxation method: the front and the
// relaxer applied to a mesh whose boundary is laid out.
#include "meshgen/compmesh2_newmesh.h"

#include "baselib/TraceGuard.h"
#include "baselib/lvector.h"
#include "domain/domain.h"
#include "evaluator/treeval.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh2.h"
#include "mesh/coremesh2.h"
#include "mesh/gridinput.h"
#include "mesh/meshlog.h"
#include "meshgen/nodefront2.h"
#include "meshgen/relaxer.h"

// Makes a triangle mesh inside a laid-out boundary and offers the relaxation methods by number.
// newmesh takes either the table mesh or the node front, whose result gets materials, closed holes
// and relaxation; both paths then share boundary ids, edge nodes, periodic pairs and contact
// splits. A failed front returns false before any of those later steps.
bool compmesh2::newmesh(compmesh& m, const gridinput* in, int, bool midsides, const char* name,
                        int method, int option, int surface)
{
    TraceGuard tg("compmesh2::newmesh");
    m.has_scale = 1;
    m.nodes_resized();
    if (m.dom->regular && m.dom->table_grid.dimensionality == 2) {
        tablemesh(m);
    } else {
        nodefront2 front(in, m, m.dom, 1e36, 4.0);
        if (!front.meshgen(name, surface)) return false;
        const lvector& mt = m.dom->material_table;
        for (int c = 1; c <= m.ncells; ++c) {
            if (!m.cell_live(c)) continue;
            const int r = m.region[c];
            // A region number outside the table, such as 0, leaves the cell's material as it was.
            if (r >= 1 && r <= mt.length()) m.material[c] = mt[r];
            infer_bdid2(m, c);
        }
        m.close_holes2();
        if (in && in->breaks && in->dimension == 3) front.follow_breaks();
        // Without an input the mesh is relaxed. For a 3D problem with breaks, the breaks are
        // followed before the nodes move and checked afterwards.
        const bool relax = in ? in->relax != 0 : true;
        if (relax) front.relax_hooks(method, option);
        if (in && in->breaks && in->dimension == 3) front.check_breaks();
        m.check_mesh(basis::tri3, 13);
        if (m.debug_grid || (in && in->debug_grid)) m.print(meshlog::stream(), "RELAXED", 0);
    }
    // This pass also covers the table mesh, which skipped the loop above, and repeats the
    // inference for front cells after relaxation.
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cell_live(c)) infer_bdid2(m, c);
    if (midsides && m.problem_basis != basis::tri3 && m.problem_basis != 0) {
        midsides2(m, m.problem_basis);
        if (in && in->debug_grid) m.print(meshlog::stream(), "MIDSIDES", 0);
    }
    // Pairing and splitting come after the edge nodes, so both work on the final set of nodes per
    // cell.
    map_periodics(m);
    m.split_jumps();
    return true;
}

void compmesh2::relax_select(compmesh& m, double tol, int method, int, const dvector& scales,
                             const lvector& skip, const treevector* funs, const treevector* grads,
                             treeval* ev)
{
    TraceGuard tg("compmesh2::relax_select");
    // Only stretching receives the skip list, and the barrier relaxer gets neither sheet functions
    // nor evaluator. Any other method number leaves the mesh untouched.
    switch (method) {
    case 1:
        coremesh2::stretch_mesh(m, tol, scales, skip, funs, grads, ev);
        break;
    case 2:
        coremesh2::relax_mesh(m, tol, scales, funs, grads, ev);
        break;
    case 3:
        relaxer::relax2(m, tol, 0, scales);
        break;
    default:
        break;
    }
}
