// The table and transfer-file lexer: its set-up and its character source.
#include "trees/ttoken.h"

#include "baselib/TraceGuard.h"
#include "baselib/textfile.h"

ttoken::ttoken()
{
    TraceGuard tg("ttoken::construct");
    set_default_classes();
    set_quote('\'');
    set_quote('"');
    set_block_comment("{}");
    set_block_comment("/**/");
    set_line_comment("!");
    allow_leading_point();
}

// Untraced: a destructor never throws.
ttoken::~ttoken()
{
    if (!text) return;
    text->close();
    delete text;
}

void ttoken::attach(textfile* t)
{
    TraceGuard tg("ttoken::attach");
    if (t == text) return;
    if (text) {
        text->close();
        delete text;
    }
    text = t;
}

// Character by character, so neither of these two is traced.
int ttoken::getc()
{
    return text ? text->getc_coded() : 0;
}

void ttoken::ungetc(int c)
{
    if (text) text->ungetc(c);
}
