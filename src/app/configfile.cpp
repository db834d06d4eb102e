/*
 * Reads the settings file into one shared record plus the thread count and presets, and turns
 * those back into text to write. read_config() resets part of the settings, loads the file and
 * passes its text to parse_config(), where config_reader asks config_lexer for one token at a
 * time. A fault in the text is thrown as config_fault and becomes a nonzero code. read_config()
 * then warns and rewrites the file from the settings in force, which include the chapters
 * completed before the fault.
 */
#include "app/configfile.h"

#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/safefile.h"
#include "baselib/threadinfo.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

config::record the_record;
std::string warning_text;
std::mutex file_lock; // one write of the file at a time (GUI thread, solver threads)

// Lies above every byte value, so it cannot be mistaken for the code of a stray character.
constexpr int syntax_error = 0xffff;
constexpr std::size_t max_file_size = 1 << 20; // a settings file is a few lines

// Tokens of the settings text.
enum token_kind { t_eof, t_ident, t_integer, t_string, t_open, t_close, t_minus, t_keyword };
enum keyword {
    k_finish,
    k_scalar,
    k_statusfont,
    k_editfont,
    k_editcolors,
    k_window,
    k_dir,
    k_threads,
    k_presets,
    k_colors,
    k_count
};
// Indexed by keyword, so both lists must keep the same order. A keyword without a name here would
// leave a null pointer for strcasecmp().
const char* const keyword_names[k_count] = {"FINISH",     "SCALAR", "STATUSFONT", "EDITFONT",
                                            "EDITCOLORS", "WINDOW", "DIR",        "THREADS",
                                            "PRESETS",    "COLORS"};

struct token
{
    int kind = t_eof;
    int key = -1;
    long long value = 0;
    std::string text;
};

// The fault of a settings text: its code is what the warning shows.
struct config_fault
{
    int code;
};

// Keeps a reference to the text, which must outlive the lexer.
class config_lexer
{
public:
    explicit config_lexer(const std::string& t) : text(t) {}
    token next();

private:
    const std::string& text;
    std::size_t at = 0;
    // Yields 0 at the end, and also for a zero byte, so next() tests the position to tell them
    // apart. The unsigned cast keeps bytes above 127 valid for std::isdigit() and its kin.
    int peek() const { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0; }
    token number();
    token word();
    token quoted(char quote);
};

token config_lexer::next()
{
    while (at < text.size() && (peek() == ' ' || peek() == '\t' || peek() == '\r' ||
                                peek() == '\n' || peek() == '\f' || peek() == '\v'))
        ++at;
    token t;
    if (at >= text.size()) return t;
    int c = peek();
    if (std::isdigit(c)) return number();
    if (std::isalpha(c) || c == '_') return word();
    if (c == '"' || c == '\'') return quoted(static_cast<char>(c));
    ++at;
    // Other characters are faults that carry their own code: a '#' shows as err=23 in the warning.
    // A zero byte gives syntax_error instead, as code 0 means success.
    if (c == '[')
        t.kind = t_open;
    else if (c == ']')
        t.kind = t_close;
    else if (c == '-')
        t.kind = t_minus;
    else
        throw config_fault{c == 0 ? syntax_error : c};
    return t;
}

// An integer, or a real truncated toward zero; beyond the 32-bit range the
// value is held at its limit.
token config_lexer::number()
{
    // The sign is not part of the number; it comes as a token of its own. "2.9" gives 2, "1.5e2"
    // gives 150, and "3e" is a fault with the code of the 'e'.
    std::size_t start = at;
    while (std::isdigit(peek()))
        ++at;
    if (peek() == '.') {
        ++at;
        while (std::isdigit(peek()))
            ++at;
    }
    if (peek() == 'e' || peek() == 'E') {
        std::size_t mark = at++;
        if (peek() == '+' || peek() == '-') ++at;
        if (!std::isdigit(peek())) throw config_fault{static_cast<unsigned char>(text[mark])};
        while (std::isdigit(peek()))
            ++at;
    }
    double v = std::strtod(text.substr(start, at - start).c_str(), nullptr);
    token t;
    t.kind = t_integer;
    // The limit is tested before the cast, because converting a double outside the range of long
    // long is undefined; 9999999999 becomes 2147483647.
    t.value = v > 2147483647.0 ? 2147483647LL : static_cast<long long>(std::trunc(v));
    return t;
}

token config_lexer::word()
{
    std::size_t start = at;
    while (std::isalnum(peek()) || peek() == '_')
        ++at;
    token t;
    t.kind = t_ident;
    t.text = text.substr(start, at - start);
    // Case is ignored, so [threads] works too. A word not in the table stays t_ident, which
    // chapter() takes as another program's.
    for (int k = 0; k < k_count; ++k)
        if (strcasecmp(t.text.c_str(), keyword_names[k]) == 0) {
            t.kind = t_keyword;
            t.key = k;
        }
    return t;
}

