// mathcalls: the check that our own code calls the run-time library's
// mathematics only through the fpmath wrappers (src/baselib/fpmath.h).
//
// Why: the library's functions are declared not to throw. A floating-point
// trap raised inside one of them (log(0), exp(1000), sin(inf)) is thrown as an
// rt_exception from inside the library; a caller that the compiler believed
// could not see an exception from that call has no unwind entry for it, and the
// process ends instead of reporting the error. The wrappers are out of line and
// opaque to the optimiser, so every call of one may throw.
//
// Usage: mathcalls SOURCE_DIR [--pending LIST]
//   Scans every .h/.hpp/.cpp/.cc file below SOURCE_DIR (except the wrappers'
//   own baselib/fpmath.cpp) and reports each direct call as
//   "file:line: text". Exit status 1 when any is found, 0 otherwise.
//   LIST names files (relative to SOURCE_DIR, one per line, '#' comments) whose
//   calls are reported as "pending" without failing the check.
//
// What counts as a direct call: a name of the table below (also with the f or
// l suffix and the __builtin_ prefix)
//   - qualified by std:: or by the global :: (std::exp, ::log), whether called
//     or only named (taking its address);
//   - unqualified and followed by '(' (exp(x) after using namespace std, or
//     the C function), unless it is a member (a.log(...), p->exp(...)), is
//     qualified by another namespace or class (cmplx::log, fpmath::sin) or is
//     being declared (a type name just before it: double exp(double));
//   - unqualified and passed or stored as a value (apply(v, exp), f = &sqrt),
//     unless the file declares something of that name itself (a variable, a
//     parameter or a function of its own: FILE* log).
// The bodies of #define lines are checked like code; other preprocessor lines
// are not. The table holds the C++17 special functions too (std::beta,
// std::cyl_bessel_j, ...).
// Not counted: calls whose arguments are numeric literals only (std::atan(1.0)
// is folded by the compiler and never runs), text in comments, strings and
// character literals, and lines carrying the marker "mathcall-ok" (for a
// function of our own that happens to share a library name).
// Functions that raise no trap for quiet arguments (fabs, floor, ceil, trunc,
// round, copysign, fmin, fmax, isnan, ...) are not in the table.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const library_names[] = {
    "exp",
    "exp2",
    "expm1",
    "log",
    "log10",
    "log2",
    "log1p",
    "logb",
    "ilogb",
    "pow",
    "sqrt",
    "cbrt",
    "sin",
    "cos",
    "tan",
    "asin",
    "acos",
    "atan",
    "atan2",
    "sinh",
    "cosh",
    "tanh",
    "asinh",
    "acosh",
    "atanh",
    "hypot",
    "fmod",
    "remainder",
    "remquo",
    "tgamma",
    "lgamma",
    "erf",
    "erfc",
    "ldexp",
    "scalbn",
    "scalbln",
    "fma",
    "fdim",
    "nextafter",
    "nexttoward",
    "lround",
    "llround",
    "lrint",
    "llrint",
    "sincos",
    "j0",
    "j1",
    "jn",
    "y0",
    "y1",
    "yn",
    // The special functions of C++17.
    "assoc_laguerre",
    "assoc_legendre",
    "beta",
    "comp_ellint_1",
    "comp_ellint_2",
    "comp_ellint_3",
    "cyl_bessel_i",
    "cyl_bessel_j",
    "cyl_bessel_k",
    "cyl_neumann",
    "ellint_1",
    "ellint_2",
    "ellint_3",
    "expint",
    "hermite",
    "laguerre",
    "legendre",
    "riemann_zeta",
    "sph_bessel",
    "sph_legendre",
    "sph_neumann",
};

// Words after which a name followed by '(' is a call, not a declaration.
const std::set<std::string> call_keywords = {
    "return", "case", "throw", "else",   "do",    "co_return", "co_yield", "co_await", "and",
    "or",     "not",  "xor",   "bitand", "bitor", "compl",     "sizeof",   "decltype", "noexcept",
};

std::set<std::string> make_forbidden()
{
    std::set<std::string> s;
    for (const char* n : library_names) {
        std::string b = n;
        for (const std::string& v : {b, b + "f", b + "l"}) {
            s.insert(v);
            s.insert("__builtin_" + v);
        }
    }
    return s;
}

struct token
{
    std::string text;
    int line;
    bool ident;
    bool number;
};

