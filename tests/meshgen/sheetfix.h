// sheetfix: a problem with an evaluation workspace on the test's thread and
// sheet trees read from the prefix text of treetext, for the tests of the
// operations that put nodes onto sheets.
#pragma once

#include "baselib/threadinfo.h"
#include "domain/evalservice.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "problem/pdedat.h"
#include "testproblem.h"
#include "trees/modifier.h"
#include "trees/treeclas.h"
#include "trees/treevector.h"
#include "treetext.h"

#include <gtest/gtest.h>

#include <utility>

namespace sheettest {

class fixture : public testing::Test
{
protected:
    testproblem problem;
    modifier m{&problem, problem.formulation, 0, 0};
    evalworkspace* ws = nullptr;
    evalworkspace* saved_ws = nullptr;

    void SetUp() override
    {
        problem.dimension = 3;
        problem.ctl.order = 1;
        ws = evalworkspace::create();
        saved_ws = std::exchange(evalservice::thread_workspace(), ws);
        ws->bind(&problem);
    }
    void TearDown() override
    {
        evalservice::thread_workspace() = saved_ws;
        evalworkspace::destroy(ws);
    }

    treeval& ev() { return ws->evaluator(1); }

    // A tree read from text and classified; the caller owns it.
    tree* read(const char* text)
    {
        tree* t = treetext::read(text);
        treeclas::classify_value(m, t);
        return t;
    }
    // Region r of the lists gets the sheet function and gradient.
    void sheet(treevector& funs, treevector& grads, int r, const char* fun, const char* grad)
    {
        funs.put(r, read(fun));
        grads.put(r, read(grad));
    }
};

} // namespace sheettest
