// The script's file lexer: its set-up and its character source.
#include "reader/ftoken.h"

#include "baselib/TraceGuard.h"
#include "baselib/textfile.h"

ftoken::ftoken()
{
    TraceGuard tg("ftoken::construct");
    set_default_classes();
    set_quote('\'');
    set_quote('"');
    set_block_comment("{}");
    set_block_comment("/**/");
    set_line_comment("!");
    allow_leading_point();
}

void ftoken::attach(textfile* file, FILE* listing)
{
    TraceGuard tg("ftoken::attach");
    text = file;
    if (text) text->set_listing(listing);
}

void ftoken::reset()
{
    TraceGuard tg("ftoken::reset");
    pushed = false;
    depth = 0;
    err = no_error;
}

// Character by character, so neither of these two is traced.
int ftoken::getc()
{
    return text ? text->getc_coded() : 0;
}

void ftoken::ungetc(int c)
{
    if (text) text->ungetc(c);
}
