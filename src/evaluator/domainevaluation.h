// domainevaluation: the evaluation this floor hands the domains a run makes
// (domain::evaluation): workspaces bound to a problem, the domain evaluator
// of a workspace at points outside every cell, and the evaluator that
// projects points onto the boundary. It holds no state: one serves every
// domain and thread.
#pragma once

#include "domain/evalservice.h"

class domainevaluation final : public evalservice
{
public:
    // The one the run hands out.
    static const domainevaluation& service();

    evalworkspace* make_workspace(pdedat* problem) const override;
    void free_workspace(evalworkspace* ws) const override;
    bool serves(const evalworkspace& ws, const pdedat* problem) const override;
    bool point_value(evalworkspace& ws, dpoint3& out, const tree* t, const dpoint3& p, int region,
                     bool vector) const override;
    pointevaluator& projector(evalworkspace& ws) const override;
};