// A string ends at its quote on the same line; an open one is a syntax error.
token config_lexer::quoted(char quote)
{
    std::size_t start = ++at;
    while (at < text.size() && text[at] != quote && text[at] != '\n')
        ++at;
    if (at >= text.size() || text[at] != quote) throw config_fault{syntax_error};
    token t;
    t.kind = t_string;
    t.text = text.substr(start, at - start);
    ++at;
    return t;
}

// The reader: chapters of a bracketed keyword and its values. A chapter takes
// effect once the token after it is seen to start a new chapter or end the file.
void add_notice(std::uint32_t flag)
{
    std::uint32_t held = 0;
    for (std::uint32_t f :
         {std::uint32_t{config::finish_notice}, std::uint32_t{config::scalar_notice}})
        if (config::noticed(f)) held |= f;
    config::set_noticed(held | flag);
}

// tok holds the next token not yet used: a parsing method expects its first token there and leaves
// the one after its value.
class config_reader
{
public:
    explicit config_reader(const std::string& text) : lex(text) {}
    void read();

private:
    config_lexer lex;
    token tok;
    void advance() { tok = lex.next(); }
    void expect(int kind)
    {
        if (tok.kind != kind) throw config_fault{syntax_error};
        advance();
    }
    int number();
    std::string string_value();
    config::font_spec font();
    config::rgb colour();
    bool at_number() const { return tok.kind == t_integer || tok.kind == t_minus; }
    void end_chapter() const
    {
        if (tok.kind != t_eof && tok.kind != t_open) throw config_fault{syntax_error};
    }
    void chapter();
};

int config_reader::number()
{
    bool negative = tok.kind == t_minus;
    if (negative) advance();
    if (tok.kind != t_integer) throw config_fault{syntax_error};
    long long v = negative ? -tok.value : tok.value;
    advance();
    return static_cast<int>(v);
}

std::string config_reader::string_value()
{
    if (tok.kind != t_string) throw config_fault{syntax_error};
    std::string s = tok.text;
    advance();
    return s;
}

config::font_spec config_reader::font()
{
    config::font_spec f;
    f.size = number();
    f.weight = number();
    f.italic = number() != 0 ? 1 : 0;
    f.family = string_value();
    return f;
}

config::rgb config_reader::colour()
{
    config::rgb c;
    c.red = number();
    c.green = number();
    c.blue = number();
    return c;
}

void config_reader::read()
{
    advance();
    if (tok.kind == t_eof) throw config_fault{syntax_error}; // at least one chapter
    while (tok.kind != t_eof)
        chapter();
}

// Values are parsed into locals and stored only after end_chapter() has passed, so a bad chapter
// changes nothing. With "[THREADS] 4 5" the 5 makes end_chapter() throw and config::threads keeps
// its earlier value.
void config_reader::chapter()
{
    config::record& r = the_record;
    expect(t_open);
    if (tok.kind == t_ident) { // a chapter of another program: skipped
        advance();
        expect(t_close);
        while (at_number() || tok.kind == t_string)
            if (tok.kind == t_string)
                advance();
            else
                number();
        end_chapter();
        return;
    }
    if (tok.kind != t_keyword) throw config_fault{syntax_error};
    int key = tok.key;
    advance();
    expect(t_close);
    switch (key) {
    case k_finish:
    case k_scalar:
        end_chapter();
        add_notice(key == k_finish ? config::finish_notice : config::scalar_notice);
        break;
    case k_statusfont:
    case k_editfont: {
        config::font_spec f = font();
        end_chapter();
        // A size of zero or less is read without complaint but leaves the font as it was.
        if (f.size > 0) (key == k_statusfont ? r.status_font : r.edit_font) = f;
        break;
    }
    case k_editcolors: {
        config::rgb c[4];
        for (config::rgb& one : c)
            one = colour();
        end_chapter();
        for (int i = 0; i < 4; ++i)
            r.editcolors[i] = c[i];
        r.editcolors_set = true;
        break;
    }
    case k_window: {
        int x = number(), y = number(), w = number(), h = number();
        end_chapter();
        r.window_x = x;
        r.window_y = y;
        r.window_width = w;
        r.window_height = h;
        break;
    }
    case k_dir:
    case k_presets: {
        std::string s = string_value();
        end_chapter();
        (key == k_dir ? r.dir : config::presets) = s;
        break;
    }
    case k_threads: {
        int n = number();
        end_chapter();
        config::threads = n;
        break;
    }
    case k_colors: // an old colour table: read and dropped
        // One leading number, then triples: "2 1 2 3 4 5 6" is the 2 and two colours. Numbers that
        // leave the last triple short are a fault.
        number();
        while (at_number())
            colour();
        end_chapter();
        break;
    default:
        throw config_fault{syntax_error};
    }
}

// A string in the file: in double quotes, or in single quotes when it holds a
// double quote; a text with both cannot be written and is left out.
std::string quoted_text(const std::string& s)
{
    if (s.find('"') == std::string::npos) return "\"" + s + "\"";
    if (s.find('\'') == std::string::npos) return "'" + s + "'";
    // An empty string is still written because string_value() demands a string token after [DIR]
    // and the font numbers.
    return "\"\"";
}

