// Lexer throughput (tokens per second) over a large generated script held in a
// textfile, with the script set-up; symbol lookups in one scope of 1e5 names.
#include "baselib/btoken.h"
#include "baselib/symtab.h"
#include "baselib/textfile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

// A lexer reading a textfile, set up as the script and table lexers are.
class textlexer : public btoken
{
public:
    // The textfile must outlive the lexer, since getc and ungetc forward each character to it.
    explicit textlexer(textfile* t) : text(t)
    {
        set_default_classes();
        set_quote('\'');
        set_quote('"');
        set_block_comment("{}");
        set_block_comment("/**/");
        set_line_comment("!");
        // Needed for numbers such as the .75 that ends the plot lines of the generated script.
        allow_leading_point();
    }
    int getc() override { return text->getc(); }
    void ungetc(int c) override { text->ungetc(c); }

private:
    textfile* text; // borrowed
};

bstringvector generated_script(int lines)
{
    bstringvector v;
    char buf[200];
    for (int i = 1; i <= lines; i++) {
        switch (i % 4) {
        case 0:
            std::snprintf(buf, sizeof buf, "  { note %d { nested } } u_%d = %d.25e-3*x + 0x%X", i,
                          i, i, i);
            break;
        case 1:
            std::snprintf(buf, sizeof buf, "  v%d = sin(y_%d)/(1+%d) ! trailing note", i, i, i);
            break;
        case 2:
            std::snprintf(buf, sizeof buf, "  plot(u_%d) as 'label %d' range 1..%d, .75", i, i, i);
            break;
        default:
            std::snprintf(buf, sizeof buf, "  w%d = /* inline */ %d*dx(u) - dy(v)*%d.5", i, i, i);
            break;
        }
        v.append_cstr(buf);
    }
    return v;
}

// The script is generated and loaded once before timing; each iteration lexes it from start to
// end, and tokens adds up over the iterations to give the rate.
void BM_lexer_tokens(benchmark::State& state)
{
    bstringvector lines = generated_script(static_cast<int>(state.range(0)));
    textfile text;
    text.load_lines("generated.pde", lines);
    textlexer lexer(&text);
    std::int64_t tokens = 0;
    for (auto _ : state) {
        // Without the rewind, later iterations would start where the first one stopped, at the end
        // of the text.
        text.rewind();
        while (lexer.next() != btoken::end)
            tokens++;
        benchmark::DoNotOptimize(lexer.kind());
    }
    state.SetItemsProcessed(tokens);
}
BENCHMARK(BM_lexer_tokens)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_symbol_lookup(benchmark::State& state)
{
    int n = static_cast<int>(state.range(0));
    std::vector<bstring> names;
    names.reserve(n);
    char buf[32];
    for (int i = 0; i < n; i++) {
        // Scatters the names: 7919 is prime and does not divide 100000, so each number below n
        // comes up exactly once, with i = 13 giving 102947 % 100000 = 2947. An n that is a
        // multiple of 7919 would repeat names, and the int product overflows once i passes 271181.
        std::snprintf(buf, sizeof buf, "name_%d", (i * 7919) % n);
        names.emplace_back(buf);
    }
    SYMtable scope;
    for (const bstring& s : names)
        scope.insert(new SYMnode(s, static_cast<int>(s.hash())));
    for (auto _ : state) {
        // The hash is requested inside the timed loop, so its cost counts; it must be cast as at
        // insertion for the two to match.
        for (const bstring& s : names)
            benchmark::DoNotOptimize(scope.find(s, static_cast<int>(s.hash())));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_symbol_lookup)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
