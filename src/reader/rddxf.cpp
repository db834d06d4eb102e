// The DXF converter: group items, the layer table, the entities, chaining
// and the script.
#include "reader/rddxf.h"

#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/platform.h"
#include "baselib/safefile.h"
#include "baselib/threadinfo.h"
#include "numerics/geom.h"
#include "numerics/mathfun.h"
#include "reader/rdpath.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;
// The limit counts the unused slot layer[0] too, and both places that add a name test it before
// the push.
constexpr std::size_t max_layers = 10000;
// A drawing (or a script beside it) larger than this is not read.
constexpr std::size_t max_drawing_bytes = std::size_t(1) << 30;
// The copies kept of scripts a conversion replaced: NAME.pde.bak to .bak99.
constexpr int max_kept_copies = 99;
// The largest size of a number the converter computes with: the squares and
// products of coordinates, radii and bulges stay within a double's range.
constexpr double max_number = 1e30;
// A bulge smaller than this bends its piece by less than any number of the
// script can show: the piece is a line (its centre would lie beyond reach).
constexpr double least_bulge = 1e-30;

// How the value line after a group code is read: as text, as a real, as an integer, or (int_real)
// as an integer that is stored in both integer and real.
enum class kind { string, real, integer, int_real };

// Sorts a group code by its range. A code in none of the ranges counts as a string, so its value
// line is taken as it comes and cannot stop the reading with a number error.
kind kind_of(int c)
{
    auto in = [c](int a, int b) { return c >= a && c <= b; };
    if (in(10, 59) || in(140, 149) || in(210, 239) || in(1010, 1059)) return kind::real;
    if (in(60, 79) || in(90, 99) || in(170, 179) || in(1060, 1079)) return kind::integer;
    if (in(280, 289) || in(370, 389) || in(400, 409)) return kind::int_real;
    return kind::string;
}

std::string trimmed(const std::string& s)
{
    std::size_t a = 0, b = s.size();
    // The cast matters: std::isspace is undefined for a negative char, which bytes above 127 are
    // where char is signed.
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

double distance(const dpoint3& a, const dpoint3& b)
{
    // With coordinates held to 1e30 by number(), the squares here stay near 1e60 and cannot
    // overflow.
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return fpmath::sqrt(dx * dx + dy * dy + dz * dz);
}

// Writes a number for the script with eight significant digits: 12.3456789012 becomes 12.345679.
// The test against zero turns a negative zero into a plain one, so that the script never shows
// "-0".
std::string num(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.8g", v == 0 ? 0.0 : v);
    return buf;
}

// The text's first word: blanks skipped, then up to a blank or "(", in upper case.
std::string first_word(const std::string& t)
{
    std::size_t a = 0;
    while (a < t.size() && t[a] == ' ')
        ++a;
    std::size_t b = a;
    while (b < t.size() && t[b] != ' ' && t[b] != '(')
        ++b;
    return upper(t.substr(a, b - a));
}

} // namespace

// ---------------------------------------------------------------- group items

bool dxfconv::get_line(std::string& out)
{
    // After a last line without a newline pos ends up one past the size, hence the test with >=
    // and not ==.
    if (!src || pos >= src->size()) return false;
    std::size_t nl = src->find('\n', pos);
    if (nl == std::string::npos) nl = src->size();
    out.assign(*src, pos, nl - pos);
    // Drawings with CR LF line ends give the same text as those with LF alone.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    pos = nl + 1;
    ++line;
    return true;
}

// Only the first error is kept and shown; later calls return at once. With failed set, next_item
// reads nothing more, so the reading loops run out by themselves and a caller need not unwind
// them. The line number is that of the last line read.
void dxfconv::dxf_err(const std::string& message)
{
    TraceGuard tg("rddxf::dxf_err");
    if (failed) return;
    failed = true;
    error = name + " line " + std::to_string(line) + ": " + message;
    if (FILE* log = threadinfo::current()->log) std::fprintf(log, "DXF ERROR %s\n", error.c_str());
    if (!silent) Dialog::warningmsg("DXF ERROR", error.c_str());
}

// Reads one group item, a code line and a value line, into code and into value, real or integer
// according to the code. Returns false at the end of the drawing and after an error; the two are
// told apart by failed.
bool dxfconv::next_item()
{
    // A pushed item is still in the members, so handing it out again only takes clearing the flag.
    // There is room for one item: whoever sets pushed must not have read past the item it means.
    if (pushed) {
        pushed = false;
        return true;
    }
    if (failed) return false;
    std::string c;
    if (!get_line(c)) return false;
    const std::string ct = trimmed(c);
    int parsed = 0;
    auto r = std::from_chars(ct.data(), ct.data() + ct.size(), parsed);
    // The whole line must be the number: for "12a" the parse stops at the "a" and the code is
    // refused. A code too large for an int is refused through r.ec.
    if (ct.empty() || r.ec != std::errc() || r.ptr != ct.data() + ct.size() || parsed < 0) {
        dxf_err("Invalid group code '" + ct.substr(0, 40) + "'");
        return false;
    }
    code = parsed;
    std::string v;
    if (!get_line(v)) {
        dxf_err("Group code " + std::to_string(code) + " has no value");
        return false;
    }
    const kind k = kind_of(code);
    if (k == kind::string) {
        // Codes 1 and 3 carry the text that goes into the script, so their blanks are kept. Other
        // strings are names and keywords that get compared, and are trimmed for that.
        value = code == 1 || code == 3 ? v : trimmed(v);
        return true;
    }
    const std::string vt = trimmed(v);
    const char* end = vt.data() + vt.size();
    if (k == kind::real) {
        double x = 0;
        auto rr = std::from_chars(vt.data(), end, x);
        if (vt.empty() || rr.ec != std::errc() || rr.ptr != end || !std::isfinite(x)) {
            dxf_err("Invalid number '" + vt.substr(0, 40) + "'");
            return false;
        }
        // The text is kept beside the number so that number() can quote it as the drawing has it.
        // The size is not judged here: a huge value in a group that no reader uses does no harm.
        real = x;
        real_text = vt.substr(0, 40);
        return true;
    }
    long long n = 0;
    auto ri = std::from_chars(vt.data(), end, n);
    if (vt.empty() || ri.ec != std::errc() || ri.ptr != end) {
        dxf_err("Invalid integer '" + vt.substr(0, 40) + "'");
        return false;
    }
    // Values beyond an int are taken to the nearest limit instead of being refused; 3000000000
    // becomes 2147483647.
    integer = static_cast<int>(std::clamp<long long>(n, -2147483647LL, 2147483647LL));
    if (k == kind::int_real) real = static_cast<double>(integer);
    return true;
}

