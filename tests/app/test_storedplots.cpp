// The reader of stored plot files, on files that runs of scripts wrote: the
// groups and plots it finds, the views it decodes, and files cut short or
// damaged, which give one message and never a picture drawn from garbage.
#include "runfixture.h"

#include "graphics/drawlist.h"
#include "graphics/drawlistset.h"
#include "graphics/storedplots.h"

#include <cstring>
#include <random>

namespace {

using namespace runtest;

// Three plot times of a time-dependent run, two pictures at each.
const char* const timed_script = "TITLE 'cooling'\nVARIABLES u\nINITIAL VALUES u = "
                                 "sin(pi*x)*sin(pi*y)\nEQUATIONS u: dt(u) = div(grad(u))\n"
                                 "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO "
                                 "(1,1) TO (0,1) TO CLOSE\nTIME 0 TO 0.03\nPLOTS FOR t = 0.01 BY "
                                 "0.01 TO 0.03\n  CONTOUR(u)\n  ELEVATION(u) FROM (0,0.5) TO "
                                 "(1,0.5)\nEND\n";

// Words of the display list of list i of the set.
int words(drawlistset& set, int i)
{
    drawlist* l = set.list(i);
    int n = 0;
    l->start_read();
    for (std::uint32_t h; (h = l->get()) != 0;) {
        n += 1 + static_cast<int>(h >> 16);
        for (int k = static_cast<int>(h >> 16); k > 0; --k)
            l->get();
    }
    return n;
}

class StoredPlots : public RunFixture
{
protected:
    // The stored plot file of a run of the script.
    std::string stored(const char* name, const char* text)
    {
        PageJob* job = open(script(name, text));
        run(job);
        close(job);
        return dir + name + ".pg6";
    }