bool ident_start(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool ident_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Splits C++ source into identifiers, numbers and punctuation, dropping
// comments, string and character literals and preprocessor lines.
std::vector<token> tokenize(const std::string& src)
{
    std::vector<token> out;
    int line = 1;
    std::size_t i = 0, n = src.size();
    bool line_start = true;
    while (i < n) {
        char c = src[i];
        if (c == '\n') {
            ++line;
            line_start = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (line_start && c == '#') { // a preprocessor line, with its continuations
            std::size_t w = i + 1;
            while (w < n && (src[w] == ' ' || src[w] == '\t'))
                ++w;
            if (src.compare(w, 6, "define") == 0 && w + 6 < n && !ident_char(src[w + 6])) {
                // A macro body is code: its name stands after a word, as a
                // declared name does, and the rest is scanned.
                out.push_back({"define", line, true, false});
                i = w + 6;
                line_start = false;
                continue;
            }
            while (i < n && src[i] != '\n') {
                if (src[i] == '\\' && i + 1 < n && src[i + 1] == '\n') ++line, ++i;
                ++i;
            }
            continue;
        }
        line_start = false;
        if (c == '\\' && i + 1 < n && src[i + 1] == '\n') { // a continued line
            ++line;
            i += 2;
            continue;
        }
        if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            while (i < n && src[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            i += 2;
            while (i + 1 < n && !(src[i] == '*' && src[i + 1] == '/')) {
                if (src[i] == '\n') ++line;
                ++i;
            }
            i += 2;
            continue;
        }
        if (c == 'R' && i + 1 < n && src[i + 1] == '"') { // raw string R"delim( ... )delim"
            std::size_t open = src.find('(', i + 2);
            if (open != std::string::npos) {
                std::string close = ")";
                close += src.substr(i + 2, open - i - 2);
                close += '"';
                std::size_t end = src.find(close, open + 1);
                end = end == std::string::npos ? n : end + close.size();
                line += static_cast<int>(std::count(src.begin() + i, src.begin() + end, '\n'));
                i = end;
                continue;
            }
        }
        if (c == '"' || c == '\'') {
            ++i;
            while (i < n && src[i] != c && src[i] != '\n') {
                if (src[i] == '\\') ++i;
                ++i;
            }
            ++i;
            out.push_back({"\"\"", line, false, false});
            continue;
        }
        if (ident_start(c)) {
            std::size_t s = i;
            while (i < n && ident_char(src[i]))
                ++i;
            out.push_back({src.substr(s, i - s), line, true, false});
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(src[i + 1])))) {
            std::size_t s = i;
            while (i < n &&
                   (ident_char(src[i]) || src[i] == '.' || src[i] == '\'' ||
                    ((src[i] == '+' || src[i] == '-') && (src[i - 1] == 'e' || src[i - 1] == 'E' ||
                                                          src[i - 1] == 'p' || src[i - 1] == 'P'))))
                ++i;
            out.push_back({src.substr(s, i - s), line, false, true});
            continue;
        }
        if (c == ':' && i + 1 < n && src[i + 1] == ':') {
            out.push_back({"::", line, false, false});
            i += 2;
            continue;
        }
        if (c == '-' && i + 1 < n && src[i + 1] == '>') {
            out.push_back({"->", line, false, false});
            i += 2;
            continue;
        }
        out.push_back({std::string(1, c), line, false, false});
        ++i;
    }
    return out;
}

// True when the parenthesised argument list opening at tokens[open] holds
// numeric literals, commas and signs only.
bool literal_arguments(const std::vector<token>& t, std::size_t open)
{
    int depth = 0;
    bool any = false;
    for (std::size_t k = open; k < t.size(); ++k) {
        const std::string& s = t[k].text;
        if (s == "(") {
            ++depth;
        } else if (s == ")") {
            if (--depth == 0) return any;
        } else if (t[k].number) {
            any = true;
        } else if (s != "," && s != "-" && s != "+") {
            return false;
        }
    }
    return false;
}

bool is_keyword(const std::string& s)
{
    return call_keywords.count(s) > 0;
}

// Names the file declares itself: a name just after a type name, or after a
// '*' or '&' that follows one (double exp(double), FILE* log, dvector& beta),
// a name that is assigned to (y0 = 1, also in a list of declarators) and the
// enumerators of an enumeration.
std::set<std::string> declared_names(const std::vector<token>& t)
{
    std::set<std::string> names;
    int enum_depth = 0; // braces open inside an enumeration's body
    bool enum_head = false;
    for (std::size_t k = 1; k < t.size(); ++k) {
        const std::string& s = t[k].text;
        if (s == "enum") enum_head = true;
        if (s == ";") enum_head = false;
        if (s == "{" && (enum_head || enum_depth > 0)) ++enum_depth, enum_head = false;
        if (s == "}" && enum_depth > 0) --enum_depth;
        if (!t[k].ident) continue;
        if (enum_depth > 0) names.insert(s);
        if (k + 2 < t.size() && t[k + 1].text == "=" && t[k + 2].text != "=") names.insert(s);
        const token& p = t[k - 1];
        bool after_type = p.ident && !is_keyword(p.text) && p.text != "define";
        if ((p.text == "*" || p.text == "&") && k >= 2)
            after_type = t[k - 2].ident || t[k - 2].text == ">";
        if (after_type) names.insert(t[k].text);
    }
    return names;
}

// An unqualified name used as a value: an argument, an initialiser or a
// returned value, possibly with its address taken.
bool used_as_value(const std::vector<token>& t, std::size_t k)
{
    static const std::set<std::string> before = {"(", ",", "=", "return", "?", ":", "{"};
    static const std::set<std::string> after = {")", ",", ";", "}", ":"};
    if (k == 0 || k + 1 >= t.size() || !after.count(t[k + 1].text)) return false;
    const std::string& p = t[k - 1].text;
    if (p == "&") return k >= 2 && before.count(t[k - 2].text) > 0;
    return before.count(p) > 0;
}

struct finding
{
    int line;
    std::string name;
    std::string spelled;
};

std::vector<finding> scan(const std::string& src, const std::set<std::string>& forbidden)
{
    std::vector<token> t = tokenize(src);
    const std::set<std::string> own = declared_names(t);
    std::vector<finding> found;
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (!t[k].ident || !forbidden.count(t[k].text)) continue;
        const bool called = k + 1 < t.size() && t[k + 1].text == "(";
        const std::string prev = k > 0 ? t[k - 1].text : "";
        std::string spelled = t[k].text;
        bool direct = false;
        if (prev == "::") {
            const bool has_qualifier = k >= 2 && t[k - 2].ident && !is_keyword(t[k - 2].text);
            if (!has_qualifier) {
                direct = true;
                spelled = "::" + spelled;
            } else if (t[k - 2].text == "std") {
                direct = true;
                spelled = "std::" + spelled;
            }
        } else if (prev == "." || prev == "->" || prev == "~" || prev == "operator") {
            direct = false;
        } else if (k > 0 && t[k - 1].ident && !call_keywords.count(prev)) {
            direct = false; // declared: a type name precedes it
        } else {
            direct = called || (used_as_value(t, k) && !own.count(t[k].text));
        }
        if (!direct) continue;
        if (called && literal_arguments(t, k + 1)) continue;
        found.push_back({t[k].line, t[k].text, spelled});
    }
    return found;
}