// The last real read, for a reader that computes with it. A value beyond max_number is an error
// and comes back as 0, so the caller must look at failed before it relies on the result.
double dxfconv::number()
{
    if (std::fabs(real) <= max_number) return real;
    dxf_err("Number '" + real_text + "' is out of range (at most 1e+30 in size)");
    return 0;
}

// Widens the drawing's extents to take in p and derives the merge distance from them, unless one
// was given. A drawing 200 wide and 50 high has size 200 and tolerance 0.02. Heights in z do not
// count towards size. While entities are being read, tolerance reflects only what has been seen so
// far, and join_earlier works with that value.
void dxfconv::sizer(const dpoint3& p)
{
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    size = std::max({size, hi.x - lo.x, hi.y - lo.y});
    tolerance = given_tolerance > 0 ? given_tolerance : size * 1e-4;
}

// Called with the X item current. Y must follow under the code ten higher; Z, twenty higher, may
// be absent, as in 10, 20, 30 or just 10, 20. An item that is not Z is pushed back for the
// caller's loop. The point joins the extents only if it was read without error.
void dxfconv::get_xyz(dpoint3& p)
{
    const int c0 = code;
    p.x = number();
    if (failed) return;
    if (!next_item() || code != c0 + 10) {
        dxf_err("Invalid Y-coord code");
        return;
    }
    p.y = number();
    if (next_item()) {
        if (code == c0 + 20)
            p.z = number();
        else
            pushed = true;
    }
    if (!failed) sizer(p);
}

// Gives the layer's index, which is one less than its place in the vector since layer[0] is
// unused: with {"", "0", "steel", "copper"}, "copper" stands at 3 and gets 2. Any name beginning
// with "0" is the default layer, index 0, without a search.
int dxfconv::lookup_layer(const std::string& n)
{
    if (!n.empty() && n[0] == '0') return 0;
    for (std::size_t k = 1; k < layer.size(); ++k)
        if (layer[k] == n) return static_cast<int>(k) - 1;
    // A layer missing from the table is added to it (the default layer
    // first, when the drawing has no table at all).
    if (layer.size() >= max_layers) {
        dxf_err("Too many layers");
        return 0;
    }
    // The default layer must hold layer[1] before a new name goes in, or the new name would get
    // index 0 and be taken for the default layer.
    if (layer.size() <= 1) layer.push_back("0");
    layer.push_back(n);
    return static_cast<int>(layer.size()) - 2;
}

// Counts the entities that are not converted, one entry for each name in the order of first
// appearance; convert turns the entries into notes.
void dxfconv::skip(const std::string& entity)
{
    for (auto& s : skipped)
        if (s.first == entity) {
            ++s.second;
            return;
        }
    skipped.emplace_back(entity, 1);
}

// ---------------------------------------------------------------- sections

int dxfconv::section_head()
{
    TraceGuard tg("rddxf::section_head");
    while (next_item()) {
        if (code != 0) continue;
        if (value == "EOF") return 0;
        if (value == "SECTION") return next_item() ? (code == 0 ? -1 : code) : 0;
    }
    return 0;
}

// Goes forward to the next TABLE within the section and returns the code of the item after it. 0
// ends the search: the section or the drawing is over, or reading failed.
int dxfconv::table_top()
{
    TraceGuard tg("rddxf::table_top");
    while (next_item()) {
        if (code != 0) continue;
        if (value == "ENDSEC" || value == "EOF") return 0;
        if (value == "TABLE") return next_item() ? code : 0;
    }
    return 0;
}

void dxfconv::read_tables()
{
    TraceGuard tg("rddxf::read_tables");
    while (!failed) {
        const int t = table_top();
        if (t == 0) return;
        if (t != 2 || value != "LAYER") continue;
        // Set at the first LAYER entry, so that a name in the table's own head is not taken for a
        // layer.
        bool entries = false;
        while (next_item()) {
            if (code == 0 && value == "ENDTAB") break;
            if (code == 0 && value == "LAYER") entries = true;
            if (!entries || code != 2) continue;
            // Names that start with "0_" get no slot of their own: lookup_layer sends them to the
            // default layer anyway.
            if (value.size() > 1 && value.compare(0, 2, "0_") == 0) continue;
            if (layer.size() >= max_layers) {
                dxf_err("Too many layers");
                return;
            }
            layer.push_back(value);
        }
    }
}

// Hands each entity to its reader. A reader stops at the next item with code 0 and pushes it back,
// so this loop meets that item as the start of the following entity.
void dxfconv::read_entities()
{
    TraceGuard tg("rddxf::read_entities");
    while (next_item()) {
        if (code != 0) continue;
        // A copy is needed, since the readers overwrite value.
        const std::string e = value;
        if (e == "ENDSEC") return;
        if (e == "TEXT")
            read_text(false);
        else if (e == "MTEXT")
            read_text(true);
        else if (e == "LINE")
            read_line();
        else if (e == "POLYLINE")
            read_polyline();
        else if (e == "LWPOLYLINE")
            read_lwpolyline();
        else if (e == "ARC")
            read_arc(false);
        else if (e == "CIRCLE")
            read_arc(true);
        else if (e == "ELLIPSE")
            read_ellipse();
        else if (e != "SEQEND" && e != "VERTEX")
            skip(e);
    }
}

