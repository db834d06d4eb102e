// evalfixture: a problem with an evaluation workspace on the test's thread
// and a loaded cell, for the tests of the numeric evaluator: trees are read
// from the prefix text of treetext, classified, and evaluated at points of
// the cell.
#pragma once

#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "cells.h"
#include "domain/evalservice.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "mesh/basisfun.h"
#include "mesh/element.h"
#include "mesh/quadrature.h"
#include "problem/pdedat.h"
#include "raised.h"
#include "testproblem.h"
#include "trees/formulas.h"
#include "trees/modifier.h"
#include "trees/treeclas.h"
#include "treetext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace evaltest {

using testsupport::raised;

class fixture : public testing::Test
{
protected:
    testproblem problem;
    modifier m{&problem, problem.formulation, 0, 0};
    evalworkspace* ws = nullptr;
    evalworkspace* saved_ws = nullptr;

    void SetUp() override
    {
        basisfun::node_coords();
        problem.dimension = 2;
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
    element& cell() { return ws->cell(1); }
    locrec& point() { return ws->point(1); }

    // Loads a cell of the basis on the vertices (the evaluator's cell) and
    // places the point at x.
    void load(int basis, const std::vector<dpoint3>& vertices)
    {
        fetest::load_cell(cell(), basis, fetest::cell_nodes(basis, vertices));
        point().bind(cell());
    }
    void at(const dpoint3& x)
    {
        point().locate(x);
        point().X = x;
    }

    // A tree read from text and classified.
    tree* read(const char* text)
    {
        tree* t = treetext::read(text);
        treeclas::classify_value(m, t);
        return t;
    }
    double value(const char* text)
    {
        treetext::owned t(read(text));
        return ev().eval(t.get());
    }
    std::string error(const char* text)
    {
        treetext::owned t(read(text));
        return raised([&] { ev().eval(t.get()); }).errmsg;
    }
};

} // namespace evaltest
