// The values of a script's definitions on the final solution of a run, read
// as the run evaluates them: each definition by its number in the parameter
// table, with the main evaluator bound to a live cell of the mesh. Used by the
// examples test and the solver comparison until the SUMMARY export reports
// the same values.
#pragma once

#include "evaluator/fitcompute.h"
#include "treetext.h"

#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "mesh/compmesh.h"
#include "problem/pdedat.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/paramtable.h"
#include "trees/treeclas.h"

#include <exception>
#include <map>
#include <string>
#include <vector>

namespace runanswers {

// The number of the script's definition of the name (any case), 0 for none.
inline int definition_number(const formulas& F, const std::string& name)
{
    for (int k = 1; k <= F.params.count(); ++k) {
        const paramrec* rec = F.params[k];
        if (rec && rec->namerec && rec->namerec->name.icompare(bstring(name.c_str())) == 0)
            return k;
    }
    return 0;
}

// The definitions by name; what could not be evaluated is added to error.
inline std::map<std::string, double> evaluate(pdedat* p, const std::vector<std::string>& names,
                                              std::string& error)
{
    std::map<std::string, double> out;
    try {
        compmesh& mesh = *p->mesh;
        evalworkspace& ws = *p->workspace;
        treeval& ev = ws.evaluator(1);
        element& cell = ws.cell(1);
        int live = 1;
        while (live <= mesh.ncells && !mesh.cell_live(live))
            ++live;
        if (live > mesh.ncells) {
            error += "the mesh has no live cell\n";
            return out;
        }
        cell.set_basis(mesh.basis);
        mesh.load_cell(cell, live, mesh.cellbasis[live], mesh.xyz);
        ws.point(1).bind(cell);
        ev.bind_cell(cell, mesh.basis);
        ev.set_rules(p->dimension, p->ctl.order);
        ev.time = p->time; // the time of the final solution
        // The fits (integrals and the like) are refreshed by the problem's
        // own evaluator: at the same time, and none kept from another.
        if (&ws.evaluator(3) != &ev) ws.evaluator(3).time = p->time;
        fitcompute::invalidate_fits(p, 2, 0);
        for (const std::string& name : names) {
            const int k = definition_number(*p->formulation, name);
            if (k == 0) {
                error += "no definition " + name + "\n";
                continue;
            }
            modifier m{p, p->formulation, 0, 0};
            treetext::owned leaf(treetext::read(("param#" + std::to_string(k)).c_str()));
            treeclas::classify_value(m, leaf.get());
            out[name] = ev.eval(leaf.get());
        }
    } catch (const std::exception& e) {
        error += e.what();
        error += "\n";
    }
    return out;
}

} // namespace runanswers