    std::string write(const char* name, const std::string& bytes)
    {
        std::string path = dir + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(StoredPlots, ARunsFileIsReadGroupByGroupWithItsPicturesAndStatus)
{
    storedplots file;
    ASSERT_TRUE(file.open(stored("cooling", timed_script))) << file.message();
    EXPECT_EQ(file.message(), "");
    EXPECT_EQ(file.product().rfind("Tolvane ", 0), 0u);
    EXPECT_NE(file.run().find("cooling"), std::string::npos);
    EXPECT_EQ(file.panes(), 2);
    EXPECT_TRUE(file.time_dependent());
    EXPECT_FALSE(file.swapped());
    ASSERT_GE(file.groups().size(), 3u);
    double last = -1;
    for (std::size_t g = 0; g < file.groups().size(); ++g) {
        SCOPED_TRACE(g);
        const storedplots::group& grp = file.groups()[g];
        EXPECT_GT(grp.nodes, 0);
        EXPECT_GT(grp.cells, 0);
        EXPECT_GT(grp.time, last);
        last = grp.time;
        ASSERT_EQ(grp.plots.size(), 2u);
        EXPECT_EQ(grp.plots[0].number, 1);
        EXPECT_EQ(grp.plots[0].title, "u");
        EXPECT_EQ(grp.plots[1].number, 2);
        EXPECT_EQ(grp.plots[0].counter, static_cast<int>(g) + 1);
        drawlistset set;
        file.read_views(static_cast<int>(g), 0, set);
        EXPECT_GT(words(set, 0), 10);  // the page frame's texts
        EXPECT_GT(words(set, 1), 100); // the contours
        EXPECT_GT(words(set, 2), 10);  // the legend
    }
    EXPECT_NEAR(file.groups().back().time, 0.03, 1e-9);
}

// A file written on a machine of the other byte order: every number turned.
TEST_F(StoredPlots, AFileOfTheOtherByteOrderIsReadTheSame)
{
    storedplots ref;
    ASSERT_TRUE(ref.open(stored("cooling", timed_script)));
    // Rebuild the file big-endian from the reader's own index: the header's
    // and groups' numbers and the views' words.
    std::string out;
    auto i16 = [&](int v) {
        out += static_cast<char>((v >> 8) & 0xFF);
        out += static_cast<char>(v & 0xFF);
    };
    auto i32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out += static_cast<char>((v >> s) & 0xFF);
    };
    auto f64 = [&](double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        for (int s = 56; s >= 0; s -= 8)
            out += static_cast<char>((v >> s) & 0xFF);
    };
    auto text = [&](const std::string& s) {
        i16(static_cast<int>(s.size()));
        out += s;
    };
    auto view = [&](drawlist* l, int tag) {
        i32(drawlist::header(DLstartplot, 1));
        i32(static_cast<std::uint32_t>(tag));
        l->start_read();
        for (std::uint32_t h; (h = l->get()) != 0;) {
            i32(h);
            for (int k = static_cast<int>(h >> 16); k > 0; --k)
                i32(l->get());
        }
        i32(0);
    };
    text(ref.product());
    text(ref.run());
    for (int v : {ref.panes(), ref.modes(), 1, ref.stages(), 0})
        i16(v);
    for (std::size_t g = 0; g < ref.groups().size(); ++g) {
        const storedplots::group& grp = ref.groups()[g];
        i32(static_cast<std::uint32_t>(grp.nodes));
        i32(static_cast<std::uint32_t>(grp.cells));
        f64(grp.error);
        f64(grp.time);
        for (int v : {grp.step, grp.elapsed})
            i32(static_cast<std::uint32_t>(v));
        for (int v : {grp.stage, grp.grid, static_cast<int>(grp.plots.size()), 0})
            i16(v);
        for (std::size_t k = 0; k < grp.plots.size(); ++k) {
            const storedplots::plot& p = grp.plots[k];
            for (int v : {p.number, p.record, p.mode, p.counter})
                i16(v);
            text(p.title);
            i16(0);
            drawlistset set;
            ref.read_views(static_cast<int>(g), static_cast<int>(k), set);
            for (int v = 0; v < 3; ++v)
                view(set.list(v), 4 * p.number + v);
        }
        i16(0);
    }
    const std::int64_t before = static_cast<std::int64_t>(out.size());
    text("END");
    i32(static_cast<std::uint32_t>(before));
    storedplots turned;
    ASSERT_TRUE(turned.open(write("turned.pg6", out))) << turned.message();
    EXPECT_EQ(turned.message(), "");
    EXPECT_TRUE(turned.swapped());
    ASSERT_EQ(turned.groups().size(), ref.groups().size());
    EXPECT_EQ(turned.groups().back().time, ref.groups().back().time);
    drawlistset a, b;
    ref.read_views(1, 0, a);
    turned.read_views(1, 0, b);
    for (int v = 0; v < 3; ++v)
        EXPECT_EQ(words(a, v), words(b, v));
}

// What a file the viewer cannot show, or shows in part, says.
TEST_F(StoredPlots, BadFilesGiveOneMessageWithTheirPlace)
{
    const std::string good = read_file(stored("cooling", timed_script));
    storedplots whole;
    ASSERT_TRUE(whole.open(dir + "cooling.pg6"));
    const std::size_t groups = whole.groups().size();
    struct row
    {
        const char* name;
        std::string bytes;
        bool opens;
        std::size_t groups;
        const char* message; // the start of the message
    };
    std::string v7 = good;
    v7.replace(v7.find("Tolvane 6"), 9, "Tolvane 7");
    std::string cut = good.substr(0, good.size() - 200);
    std::string no_end = good.substr(0, good.size() - 9);
    const std::vector<row> rows = {
        {"a run killed while it wrote", cut, true, groups - 1,
         "The stored plot file was cut short"},
        {"a file without its end record", no_end, true, groups,
         "The stored plot file was cut short"},
        {"a newer version", v7, false, 0, "Unsupported File Type"},
        {"a header cut short", good.substr(0, 12), false, 0,
         "The stored plot file was cut short in the header"},
        {"not a plot file", std::string("\x05\x00hello and more", 16), false, 0,
         "This is not a stored plot file"},
        {"an empty file", "", false, 0, "The stored plot file was cut short in the header"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        storedplots f;
        EXPECT_EQ(f.open(write("bad.pg6", r.bytes)), r.opens);
        EXPECT_EQ(f.groups().size(), r.groups);
        EXPECT_EQ(f.message().rfind(r.message, 0), 0u) << f.message();
        EXPECT_NE(f.message().find("bad.pg6"), std::string::npos) << f.message();
    }
    storedplots none;
    EXPECT_FALSE(none.open(dir + "missing.pg6"));
    EXPECT_EQ(none.message(), "Can't open file " + dir + "missing.pg6");
}

// Every prefix of a good file and files damaged at random are read as far as
// they are whole, with a message for the rest; every view the reader still
// offers decodes into records the canvas writes.
TEST_F(StoredPlots, CutAndDamagedFilesNeverReachADisplayList)
{
    const std::string good = read_file(stored("cooling", timed_script));
    std::vector<std::string> files;
    for (std::size_t n = 0; n < good.size(); n += 1 + good.size() / 97)
        files.push_back(good.substr(0, n));
    std::mt19937 gen(29);
    for (int n = 0; n < 200; ++n) {
        std::string f = good;
        const int edits = 1 + static_cast<int>(gen() % 4);
        for (int e = 0; e < edits && !f.empty(); ++e) {
            const std::size_t at = gen() % f.size();
            switch (gen() % 4) {
            case 0:
                f[at] = static_cast<char>(gen());
                break;
            case 1:
                f[at] = static_cast<char>(0xFF); // counts turned huge or negative
                break;
            case 2:
                f.erase(at, 1 + gen() % 8);
                break;
            default:
                f.insert(at, f.substr(at, 1 + gen() % 8));
            }
        }
        files.push_back(f);
    }
    int refused = 0, damaged = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        storedplots f;
        const bool opened = f.open(write("fuzz.pg6", files[i]));
        if (files[i] != good) {
            refused += opened ? 0 : 1;
            damaged += f.message().empty() ? 0 : 1;
        }
        if (!opened) {
            EXPECT_FALSE(f.message().empty());
            continue;
        }
        for (std::size_t g = 0; g < f.groups().size(); ++g)
            for (std::size_t k = 0; k < f.groups()[g].plots.size(); ++k) {
                drawlistset set;
                f.read_views(static_cast<int>(g), static_cast<int>(k), set);
                for (int v = 0; v < 3; ++v) {
                    drawlist* l = set.list(v);
                    l->start_read();
                    for (int count = 0, op; (op = l->get_header(count)) != DLend;) {
                        ASSERT_LT(op, DLlast);
                        for (int w = 0; w < count; ++w)
                            l->get();
                    }
                }
            }
    }
    EXPECT_GT(refused, 10);
    EXPECT_GT(damaged, 100);
}

} // namespace
