// The mesh-transfer import: the mesh of a script saved into a transfer record
// as the transfer-file reader fills it, then installed by the grid step of a
// second problem in place of generation, and refused where the script's
// domain no longer matches the saved one.
#include "baselib/StatusPlot.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "mesh/compmesh.h"
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "reader/xferrec.h"
#include "run/control.h"
#include "testproblem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Two regions, the second a box inside the first. The tests compare this array by address to tell
// which script is running, so it must be passed on as it is and not copied.
const char square[] =
    "TITLE 'import'\n"
    "SELECT NGRID = 4\n"
    "VARIABLES u\n"
    "EQUATIONS div(grad(u)) = 0\n"
    "BOUNDARIES\n"
    "  REGION 1\n"
    "    START(0,0) VALUE(u)=0 LINE TO (2,0) TO (2,1) NATURAL(u)=0 LINE TO (0,1) TO CLOSE\n"
    "  REGION 2\n"
    "    START(0.5,0.25) LINE TO (1,0.25) TO (1,0.75) TO (0.5,0.75) TO CLOSE\n"
    "END\n";

// The same domain with one more vertex on its bottom edge.
const char square_plus_vertex[] =
    "TITLE 'import'\n"
    "SELECT NGRID = 4\n"
    "VARIABLES u\n"
    "EQUATIONS div(grad(u)) = 0\n"
    "BOUNDARIES\n"
    "  REGION 1\n"
    "    START(0,0) VALUE(u)=0 LINE TO (1.5,0) TO (2,0) TO (2,1) NATURAL(u)=0 LINE TO (0,1) TO "
    "CLOSE\n"
    "  REGION 2\n"
    "    START(0.5,0.25) LINE TO (1,0.25) TO (1,0.75) TO (0.5,0.75) TO CLOSE\n"
    "END\n";

// The closing side lies on x = 0 and PERIODIC(x+1) pairs it with the side on x = 1, so the mesh of
// this script has image nodes and the image tables get tested too.
const char periodic_strip[] = "TITLE 'strip'\n"
                              "SELECT NGRID = 4\n"
                              "VARIABLES u\n"
                              "EQUATIONS div(grad(u)) = 0\n"
                              "BOUNDARIES\n"
                              "  REGION 1\n"
                              "    START(0,0) VALUE(u)=0 LINE TO (1,0) NATURAL(u)=0 LINE TO (1,1)\n"
                              "    VALUE(u)=1 LINE TO (0,1) PERIODIC(x+1) MAP(u)=u LINE TO CLOSE\n"
                              "END\n";

// The thread's debug stream goes to a scratch file for a scope (listings and
// error blocks stay out of the test output); the log stream is silenced.
class debuglog
{
public:
    // The members rec, dbf and log are initialised before this body runs, so the old streams are
    // already kept when the record is overwritten.
    debuglog() : file(std::tmpfile())
    {
        rec->dbf = file;
        rec->log = nullptr;
    }
    // The old streams go back before the scratch file is closed, so the thread never holds a
    // closed stream. Nested objects unwind in reverse order: an inner one restores the file of the
    // outer one, and the outer one the original streams.
    ~debuglog()
    {
        rec->dbf = dbf;
        rec->log = log;
        if (file) std::fclose(file);
    }
    debuglog(const debuglog&) = delete;
    debuglog& operator=(const debuglog&) = delete;

    // Returns all that was written so far, or an empty string when there is no scratch file. The
    // flush brings buffered output into the file before it is read from the start. Reading runs to
    // the end, so later output is added behind the old.
    std::string text() const
    {
        std::string out;
        if (!file) return out;
        std::fflush(file);
        std::rewind(file);
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;)
            out.append(buf, n);
        return out;
    }

private:
    // The order of these members matters: rec must be declared first because dbf and log take
    // their initial values through it.
    threadinfo* rec = threadinfo::current();
    FILE* dbf = rec->dbf;
    FILE* log = rec->log;
    FILE* file;
};

// A problem read from script text, its controls preset as a run does.
class script
{
public:
    // The text goes through a real file because the reader opens scripts by path. Opening comes
    // first, since the reader is used two lines later. The presets come before the parse, so that
    // the script's own SELECT values are read after them.
    explicit script(const char* text)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "impmeshXXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, which is why it gets the
        // string's own buffer and why the folder name is taken from pattern afterwards.
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
        dir = pattern;
        const std::string path = dir + "/main.pde";
        std::ofstream(path, std::ios::binary) << text;
        problem.batch_child = 1;
        EXPECT_TRUE(rdpde::open_script(&problem, path.c_str()));
        control::preset(&problem);
        problem.reader->require_boundaries = true;
        rdpde::run_parse(&problem);
    }
    ~script()
    {
        // The error code overload is used so that a folder that cannot be removed does not throw
        // out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    script(const script&) = delete;
    script& operator=(const script&) = delete;

    testproblem problem;

private:
    std::string dir;
};

