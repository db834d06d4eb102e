#include "plots/plotcontext.h"

#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "fem/assembly.h"
#include "mesh/compmesh.h"
#include "problem/pdedat.h"

namespace {
// The workspace's evaluators 1, 3 and 4 serve the assembly, the fits and
// EVAL, which a plotted expression may set off: the plots take the second.
constexpr int plot_evaluator = 2;
} // namespace

treeval& plotcontext::bind(pdedat* p, const compmesh* mesh)
{
    TraceGuard tg("plotcontext::bind");
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = assemblyhelp::bind_evaluator(ws, plot_evaluator, p, nullptr, p->time);
    if (mesh && ev.cell->basis != mesh->basis) {
        ev.cell->set_basis(mesh->basis);
        ev.point->bind(*ev.cell);
    }
    return ev;
}

void plotcontext::locate(treeval& ev, compmesh& mesh, int cell, const dpoint3& x)
{
    TraceGuard tg("plotcontext::locate");
    mesh.load_cell_slot(*ev.cell, cell);
    ev.point->locate(x);
}

void plotcontext::place(treeval& ev, const dpoint3& x)
{
    TraceGuard tg("plotcontext::place");
    ev.cell->region = 0;
    ev.cell->cell = 0;
    ev.point->X = x;
}
