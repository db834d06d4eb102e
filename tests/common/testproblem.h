// testproblem: a problem record with the parts a run gives it
// (control::make_parts), for tests that work on the record without a run.
// testreport: a report to a run that keeps what the engine shows (its progress
// box, status plots and log lines) for tests without a page.
#pragma once

#include "baselib/Progress.h"
#include "baselib/StatusPlot.h"
#include "problem/pdedat.h"
#include "problem/runreport.h"
#include "run/control.h"

#include <string>

struct testproblem : pdedat
{
    testproblem() { control::make_parts(this); }
};

struct testreport : runreport
{
    Progress box;
    StatusPlot plots[4];
    std::string logged; // the log lines, without their time prefix
    int defects = 0;

    void log(const char* text, const char* tail) override
    {
        logged += text ? text : "";
        logged += tail ? tail : "";
    }
    void defective(const char* line) override
    {
        ++defects;
        log("Run defective: ", line);
    }
    ServicePool* pool() override { return nullptr; }
    ranfstate* random() override { return nullptr; }
    int seconds() override { return 0; }
    void elapsed(int) override {}
    void tick() override {}
    void status(int) override {}
    Progress* progress() override { return &box; }
    StatusPlot* status_plot(int k) override { return &plots[k]; }
};
