// bstring: storage, editing, comparison and the real-number formatter.
#include "baselib/bstring.h"

#include "baselib/TraceGuard.h"
#include "baselib/numutil.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
// Folds the ASCII letters only, whatever the locale; other bytes pass unchanged.
char lower_char(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper_char(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

int sign_of(int d)
{
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Case-blind comparison of n bytes as unsigned characters.
int icompare_bytes(const char* a, const char* b, int n)
{
    for (int i = 0; i < n; i++) {
        int d = static_cast<unsigned char>(lower_char(a[i])) -
                static_cast<unsigned char>(lower_char(b[i]));
        if (d != 0) return d;
    }
    return 0;
}
} // namespace

// ---------------------------------------------------------------- storage

// Storage in bytes for the larger of n and capacity: the smallest multiple of
// 16 above it. Longer texts than the 16-bit limit can hold are refused.
int bstring::storage_for(int n, int capacity)
{
    int s = std::max(n, capacity);
    if (n < 0 || capacity < 0)
        rt_exception::raise_uncle_fmt("Illegal bstring size (%d, %d)", n, capacity);
    if (s > max_length)
        rt_exception::raise_uncle_fmt("bstring of %d characters exceeds the limit of %d", s,
                                      max_length);
    // Leaves at least one byte for the NUL: 15 characters take 16 bytes, 16 take 32. The longest
    // text, 65519, takes 65520 bytes, so the limit of 65519 still fits 16 bits.
    return (s + 16) & ~15;
}

// Stands in for a character when at() is called on a string without storage. It is zeroed on each
// call, so what a caller wrote through an earlier reference is not read back, and each thread has
// its own.
char& bstring::empty_text()
{
    static thread_local char zero;
    zero = 0;
    return zero;
}

// at() accepts positions up to the end of the storage, not just of the text, hence the bound lim +
// 1.
void bstring::bad_position(int pos) const
{
    TraceGuard tg("bstring::at");
    rt_exception::raise_trap_fmt("bstring position %d outside 1..%d", pos, lim + 1);
}

// Gives the storage back; a limit without storage is reported, not freed.
void bstring::release()
{
    if (text)
        delete[] text;
    else if (lim != 0)
        printf("BAD RELEASE bstring(%p) LIMIT=%d ACCESS=%p", static_cast<void*>(this), lim,
               static_cast<void*>(nullptr));
    // With the fields reset, a second release finds nothing to free.
    forget();
}

void bstring::take(bstring& other) noexcept
{
    // Without this test a string moved onto itself would release its own text and end up empty.
    if (&other == this) return;
    release();
    len = other.len, lim = other.lim, text = other.text;
    other.forget();
}

bstring::bstring(int n, int capacity)
{
    TraceGuard tg("bstring::constructor");
    create(n, capacity);
}

bstring::bstring(const char* src)
{
    TraceGuard tg("bstring::construct_cstr");
    // The scan stops one past the limit: a longer text yields 65520, which storage_for refuses,
    // without reading the rest. A null source becomes an empty string that has storage.
    int n = src ? static_cast<int>(strnlen(src, max_length + 1)) : 0;
    create(n, 0);
    if (n) memcpy(text, src, n);
}

bstring::bstring(const bstring& other)
{
    TraceGuard tg("bstring::copy_constructor");
    // Keeps the room of the source as well as its text: a limit of 31 gives 32 bytes again. A
    // source without storage gives a copy with 16 bytes.
    create(other.len, std::max<int>(other.len, other.lim));
    if (other.len) memcpy(text, other.text, other.len);
}

bstring::bstring(bstring&& other) noexcept
{
    take(other);
}

bstring& bstring::operator=(const bstring& other)
{
    assign(other);
    return *this;
}

bstring& bstring::operator=(bstring&& other) noexcept
{
    take(other);
    return *this;
}

bstring& bstring::operator=(const char* src)
{
    assign_cstr(src);
    return *this;
}

// Destructors are not traced: they run during unwinding and must not throw.
bstring::~bstring()
{
    release();
}

// Starts afresh with n NUL characters and drops the old text, where resize keeps it. The new
// storage is allocated before the old is released, so a refused size or a failed allocation leaves
// the string unchanged.
void bstring::create(int n, int capacity)
{
    TraceGuard tg("bstring::create");
    int size = storage_for(n, capacity);
    char* fresh = new char[size]();
    release();
    text = fresh;
    lim = static_cast<std::uint16_t>(size - 1);
    len = static_cast<std::uint16_t>(n);
}

// Sets the length and keeps the text, moving to new storage when the request reaches the limit.
// Storage never shrinks here, and characters gained within the present storage are not cleared, so
// a caller that lengthens the string must write them itself.
void bstring::resize(int n, int capacity)
{
    TraceGuard tg("bstring::resize");
    int size = storage_for(n, capacity);
    if (!text || std::max(n, capacity) >= lim) {
        char* fresh = new char[size]();
        if (text) memcpy(fresh, text, std::min<int>(lim + 1, size));
        release();
        text = fresh;
        lim = static_cast<std::uint16_t>(size - 1);
    }
    len = static_cast<std::uint16_t>(n);
    // Needed when the text gets shorter, since old characters may still lie at this place.
    text[n] = 0;
}

void bstring::move_from(bstring& other)
{
    TraceGuard tg("bstring::move_from");
    take(other);
}

// ---------------------------------------------------------------- editing

// This string becomes n characters from src, which may lie in its own storage.
void bstring::replace_text(const char* src, int n)
{
    if (inside(src)) { // a part of itself: move it down first, then cut
        // The move has to come before resize, whose NUL could land in the source: keeping the last
        // 4 characters of "abcdef" would lose the "e" at offset 4.
        memmove(text, src, n);
        resize(n, 0);
        return;
    }
    resize(n, 0);
    if (n) memcpy(text, src, n);
}

// Appends n characters from src, which may lie in its own storage.
void bstring::append_text(const char* src, int n)
{
    int old = len;
    // resize may free the storage src points into, so its place is kept as an offset and the
    // pointer rebuilt afterwards; resize copies the old bytes to the same offsets.
    std::ptrdiff_t offset = inside(src) ? src - text : -1;
    // A sum above max_length is refused here, before the text has changed.
    resize(old + n, 0);
    if (offset >= 0) src = text + offset;
    if (n) memmove(text + old, src, n);
}

void bstring::assign(const bstring& other)
{
    TraceGuard tg("bstring::assign");
    if (&other != this) replace_text(other.c_str(), other.len);
}

void bstring::assign_cstr(const char* src)
{
    TraceGuard tg("bstring::assign_cstr");
    if (!src) src = "";
    replace_text(src, static_cast<int>(strnlen(src, max_length + 1)));
}

// Takes count characters of other from the 1-based pos. What lies outside is cut off, not
// reported: from a text of 5, pos 4 and count 9 give 2 characters, and a pos outside the text or a
// negative count gives an empty string. The other string may be this one, as replace_text handles
// overlap.
void bstring::substr(const bstring& other, int pos, int count)
{
    TraceGuard tg("bstring::substr");
    int avail = pos >= 1 && pos <= other.len ? other.len - pos + 1 : 0;
    int n = std::clamp(count, 0, avail);
    const char* src = n ? other.text + pos - 1 : "";
    if (!text) resize(0, 8);
    replace_text(src, n);
}

void bstring::append(const bstring& other)
{
    TraceGuard tg("bstring::append");
    append_text(other.c_str(), other.len);
}

void bstring::append_cstr(const char* src)
{
    TraceGuard tg("bstring::append_cstr");
    // A null source leaves the string as it is, whereas assign_cstr takes it as empty text.
    if (src) append_text(src, static_cast<int>(strnlen(src, max_length + 1)));
}

// A long text built a character at a time (a string of 60,000 characters in a
// script) gets room by halves, not by 16 bytes at a time.
void bstring::append_char(char c)
{
    TraceGuard tg("bstring::append_char");
    const int n = len + 1;
    // At limit 79 the 79th character asks for 79 + 39 = 118, which becomes 128 bytes. Up to 64
    // characters the room stays 0 and storage_for adds its usual step. Capping at max_length lets
    // the text fill up to the limit; one character more is refused by resize.
    const int room = n >= lim && n > 64 ? std::min(max_length, n + n / 2) : 0;
    resize(n, room);
    text[len - 1] = c;
}

// Removes and returns the last character, keeping the storage. An empty string gives 0, the same
// value as a stored NUL character.
char bstring::pop_char()
{
    TraceGuard tg("bstring::pop_char");
    if (len == 0) return 0;
    char c = text[--len];
    text[len] = 0;
    return c;
}

void bstring::erase(int pos, int count)
{
    TraceGuard tg("bstring::erase");
    if (pos < 1 || pos > len || count <= 0) return;
    // A count past the end is cut to what is left: pos 4 in a text of 5 with count 10 removes 2.
    count = std::min(count, len - pos + 1);
    memmove(text + pos - 1, text + pos - 1 + count, len - (pos - 1 + count));
    len = static_cast<std::uint16_t>(len - count);
    text[len] = 0;
}

// Removes blanks at both ends, no other white space. Both loops stop at the last remaining
// character, so a text of three blanks becomes one blank, not an empty string.
void bstring::trim()
{
    TraceGuard tg("bstring::trim");
    if (len == 0) return;
    int n = len;
    while (n > 1 && text[n - 1] == ' ')
        n--;
    int lead = 0;
    while (lead < n - 1 && text[lead] == ' ')
        lead++;
    memmove(text, text + lead, n - lead);
    len = static_cast<std::uint16_t>(n - lead);
    text[len] = 0;
}

void bstring::upper()
{
    TraceGuard tg("bstring::upper");
    for (int i = 0; i < len; i++)
        text[i] = upper_char(text[i]);
}

void bstring::lower()
{
    TraceGuard tg("bstring::lower");
    for (int i = 0; i < len; i++)
        text[i] = lower_char(text[i]);
}

void bstring::concat(const char* t1, const char* t2, const char* t3, const char* t4, const char* t5,
                     const char* t6)
{
    TraceGuard tg("bstring::concat");
    // Only the second text is required; a null among the others is skipped.
    if (!t2) rt_exception::raise_uncle("bstring::concat without its second text");
    const char* parts[6] = {t1, t2, t3, t4, t5, t6};
    bstring joined(0, 0); // the texts may lie in this string's own storage
    for (const char* p : parts)
        if (p) joined.append_cstr(p);
    replace_text(joined.text, joined.len);
}

// Splits into parts that, joined again, give the path without its trailing blanks: the folder
// keeps its separator and the extension its point. With '/' as separator "a/b.c/d.tar.gz" gives
// "a/b.c/", "d.tar" and ".gz".
void bstring::split_path(bstring& folder, bstring& name, bstring& extension, char separator) const
{
    TraceGuard tg("bstring::split_path");
    bstring path(*this); // the results may be this very string
    int n = path.len;
    while (n > 0 && path.text[n - 1] == ' ')
        n--;
    int folder_end = 0;
    // A colon ends the folder part whatever the separator is.
    for (int i = 0; i < n; i++)
        if (path.text[i] == separator || path.text[i] == ':') folder_end = i + 1;
    int point = n;
    // Starting after the folder keeps a point in a folder name from counting. Without a point the
    // extension is empty.
    for (int i = folder_end; i < n; i++)
        if (path.text[i] == '.') point = i;
    folder.replace_text(path.text, folder_end);
    name.replace_text(path.text + folder_end, point - folder_end);
    extension.replace_text(path.text + point, n - point);
}

// ---------------------------------------------------------------- comparison

int bstring::compare(const bstring& other) const
{
    TraceGuard tg("bstring::compare");
    // Length decides first, so this is not alphabetical order: "b" comes before "aa". compare_cstr
    // orders those two the other way round.
    if (len != other.len) return len < other.len ? -1 : 1;
    return len ? memcmp(text, other.text, len) : 0;
}

// Orders by length first, as compare does, so texts of different length are told apart without
// looking at a character.
int bstring::icompare(const bstring& other) const
{
    TraceGuard tg("bstring::icompare");
    if (len != other.len) return len < other.len ? -1 : 1;
    return icompare_bytes(c_str(), other.c_str(), len);
}

int bstring::compare_cstr(const char* src) const
{
    TraceGuard tg("bstring::compare_cstr");
    return sign_of(strcmp(c_str(), src ? src : ""));
}

int bstring::icompare_cstr(const char* src) const
{
    TraceGuard tg("bstring::icompare_cstr");
    const char* a = c_str();
    const char* b = src ? src : "";
    // For "ab" against "abc" three bytes are compared, and the NUL against "c" gives -1.
    int n = static_cast<int>(std::min(strlen(a), strlen(b))) + 1; // the NUL decides a prefix
    return sign_of(icompare_bytes(a, b, n));
}

// Returns the 1-based position of the first match, 0 for none or a null text. The search covers
// the whole counted length, so it does not stop at a NUL inside the string.
int bstring::find(const char* src) const
{
    TraceGuard tg("bstring::find");
    if (!src) return 0;
    const void* hit = memmem(c_str(), len, src, strlen(src));
    return hit ? static_cast<int>(static_cast<const char*>(hit) - c_str()) + 1 : 0;
}

int bstring::ifind(const bstring& other) const
{
    TraceGuard tg("bstring::ifind");
    for (int i = 0; i + other.len <= len; i++)
        if (icompare_bytes(text + i, other.text, other.len) == 0) return i + 1;
    // An empty text is found at position 1, even in an empty string.
    return other.len == 0 ? 1 : 0;
}

// Rotates the value left by one bit and mixes in each character: "ab" gives 97, then 194 ^ 98 =
// 160. Case counts. hash_cstr repeats the same step and must stay equal to it, so that both agree
// on a text without NUL characters.
std::uint32_t bstring::hash() const
{
    TraceGuard tg("bstring::hash");
    std::uint32_t h = 0;
    for (int i = 0; i < len; i++)
        h = ((h << 1) | (h >> 31)) ^ static_cast<unsigned char>(text[i]);
    return h;
}

std::uint32_t bstring::hash_cstr(const char* src)
{
    TraceGuard tg("bstring::hash_cstr");
    std::uint32_t h = 0;
    for (; src && *src; src++)
        h = ((h << 1) | (h >> 31)) ^ static_cast<unsigned char>(*src);
    return h;
}

// ---------------------------------------------------------------- printing

const char* bstring::set_int(int n)
{
    TraceGuard tg("bstring::set_int");
    char buf[16];
    int k = snprintf(buf, sizeof buf, "%d", n);
    replace_text(buf, k);
    return c_str();
}

const char* bstring::set_int_width(int n, int width)
{
    TraceGuard tg("bstring::set_int_width");
    // The first call only measures. A number wider than the field is not cut, so the length comes
    // from the result, not from width; 42 in width 5 gives three blanks and the digits.
    int k = snprintf(nullptr, 0, "%*d", width, n);
    resize(k, 0);
    snprintf(text, k + 1, "%*d", width, n);
    return c_str();
}

const char* bstring::format_hms(std::uint32_t seconds)
{
    TraceGuard tg("bstring::format_hms");
    char buf[32];
    // 3725 seconds give 1, 2 and 5, printed as "1:02:05". Hours run on past 24.
    unsigned h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        snprintf(buf, sizeof buf, "%u:%02u:%02u", h, m, s);
    else
        snprintf(buf, sizeof buf, "%u:%02u", m, s);
    assign_cstr(buf);
    return c_str();
}

void bstring::print(FILE* stream, const char* prefix, const char* suffix) const
{
    TraceGuard tg("bstring::print");
    if (prefix) fputs(prefix, stream);
    if (len) fputs(text, stream);
    if (suffix) fputs(suffix, stream);
}

void bstring::println(FILE* stream) const
{
    TraceGuard tg("bstring::println");
    fprintf(stream, "%s\n", c_str());
}

// ---------------------------------------------------------------- real numbers

namespace {
// Characters of the exponent ("e", sign, digits) for a decimal exponent n.
int exponent_width(int n)
{
    int a = std::abs(n);
    // Covers "e+7", "e-12" and "e+308".
    return a <= 9 ? 3 : (a <= 99 ? 4 : 5);
}

// Scales x >= 0 into [1, 10), returning the decimal exponent: at most 308
// upwards, and down to -324 so that the subnormal numbers below 1e-308 (the
// smallest is 4.9e-324) are normalised too.
int normalise(double& x)
{
    // Zero enters neither loop and keeps exponent 0.
    int n = 0;
    if (x >= 1) {
        while (x >= 10 && n < 308)
            x /= 10, n++;
    } else if (x > 0) {
        while (x < 1 && n > -324)
            x *= 10, n--;
    }
    return n;
}

// Writes count digits of x (in [0, 10)), with the decimal point after
// `point` digits, starting at out.
void write_digits(char* out, double x, int count, int point)
{
    int digits = 0;
    for (int i = 0; i < count; i++) {
        // count includes the point, but digits does not advance for it, so point is set to -1 to
        // write it just once. 1.25 with count 4 and point 1 gives "1.25".
        if (digits == point) {
            out[i] = '.';
            point = -1;
            continue;
        }
        // The clamp keeps rounding errors built up by the repeated multiplication from producing
        // something other than a digit.
        int d = std::clamp(static_cast<int>(x), 0, 9);
        out[i] = static_cast<char>('0' + d);
        x = (x - d) * 10;
        digits++;
    }
}

// Builds the text of x with P characters after the sign character into buf
// (at least 43 characters); returns its length.
int format_finite(char* buf, double x, int P, bool trim, bool outside)
{
    if (P < 1 || P > 18) P = 18;
    // The sign has a place of its own, blank for numbers not below zero, so that columns line up.
    buf[0] = ' ';
    if (x < 0) buf[0] = '-', x = -x;
    int n = normalise(x);
    int e = exponent_width(n);
    // f is the part of the P characters the exponent uses up; with outside set it comes on top of
    // them.
    int f = outside ? 0 : e;
    // Fixed form needs n + 1 digits and the point to fit P. With P = 8, 1234567 prints as
    // "1234567." while 12345678 turns into "1.235e+7". Numbers from 1e9 on, and small ones that
    // would lose too many places to leading zeros, also take the exponent.
    bool expform = n + 2 > P || n >= 9 || (outside ? n + 2 < 0 : n + e < 0);
    // A field too narrow for one significant digit before the exponent, or
    // after the leading zeros, is widened to hold it.
    if (expform) P = std::max(P, f + 2);
    if (!expform && n < 0) P = std::max(P, 2 - n);
    // g is the number of significant digits that will be shown, so adding 5 / 10^g rounds by half
    // a unit of the last one. P = 8 and n = 0 leave 7 digits, and 5e-7 is half of the sixth
    // decimal.
    int g = expform ? P - f - 1 : (n >= 0 ? P - 1 : P + n - 1);
    x += 5 / numutil::pow10(static_cast<std::int16_t>(g));
    // Rounding can carry into a new digit: 9.9999998 becomes 10.0000003, so it is scaled back and
    // the exponent raised.
    if (x >= 10) x /= 10, n++;
    // Fixed form below 1 undoes the scaling, so that write_digits produces the leading zeros
    // itself.
    if (!expform && n < 0) x /= numutil::pow10(static_cast<std::int16_t>(-n));
    int count = P + (expform ? e - f : 0);
    write_digits(buf + 1, x, count, expform ? 1 : std::max(n, 0) + 1);
    int end = 1 + count;
    char etext[8] = {};
    int elen = expform ? snprintf(etext, sizeof etext, "e%c%d", n < 0 ? '-' : '+', std::abs(n)) : 0;
    end -= elen; // the exponent takes the place of the last digits
    // Zeros are dropped only after a point; in a whole number such as 10000000 they are part of
    // the value. The point itself stays, so 2 becomes "2.".
    if (trim && memchr(buf + 1, '.', end - 1))
        while (buf[end - 1] == '0')
            end--;
    memcpy(buf + end, etext, elen);
    return end + elen;
}
} // namespace

const char* bstring::format_real(double x, int precision, bool trim, bool exponent_outside)
{
    TraceGuard tg("bstring::format_real");
    char buf[43];
    memset(buf, ' ', sizeof buf);
    int n;
    // NaN and infinity are handled apart, as normalise cannot bring them into [1, 10).
    if (std::isnan(x))
        n = snprintf(buf, sizeof buf, " NaN");
    else if (std::isinf(x))
        n = snprintf(buf, sizeof buf, "%cInf", std::signbit(x) ? '-' : ' ');
    else
        n = format_finite(buf, x, precision, trim, exponent_outside);
    replace_text(buf, n);
    return c_str();
}

// Eight characters after the sign place: pi gives " 3.141593".
const char* bstring::set_real(double x)
{
    TraceGuard tg("bstring::set_real");
    return format_real(x, 8, false, false);
}

const char* bstring::set_real_trimmed(double x)
{
    TraceGuard tg("bstring::set_real_trimmed");
    return format_real(x, 8, true, false);
}

void bstring::print_real(FILE* stream, double x, int precision, int width)
{
    TraceGuard tg("bstring::print_real");
    bstring s;
    s.format_real(x, precision, false, false);
    // Pads on the left to width; a longer text is printed in full.
    fprintf(stream, "%*s", width, s.c_str());
}
