// drawlist: the display list, the system's retained picture. Drawing appends
// records to the load list: a header word (opcode in bits 0-15, count of
// operand words in bits 16-31) and its operands, coordinates as 32-bit floats
// in page units (0..1 across the drawing area, y upwards). A swap makes the
// load list the display list that replays read; a merge appends it there.
// Both lists are chains of 2048-word blocks owned by the drawlist. The load
// list belongs to the thread that draws, the display list to the GUI thread.
#pragma once

#include <cstdint>

class bfilio;
class bstring;
class lpointvector;
class spointvector;

// Opcodes of the records; the pixel forms (names ending in "p") carry device
// pixels as signed integers. The canvas writes only the page-unit forms of
// colour, move, draw, line, rect, rectfill, poly, polyfill, print, clip,
// unclip, font, alignment and text colour.
enum dlop : std::uint16_t {
    DLend = 0,
    DLcolorop,
    DLdot,
    DLdotp,
    DLmove,
    DLmovep,
    DLdraw,
    DLdrawp,
    DLline,
    DLlinep,
    DLrect,
    DLrectp,
    DLrectfill,
    DLrectfillp,
    DLellipse,
    DLellipsep,
    DLellipsefill,
    DLellipsefillp,
    DLarc,
    DLarcp,
    DLarcfill,
    DLarcfillp,
    DLpoly,
    DLpolyp,
    DLpolyfill,
    DLpolyfillp,
    DLflood,
    DLfloodp,
    DLgetimage,
    DLputimage,
    DLprint,
    DLclipwin,
    DLclipwinp,
    DLunclip,
    DLtxfont,
    DLtxcenter,
    DLtxcolor,
    DLstartplot,
    DLlast
};

struct dlblock
{
    static constexpr int words_per_block = 2048;

    dlblock* next = nullptr;              // owned by the chain's drawlist
    dlblock* prev = nullptr;              // view
    std::uint16_t count = 0;              // words used
    std::uint16_t display_read = 0;       // next word for the display cursor
    std::uint16_t load_read = 0;          // next word for the load cursor
    std::uint32_t words[words_per_block]; // not cleared: only count words are meaningful
};

class drawlist
{
public:
    static constexpr int max_poly_points = 16383; // points of one DLpoly/DLpolyfill record
    static constexpr int max_text = 255;          // characters of one DLprint record

    drawlist() = default;
    ~drawlist();
    drawlist(const drawlist&) = delete;
    drawlist& operator=(const drawlist&) = delete;

    static std::uint32_t header(int opcode, int count)
    {
        return (static_cast<std::uint32_t>(count) << 16) | static_cast<std::uint32_t>(opcode);
    }
    static const char* opcode_name(int opcode); // "DLline"; "DLunknown" outside the table

    // Appending to the load list.
    void put(std::uint32_t word)
    {
        if (!tail || tail->count == dlblock::words_per_block) add_load_block();
        tail->words[tail->count++] = word;
    }
    void put_float(float v);
    void colorop(int index, int width, int secondary);
    void move(float x, float y);
    void draw(float x, float y);
    void line(float x1, float y1, float x2, float y2);
    void rect(float x1, float y1, float x2, float y2, int opcode); // DLrect or DLrectfill
    // DLpoly or DLpolyfill records; a list longer than one record goes on in
    // the next record from the previous record's last point.
    void put(const spointvector& points, int opcode);
    void clipwin(float x1, float y1, float x2, float y2);
    void unclip();
    void txfont(int family, int divisor, int style, int angle);
    void txcenter(float h, float v);
    void txcolor(int index);
    void put(const char* text); // DLprint of at most 255 characters; nothing when empty

    // Reading the display list: start_read, then get until it gives 0.
    void start_read();
    std::uint32_t get();
    int get_header(int& count);
    float get_float();
    void get_box(float (&box)[4]);
    void get_points(spointvector& points, int count); // count words, two a point
    void get_points(lpointvector& points, int count);
    void get_text(bstring& text, int count);
    std::uint32_t get_load(); // the same on the load list (used by merge)

    // Whole lists.
    void put_copy(std::uint32_t word); // appends to the display list
    void erase_display();              // skipped while busy
    void erase_load();
    void swap();
    void merge();

    // Stored views: DLstartplot with the tag, the display list's records, 0.
    // A missing list writes an empty view; reading one raises "Bad Drawlist".
    static void write_view(drawlist* list, bfilio& file, std::int32_t tag);
    static void read_view(drawlist* list, bfilio& file, std::int32_t tag);

    // The mark of a replay that walks the display list (the screen's): while it
    // is held, swap, merge, erasing the load list and writing a view refuse,
    // and erasing the display list is skipped. Released on every way out.
    class busy_scope
    {
    public:
        explicit busy_scope(drawlist& list);
        ~busy_scope();
        busy_scope(const busy_scope&) = delete;
        busy_scope& operator=(const busy_scope&) = delete;

    private:
        drawlist& held; // borrowed
    };
    bool busy() const { return busy_mark != nullptr; }

    bool display_empty() const { return display_head == nullptr; }
    bool load_empty() const { return load_head == nullptr; }
    int display_block_count() const { return display_blocks; }
    int load_block_count() const { return load_blocks; }

private:
    dlblock* display_head = nullptr;   // owned chain
    dlblock* display_cursor = nullptr; // view: the block being read, or the last one
    dlblock* load_head = nullptr;      // owned chain
    dlblock* tail = nullptr;           // view: last block of the load list
    dlblock* load_cursor = nullptr;    // view: the load block being read
    std::uint16_t display_blocks = 0;
    std::uint16_t load_blocks = 0;
    const void* busy_mark = nullptr; // view: the display head (or this list) while a replay reads

    void add_load_block();
    static void free_chain(dlblock* head) noexcept;
    static std::uint32_t next_word(dlblock*& cursor, std::uint16_t dlblock::*read);
};