std::string base_name(std::string name)
{
    const std::string builtin = "__builtin_";
    if (name.rfind(builtin, 0) == 0) name = name.substr(builtin.size());
    for (const char* n : library_names)
        if (name == n) return name;
    return name.substr(0, name.size() - 1); // the f or l suffix
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: mathcalls SOURCE_DIR [--pending LIST]\n");
        return 2;
    }
    const fs::path root = argv[1];
    std::set<std::string> pending;
    for (int a = 2; a + 1 < argc; a += 2) {
        if (std::string(argv[a]) != "--pending") continue;
        std::ifstream in(argv[a + 1]);
        std::string l;
        while (std::getline(in, l)) {
            l.erase(std::find(l.begin(), l.end(), '#'), l.end());
            while (!l.empty() && std::isspace(static_cast<unsigned char>(l.back())))
                l.pop_back();
            if (!l.empty()) pending.insert(l);
        }
    }
    if (!fs::is_directory(root)) {
        std::fprintf(stderr, "mathcalls: %s is not a folder\n", root.string().c_str());
        return 2;
    }

    const std::set<std::string> forbidden = make_forbidden();
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc")
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());

    int failures = 0, waiting = 0;
    for (const fs::path& f : files) {
        const std::string rel = f.lexically_relative(root).generic_string();
        if (rel == "baselib/fpmath.cpp") continue;
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        const std::vector<std::string> lines = lines_of(text);
        for (const finding& x : scan(text, forbidden)) {
            const std::string& src_line = x.line - 1 < int(lines.size()) ? lines[x.line - 1] : "";
            if (src_line.find("mathcall-ok") != std::string::npos) continue;
            const bool is_pending = pending.count(rel) > 0;
            std::printf("%s/%s:%d: %s%s called directly; call fpmath::%s (baselib/fpmath.h; add "
                        "the wrapper there if it is missing)\n",
                        root.generic_string().c_str(), rel.c_str(), x.line,
                        is_pending ? "pending: " : "", x.spelled.c_str(),
                        base_name(x.name).c_str());
            (is_pending ? waiting : failures) += 1;
        }
    }
    if (waiting > 0)
        std::printf("%d direct call(s) in files listed as pending (not counted as failures)\n",
                    waiting);
    if (failures > 0) {
        std::printf(
            "%d direct call(s) of the mathematics library outside the fpmath wrappers.\n"
            "A floating-point trap inside a library function cannot unwind into a caller that\n"
            "took the call for non-throwing: the process ends instead of reporting the error.\n"
            "Call the fpmath:: wrapper instead (same name and arguments).\n",
            failures);
        return 1;
    }
    std::printf("no direct calls of the mathematics library outside the fpmath wrappers\n");
    return 0;
}
