// The replays of pictures: page-to-device mapping and clipping, the EPS and
// EMF files written from display lists, and the raster pictures.
#include "dltest.h"

#include "graphics/drawlistset.h"
#include "graphics/playlist.h"
#include "problem/palette.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

namespace {

std::string picture_bytes(const std::string& path)
{
    // Binary mode keeps the bytes as they are on disk, which the EMF records need. A file that
    // cannot be opened gives an empty string, so the checks on its content fail.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder of its own for the files of one test.
class PictureFiles : public ::testing::Test
{
protected:
    // Ends in a slash, so a file name can be appended directly.
    std::string dir;
    drawlistset lists;

    void SetUp() override
    {
        // mkdtemp writes the name it chose over the X characters, so the template has to be a
        // writable array and not a string literal.
        char templ[] = "/tmp/tolvpicXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = std::string(templ) + "/";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    drawlist& list(int i) { return *lists.list(i); }
    void show() { lists.swap(); }

    // Swaps the lists itself, so a test only writes its records and then calls this once. The name
    // is given without an extension; exportpicture returns the path of the file it wrote.
    std::string eps(int pen = 1)
    {
        show();
        playlist rec(palette::plot_mode);
        rec.pen_factor = static_cast<std::uint8_t>(pen);
        return picture_bytes(rec.exportpicture(dir + "p", 5, 800, 600, lists));
    }

    // The records of an EMF file: type and the record's bytes.
    std::vector<std::pair<std::uint32_t, std::string>> emf(int width, int height)
    {
        show();
        playlist rec(palette::plot_mode);
        const std::string data =
            picture_bytes(rec.exportpicture(dir + "p", 4, width, height, lists));
        std::vector<std::pair<std::uint32_t, std::string>> out;
        // Each EMF record starts with its type and its size in bytes, and the size includes these
        // eight bytes, so adding it leads to the next record.
        for (std::size_t at = 0; at + 8 <= data.size();) {
            // Copied with memcpy because the bytes of a string need not be aligned for a 32-bit
            // read.
            std::uint32_t type, size;
            std::memcpy(&type, data.data() + at, 4);
            std::memcpy(&size, data.data() + at + 4, 4);
            // A size below 8 could keep the loop in place for ever, and one past the end would
            // give a cut record. Either ends the reading, and the check for the closing record
            // then fails.
            if (size < 8 || at + size > data.size()) break;
            out.emplace_back(type, data.substr(at, size));
            at += size;
        }
        return out;
    }
};

// The offset counts from the start of the record, with its type and size included, so the first
// field behind them is at 8.
std::int32_t record_word(const std::string& rec, std::size_t at)
{
    std::int32_t v;
    std::memcpy(&v, rec.data() + at, 4);
    return v;
}

TEST(PlaylistTest, PolylinesAreCutToThePageAndJoinedAcrossGaps)
{
    playlist rec(palette::plot_mode);
    // Page coordinates run from 0 to 1 with y upwards, device y runs downwards: on 1000 by 1000
    // the point (0.1, 0.1) lands at (100, 900).
    rec.set_mapping(1000, 1000, pagewindows::whole);
    const struct
    {
        const char* name;
        std::vector<spoint> in;
        // In the row that goes out and back, the way back from (2, 0.5) to (0.5, 0.25) crosses x =
        // 1 at y = 0.333, which is about 666 on the device. The two visible parts become one
        // polyline joined along the edge. An empty list means that clip_poly returns false, as it
        // does for a single point.
        std::vector<lpoint> want;
    } rows[] = {
        {"inside", {{0.1f, 0.1f}, {0.5f, 0.5f}}, {{100, 900}, {500, 500}}},
        {"leaves", {{0.5f, 0.5f}, {1.5f, 0.5f}}, {{500, 500}, {1000, 500}}},
        {"enters", {{-1.0f, 0.5f}, {0.5f, 0.5f}}, {{0, 500}, {500, 500}}},
        {"out and back",
         {{0.5f, 0.5f}, {2.0f, 0.5f}, {0.5f, 0.25f}},
         {{500, 500}, {1000, 500}, {1000, 666}, {500, 750}}},
        {"outside", {{2.0f, 2.0f}, {3.0f, 3.0f}}, {}},
        {"one point", {{0.5f, 0.5f}}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        spointvector in;
        for (const spoint& p : r.in)
            in.append(p);
        lpointvector out;
        EXPECT_EQ(rec.clip_poly(in, out), !r.want.empty());
        ASSERT_EQ(out.length(), static_cast<int>(r.want.size()));
        // The output vector counts from 1, the expected one from 0.
        for (int i = 1; i <= out.length(); ++i) {
            EXPECT_EQ(out[i].x, r.want[i - 1].x) << i;
            // A crossing point is computed and then made an integer, so y may be one unit off.
            EXPECT_NEAR(out[i].y, r.want[i - 1].y, 1) << i;
        }
    }
}

TEST(PlaylistTest, PenWidthGrowsWithThePictureSize)
{
    const struct
    {
        // A picture of 1000 by 750 gives unit 0, one of 1024 by 768 gives 1, and twice that size
        // gives 2. The pen factor multiplies the unit, so the factor 3 makes 3 out of 1.
        int w, h, factor, unit;
    } rows[] = {{1000, 750, 1, 0}, {1024, 768, 1, 1}, {2048, 1536, 1, 2}, {1024, 768, 3, 3}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.w);
        playlist rec(palette::plot_mode);
        rec.pen_factor = static_cast<std::uint8_t>(r.factor);
        rec.set_mapping(r.w, r.h, pagewindows::frame);
        EXPECT_EQ(rec.pen_unit, r.unit);
    }
}

TEST(PlaylistTest, PictureNamesTakeTheirExtensionOnce)
{
    // An extension counts as present in any case, but only at the very end of the name.
    EXPECT_EQ(with_extension("plot", ".png"), "plot.png");
    EXPECT_EQ(with_extension("plot.PNG", ".png"), "plot.PNG");
    EXPECT_EQ(with_extension("a.png.x", ".png"), "a.png.x");
}

// Regression: a status line ran past the right edge of a picture of 320 even
// at the least text size. Each step of its shortening keeps what the steps
// before took and takes the next thing in order.
TEST(PlaylistTest, LinesTooLongForThePictureShortenInOrder)
{
    const std::string status = "heat_history:  Cycle=16  Time= 0.0500000  dt= 1.87567e-3  P2  "
                               "Nodes=1133 Cells=536 RMS Err= 1.219e-4";
    // Step 1 takes out surplus blanks and those behind an equals sign. Step 2 rounds numbers with
    // a decimal point to four digits and drops trailing zeros, so 1.87567e-3 becomes 1.876e-3.
    // Step 3 drops the leading name, and each further step drops one more item from the end and
    // marks the cut with an ellipsis. The first item stays however high the step is.
    struct row
    {
        std::string text;
        int step;
        std::string shortened;
    } rows[] = {
        {status, 0, status},
        {status, 1,
         "heat_history: Cycle=16 Time=0.0500000 dt=1.87567e-3 P2 Nodes=1133 Cells=536 RMS "
         "Err=1.219e-4"},
        {status, 2,
         "heat_history: Cycle=16 Time=0.05 dt=1.876e-3 P2 Nodes=1133 Cells=536 RMS Err=1.219e-4"},
        {status, 3, "Cycle=16 Time=0.05 dt=1.876e-3 P2 Nodes=1133 Cells=536 RMS Err=1.219e-4"},
        {status, 4, "Cycle=16 Time=0.05 dt=1.876e-3 P2 Nodes=1133 Cells=536 RMS\u2026"},
        {status, 5, "Cycle=16 Time=0.05 dt=1.876e-3 P2 Nodes=1133 Cells=536\u2026"},
        {status, 40, "Cycle=16\u2026"},
        // Rounding carries into the exponent; counts and words stay.
        {"a= 9.99999e-3  b= 123.456789  n= 12345  c= 2.5", 2, "a=1e-2 b=123.5 n=12345 c=2.5"},
        {"a= -0.000123456  t=x.5", 2, "a=-0.0001235 t=x.5"},
        // A name is left off only where it leads the line.
        {"Integral= 0.5  Mode 1: x", 3, "Integral=0.5 Mode 1: x"},
        {"word", 9, "word"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text + " step " + std::to_string(r.step));
        EXPECT_EQ(pagetext::shortened(r.text, r.step), r.shortened);
    }
}

TEST_F(PictureFiles, EpsOfOnlyThePaneHasOneBlock)
{
    list(0).colorop(palette::plot().red, 1, 0);
    list(0).move(0.1f, 0.1f);
    list(0).draw(0.5f, 0.5f);
    const std::string text = eps();
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the file.
    EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Tolvane6\n%%Title: ", 0), 0u);
    // The box is 720 by 540 points with a margin of 36. Coordinates inside are tenths of a point,
    // so the page is 7200 by 5400 units and (0.5, 0.5) becomes 3600 2700.
    EXPECT_NE(text.find("%%BoundingBox: 36 36 756 576\n"), std::string::npos);
    // A list without records must not write a block of its own, so the one list drawn on gives a
    // single gsave.
    std::size_t blocks = 0;
    for (std::size_t at = text.find("\ngsave\n"); at != std::string::npos;
         at = text.find("\ngsave\n", at + 1))
        ++blocks;
    EXPECT_EQ(blocks, 1u);
    // The drawn path is stroked before its block ends.
    EXPECT_NE(text.find("3600 2700 L\nstroke\ngrestore\nshowpage\n% END\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("7 setlinewidth\n"), std::string::npos);
}

TEST_F(PictureFiles, EpsRecordsBecomeTheirLines)
{
    spointvector pts;
    pts.append({0.1f, 0.1f});
    pts.append({0.2f, 0.3f});
    pts.append({0.4f, 0.5f});
    drawlist& l = list(0);
    l.colorop(palette::plot().black, 1, 0);
    l.put(pts, DLpoly);
    l.rect(2.0f, 2.0f, 3.0f, 3.0f, DLrect); // wholly outside: nothing
    // Reaches over the left and the top edge. What is left runs from 0 to 3600 across and from
    // 2700 to 5400 up, the four corners expected below.
    l.rect(-1.0f, 0.5f, 0.5f, 2.0f, DLrectfill);
    l.txfont(1, 40, 0, 0);
    l.txcenter(0.5f, 0);
    l.move(0.5f, 0.5f);
    // Parentheses and backslashes have a meaning in PostScript strings, so each must come out with
    // a backslash before it.
    l.put("a (b) \\ c");
    const std::string text = eps(0);
    EXPECT_NE(text.find("0 setlinewidth\n"), std::string::npos);
    EXPECT_NE(text.find("720 540 M\n1440 1620 L\n2880 2700 LS\n"), std::string::npos) << text;
    EXPECT_NE(text.find("0 5400 N 3600 5400 L 3600 2700 L 0 2700 L CF\n"), std::string::npos)
        << text;
    // The only outline rectangle lies outside the page, so no closed and stroked path may appear
    // at all.
    EXPECT_EQ(text.find("CS\n"), std::string::npos);
    // The size 40 is a divisor of the page height: 5400 / 40 = 135.
    EXPECT_NE(text.find("/Times-Roman 135 F\n"), std::string::npos);
    EXPECT_NE(text.find("0 0.50 (a \\(b\\) \\\\ c) 0 S\n"), std::string::npos) << text;
}

TEST_F(PictureFiles, EmfPensFollowThePictureSize)
{
    for (const auto& [w, h, pen] : {std::tuple{1024, 768, 1}, std::tuple{2048, 1536, 2}}) {
        SCOPED_TRACE(w);
        // Written anew for each size, because emf swaps the lists on every call.
        list(0).colorop(palette::plot().blue, 1, 0);
        list(0).line(0.1f, 0.1f, 0.9f, 0.9f);
        const auto records = emf(w, h);
        ASSERT_FALSE(records.empty());
        // An EMF file opens with a header record, type 1, and closes with an end record, type 14.
        EXPECT_EQ(records.front().first, 1u);
        EXPECT_EQ(records.back().first, 14u);
        int pens = 0;
        // Type 38 creates a pen. Its width is at byte 16 and its colour at byte 24, stored with
        // blue in the highest of the three bytes, so pure blue reads 0xFF0000.
        for (const auto& [type, bytes] : records)
            if (type == 38) {
                ++pens;
                EXPECT_EQ(record_word(bytes, 16), pen);
                EXPECT_EQ(static_cast<std::uint32_t>(record_word(bytes, 24)), 0xFF0000u); // blue
            }
        EXPECT_EQ(pens, 1);
    }
}

TEST_F(PictureFiles, EmfOutlinesKeepTheFillBrush)
{
    drawlist& l = list(0);
    l.colorop(palette::plot().red, 1, 0);
    l.rect(0.1f, 0.1f, 0.4f, 0.4f, DLrect);
    l.rect(0.5f, 0.5f, 0.9f, 0.9f, DLrectfill);
    l.txfont(0, 40, 4, 0);
    l.move(0.5f, 0.5f);
    l.put("bold");
    const auto records = emf(1024, 768);
    std::vector<std::int32_t> selected;
    int weight = 0;
    for (const auto& [type, bytes] : records) {
        // Type 37 selects an object, whose handle is at byte 8. Type 43 draws a rectangle and is
        // noted as -43, a mark that keeps the order of selections and rectangles in one list.
        // Rectangles that come before the fourth selection are left out.
        if (type == 37) selected.push_back(record_word(bytes, 8));
        if (type == 43 && selected.size() > 3) selected.push_back(-43);
        // Type 82 creates a font with its weight at byte 28; style 4 in txfont has to arrive as
        // 600.
        if (type == 82) weight = record_word(bytes, 28);
    }
    EXPECT_EQ(weight, 600);
    // Hollow brush around the outline, the colour brush (2) again before the fill.
    const auto hollow =
        std::find(selected.begin(), selected.end(), static_cast<std::int32_t>(0x80000005u) + 0);
    ASSERT_NE(hollow, selected.end());
    EXPECT_EQ(*(hollow + 1), -43);
    EXPECT_EQ(*(hollow + 2), 2);
    EXPECT_EQ(*(hollow + 3), -43);
}

TEST_F(PictureFiles, RasterPicturesHaveTheirSizeAndColours)
{
    drawlist& frame = list(1);
    // The rectangle covers the unit square of list 1, which is mapped to the plot frame's window
    // and not to the whole page. That is why the pixels near the corner and at the right stay
    // white.
    frame.colorop(palette::plot().red, 1, 0);
    frame.rect(0, 0, 1, 1, DLrectfill);
    show();
    playlist rec(palette::plot_mode);
    // All four exports replay the pictures shown once above, so an export must leave the display
    // lists as they are.
    for (const int type : {0, 1, 2, 3}) {
        SCOPED_TRACE(type);
        const std::string path = rec.exportpicture(dir + "p", type, 320, 240, lists);
        QImage im;
        ASSERT_TRUE(im.load(QString::fromStdString(path)));
        EXPECT_EQ(im.width(), 320);
        EXPECT_EQ(im.height(), 240);
        // The plot frame's window is red, the page around it white.
        EXPECT_EQ(QColor(im.pixel(100, 120)).rgb() & 0xFFFFFF,
                  palette::plot().colors[palette::plot().red]);
        EXPECT_EQ(QColor(im.pixel(2, 2)).rgb() & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(QColor(im.pixel(300, 120)).rgb() & 0xFFFFFF, 0xFFFFFFu);
    }
}

TEST_F(PictureFiles, AnUnwritableFolderFailsTheExport)
{
    show();
    playlist rec(palette::plot_mode);
    // One raster type, EMF and EPS. Each has to raise an error that names the path, since the
    // folder "missing" is not there and no file can be opened in it.
    for (const int type : {1, 4, 5}) {
        SCOPED_TRACE(type);
        const rt_exception e =
            dltest::caught([&] { rec.exportpicture(dir + "missing/p", type, 320, 240, lists); });
        EXPECT_NE(e.errmsg.find("missing/p"), std::string::npos) << e.errmsg;
    }
}

} // namespace