// ---------------------------------------------------------------- entities

void dxfconv::put_text(dxftext t)
{
    // text[0] is a placeholder, so max_texts real texts fit.
    if (static_cast<int>(text.size()) >= max_texts + 1) {
        dxf_err("DXF conversion buffer overflow");
        return;
    }
    // The first word sorts the text: VALUE, NATURAL and LOAD make a condition, POINT a point text,
    // and what is left is plain. "value(u) = 0" is a condition, because first_word stops at the
    // bracket and ignores case.
    const std::string w = first_word(t.text);
    t.condition = w == "VALUE" || w == "NATURAL" || w == "LOAD";
    t.point = w == "POINT";
    // The texts are kept from the top of the drawing down, and those at the same height in the
    // order they came: a new text at y = 8 among 10, 8, 5 goes between 8 and 5. Inserting shifts
    // the later ones, so no index into text may be held while entities are still being read.
    auto at = std::upper_bound(text.begin() + 1, text.end(), t,
                               [](const dxftext& a, const dxftext& b) { return a.at.y > b.at.y; });
    text.insert(at, std::move(t));
}

void dxfconv::read_text(bool mtext)
{
    TraceGuard tg("rddxf::read_text");
    dxftext t;
    // The pieces of text are collected first, because the layer, place and height they need may
    // come after them in the entity.
    std::vector<std::pair<int, std::string>> chunks;
    while (next_item()) {
        // The code is copied because get_xyz reads on and changes it; the tests below must all see
        // the item that this turn began with.
        const int c = code;
        if (c == 0) {
            pushed = true;
            break;
        }
        if (c == 8) t.layer = lookup_layer(value);
        if (c == 10) get_xyz(t.at);
        if (c == 40) t.height = number();
        if (c == 1 || (mtext && c == 3)) chunks.emplace_back(c, value);
    }
    if (failed) return;
    if (!mtext) {
        // If a TEXT has several items with code 1, the last one counts. An empty text is dropped.
        for (auto& c : chunks)
            if (c.first == 1) t.text = c.second;
        if (!t.text.empty()) put_text(t);
        return;
    }
    // Backslashes escape the next character; "\P" ends a line, and each
    // later line sorts just below the one before.
    dxftext part = t;
    // A millionth of the drawing's height so far, or of 1 if it has none yet: enough to order the
    // lines of one MTEXT, too little to move them past other texts at a visibly different height.
    const double step = (hi.y > lo.y ? hi.y - lo.y : 1.0) * 1e-6;
    for (auto& c : chunks) {
        const std::string& s = c.second;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '\\') {
                part.text += s[i];
                continue;
            }
            // A backslash at the very end of a chunk has nothing to escape and is dropped.
            if (++i >= s.size()) break;
            if (s[i] != 'P') {
                part.text += s[i];
                continue;
            }
            // An empty line makes no text but still moves the place down. For "a\P\Pb" the text
            // "a" stays at y and "b" goes to y minus two steps.
            if (!part.text.empty()) put_text(part);
            part.text.clear();
            part.at.y -= step;
        }
        // Code 3 items are continued by the next chunk, so the text is held over and a word split
        // between two chunks comes out whole. Code 1 closes the text.
        if (c.first == 1 && !part.text.empty()) {
            put_text(part);
            part.text.clear();
        }
    }
}

// Adds a straight piece and returns its number, or 0 if there is no room. A prev above 0 names the
// piece it goes on from, and the two are linked in both directions.
int dxfconv::put_line(const dpoint3& a, const dpoint3& b, int lay, int prev)
{
    // piece[0] is a placeholder, so that the number 0 can mean "no piece" in next, prev, group and
    // a text's piece.
    if (static_cast<int>(piece.size()) > max_pieces) {
        dxf_err("DXF conversion buffer overflow");
        return 0;
    }
    dxfpiece g;
    g.start = a, g.end = b, g.layer = lay, g.kind = 0;
    if (lay == 0) ++default_pieces;
    const int k = static_cast<int>(piece.size());
    if (prev > 0) {
        piece[prev].next = k;
        g.prev = prev;
        g.linked = true;
    }
    piece.push_back(g);
    return k;
}

// Adds the ends and links through put_line, then fills in the curve. A ratio of exactly 1 makes
// kind 1, whose angle write() gives as "angle="; any other makes kind 2, whose angle it gives as
// "rotate=". For kind 2 the radius is the half length of the major axis.
int dxfconv::put_arc(const dpoint3& a, const dpoint3& b, const dpoint3& c, double r, double angle,
                     int lay, int prev, double ratio)
{
    const int k = put_line(a, b, lay, prev);
    if (k == 0) return 0;
    dxfpiece& g = piece[k];
    g.kind = ratio == 1.0 ? 1 : 2;
    g.centre = c, g.radius = r, g.angle = angle, g.ratio = ratio;
    return k;
}

int dxfconv::put_bulge(const dpoint3& p, const dpoint3& q, double bulge, int lay, int prev)
{
    if (std::fabs(bulge) < least_bulge) return put_line(p, q, lay, prev);
    // The centre lies on the perpendicular through the middle of the chord, g chord lengths from
    // it. From (1,0) to (0,1) with bulge 0.41421, g is 0.5 and the centre (0,0), with a sweep of
    // 90 degrees. A bulge of 1 gives g = 0: a half circle about the chord's middle. A negative
    // bulge puts the centre on the other side.
    const double g = (1 - bulge * bulge) / (4 * bulge);
    const dpoint3 c = {(p.y - q.y) * g + (p.x + q.x) / 2, (q.x - p.x) * g + (p.y + q.y) / 2, 0};
    // The bulge is the tangent of a quarter of the arc's sweep (positive:
    // counter-clockwise); the sweep goes with the arc, so that arcs of more
    // than half a turn keep their side.
    const double sweep = 4 * fpmath::atan(bulge) * 180 / pi;
    return put_arc(p, q, c, distance(c, p), sweep, lay, prev, 1.0);
}

