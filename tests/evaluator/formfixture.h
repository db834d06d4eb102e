// formfixture: a problem built by hand for the tests of the analysis: its
// variables with names, one equation set, its equations and boundary
// conditions as tree texts, an optional domain of regions and tagged edges,
// and the thread's debug stream captured in a temporary file.
#pragma once

#include "../common/streams.h"
#include "baselib/bstring.h"
#include "baselib/bstringvector.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "evaluator/formanalysis.h"
#include "problem/pdedat.h"
#include "testproblem.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/metrics.h"
#include "treetext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace formtest {

class problem_fixture : public testing::Test
{
protected:
    testproblem problem;
    formanalysis& F = formanalysis::of(*problem.formulation);
    idtable names;
    bstringvector coord_names;
    std::vector<std::unique_ptr<idrec>> varnames;
    std::unique_ptr<domain> dom;
    FILE* captured = std::tmpfile();
    FILE* saved = nullptr;

    void SetUp() override { saved = std::exchange(threadinfo::current()->dbf, captured); }
    void TearDown() override
    {
        threadinfo::current()->dbf = saved;
        std::fclose(captured);
    }

    // Field variables u, v, w (as many as given), then global variables g1...;
    // all in one equation group unless groups say otherwise; R regions.
    void variables(int fields, int globals = 0, int regions = 1)
    {
        static const char* const field_names[] = {"u", "v", "w"};
        for (int i = 1; i <= fields + globals; ++i) {
            const std::string name =
                i <= fields ? field_names[i - 1] : "g" + std::to_string(i - fields);
            varnames.push_back(std::make_unique<idrec>(bstring(name.c_str()), i));
            problem.variables.new_variable(varnames.back().get(), varnames.back()->name, Thrower(),
                                           i > fields);
        }
        problem.nvars = fields;
        problem.nscalars = globals;
        problem.nvs = fields + globals;
        problem.nregions = regions;
        problem.ctl.cse = 0;
        for (int i = 1; i <= fields + globals; ++i)
            problem.final_set.append(static_cast<std::uint16_t>(i));
    }
    // Separate equation groups instead of the one final set.
    void groups(const std::vector<std::vector<int>>& sets)
    {
        problem.final_set.resize(0, 0);
        problem.eqsets.Create(static_cast<int>(sets.size()), 0);
        for (std::size_t k = 0; k < sets.size(); ++k)
            for (int v : sets[k])
                problem.eqsets[static_cast<int>(k) + 1].append(static_cast<std::uint16_t>(v));
    }
    // The Cartesian plane with its metric trees.
    void plane(const char* keyword = "CARTESIAN2", int dimension = 2)
    {
        names.add_builtins();
        problem.coords->angle = 8 * std::atan(1.0);
        problem.dimension = metrics::get_metric(*problem.coords, keyword, dimension, coord_names);
        metrics::coords(*problem.coords, names, coord_names);
    }
    void equation(const char* text)
    {
        const int v = eqns::new_equation(F.equations);
        F.equations.set_equation(v, treetext::read(text));
    }
    // A domain of R regions; edge_regions lists, per edge, the regions it
    // touches, and tags the BC tag it carries.
    void regions(int count)
    {
        dom = std::make_unique<domain>(&problem, problem.formulation);
        for (int r = 1; r <= count; ++r)
            dom->regions.new_region(regionrec::includereg, r, 0);
        problem.active_domain = dom.get();
        problem.nregions = count;
    }
    int edge(const std::vector<int>& touching, int tag)
    {
        const int a = dom->joints.new_joint(0, 0, 0);
        const int b = dom->joints.new_joint(1, 0, 0);
        const int e = edges::new_edge(dom->edges, a, b);
        edgerec& rec = dom->edges.edge(e);
        rec.flags |= edgerec::alive;
        rec.bctag = tag;
        for (int r : touching)
            rec.regions.append(r);
        return e;
    }
    // A boundary condition of kind on variable v with the value's tree text;
    // returns its tag (one tag per condition).
    int condition(int kind, int v, const char* value)
    {
        const int b = F.bctable.new_bc();
        F.bctable.set_bc(b, treetext::read(value), kind, v, 0);
        nvector list;
        list.resize(problem.nvs, 0);
        list.fill(0);
        list[v] = static_cast<std::uint16_t>(b);
        return F.bctable.find_taglist(list);
    }
    std::string listing() { return testutil::read_all(captured); }
    void clear_listing() { testutil::clear_stream(captured); }

    eqnrec& eq(int v) { return *F.equations[v]; }
    std::string term(int v, int list, int r) { return treetext::write(eq(v).terms[list][r]); }
    std::string jacobian(int v, int list, int r, int u)
    {
        const treevector2& j = eq(v).jacobians[list];
        if (r > j.count() || u > j[r].count()) return "none";
        return treetext::write(j[r][u]);
    }
};

// The exception an operation raises, or a default one with code 0.
inline rt_exception raised(const std::function<void()>& op)
{
    try {
        op();
    } catch (const rt_exception& e) {
        return e;
    }
    return rt_exception();
}

} // namespace formtest
