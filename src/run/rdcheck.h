// rdcheck: the headless script checker (the program tolvane-check): reads a
// script with its include files as a run would and writes either the error
// block exactly as the run log has it ("***** Line %d Col %d:" and the message;
// in an include file the place names the file and the directives that led there)
// or the canonical dump of what was read (rddump). Nothing is owned beyond one
// call; the calling thread's debug and log streams are restored on return.
#pragma once

#include <cstdio>

namespace rdcheck {

struct options
{
    bool trace = false;   // add the reduction trace to the dump
    bool listing = false; // echo the script's lines and parser notes to stderr
    int stage = 1;        // the stage the script is read for
    bool grammar = false; // read through the grammar alone (no section actions)
    bool whole = false;   // a whole problem: END asks for boundaries (the program sets it)
};

enum result { read_ok = 0, script_error = 1, cannot_open = 2, other_error = 3 };

// Reads the script and writes the dump to out, or the error block to err
// (to out when err is null).
int check(const char* path, const options& opt, FILE* out, FILE* err = nullptr);
// The program: tolvane-check [--trace] [--listing] [--grammar] [--stage N] FILE.pde
// (reads whole problems: options::whole is set); the dump goes to standard
// output, errors to standard error.
int main(int argc, char** argv);

} // namespace rdcheck