void dxfconv::read_line()
{
    TraceGuard tg("rddxf::read_line");
    dpoint3 a, b;
    int lay = 0;
    while (next_item()) {
        const int c = code;
        if (c == 0) {
            pushed = true;
            break;
        }
        if (c == 8) lay = lookup_layer(value);
        if (c == 10) get_xyz(a);
        if (c == 11) get_xyz(b);
    }
    if (!failed) put_line(a, b, lay, 0);
}

void dxfconv::read_arc(bool circle)
{
    TraceGuard tg("rddxf::read_arc");
    dpoint3 centre;
    double r = 0, a1 = 0, a2 = 360;
    int lay = 0;
    while (next_item()) {
        const int c = code;
        if (c == 0) {
            pushed = true;
            break;
        }
        if (c == 8) lay = lookup_layer(value);
        if (c == 10) get_xyz(centre);
        if (c == 40) r = number();
        if (c == 50) a1 = number();
        if (c == 51) a2 = number();
    }
    if (failed) return;
    const dpoint3 c = centre;
    // Written as a negation so that a missing radius, which leaves r at 0, is caught together with
    // a negative one.
    if (!(r > 0)) return dxf_err("An arc or circle without a positive radius");
    // A circle ignores start and end angles even if the entity carries them.
    if (circle) a1 = 0, a2 = 360;
    auto on = [&](double a) {
        const double t = a * pi / 180;
        return dpoint3{c.x + r * fpmath::cos(t), c.y + r * fpmath::sin(t), c.z};
    };
    // Brings the sweep into (0, 360], counter-clockwise from a1. From 350 to 10 the difference is
    // -340 and the sweep 20; from 0 to 360 the remainder is 0, which becomes a full 360.
    double sweep = fpmath::fmod(a2 - a1, 360.0);
    if (sweep <= 0) sweep += 360;
    // A circle's end is copied from its start, so that rounding in the sine and cosine leaves no
    // gap between them.
    const dpoint3 s = on(a1), e = circle ? s : on(a2);
    // The extents take in the full circle, also for a short arc.
    sizer({c.x - r, c.y - r, c.z});
    sizer({c.x + r, c.y + r, c.z});
    put_arc(s, e, c, r, sweep, lay, 0, 1.0);
}

void dxfconv::read_ellipse()
{
    TraceGuard tg("rddxf::read_ellipse");
    dpoint3 centre, axis;
    double ratio = 1, u1 = 0, u2 = 2 * pi;
    int lay = 0;
    while (next_item()) {
        const int c = code;
        if (c == 0) {
            pushed = true;
            break;
        }
        if (c == 8) lay = lookup_layer(value);
        if (c == 10) get_xyz(centre);
        // The axis is given relative to the centre, so it is read here and not by get_xyz, which
        // would add it to the extents as if it were a point of the drawing.
        if (c == 11) {
            axis.x = number();
            if (!next_item() || code != 21) return dxf_err("Invalid Y-coord code");
            axis.y = number();
            if (next_item() && code != 31) pushed = true;
        }
        if (c == 40) ratio = number();
        if (c == 41) u1 = number();
        if (c == 42) u2 = number();
    }
    if (failed) return;
    const dpoint3 c = centre;
    const double b = distance({0, 0, 0}, axis);
    if (!(b > 0)) return dxf_err("An ellipse without its major axis");
    if (!(ratio > 0 && ratio <= 1)) return dxf_err("An ellipse's axis ratio must lie in (0, 1]");
    double t = mathfun::direction_angle(0, 0, axis.x, axis.y);
    // Keeps the rotation within half a turn either way: 270 degrees becomes -90.
    if (t > pi) t -= 2 * pi;
    const double cb = b * ratio;
    // The point at parameter u: first on the ellipse with its axes along x and y, then turned by t
    // and moved to the centre.
    auto at = [&](double u) {
        const double x = b * fpmath::cos(u), y = cb * fpmath::sin(u);
        return dpoint3{c.x + x * fpmath::cos(t) - y * fpmath::sin(t),
                       c.y + x * fpmath::sin(t) + y * fpmath::cos(t), 0};
    };
    double span = u2 - u1;
    if (span <= 0) span += 2 * pi; // the drawing's ellipses run counter-clockwise
    span = std::min(span, 2 * pi);
    // The span is cut into pieces of about a quarter turn at most. It is a rounding up with a
    // small allowance, so that rounding errors add no extra piece: a full turn gives 4.9999, cut
    // to 4; 100 degrees gives 2.11, so 2 pieces of 50. A span under a ten-thousandth of a quarter
    // gives none.
    const int n = static_cast<int>((0.9999 * pi / 2 + span) / (pi / 2));
    int first = 0, prev = 0;
    dpoint3 from = at(u1);
    for (int k = 1; k <= n && !failed; ++k) {
        // Each end is computed from u1 and not from the end before it, so errors do not add up.
        const dpoint3 to = at(u1 + span * k / n);
        prev = put_arc(from, to, c, b, t * 180 / pi, lay, prev, ratio);
        if (prev == 0) return;
        if (first == 0) first = prev;
        // The pieces carry the first one's number as their group, and assign_bcs attaches a text
        // near any of them to that first piece, where the condition is written once for the curve.
        piece[prev].group = first;
        sizer(to);
        from = to;
    }
    if (first > 0) join_earlier(first, false);
}

