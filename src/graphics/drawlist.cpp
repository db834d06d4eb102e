/*
 * Builds drawing records as 32-bit words and reads them back. A writer puts a header and then as
 * many operand words as its count says; a reader has to take exactly that many, since nothing else
 * marks where the next record begins. The reading calls share display_cursor, so they depend on
 * start_read first and on being called in the order of the record. Writers fill the load list at
 * its tail, and swap or merge then hands it to the display list, which both refuse to do while a
 * busy_scope is held.
 */
#include "graphics/drawlist.h"

#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/lpointvector.h"
#include "baselib/rt_exception.h"
#include "baselib/spointvector.h"
#include "baselib/utf8text.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Indexed by opcode, so the order has to follow dlop; a new opcode needs its name at the same
// place.
const char* const opcode_names[DLlast + 1] = {
    "DLend",      "DLcolorop",   "DLdot",      "DLdotp",     "DLmove",        "DLmovep",
    "DLdraw",     "DLdrawp",     "DLline",     "DLlinep",    "DLrect",        "DLrectp",
    "DLrectfill", "DLrectfillp", "DLellipse",  "DLellipsep", "DLellipsefill", "DLellipsefillp",
    "DLarc",      "DLarcp",      "DLarcfill",  "DLarcfillp", "DLpoly",        "DLpolyp",
    "DLpolyfill", "DLpolyfillp", "DLflood",    "DLfloodp",   "DLgetimage",    "DLputimage",
    "DLprint",    "DLclipwin",   "DLclipwinp", "DLunclip",   "DLtxfont",      "DLtxcenter",
    "DLtxcolor",  "DLstartplot", "DLlast"};

std::uint32_t float_word(float v)
{
    return std::bit_cast<std::uint32_t>(v);
}

} // namespace

drawlist::~drawlist()
{
    free_chain(display_head);
    free_chain(load_head);
}

const char* drawlist::opcode_name(int opcode)
{
    TraceGuard tg("drawlist::opcode_name");
    return opcode >= 0 && opcode <= DLlast ? opcode_names[opcode] : "DLunknown";
}

void drawlist::free_chain(dlblock* head) noexcept
{
    while (head) {
        dlblock* next = head->next;
        delete head;
        head = next;
    }
}

// A full (or missing) tail: one more block. Allocation failure leaves the
// chain as it was.
void drawlist::add_load_block()
{
    TraceGuard tg("drawlist::add_load_block");
    auto* b = new dlblock;
    if (!tail) {
        load_head = tail = b;
        load_blocks = 1;
        return;
    }
    b->prev = tail;
    tail->next = b;
    tail = b;
    load_blocks++;
}

void drawlist::put_float(float v)
{
    put(float_word(v));
}

void drawlist::colorop(int index, int width, int secondary)
{
    TraceGuard tg("drawlist::colorop");
    put(header(DLcolorop, 1));
    // Width 2, secondary 0 and index 5 pack to 0x02000005; the masks keep a negative value out of
    // the neighbouring fields.
    put((static_cast<std::uint32_t>(width & 0xFF) << 24) |
        (static_cast<std::uint32_t>(secondary & 0xFF) << 16) |
        static_cast<std::uint32_t>(index & 0xFF));
}

void drawlist::move(float x, float y)
{
    TraceGuard tg("drawlist::move");
    put(header(DLmove, 2));
    put_float(x);
    put_float(y);
}

void drawlist::draw(float x, float y)
{
    TraceGuard tg("drawlist::draw");
    put(header(DLdraw, 2));
    put_float(x);
    put_float(y);
}

void drawlist::line(float x1, float y1, float x2, float y2)
{
    TraceGuard tg("drawlist::line");
    put(header(DLline, 4));
    put_float(x1);
    put_float(y1);
    put_float(x2);
    put_float(y2);
}

void drawlist::rect(float x1, float y1, float x2, float y2, int opcode)
{
    TraceGuard tg("drawlist::rect");
    put(header(opcode, 4));
    put_float(x1);
    put_float(y1);
    put_float(x2);
    put_float(y2);
}

// Records of at most max_poly_points points; each record after the first
// starts again at the last point of the one before, so that a long polyline
// has no gap at the junction.
void drawlist::put(const spointvector& points, int opcode)
{
    TraceGuard tg("drawlist::put");
    const int m = points.length();
    const spoint* p = points.store();
    int first = 1;
    while (first <= m) {
        // 20000 points give a record of 16383 and one of 3618, points 16383 to 20000; a full
        // record counts 32766 words, within the header's 16 bits.
        const int k = std::min(m - first + 1, max_poly_points);
        put(header(opcode, 2 * k));
        for (int i = first; i < first + k; ++i) {
            put(float_word(p[i].x));
            put(float_word(p[i].y));
        }
        const int last = first + k - 1;
        // Without this exit first would stay at m and one-point records would follow without end.
        if (last >= m) break;
        first = last;
    }
}

