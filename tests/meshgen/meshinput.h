// The input of a mesh's problem as the grid step fills it (gridinput::of),
// read when the mesher is called; none for a mesh of no problem.
#pragma once

#include "mesh/gridinput.h"

namespace meshtest {

class meshinput
{
public:
    explicit meshinput(pdedat* problem) : given(problem != nullptr)
    {
        if (problem) in = gridinput::of(problem);
    }
    gridinput* get() { return given ? &in : nullptr; }

    gridinput in;

private:
    bool given;
};

} // namespace meshtest