void dxfconv::read_polyline()
{
    TraceGuard tg("rddxf::read_polyline");
    std::vector<dpoint3> v;
    std::vector<double> bulge;
    int lay = 0, flags = 0;
    while (next_item()) {
        const int c = code;
        if (c == 0) {
            // The vertices follow as items of their own with code 0. They are taken in here, and
            // the first item that is no VERTEX is left for read_entities.
            if (value != "VERTEX") {
                pushed = true;
                break;
            }
            dpoint3 p;
            double b = 0;
            // Only place and bulge are read from a vertex; the layer is the one given in the
            // polyline's head.
            while (next_item()) {
                const int c = code;
                if (c == 0) {
                    pushed = true;
                    break;
                }
                if (c == 10) get_xyz(p);
                if (c == 42) b = number();
            }
            // v and bulge grow together: bulge[i] bends the piece that leaves vertex i.
            v.push_back(p);
            bulge.push_back(b);
            continue;
        }
        if (c == 8) lay = lookup_layer(value);
        if (c == 70) flags = integer;
    }
    if (failed || v.size() < 2) return;
    int first = 0, prev = 0;
    for (std::size_t i = 1; i < v.size() && !failed; ++i) {
        prev = put_bulge(v[i - 1], v[i], bulge[i - 1], lay, prev);
        if (first == 0) first = prev;
    }
    // Bit 1 of the flags marks a closed polyline: one more piece runs from the last vertex to the
    // first, with the last vertex's bulge. It is not linked to the first piece here; linkup does
    // that when it finds the two ends together.
    if ((flags & 1) && !failed) {
        prev = put_bulge(v.back(), v.front(), bulge.back(), lay, prev);
        if (prev > 0) piece[prev].closing = true;
    }
    if (first > 0 && !failed) join_earlier(first, false);
}

void dxfconv::read_lwpolyline()
{
    TraceGuard tg("rddxf::read_lwpolyline");
    std::vector<dpoint3> v;
    std::vector<double> bulge;
    int lay = 0, flags = 0;
    while (next_item()) {
        const int c = code;
        if (c == 0) {
            pushed = true;
            break;
        }
        if (c == 8) lay = lookup_layer(value);
        if (c == 70) flags = integer;
        // There are no vertex entities here: each X item begins a new vertex, with bulge 0 until
        // an item 42 gives another.
        if (c == 10) {
            dpoint3 p;
            get_xyz(p);
            v.push_back(p);
            bulge.push_back(0);
        }
        // The bulge belongs to the vertex read last; one that comes before any vertex is passed
        // over.
        if (c == 42 && !bulge.empty()) bulge.back() = number();
    }
    if (failed || v.size() < 2) return;
    int first = 0, prev = 0;
    for (std::size_t i = 1; i < v.size() && !failed; ++i) {
        prev = put_bulge(v[i - 1], v[i], bulge[i - 1], lay, prev);
        if (first == 0) first = prev;
    }
    if ((flags & 1) && !failed) {
        prev = put_bulge(v.back(), v.front(), bulge.back(), lay, prev);
        if (prev > 0) piece[prev].closing = true;
    }
    if (first > 0 && !failed) join_earlier(first, true);
}

// Earlier loose ends on the layer that meet the new chain's start lead into it.
void dxfconv::join_earlier(int first, bool lw)
{
    TraceGuard tg("rddxf::join_earlier");
    dxfpiece& f = piece[first];
    for (int j = 1; j < first; ++j) {
        dxfpiece& g = piece[j];
        // Only a free end is joined, and only end to start, so no piece is turned here; linkup
        // later deals with pieces that run the other way.
        if (g.layer != f.layer || g.next != 0 || distance(g.end, f.start) >= tolerance) continue;
        g.next = first;
        f.prev = j;
        f.linked = true;
        // The earlier piece now leads on into the new chain, so its mark for "to close" is taken
        // away.
        if (lw) g.closing = false;
    }
}

// ---------------------------------------------------------------- placing texts

double dxfconv::how_far(const dpoint3& p, const dxfpiece& g) const
{
    if (g.kind == 0) return geom::point_segment_distance(p, g.start, g.end);
    const double a = mathfun::direction_angle(g.centre.x, g.centre.y, p.x, p.y);
    const double s = mathfun::direction_angle(g.centre.x, g.centre.y, g.start.x, g.start.y);
    const double e0 = mathfun::direction_angle(g.centre.x, g.centre.y, g.end.x, g.end.y);
    // Both angles are counted from the arc's start and brought into one turn, so an arc across the
    // zero direction compares correctly. For an arc from 350 to 10 degrees and a point at 0, c
    // becomes 10 and e 20: the point faces the arc.
    double c = a - s, e = e0 - s;
    if (c < 0) c += 2 * pi;
    if (e < 0) e += 2 * pi;
    if (c > 0 && c < e) {
        double h = p.x - g.centre.x, l = p.y - g.centre.y;
        if (g.kind == 2 && g.angle != 0) {
            const double t = g.angle * pi / 180;
            const double h2 = h * fpmath::cos(t) - l * fpmath::sin(t);
            l = h * fpmath::sin(t) + l * fpmath::cos(t);
            h = h2;
        }
        // The distance is measured along the ray from the centre: o is the point's distance from
        // the centre, and r1 * r2 / q is the part of it that reaches the curve. With both radii 5
        // and a point 6 across and 8 up, o is 10, q is 50, and the result is half of 10. q is zero
        // at the centre itself, where the ray has no direction.
        const double o = fpmath::sqrt(h * h + l * l);
        const double r1 = g.radius, r2 = g.radius * g.ratio;
        const double q = fpmath::sqrt(r1 * r1 * l * l + r2 * r2 * h * h);
        if (!(q > 0)) return r1;
        return std::fabs((1 - r1 * r2 / q) * o);
    }
    return std::min(distance(p, g.start), distance(p, g.end));
}