void drawlist::clipwin(float x1, float y1, float x2, float y2)
{
    TraceGuard tg("drawlist::clipwin");
    rect(x1, y1, x2, y2, DLclipwin);
}

void drawlist::unclip()
{
    TraceGuard tg("drawlist::unclip");
    put(header(DLunclip, 0));
}

void drawlist::txfont(int family, int divisor, int style, int angle)
{
    TraceGuard tg("drawlist::txfont");
    put(header(DLtxfont, 1));
    // Family, divisor, style and angle take 8, 8, 3 and 12 bits, with bit 15 left zero: 1, 30, 2
    // and 90 give 0x011E205A. An angle of -90 is kept as 0xFA6.
    put((static_cast<std::uint32_t>(family & 0xFF) << 24) |
        ((static_cast<std::uint32_t>(divisor) << 16) & 0xFF0000u) |
        ((static_cast<std::uint32_t>(style) << 12) & 0x7000u) |
        (static_cast<std::uint32_t>(angle) & 0xFFFu));
}

void drawlist::txcenter(float h, float v)
{
    TraceGuard tg("drawlist::txcenter");
    put(header(DLtxcenter, 2));
    put_float(h);
    put_float(v);
}

void drawlist::txcolor(int index)
{
    TraceGuard tg("drawlist::txcolor");
    put(header(DLtxcolor, 1));
    put(static_cast<std::uint32_t>(index & 0xFF));
}

// Four characters a word, the first in the low byte, then at least one zero
// byte: n characters take (n + 4) / 4 words. A long text is cut between two
// characters of its UTF-8, never inside one.
void drawlist::put(const char* text)
{
    TraceGuard tg("drawlist::put");
    if (!text || !*text) return;
    // The scan stops one byte past the limit, enough to tell that a text is too long, and does not
    // run on through a long one.
    const int n = static_cast<int>(utf8text::cut(text, strnlen(text, max_text + 1), max_text));
    // "abc" fits one word, 0x00636261, while "abcd" takes two, the second all zero.
    const int w = (n + 4) / 4;
    put(header(DLprint, w));
    for (int k = 0; k < w; ++k) {
        std::uint32_t word = 0;
        for (int j = 0; j < 4; ++j) {
            const int i = 4 * k + j;
            if (i < n)
                word |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << (8 * j);
        }
        put(word);
    }
}

// ---- reading

void drawlist::start_read()
{
    TraceGuard tg("drawlist::start_read");
    display_cursor = display_head;
    // The first block alone is rewound here; next_word rewinds every later one on entering it.
    if (display_cursor) display_cursor->display_read = 0;
}

// The next word of a chain, moving the cursor on to the next block when one is
// used up; 0 at the end, where the cursor stays on the last block.
std::uint32_t drawlist::next_word(dlblock*& cursor, std::uint16_t dlblock::*read)
{
    if (!cursor) return 0;
    // A loop, not a single test, so that an empty block is passed over. The 0 given at the end
    // reads as a DLend header with no operands.
    while (cursor->*read >= cursor->count) {
        if (!cursor->next) return 0;
        cursor = cursor->next;
        cursor->*read = 0;
    }
    return cursor->words[(cursor->*read)++];
}

std::uint32_t drawlist::get()
{
    return next_word(display_cursor, &dlblock::display_read);
}

std::uint32_t drawlist::get_load()
{
    return next_word(load_cursor, &dlblock::load_read);
}

int drawlist::get_header(int& count)
{
    const std::uint32_t w = get();
    count = static_cast<int>(w >> 16);
    return static_cast<int>(w & 0xFFFF);
}

float drawlist::get_float()
{
    return std::bit_cast<float>(get());
}

void drawlist::get_box(float (&box)[4])
{
    TraceGuard tg("drawlist::get_box");
    for (float& v : box)
        v = get_float();
}

void drawlist::get_points(spointvector& points, int count)
{
    TraceGuard tg("drawlist::get_points");
    const int n = std::max(count, 0) / 2;
    points.resize(0, std::max(n, points.capacity()));
    for (int i = 0; i < n; ++i) {
        spoint p;
        p.x = get_float();
        p.y = get_float();
        points.append(p);
    }
    if (count > 0 && count % 2) get(); // an odd count leaves one word that is no point
}

void drawlist::get_points(lpointvector& points, int count)
{
    TraceGuard tg("drawlist::get_points");
    const int n = std::max(count, 0) / 2;
    points.resize(0, std::max(n, points.capacity()));
    for (int i = 0; i < n; ++i) {
        lpoint p;
        p.x = static_cast<std::int32_t>(get());
        p.y = static_cast<std::int32_t>(get());
        points.append(p);
    }
    if (count > 0 && count % 2) get();
}

