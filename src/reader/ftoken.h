// ftoken: the file lexer of the script reader: the base lexer set up for
// problem scripts (words, numbers that may start with a point, strings in ' or
// ", nesting {} and /* */ comments, ! line comments) and bound to one text
// file of the script's include group at a time. The text files belong to the
// group; the lexer only borrows the one it reads.
#pragma once

#include "baselib/btoken.h"

#include <cstdio>

class textfile;

class ftoken : public btoken
{
public:
    ftoken();

    // Reads from the file from now on and echoes its lines to the listing
    // (none: no echo).
    void attach(textfile* file, FILE* listing);
    textfile* source() const { return text; }
    // Forgets a pushed-back token, an open comment and an error.
    void reset();

    int getc() override; // 0 at the end, and without a file
    void ungetc(int c) override;

private:
    textfile* text = nullptr; // borrowed from the include group
};