// Attaches the condition and point texts to pieces of their own layer by searching in widening
// rounds: in round f a piece counts if it lies nearer than f text heights. A text of height 2 at
// distance 5 is placed in round 3. A text with no piece within 100 heights, or with height 0,
// keeps piece 0, and write() does not put it out.
void dxfconv::assign_bcs()
{
    TraceGuard tg("rddxf::assign_bcs");
    for (int f = 1; f <= 100; ++f) {
        bool examined = false;
        for (std::size_t i = 1; i < text.size(); ++i) {
            dxftext& t = text[i];
            // Plain texts are never attached, and a text placed in a closer round is not looked at
            // again.
            if ((!t.condition && !t.point) || t.piece != 0) continue;
            examined = true;
            int found = 0;
            for (std::size_t k = 1; k < piece.size(); ++k) {
                const dxfpiece& g = piece[k];
                // If several pieces lie within the same round, the one with the highest number is
                // taken.
                if (g.layer == t.layer && how_far(t.at, g) < f * t.height)
                    found = g.group != 0 ? g.group : static_cast<int>(k);
            }
            t.piece = found;
        }
        // Once every such text has its piece there is no need for further rounds.
        if (!examined) return;
    }
}

// ---------------------------------------------------------------- chaining

namespace {

// The ends of the pieces filed by square cells a little wider than the merge
// distance: every piece with an end within the distance of a point has that
// end in one of the 3 x 3 cells around the point.
class endcells
{
public:
    // With a tolerance of zero any width serves; 1 avoids a division by zero in cell_of.
    endcells(const std::vector<dxfpiece>& pieces, double tolerance)
        : width(tolerance > 0 ? 1.5 * tolerance : 1.0)
    {
        for (std::size_t k = 1; k < pieces.size(); ++k) {
            file(pieces[k].start, static_cast<int>(k));
            file(pieces[k].end, static_cast<int>(k));
        }
    }
    // The pieces with an end in the cells around p, each once, in ascending order.
    const std::vector<int>& around(const dpoint3& p)
    {
        // The list is reused: the reference returned holds only until the next call, and linkup is
        // through with it by then.
        found.clear();
        const std::pair<long long, long long> c = cell_of(p);
        for (long long i = c.first - 1; i <= c.first + 1; ++i)
            for (long long j = c.second - 1; j <= c.second + 1; ++j) {
                const auto it = cells.find({i, j});
                if (it != cells.end())
                    found.insert(found.end(), it->second.begin(), it->second.end());
            }
        // A piece with both ends nearby is filed twice. The ascending order makes linkup take the
        // lowest numbered piece that fits, so the result does not depend on the cells.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

private:
    // Far cells are clamped together: their pieces are still compared by distance.
    std::pair<long long, long long> cell_of(const dpoint3& p) const
    {
        constexpr double limit = 1e12;
        const auto index = [&](double v) {
            // Floor, not a plain cast, which would put -0.5 and 0.5 into the same cell 0 and make
            // that cell twice as wide. The clamp keeps the cast to long long within range.
            return static_cast<long long>(std::floor(std::clamp(v / width, -limit, limit)));
        };
        return {index(p.x), index(p.y)};
    }
    void file(const dpoint3& p, int k) { cells[cell_of(p)].push_back(k); }

    double width;
    std::map<std::pair<long long, long long>, std::vector<int>> cells;
    std::vector<int> found;
};

} // namespace

// Joins loose pieces on the same layer into chains. From each piece without a successor it looks
// for one that begins or ends where this one ends, links it, and goes on from there until nothing
// fits. Each step fills in one empty next, so the walk must end. A ring closes when its last piece
// finds the first one still without a predecessor.
void dxfconv::linkup()
{
    TraceGuard tg("rddxf::linkup");
    if (!silent && ask_merge_distance && size > 0) {
        // The question comes before the cells are built, because their width is taken from the
        // tolerance. The local lo and hi are the limits of the answer and hide the extents of the
        // same name: size 200 allows 0.0002 to 2.
        double value = tolerance;
        const double lo = size * 1e-6, hi = size * 0.01;
        // An answer outside the limits (or no number) is taken to the nearest limit.
        if (ask_merge_distance(value, lo, hi))
            tolerance = std::isfinite(value) ? std::clamp(value, lo, hi) : tolerance;
    }
    // The first piece (by number) that goes on from a piece's end: its start
    // there, or else its end (it is then turned round). A turned piece keeps
    // its two ends, so the cells stay right.
    endcells ends(piece, tolerance);
    const int n = static_cast<int>(piece.size()) - 1;
    for (int i = 1; i <= n; ++i) {
        int a = i;
        while (piece[a].next == 0) {
            const dpoint3 end = piece[a].end;
            const int lay = piece[a].layer;
            int j = 0;
            bool reverse = false;
            for (const int k : ends.around(end)) {
                const dxfpiece& g = piece[k];
                // A piece is never joined to itself, which also leaves a full circle alone, and
                // one that already has a predecessor cannot get a second.
                if (k == a || g.layer != lay || g.prev != 0) continue;
                if (distance(g.start, end) < tolerance) {
                    j = k;
                    break;
                }
                // Only a piece with no links on either side may be turned; with a successor in
                // place, swapping the ends would tear that link apart.
                if (g.next == 0 && distance(g.end, end) < tolerance) {
                    j = k, reverse = true;
                    break;
                }
            }
            if (j == 0) break;
            dxfpiece& g = piece[j];
            if (reverse) {
                std::swap(g.start, g.end);
                // Running a circular arc backwards changes the sign of its sweep. The angle of an
                // elliptic piece is the rotation of its axis, which stays the same.
                if (g.kind == 1) g.angle = -g.angle;
            }
            piece[a].next = j;
            g.prev = a;
            g.linked = true;
            a = j;
        }
    }
}

// ---------------------------------------------------------------- the script

void dxfconv::write(std::string& out)
{
    TraceGuard tg("rddxf::write");
    auto plain = [](const dxftext& t) { return !t.condition && !t.point; };
    // The default layer's plain texts go before the section up to the first
    // that is a section word of the output part, and that one and the rest after.
    std::size_t split = text.size();
    for (std::size_t i = 1; i < text.size(); ++i) {
        // The whole text must be the section word, in upper or lower case; "plots of u" does not
        // split.
        const std::string u = upper(trimmed(text[i].text));
        if (text[i].layer == 0 && plain(text[i]) &&
            (u == "TIME" || u == "MONITORS" || u == "PLOTS" || u == "HISTORIES")) {
            split = i;
            break;
        }
    }
    bool has_end = false;
    for (std::size_t i = 1; i < split; ++i)
        if (text[i].layer == 0 && plain(text[i])) out += text[i].text + "\n";
    out += "BOUNDARIES\n";
    int region = 0;
    for (std::size_t k = 1; k < layer.size(); ++k) {
        const int index = static_cast<int>(k) - 1;
        bool any = false;
        for (std::size_t j = 1; j < piece.size() && !any; ++j)
            any = piece[j].layer == index;
        if (!any) continue; // a layer without boundary pieces is no region
        // Regions are numbered as they are written, so layers passed over leave no gaps.
        out += "  REGION " + std::to_string(++region) + " '" + layer[k] + "'\n";
        // The default layer's plain texts stand outside the section already and are not repeated
        // in its region.
        if (index > 0)
            for (std::size_t i = 1; i < text.size(); ++i)
                if (text[i].layer == index && plain(text[i])) out += "    " + text[i].text + "\n";
        for (std::size_t j = 1; j < piece.size(); ++j) {
            if (piece[j].layer != index || piece[j].written) continue;
            // Walks back to the chain's first piece, so that a chain 3, 1, 2 met at piece 1 is
            // written from 3. The count of steps ends the walk if it gets into a ring that does
            // not lead back to j.
            int head = static_cast<int>(j);
            for (std::size_t steps = 0;
                 piece[head].prev != 0 && piece[head].prev != int(j) && steps < piece.size();
                 ++steps)
                head = piece[head].prev;
            if (piece[head].prev != 0) head = static_cast<int>(j); // a closed chain
            out += "    start(" + num(piece[head].start.x) + "," + num(piece[head].start.y) + ")\n";
            int g = head;
            do {
                dxfpiece& p = piece[g];
                const dxftext* after = nullptr;
                for (std::size_t i = 1; i < text.size(); ++i) {
                    const dxftext& t = text[i];
                    if (t.piece != g) continue;
                    if (t.condition) {
                        out += "    " + t.text + "\n";
                    } else if (t.point) {
                        // A point text nearer to the piece's start goes before the piece,
                        // otherwise after it, since a point in the script lies where the path has
                        // got to.
                        if (distance(p.end, t.at) > distance(p.start, t.at))
                            out += "    " + t.text + "\n";
                        else
                            after = &t;
                    }
                }
                const std::string to = "to (" + num(p.end.x) + "," + num(p.end.y) + ")\n";
                if (p.kind == 2) {
                    out += "    arc(center=" + num(p.centre.x) + "," + num(p.centre.y);
                    if (p.angle != 0) out += " rotate=" + num(p.angle);
                    out += ") " + to;
                } else if (p.kind == 1) {
                    out += "    arc(center=" + num(p.centre.x) + "," + num(p.centre.y) + ") ";
                    out += p.angle != 0 ? "angle=" + num(p.angle) + "\n" : to;
                } else {
                    // "to close" is right only when the piece leads back to the head of this
                    // chain. If linking made another piece the head or joined something else on,
                    // the end point is written out instead.
                    out += "    line " +
                           (p.closing && p.next == head ? std::string("to close\n") : to);
                }
                if (after) out += "    " + after->text + "\n";
                p.written = true;
                // Follows the links to the open end, back round to the head, or to a piece already
                // written, which also keeps any piece from appearing twice.
                g = p.next;
            } while (g != 0 && g != head && !piece[g].written);
        }
    }
    for (std::size_t i = split; i < text.size(); ++i)
        if (text[i].layer == 0 && plain(text[i])) {
            out += text[i].text + "\n";
            has_end = has_end || upper(trimmed(text[i].text)) == "END";
        }
    // The script must end; a drawing that does not say so gets the END.
    if (!has_end) out += "END\n";
}

// ---------------------------------------------------------------- the conversion

int dxfconv::convert(const std::string& drawing, std::string& script)
{
    TraceGuard tg("rddxf::convert");
    // The drawing is not copied: src points to the caller's string and is cleared before
    // returning.
    src = &drawing;
    pos = 0;
    line = 0;
    pushed = failed = false;
    error.clear();
    notes.clear();
    // The empty first entries are the placeholders that let numbering start at 1. All state of an
    // earlier conversion is reset here, so one object can convert several drawings in turn.
    layer.assign(1, "");
    text.assign(1, dxftext{});
    piece.assign(1, dxfpiece{});
    skipped.clear();
    default_pieces = 0;
    // Starts beyond any coordinate number() lets through (1e30), so the first point sets both
    // corners.
    lo = {1e37, 1e37, 1e37};
    hi = {-1e37, -1e37, -1e37};
    size = 0;
    tolerance = given_tolerance;
    if (name.empty()) name = "drawing";
    while (!failed) {
        // A section with another name needs no handling: the next call of section_head runs past
        // its items.
        const int r = section_head();
        if (r == 0) break;
        if (r == 2 && value == "TABLES")
            read_tables();
        else if (r == 2 && value == "ENTITIES")
            read_entities();
        else if (r != 2)
            dxf_err("Illegal Group ID");
    }
    // Pieces on the default layer may exist without a table; write() needs the entry to give them
    // a region.
    if (layer.size() <= 1) layer.push_back("0");
    for (auto& s : skipped) {
        notes.push_back(threadinfo::format("DXF: %d %s entit%s not converted", s.second,
                                           s.first.c_str(), s.second == 1 ? "y" : "ies"));
        if (FILE* log = threadinfo::current()->log) std::fprintf(log, "%s\n", notes.back().c_str());
    }
    // The texts are placed before linkup, which may swap the ends of an arc: how_far takes an arc
    // counter-clockwise from start to end and would then measure against its other side.
    assign_bcs();
    linkup();
    script.clear();
    // The script is written after an error too, from what was read up to there; the result 1 tells
    // the caller so.
    write(script);
    src = nullptr;
    return failed ? 1 : 0;
}

// Converts the drawing file input into the script file output. A drawing that is not there gives 0
// with error set; one that cannot be read, or a script that cannot be kept or written, gives 1.
// After an error within the drawing the partial script is still written, with result 1, provided
// no file stands at output.
int dxfconv::scan_dxf(const std::string& input, const std::string& output)
{
    TraceGuard tg("rddxf::scan_dxf");
    name = input;
    kept.clear();
    std::string drawing;
    bool missing = false;
    const std::string why = rdpath::read_regular(input, max_drawing_bytes, drawing, missing);
    if (missing) {
        error = "Can't open file " + input;
        if (!silent) Dialog::warningmsg("Can't open file", input.c_str());
        return 0;
    }
    if (!why.empty()) {
        error = input + " " + why;
        report(error);
        return 1;
    }
    std::string script;
    const int result = convert(drawing, script);
    // A drawing read only in part does not replace a script already beside it.
    if (result != 0 && platform::file_exists(output.c_str())) {
        error += "\n" + output + " is kept as it was";
        if (FILE* log = threadinfo::current()->log) std::fprintf(log, "%s\n", error.c_str());
        return result;
    }
    // A script already beside the drawing that says something else (edited by
    // hand, or converted from the drawing as it was) is kept under a name of
    // its own before the new one takes its place; one that says the same
    // stays as it is.
    std::string old;
    std::string old_why = rdpath::read_regular(output, max_drawing_bytes, old, missing);
    struct stat there;
    // lstat does not follow links, so it finds a link whose target is gone. Such a name is in use
    // though nothing could be read from it, and it is treated as an unreadable script, not as a
    // free place.
    if (missing && ::lstat(output.c_str(), &there) == 0) {
        old_why = "cannot be read";
        missing = false;
    }
    if (!missing) {
        if (!old_why.empty()) {
            error = "The script " + output + " " + old_why + ": the drawing is not converted";
            report(error);
            return 1;
        }
        // Nothing is written when the texts are equal, so repeated conversions make no copies and
        // leave the file untouched.
        if (old == script) return result;
        // The copy must be complete before write_script replaces the original; if it fails, the
        // script stays and nothing is converted. keep_copy has set error by then.
        if (!keep_copy(output, old)) {
            report(error);
            return 1;
        }
    }
    if (!write_script(output, script)) {
        error = "Can't Open PDE Output File " + output + ": " + std::strerror(errno);
        report(error);
        return 1;
    }
    if (!kept.empty())
        if (FILE* log = threadinfo::current()->log)
            std::fprintf(log, "The script %s as it was is kept as %s\n", output.c_str(),
                         kept.c_str());
    return result;
}

// For errors about files, where no line of the drawing applies: the log and the dialog get the
// text, but failed is left alone.
void dxfconv::report(const std::string& text) const
{
    if (FILE* log = threadinfo::current()->log) std::fprintf(log, "%s\n", text.c_str());
    if (!silent) Dialog::warningmsg("DXF ERROR", text.c_str());
}

// The script's text as it was goes into the first free name of
// NAME.pde.bak, NAME.pde.bak2, ...: a new file, made where no file (nor a
// link) stands, so that no copy kept earlier is ever written over.
bool dxfconv::keep_copy(const std::string& output, const std::string& text)
{
    TraceGuard tg("rddxf::keep_copy");
    struct stat st;
    // The copy gets the permissions of the script, as far as the process's umask allows.
    const mode_t mode = ::stat(output.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    for (int k = 1; k <= max_kept_copies; ++k) {
        const std::string copy = output + ".bak" + (k > 1 ? std::to_string(k) : std::string());
        const int fd =
            ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // O_EXCL makes the open fail with EEXIST when the name is taken, so test and creation are
        // one step. Only that error leads on to the next name; any other would most likely meet
        // the next name as well.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            error = "The script " + output + " cannot be kept as " + copy + ": " +
                    std::strerror(errno) + "; the drawing is not converted";
            return false;
        }
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            // A write may be interrupted or take only part of the text, so it goes on from done
            // until everything is out.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        const int err = errno;
        // The copy is forced to the disk before it counts as kept, because the original is
        // replaced next.
        const bool ok = done == text.size() && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) {
            ::unlink(copy.c_str());
            error = "The script " + output + " cannot be kept as " + copy + ": " +
                    std::strerror(err) + "; the drawing is not converted";
            return false;
        }
        kept = copy;
        return true;
    }
    error = "The script " + output + " differs from the drawing's conversion, and " +
            std::to_string(max_kept_copies) + " copies of it are kept already (" + output +
            ".bak ...): remove those no longer wanted to convert the drawing again";
    return false;
}

// The script goes to a temporary file beside its place (safefile), which then
// replaces it whole: a failed write leaves what was there before.
bool dxfconv::write_script(const std::string& output, const std::string& script)
{
    TraceGuard tg("rddxf::write_script");
    return safefile::write_whole(output.c_str(), script.data(), script.size());
}