// The length is 4 (count - 1) plus the leading non-zero bytes of the last
// word. Words beyond what a string can hold are read and dropped.
void drawlist::get_text(bstring& text, int count)
{
    TraceGuard tg("drawlist::get_text");
    const int keep = std::min(std::max(count, 0), bstring::max_length / 4);
    text.resize(0, 4 * keep);
    int length = 0;
    for (int k = 0; k < keep; ++k) {
        const std::uint32_t w = get();
        for (int j = 0; j < 4; ++j)
            text.at(4 * k + j + 1) = static_cast<char>((w >> (8 * j)) & 0xFF);
        // A text of four characters comes as two words; the second has no leading bytes, so the
        // length is 4 * 1 + 0 = 4. Zeros in earlier words do not end the text.
        if (k == keep - 1) {
            int lead = 0;
            while (lead < 4 && ((w >> (8 * lead)) & 0xFF) != 0)
                lead++;
            length = 4 * k + lead;
        }
    }
    // The surplus still has to be consumed, or the next get_header would read text as a header.
    for (int k = keep; k < count; ++k)
        get();
    text.resize(length, 4 * keep);
}

// ---- whole lists

// Appends at the end of the display list, wherever an unfinished read left
// the cursor.
void drawlist::put_copy(std::uint32_t word)
{
    if (!display_cursor) display_cursor = display_head;
    if (display_cursor) {
        // After a swap or an earlier put_copy the cursor is already on the last block, so the walk
        // costs nothing; after start_read it begins at the head.
        while (display_cursor->next)
            display_cursor = display_cursor->next;
    }
    if (!display_cursor || display_cursor->count == dlblock::words_per_block) {
        TraceGuard tg("drawlist::put_copy");
        auto* b = new dlblock;
        if (!display_cursor) {
            display_head = b;
            display_blocks = 1;
        } else {
            b->prev = display_cursor;
            display_cursor->next = b;
            display_blocks++;
        }
        display_cursor = b;
    }
    display_cursor->words[display_cursor->count++] = word;
}

void drawlist::erase_display()
{
    TraceGuard tg("drawlist::erase_display");
    // Erasing now would free blocks that the replay still reads.
    if (busy()) return;
    free_chain(display_head);
    display_head = display_cursor = nullptr;
    display_blocks = 0;
}

void drawlist::erase_load()
{
    TraceGuard tg("drawlist::erase_load");
    if (busy()) rt_exception::raise_uncle("Erase Busy Drawlist");
    free_chain(load_head);
    // tail has to be cleared with the head, because put tests tail to decide whether a new block
    // is needed.
    load_head = tail = load_cursor = nullptr;
    load_blocks = 0;
}

void drawlist::swap()
{
    TraceGuard tg("drawlist::swap");
    if (busy()) rt_exception::raise_uncle("SWAP of busy drawlist!\n");
    std::swap(display_head, load_head);
    // The load list's tail becomes the display cursor, so put_copy can append there at once, but
    // reading needs start_read. The old cursor lands in tail for a moment, until erase_load clears
    // it with the old chain.
    std::swap(display_cursor, tail);
    display_blocks = load_blocks;
    erase_load(); // the former display list
}

// Record by record, operands as they are (zeros included), to the end of the
// load list.
void drawlist::merge()
{
    TraceGuard tg("drawlist::merge");
    if (busy()) rt_exception::raise_uncle("MERGE of busy drawlist!\n");
    if (!load_head) return;
    load_cursor = load_head;
    load_cursor->load_read = 0;
    for (;;) {
        const std::uint32_t h = get_load();
        // get_load gives 0 at the end of the chain, which is DLend; a zero operand does not stop
        // the loop, because the inner loop takes operands by count.
        if ((h & 0xFFFF) == DLend) break;
        const int count = static_cast<int>(h >> 16);
        put_copy(h);
        for (int i = 0; i < count; ++i)
            put_copy(get_load());
    }
    erase_load();
}

drawlist::busy_scope::busy_scope(drawlist& list) : held(list)
{
    TraceGuard tg("drawlist::busy_scope");
    // A second scope raises before it sets the mark, and its destructor does not run, so the first
    // holder's mark stays.
    if (held.busy()) rt_exception::raise_uncle("Busy Drawlist in Replay1");
    // An empty list has no head to mark with, so the list's own address stands in and busy() still
    // holds.
    held.busy_mark = held.display_head ? static_cast<const void*>(held.display_head) : &held;
}

drawlist::busy_scope::~busy_scope()
{
    held.busy_mark = nullptr;
}
