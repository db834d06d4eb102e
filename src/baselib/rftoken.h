// rftoken: the lexer that reads a plain file opened in text mode (the settings
// file). It owns its open file and a small stack of characters given back;
// a CR LF pair reads as one line feed.
#pragma once

#include "baselib/btoken.h"

#include <cstdio>

class rftoken : public btoken
{
public:
    // The style letter (either case) picks the comments: C "/**/" and "//",
    // F "{}", "/**/" and "!", P "(**)", any other letter none.
    explicit rftoken(char style);
    ~rftoken() override;

    bool open(const char* path);
    bool close();

    int getc() override;
    void ungetc(int c) override;

private:
    static constexpr int max_back = 16;
    FILE* file = nullptr; // owned
    int back[max_back] = {};
    int nback = 0;
};