bool write_text(const std::string& path, const std::string& text)
{
    TraceGuard tg("config::write_text");
    return safefile::write_whole(path.c_str(), text.data(), text.size(), 0600);
}

// Writes to the dbf of the GUI thread's slot whichever thread calls, and does nothing if that is
// null. The format must hold exactly one %s.
void debug_line(const char* format, const std::string& path)
{
    FILE* dbf = threadinfo::record(thread_table.gui_slot)->dbf;
    if (!dbf) return;
    std::fprintf(dbf, format, path.c_str());
    std::fflush(dbf);
}

} // namespace

config::record& config::settings()
{
    return the_record;
}

void config::default_fonts()
{
    TraceGuard tg("config::default_fonts");
    the_record.status_font = font_spec{12, 50, 0, ""};
    the_record.edit_font = font_spec{9, 63, 0, "Arial"};
}

// Returns 0 or the code of the first fault. Nothing is reset first, so chapters missing from the
// text leave their settings alone.
int config::parse_config(const std::string& text)
{
    TraceGuard tg("config::parse_config");
    try {
        config_reader(text).read();
    } catch (const config_fault& f) {
        return f.code;
    }
    return 0;
}

int config::read_config(const std::string& home)
{
    TraceGuard tg("config::read_config");
    record& r = the_record;
    // Fonts, directory and presets are not reset, so they keep their earlier values when the file
    // has no chapter for them.
    set_noticed(0);
    r.editcolors_set = false;
    r.window_x = r.window_y = r.window_width = r.window_height = 0;
    threads = 1;
    warning_text.clear();
    // home is joined as it stands, so it must already end with a path separator.
    r.path = home.empty() ? std::string() : home + "tolvane6.ini";
    if (r.path.empty()) return 0;
    std::ifstream in(r.path, std::ios::binary);
    struct stat st;
    // Opening a directory can succeed on some systems, hence the test for a regular file. A file
    // that cannot be used is not an error: the settings stay as set above.
    if (!in || stat(r.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        debug_line("Can't Open %s\n", r.path);
        return 0;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    // A file above 1048576 bytes is rejected unparsed, so none of its chapters take effect.
    int code = all.size() > max_file_size ? syntax_error : parse_config(all);
    if (code == 0) return 0;
    char message[4200];
    std::snprintf(message, sizeof message,
                  "Preference File \"%.4000s\" is Corrupt (err=%x).\nIt will be discarded.",
                  r.path.c_str(), static_cast<unsigned>(code));
    warning_text = message;
    Dialog::warningmsg("Error", message);
    write_config();
    return code;
}

std::string config::config_text()
{
    TraceGuard tg("config::config_text");
    const record& r = the_record;
    std::string out;
    char line[256];
    if (noticed(finish_notice)) out += "[FINISH]\n";
    if (noticed(scalar_notice)) out += "[SCALAR]\n";
    const font_spec& s = r.status_font;
    // chapter() ignores a font whose size is not positive, so 12 is written in place of one here.
    std::snprintf(line, sizeof line, "[STATUSFONT] %d %d %d ", s.size > 0 ? s.size : 12, s.weight,
                  s.italic);
    out += line + quoted_text(s.family) + "\n";
    const font_spec& e = r.edit_font;
    std::snprintf(line, sizeof line, "[EDITFONT] %d %d %d ", e.size, e.weight, e.italic);
    out += line + quoted_text(e.family) + "\n";
    if (r.editcolors_set) {
        out += "[EDITCOLORS]\n";
        for (const rgb& c : r.editcolors) {
            std::snprintf(line, sizeof line, "  %d %d %d\n", c.red, c.green, c.blue);
            out += line;
        }
    }
    std::snprintf(line, sizeof line, "[THREADS] %d\n", threads);
    out += line;
    std::snprintf(line, sizeof line, "[WINDOW] %d %d %d %d\n", r.window_x, r.window_y,
                  r.window_width, r.window_height);
    out += line;
    out += "[DIR] " + quoted_text(r.dir) + "\n";
    if (!presets.empty()) out += "[PRESETS] " + quoted_text(presets) + "\n";
    return out;
}

bool config::write_config()
{
    TraceGuard tg("config::write_config");
    // Held while the text is built as well, so concurrent writers cannot put an older text over a
    // newer one. The mutex is not recursive: nothing called below may come back here.
    std::lock_guard<std::mutex> hold(file_lock);
    if (the_record.path.empty()) return false;
    if (write_text(the_record.path, config_text())) return true;
    std::string message = "Create failed: " + the_record.path + "\n";
    try {
        Dialog::continue_edit(nullptr, message.c_str());
    } catch (const rt_exception&) { // Edit: nothing to go back to here
    }
    return false;
}

const std::string& config::last_warning()
{
    return warning_text;
}

void config::file_store::write_config(std::uint32_t)
{
    TraceGuard tg("config::file_store::write_config");
    // The qualified name reaches the free function; unqualified, it would find this member, which
    // needs an argument.
    config::write_config();
}