// Fills row i of a table; the first value gets index 1. Entries are 16 bits wide, so a negative
// number wraps: -1 is stored as 65535.
void put(nvector2& table, int i, std::initializer_list<int> values)
{
    nvector& v = table[i];
    v.create(0, static_cast<int>(values.size()));
    for (int x : values)
        v.append(static_cast<std::uint16_t>(x));
}

// What the transfer file of a meshed problem gives the reader: the mesh, the
// domain's vertex, edge and region entries, identity maps. The declaration
// stands at line 7, column 3.
std::unique_ptr<xferrec> save(const pdedat& p)
{
    // Builds the record from a problem that already has its mesh. The result shares nothing with
    // the problem's mesh, so a test may spoil the record and save the same problem again.
    auto rec = std::make_unique<xferrec>();
    const compmesh& m = *p.mesh;
    auto* copy = new compmesh(nullptr, m.basis, false, m.has_images != 0);
    copy->copy_mesh(m, 0);
    copy->has_images = m.has_images;
    // The copy must not point at the domain of the first problem, since the mesh is to be
    // installed in another one.
    copy->dom = nullptr;
    rec->mesh.reset(copy);
    rec->mesh_mode = 1;
    rec->periodic = m.has_images;
    const domain& d = *m.dom;
    rec->vertex_table.Create(d.joints.count(), d.joints.count());
    for (int i = 1; i <= d.joints.count(); ++i) {
        const jointrec& j = d.joints.joint(i);
        // Columns 1 to 5: number, image, mesh node, first extra entry or 0, live flag. The refusal
        // test clears column 5.
        put(rec->vertex_table, i,
            {i, j.pimage, m.jointnode[i], j.extra.length() > 0 ? j.extra[1] : 0, j.live});
    }
    rec->edge_table.Create(d.edges.count(), d.edges.count());
    for (int i = 1; i <= d.edges.count(); ++i) {
        const edgerec& e = d.edges.edge(i);
        // Columns 3 and 4 are the start and end joints, and 8, 9 and 10 are the alive, feature and
        // jump flags reduced to 0 or 1. The refusal test changes entries by these positions, so a
        // new column has to go at the end.
        put(rec->edge_table, i,
            {i, e.kind, e.start, e.end, e.layer, e.sheet, e.bctag,
             (e.flags & edgerec::alive) ? 1 : 0, (e.flags & edgerec::feature) ? 1 : 0,
             (e.flags & edgerec::jump) ? 1 : 0});
    }
    rec->region_table.Create(d.regions.count(), d.regions.count());
    for (int i = 1; i <= d.regions.count(); ++i) {
        const regionrec& r = d.regions.region(i);
        // Column 5 is 1 only for a region that is neither excluded nor void.
        const bool included = r.kind != regionrec::excludereg && r.void_flag == 0;
        put(rec->region_table, i, {i, r.base, r.layer, r.material, included ? 1 : 0});
    }
    rec->new_nodes = m.nnodes;
    rec->new_cells = m.ncells;
    // Identity maps: each saved number is its own new number. The map test overwrites them with a
    // reversed numbering.
    rec->node_map.create(m.nnodes, m.nnodes);
    for (int k = 1; k <= m.nnodes; ++k)
        rec->node_map[k] = k;
    rec->cell_map.create(m.ncells, m.ncells);
    for (int c = 1; c <= m.ncells; ++c)
        rec->cell_map[c] = c;
    rec->position = Thrower(nullptr, 3, 7);
    return rec;
}

// The problem takes the record as the reader hands it over.
void attach(pdedat& p, std::unique_ptr<xferrec> rec)
{
    // The plain pointer is taken before release, because afterwards rec would be null. From then
    // on the list of transfers holds the record and mesh_transfer only refers to it.
    p.mesh_transfer = rec.get();
    p.transfers->add(rec.release());
}

// Every refusal ends with this text, after the reason that differs from case to case.
const std::string tail =
    "\nTransferred mesh does not match local domain!\n(Boundary descriptions must match exactly.)";

} // namespace

