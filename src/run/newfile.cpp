/*
 * Writes a starter script to a stream that the caller has opened and must close. The text is a
 * fixed table of lines, printed in order by one loop. Its active sections pose a small problem,
 * div(grad(u))=0 on the unit square with a contour plot, while optional sections are commented out
 * with a leading !.
 */
#include "baselib/TraceGuard.h"
#include "run/control.h"

void control::build_newfile(FILE* out)
{
    TraceGuard tg("control::build_newfile");
    static const char* const lines[] = {
        "{ Fill in the following sections (removing comment marks ! if necessary),",
        "  and delete those that are unused.}",
        "TITLE 'New Problem'     { the problem identification }",
        "COORDINATES cartesian2  { coordinate system, 1D,2D,3D, etc }",
        "VARIABLES        { system variables }",
        "  u              { choose your own names }",
        "! SELECT         { method controls }",
        "! DEFINITIONS    { parameter definitions }",
        "! INITIAL VALUES",
        "EQUATIONS        { PDE's, one for each variable }",
        "  div(grad(u))=0 { one possibility }",
        "! CONSTRAINTS    { Integral constraints }",
        "BOUNDARIES       { The domain definition }",
        "  REGION 1       { For each material region }",
        "    START(0,0)   { Walk the domain boundary }",
        "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE",
        "! TIME 0 TO 1    { if time dependent }",
        "MONITORS         { show progress }",
        "PLOTS            { save result displays }",
        "  CONTOUR(u)",
        "END",
    };
    // The entries carry no line ends; the format adds them.
    for (const char* line : lines)
        std::fprintf(out, "%s\n", line);
}
