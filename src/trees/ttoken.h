// ttoken: the lexer of the data files a problem reads besides its script (table
// files and transfer files). Words, numbers (also with a leading point), strings
// in ' or ", nesting {} comments, /* */ comments and ! line comments. The lexer
// owns the text it reads once the reader attaches it, and closes and frees it
// when the lexer goes.
#pragma once

#include "baselib/btoken.h"

class textfile;

class ttoken : public btoken
{
public:
    ttoken();
    ~ttoken() override; // closes and frees the attached text

    // Takes an opened text (owned from now on); a text attached before is
    // closed and freed.
    void attach(textfile* text);
    textfile* source() const { return text; }

    int getc() override; // 0 at the end, and without a text
    void ungetc(int c) override;

private:
    textfile* text = nullptr; // owned
};