TEST(ImportMesh, TheSavedMeshOfTheSameScriptIsInstalledUnchanged)
{
    for (const char* text : {square, periodic_strip}) {
        SCOPED_TRACE(text == square ? "two regions" : "periodic strip");
        debuglog quiet;
        script first(text);
        control::do_gridgen(&first.problem);
        ASSERT_NE(first.problem.mesh, nullptr);
        const compmesh& a = *first.problem.mesh;
        ASSERT_GT(a.ncells, 0);
        // Guards the test itself: the strip must really have images, or the image comparisons
        // below would be skipped unnoticed.
        EXPECT_EQ(a.has_images != 0, text == periodic_strip);
        std::unique_ptr<xferrec> rec = save(first.problem);
        // The reference names the mesh object and not the pointer rec, so it stays bound to the
        // same mesh when the record is moved into the second problem.
        const compmesh& saved = *static_cast<const compmesh*>(rec->mesh.get());

        script second(text);
        attach(second.problem, std::move(rec));
        testreport run;
        second.problem.report = &run;
        // A second scratch file from here on, so the text searched below comes from the import
        // alone and not from the generation of the first mesh.
        debuglog log;
        control::do_gridgen(&second.problem);
        const compmesh& b = *second.problem.mesh;
        char line[200];
        std::snprintf(line, sizeof line,
                      "IMPORTMESH NDIM=2 NB=%d NAB=3 NODES=%d CELLS=%d imaging=%d time(0)=0\n",
                      saved.npc, saved.nnodes, saved.ncells, int(saved.has_images));
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
        EXPECT_EQ(b.basis, saved.basis);
        ASSERT_EQ(b.nnodes, saved.nnodes);
        ASSERT_EQ(b.ncells, saved.ncells);
        EXPECT_EQ(b.has_images, saved.has_images);
        for (int k = 1; k <= b.nnodes; ++k) {
            // Numbers must be kept exactly, so dead nodes are compared too and coordinates are
            // tested for equality without a tolerance.
            EXPECT_EQ(b.node_live(k), saved.node_live(k)) << "node " << k;
            EXPECT_EQ(b.xyz[k].x, saved.xyz[k].x) << "node " << k;
            EXPECT_EQ(b.xyz[k].y, saved.xyz[k].y) << "node " << k;
            EXPECT_EQ(b.nodekind[k], saved.nodekind[k]) << "node " << k;
            EXPECT_EQ(b.nodeentity[k], saved.nodeentity[k]) << "node " << k;
            if (b.has_images) {
                EXPECT_EQ(b.image[k], saved.image[k]) << "node " << k;
            }
        }
        for (int c = 1; c <= b.ncells; ++c) {
            EXPECT_EQ(b.region[c], saved.region[c]) << "cell " << c;
            for (int j = 1; j <= b.npc; ++j)
                EXPECT_EQ(b.cellnodes(c, j), saved.cellnodes(c, j)) << "cell " << c;
            for (int j = 1; j <= b.dim + 1; ++j) {
                EXPECT_EQ(b.faceids(c, j), saved.faceids(c, j)) << "cell " << c;
                EXPECT_EQ(b.nabors(c, j), saved.nabors(c, j)) << "cell " << c;
            }
        }
        for (int j = 1; j <= saved.jointnode.length(); ++j)
            EXPECT_EQ(b.jointnode[j], saved.jointnode[j]);
        // The bounds are compared with the first problem's own mesh and not with the saved copy.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(b.bounds[i], a.bounds[i]);
        EXPECT_EQ(second.problem.ctl.initgridlimit, 0);
        // The page's mesh status plot: nodes and cells after a start at 0.
        const std::vector<StatusPlot::curve> curves = run.plots[1].curves();
        ASSERT_EQ(curves.size(), 2u);
        EXPECT_EQ(curves[0], (StatusPlot::curve{{1, 0}, {2, saved.nnodes}}));
        EXPECT_EQ(curves[1], (StatusPlot::curve{{1, 0}, {2, saved.ncells}}));
        // run is declared after second and so is destroyed before it. Clearing the pointer keeps
        // the problem from holding a report that is gone.
        second.problem.report = nullptr;
        EXPECT_EQ(second.problem.defect, 0);
        // The full check of the installed mesh (the driver ran it too).
        const_cast<compmesh&>(b).check_mesh(b.basis, 127);
        EXPECT_EQ(b.blist.length(), 0);
    }
}

