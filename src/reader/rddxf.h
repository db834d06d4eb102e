// rddxf: the conversion of a DXF drawing into a problem script. The drawing's
// layer table and entities are read (lines, arcs, circles, ellipses,
// polylines, texts); the pieces are chained end to end per layer and written
// as the BOUNDARIES section of a new script, each layer a REGION with its
// boundary paths, the plain texts of the default layer before and after the
// section, and the texts that state boundary conditions beside the piece they
// lie next to. Drawings are untrusted: a malformed one ends the reading with
// a located error ("FILE line L: ...") and the script is written from what
// was read. Entities the converter does not handle are listed once each in
// the notes (and the run log). The converter owns everything it reads.
#pragma once

#include "baselib/points.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct dxftext
{
    dpoint3 at;
    double height = 0;
    std::string text;
    int layer = 0;
    int piece = 0;          // the piece it was placed beside (0: none)
    bool condition = false; // the first word is VALUE, NATURAL or LOAD
    bool point = false;     // the first word is POINT
};

struct dxfpiece
{
    dpoint3 start, end, centre;
    double radius = 0;
    double angle = 0; // arc: sweep in degrees; elliptic piece: rotation of its major axis
    double ratio = 1; // minor to major axis
    int group = 0;    // the pieces of one ellipse: the first one's number
    int layer = 0;
    int prev = 0, next = 0;
    int kind = 0; // 0 line, 1 circular arc, 2 elliptic arc
    bool closing = false, linked = false, written = false;
};

class dxfconv
{
public:
    static constexpr int max_texts = 2000;
    static constexpr int max_pieces = 1000000;

    bool silent = true;         // no question for the merge distance
    double tolerance = 0;       // the merge distance (size * 1e-4 unless given)
    double given_tolerance = 0; // > 0: used in place of the drawing's
    // Unless silent, asked for the merge distance before the pieces are
    // chained: value holds the default, lo and hi the limits; false keeps
    // the default (the windows' number dialog; none: no question).
    std::function<bool(double& value, double lo, double hi)> ask_merge_distance;
    std::vector<std::string> notes; // what was passed over, once per kind
    std::string error;              // the first DXF error ("" when none)
    std::string kept;               // where the script replaced was kept ("" when none)

    // Converts the drawing into the script; returns 1 after a DXF error,
    // 0 otherwise (also when the drawing cannot be opened: then nothing is
    // written and `error` says so). A drawing read only in part keeps a
    // script already at `output`. A script there that differs from the
    // conversion is first kept as OUTPUT.bak (or .bak2 ... when taken: see
    // `kept`); one that cannot be kept, or a script that cannot be written,
    // returns 1 with `error` saying why, and leaves what was there.
    int scan_dxf(const std::string& input, const std::string& output);
    // The same from text (the drawing's bytes) into text.
    int convert(const std::string& drawing, std::string& script);

    const std::vector<dxfpiece>& pieces() const { return piece; }
    const std::vector<dxftext>& texts() const { return text; }
    const std::vector<std::string>& layers() const { return layer; }

private:
    static bool write_script(const std::string& output, const std::string& script);
    bool keep_copy(const std::string& output, const std::string& text);
    void report(const std::string& text) const;
    // ---- input
    std::string name; // the drawing's name in messages
    const std::string* src = nullptr;
    std::size_t pos = 0;
    int line = 0;
    bool pushed = false, failed = false;
    int code = 0;
    double real = 0;
    std::string real_text; // the current real as written (for messages)
    int integer = 0;
    std::string value;
    // ---- what was read (1-based lists: entry 0 unused)
    std::vector<std::string> layer; // layer index k at entry k + 1
    std::vector<dxftext> text;
    std::vector<dxfpiece> piece;
    std::vector<std::pair<std::string, int>> skipped;
    int default_pieces = 0;
    dpoint3 lo, hi;
    double size = 0;

    bool next_item();
    bool get_line(std::string& out);
    void dxf_err(const std::string& message);
    double number();
    void get_xyz(dpoint3& p);
    void sizer(const dpoint3& p);
    int lookup_layer(const std::string& layer_name);
    void skip(const std::string& entity);
    int section_head();
    int table_top();
    void read_tables();
    void read_entities();
    void read_text(bool mtext);
    void read_line();
    void read_arc(bool circle);
    void read_ellipse();
    void read_polyline();
    void read_lwpolyline();
    void put_text(dxftext t);
    int put_line(const dpoint3& a, const dpoint3& b, int lay, int prev);
    int put_arc(const dpoint3& a, const dpoint3& b, const dpoint3& c, double r, double angle,
                int lay, int prev, double ratio);
    int put_bulge(const dpoint3& p, const dpoint3& q, double bulge, int lay, int prev);
    void join_earlier(int first, bool lw);
    void assign_bcs();
    double how_far(const dpoint3& p, const dxfpiece& g) const;
    void linkup();
    void write(std::string& out);
};
