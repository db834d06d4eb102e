// rftoken: a btoken on a file read with the run-time library's buffered stream.
#include "baselib/rftoken.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"

rftoken::rftoken(char style)
{
    TraceGuard tg("rftoken::constructor");
    set_default_classes();
    set_quote('\'');
    set_quote('"');
    switch (style) {
    case 'C':
    case 'c':
        set_block_comment("/**/");
        set_line_comment("//");
        break;
    case 'F':
    case 'f':
        set_block_comment("{}");
        set_block_comment("/**/");
        set_line_comment("!");
        break;
    case 'P':
    case 'p':
        set_block_comment("(**)");
        break;
    default:
        break;
    }
}

rftoken::~rftoken()
{
    TraceGuard tg("rftoken::destructor");
    close();
}

bool rftoken::open(const char* path)
{
    TraceGuard tg("rftoken::open");
    close();
    file = std::fopen(path, "r");
    return file != nullptr;
}

bool rftoken::close()
{
    TraceGuard tg("rftoken::close");
    // Characters given back belong to the old input, so they are dropped even when no file is
    // open.
    nback = 0;
    if (!file) return false;
    // After fclose the stream is unusable even on failure, so file is cleared in both cases.
    bool ok = std::fclose(file) == 0;
    file = nullptr;
    return ok;
}

// The next byte, 0 at the end of the file (or without a file).
int rftoken::getc()
{
    // The last character given back is read first: after giving back 'b' and then 'a', the next
    // reads are 'a' and 'b'.
    if (nback > 0) return back[--nback];
    if (!file) return 0;
    int c = std::fgetc(file);
    if (c == EOF) return 0;
    if (c == '\r') {
        // One byte of look-ahead tells a CR LF pair from a lone CR; any other byte returns to the
        // C stream, so it takes no slot in back.
        int d = std::fgetc(file);
        if (d == '\n') return '\n';
        if (d != EOF) std::ungetc(d, file);
    }
    return c;
}

void rftoken::ungetc(int c)
{
    if (nback == max_back) rt_exception::raise_uncle("rftoken: too many characters given back");
    back[nback++] = c;
}