TEST(ImportMesh, SavedNumbersTakeTheirNewNumbersThroughTheMaps)
{
    for (const char* text : {square, periodic_strip}) {
        SCOPED_TRACE(text == square ? "two regions" : "periodic strip");
        debuglog quiet;
        script first(text);
        control::do_gridgen(&first.problem);
        std::unique_ptr<xferrec> rec = save(first.problem);
        const compmesh& saved = *static_cast<const compmesh*>(rec->mesh.get());
        // The new numbers run backwards.
        const int N = saved.nnodes, C = saved.ncells;
        // Reversed numbering: with N = 10, node 3 becomes 8 and node 10 becomes 1. Hardly any
        // number maps to itself, so an entry installed without the map shows up.
        for (int k = 1; k <= N; ++k)
            rec->node_map[k] = N + 1 - k;
        for (int c = 1; c <= C; ++c)
            rec->cell_map[c] = C + 1 - c;
        auto node = [N](int k) { return N + 1 - k; };
        // Neighbour entries carry a sign that must survive the map. With C = 10, cell 3 becomes 8,
        // -3 becomes -8, and 0 stays 0.
        auto cell = [C](int c) { return c > 0 ? C + 1 - c : c < 0 ? -(C + 1 + c) : 0; };

        script second(text);
        attach(second.problem, std::move(rec));
        control::do_gridgen(&second.problem);
        const compmesh& b = *second.problem.mesh;
        ASSERT_EQ(b.nnodes, N);
        ASSERT_EQ(b.ncells, C);
        for (int k = 1; k <= N; ++k) {
            // Values that are not numbers of nodes or cells only move to the new place. Those that
            // are, such as images, cell nodes and neighbours, must be mapped themselves as well.
            const int p = node(k);
            EXPECT_EQ(b.xyz[p].x, saved.xyz[k].x) << "node " << k;
            EXPECT_EQ(b.xyz[p].y, saved.xyz[k].y) << "node " << k;
            EXPECT_EQ(b.nodekind[p], saved.nodekind[k]) << "node " << k;
            if (saved.has_images && saved.image[k] > 0) {
                EXPECT_EQ(b.image[p], node(saved.image[k])) << "node " << k;
            }
        }
        for (int c = 1; c <= C; ++c) {
            const int n = cell(c);
            EXPECT_EQ(b.region[n], saved.region[c]) << "cell " << c;
            // The position j inside the cell stays as it was; only the node number found there is
            // mapped.
            for (int j = 1; j <= b.npc; ++j)
                EXPECT_EQ(b.cellnodes(n, j), node(saved.cellnodes(c, j))) << "cell " << c;
            for (int j = 1; j <= b.dim + 1; ++j)
                EXPECT_EQ(b.nabors(n, j), cell(saved.nabors(c, j))) << "cell " << c;
        }
        for (int j = 1; j <= saved.jointnode.length(); ++j)
            EXPECT_EQ(b.jointnode[j], node(saved.jointnode[j]));
    }
}

TEST(ImportMesh, ImagesThatAreNotMutualAreAnInternalError)
{
    debuglog quiet;
    script first(periodic_strip);
    control::do_gridgen(&first.problem);
    std::unique_ptr<xferrec> rec = save(first.problem);
    compmesh& saved = *static_cast<compmesh*>(rec->mesh.get());
    // Two image pairs (a, a') and (b, b'): a takes b' as its image.
    int a = 0, b = 0;
    for (int k = 1; k <= saved.nnodes && !b; ++k) {
        if (saved.image[k] <= 0) continue;
        if (!a) {
            // The first node with an image becomes a. The next one with an image that is not a's
            // own partner becomes b, which gives two separate pairs.
            a = k;
        } else if (k != saved.image[a]) {
            b = k;
        }
    }
    ASSERT_GT(b, 0);
    // Now a points at b', while b' still points at b and a' still points at a, so following an
    // image there and back no longer returns to the start.
    saved.image[a] = saved.image[b];
    script second(periodic_strip);
    attach(second.problem, std::move(rec));
    try {
        control::do_gridgen(&second.problem);
        ADD_FAILURE() << "no error";
    } catch (const rt_exception& e) {
        // The plain error code, in contrast to script_error in the refusals: nothing in the script
        // is at fault here.
        EXPECT_EQ(e.code, rt_exception::error);
        EXPECT_NE(e.errmsg.find("Image nodes don't match"), std::string::npos) << e.errmsg;
    }
}

