// A plane script read into a problem as a run reads it and taken through the
// run's grid step; the error of a refused script or mesh is kept as text.
#pragma once

#include "testproblem.h"

#include <cstdio>
#include <string>

namespace meshtest {

class scriptgrid
{
public:
    explicit scriptgrid(const std::string& text);
    ~scriptgrid();
    scriptgrid(const scriptgrid&) = delete;
    scriptgrid& operator=(const scriptgrid&) = delete;

    // The grid step; false with the error text when it raised.
    bool grid();

    testproblem problem;
    std::string error;  // the message of the error raised, if any
    int error_line = 0; // the script line of a script error (0 none)
    bool read = false;  // the script read without error

private:
    std::string dir;
    // The listing and the run log go to a scratch file meanwhile.
    FILE* scratch = nullptr; // owned
    FILE* saved_dbf = nullptr;
    FILE* saved_log = nullptr;
};

} // namespace meshtest