TEST(ImportMesh, ATimedTransferSetsTheStartTimeAndStep)
{
    debuglog quiet;
    script first(square);
    control::do_gridgen(&first.problem);
    std::unique_ptr<xferrec> rec = save(first.problem);
    // The fields are set on the record before it is handed over. Both values are exact in binary,
    // so they can be compared for equality afterwards.
    rec->time_mode = 1;
    rec->has_time = 1;
    rec->time = 2.5;
    rec->has_dt = 1;
    rec->dt = 0.125;
    script second(square);
    attach(second.problem, std::move(rec));
    control::do_gridgen(&second.problem);
    EXPECT_EQ(second.problem.ctl.starttime, 2.5);
    EXPECT_EQ(second.problem.dt, 0.125);

    // Without a saved time the script's own start time stays.
    script third(square);
    // Set after the constructor, which has already run the presets and the parse, so this is the
    // value in force when the grid step starts. The record attached next keeps its default time
    // fields.
    third.problem.ctl.starttime = 0.75;
    attach(third.problem, save(first.problem));
    control::do_gridgen(&third.problem);
    EXPECT_EQ(third.problem.ctl.starttime, 0.75);
}

TEST(ImportMesh, ADomainThatDiffersFromTheSavedOneIsRefusedAtTheDeclaration)
{
    debuglog quiet;
    script first(square);
    control::do_gridgen(&first.problem);
    struct row
    {
        const char* name;
        const char* text;                       // the second script
        // Null where the second script itself is what differs. The lambdas capture nothing, which
        // lets them convert to this plain function pointer.
        void (*spoil)(xferrec&, const pdedat&); // what differs in the saved record
        const char* reason;
    };
    const row rows[] = {
        {"the script gained a vertex", square_plus_vertex, nullptr, "Different Number of Joints"},
        {"an edge reversed", square,
         [](xferrec& r, const pdedat&) {
             // Swaps columns 3 and 4 of edge 2, its start and end joints. The edge covers the same
             // ground, yet the direction has to match as well.
             const int s = r.edge_table[2][3];
             r.edge_table[2][3] = r.edge_table[2][4];
             r.edge_table[2][4] = static_cast<std::uint16_t>(s);
         },
         "Edge Lists Differ"},
        {"a vertex flag cleared", square,
         [](xferrec& r, const pdedat&) { r.vertex_table[3][5] = 0; }, "Joint Lists Differ"},
        {"an edge fewer", square,
         [](xferrec& r, const pdedat&) {
             r.edge_table.Resize(r.edge_table.length() - 1, r.edge_table.capacity());
         },
         "Different Number of Edges"},
        {"an edge marked dead", square, [](xferrec& r, const pdedat&) { r.edge_table[1][8] = 0; },
         "Edge Lists Differ"},
        {"a region of another layer", square,
         [](xferrec& r, const pdedat&) { r.region_table[2][3] = 4; }, "Region Lists Differ"},
        {"a region marked void", square,
         [](xferrec& r, const pdedat&) { r.region_table[1][5] = 0; }, "Region Lists Differ"},
        {"an edge node of an unknown edge", square,
         [](xferrec& r, const pdedat&) {
             // The first node lying on an edge gets edge 99, far beyond the edges of two
             // four-sided loops. The tables still agree here, so the refusal must come from the
             // mesh's own entries.
             compmesh& m = *static_cast<compmesh*>(r.mesh.get());
             for (int k = 1; k <= m.nnodes; ++k)
                 if (m.nodekind[k] == coremesh::kind_edge) {
                     m.nodeentity[k] = 99;
                     break;
                 }
         },
         "Illegal Edge Tag"},
        {"a cell of an unknown region", square,
         [](xferrec& r, const pdedat&) { static_cast<compmesh*>(r.mesh.get())->region[1] = 9; },
         "Different Number of Regions"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh record for each row, so that one row's change does not reach the next. The first
        // problem is meshed once and only read from.
        std::unique_ptr<xferrec> rec = save(first.problem);
        if (r.spoil) r.spoil(*rec, first.problem);
        script second(r.text);
        attach(second.problem, std::move(rec));
        try {
            control::do_gridgen(&second.problem);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, rt_exception::script_error);
            // The whole message is compared, so a refusal for another reason than the row's own
            // fails the test.
            EXPECT_EQ(e.errmsg, r.reason + tail);
            // Must hold before the two lines below, which read through the location.
            ASSERT_TRUE(e.location);
            EXPECT_EQ(e.location->line, 7);
            EXPECT_EQ(e.location->col, 3);
        }
    }
}
