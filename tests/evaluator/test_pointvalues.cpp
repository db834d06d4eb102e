// Values at a point that come from records other parts of a run fill:
// transferred data looked up on the transfer record's own mesh, the stored
// eigenfunctions of an eigenvalue run, EVAL at a point of the problem's mesh,
// the positions of a selected boundary, and the error limits. Each fixture
// fills its records the way their producer does and says which one that is.
// The lookups that run on worker threads are run on several at once as well.
#include "../mesh/meshbuild.h"
#include "baselib/BThread.h"
#include "baselib/dvector3.h"
#include "domain/evalservice.h"
#include "evalfixture.h"
#include "evaluator/fitcompute.h"
#include "evaluator/fitval.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/finder.h"
#include "mesh/xferlookup.h"
#include "reader/xferrec.h"
#include "trees/fitting.h"
#include "trees/idtable.h"
#include "trees/paramtable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using evaltest::raised;
using treetext::owned;

using field = std::function<double(const dpoint3&)>;

// Points are located in their cells in full precision: values there agree
// with the exact ones to round-off.
constexpr double located = 1e-13;

// Everything written to a stream while it is installed as the calling
// thread's run log or debug stream.
class capture
{
public:
    explicit capture(FILE*& slot) : slot(slot), saved(slot), file(std::tmpfile()) { slot = file; }
    ~capture()
    {
        slot = saved;
        std::fclose(file);
    }
    capture(const capture&) = delete;
    capture& operator=(const capture&) = delete;
    std::string text()
    {
        std::fflush(file);
        std::rewind(file);
        std::string s;
        for (int c; (c = std::fgetc(file)) != EOF;)
            s.push_back(static_cast<char>(c));
        std::fseek(file, 0, SEEK_END);
        return s;
    }

private:
    FILE*& slot;
    FILE* saved;
    FILE* file;
};

int occurrences(const std::string& s, const std::string& what)
{
    int n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

// Adds one block of a transferred mesh as the transfer-file reader does
// (transfer::load_transfer): the nodes of an m x m grid of cells of basis b
// over the parallelogram origin + s (1, 0) + t (0.3, 1), s, t in [0, w], each
// square cut into two triangles, the block number as the cells' region, the
// cell's basis code, its nodes by the basis' local numbering, and each node in
// its cells' lists. Nodes on the block's border are not shared with other
// blocks (the reader shares them only through tags).
void add_block(compmesh& mesh, int b, int m, const dpoint3& origin, double w, int block)
{
    const int k = basis_order[b]; // nodes per cell side - 1
    const int n = k * m;          // grid intervals per side
    const int first = mesh.nnodes;
    auto id = [&](int i, int j) { return first + j * (n + 1) + i + 1; };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double s = w * i / n, t = w * j / n;
            mesh.new_node_xy(origin.x + s + 0.3 * t, origin.y + t, 0);
        }
    auto cell = [&](const int(&v)[3][2]) {
        const int c = mesh.new_cell(block);
        mesh.cellbasis[c] = static_cast<std::uint8_t>(b);
        for (int j = 1; j <= basis_nodes[b]; ++j) {
            const barypoint& at = basis_node_coords[b][j];
            double gi = 0, gj = 0;
            for (int q = 0; q < 3; ++q) {
                gi += at.L[q] * v[q][0];
                gj += at.L[q] * v[q][1];
            }
            const int node =
                id(static_cast<int>(std::lround(gi)), static_cast<int>(std::lround(gj)));
            mesh.cellnodes(c, j) = node;
            mesh.add_nodecell(node, c);
        }
    };
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
            const int a[2] = {k * i, k * j}, r[2] = {k * i + k, k * j};
            const int u[2] = {k * i + k, k * j + k}, l[2] = {k * i, k * j + k};
            cell({{a[0], a[1]}, {r[0], r[1]}, {u[0], u[1]}});
            cell({{a[0], a[1]}, {u[0], u[1]}, {l[0], l[1]}});
        }
}

// The fixture of the lookups: a problem, its evaluation workspace and a cell
// of the problem's own, where the calling evaluator's point sits.
class pointvalues : public evaltest::fixture
{
protected:
    void SetUp() override
    {
        fixture::SetUp();
        load(basis::tri3, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
        at({0.5, 0.5, 0});
    }
    void TearDown() override
    {
        problem.mesh = nullptr;
        fixture::TearDown();
    }

    // A transfer record filled as transfer::transferer and the grid step
    // (xfermesh::build) fill it: its mesh
    // (made for the problem with no basis, which the file's BASIS line then
    // sets) in blocks, the items in file order (a constant as "name = value",
    // a field with one value per node), the scale vector dropped, neighbours
    // resolved, the mesh checked, the point locator built and the record's
    // cell workspace and local evaluator prepared for the mesh's basis.
    int import_transfer(int b, int blocks, const std::vector<field>& fields,
                        const std::vector<double>& constants = {})
    {
        auto* rec = new xferrec;
        const int r = problem.transfers->add(rec);
        auto* mesh = new compmesh(&problem, 0, true, true);
        rec->mesh.reset(mesh);
        mesh->set_basis(static_cast<std::uint8_t>(b));
        for (int k = 1; k <= blocks; ++k)
            add_block(*mesh, b, 3, {k - 1.0, 0, 0}, 1.0, k);
        const int items = static_cast<int>(fields.size() + constants.size());
        rec->isfield.resize(items, 0);
        rec->values.resize(items, 0);
        rec->fields.Resize(items, items);
        int item = 0;
        for (const field& f : fields) {
            ++item;
            rec->isfield[item] = 1;
            rec->fields[item].resize(mesh->nnodes, 0);
            for (int i = 1; i <= mesh->nnodes; ++i)
                rec->fields[item][i] = f(mesh->xyz[i]);
        }
        for (double c : constants) {
            ++item;
            rec->isfield[item] = 0;
            rec->values[item] = c;
        }
        coremesh2::resolve_nabors2(*mesh);
        mesh->has_scale = 0;
        mesh->scale.release();
        mesh->check_mesh(b, 1);
        mesh->locator->build_finder(*mesh);
        rec->at.reset(new xferrec::lookup);
        rec->at->cellrec.set_basis(static_cast<std::uint8_t>(b));
        rec->at->loc.bind(rec->at->cellrec);
        return r;
    }

    // The "Transfer Value" node the reader's transfer::transfer2 makes for the
    // item-th name of record r, with derivatives (".x", ".xy", ...).
    static tree* xfer_node(int r, int item, const char* derivatives = "")
    {
        const std::string text = "xferval#" + std::to_string(r) + derivatives;
        tree* t = treetext::read(text.c_str());
        t->slot[0].word = item;
        return t;
    }
    double xfer_at(int r, int item, const dpoint3& p, const char* derivatives = "")
    {
        owned t(xfer_node(r, item, derivatives));
        point().X = p;
        return ev().eval(t.get());
    }
};

// Linear data on linear cells and quadratic data on quadratic cells are
// reproduced exactly, with their derivatives, at points anywhere in the
// transfer mesh: inside cells, on edges, at nodes, in a second block.
TEST_F(pointvalues, transferred_fields_are_reproduced_at_points)
{
    const field linear = [](const dpoint3& p) { return 1 + 2 * p.x - 3 * p.y; };
    const field quadratic = [](const dpoint3& p) {
        return 1 + p.x + 2 * p.y + 3 * p.x * p.x - p.x * p.y + 0.5 * p.y * p.y;
    };
    const int p1 = import_transfer(basis::tri3, 2, {linear});
    const int p2 = import_transfer(basis::tri6, 2, {quadratic, linear});
    const dpoint3 points[] = {{0.41, 0.27, 0},
                              {0.93, 0.61, 0},
                              {0.1, 0.05, 0},
                              {1.2, 0.5, 0},
                              {1.77, 0.91, 0},
                              {0.5, 0, 0},
                              {1.0 / 3 + 0.3 / 3, 1.0 / 3, 0},
                              {1.3, 1.0, 0}};
    for (const dpoint3& p : points) {
        SCOPED_TRACE(testing::Message() << "(" << p.x << ", " << p.y << ")");
        EXPECT_NEAR(xfer_at(p1, 1, p), linear(p), located);
        EXPECT_NEAR(xfer_at(p1, 1, p, ".x"), 2, 1e-11);
        EXPECT_NEAR(xfer_at(p1, 1, p, ".y"), -3, 1e-11);
        EXPECT_NEAR(xfer_at(p1, 1, p, ".xx"), 0, 1e-11);
        EXPECT_NEAR(xfer_at(p2, 1, p), quadratic(p), 1e-12);
        EXPECT_NEAR(xfer_at(p2, 1, p, ".x"), 1 + 6 * p.x - p.y, 1e-10);
        EXPECT_NEAR(xfer_at(p2, 1, p, ".y"), 2 - p.x + p.y, 1e-10);
        EXPECT_NEAR(xfer_at(p2, 1, p, ".xx"), 6, 1e-9);
        EXPECT_NEAR(xfer_at(p2, 1, p, ".xy"), -1, 1e-9);
        EXPECT_NEAR(xfer_at(p2, 1, p, ".yy"), 1, 1e-9);
        EXPECT_NEAR(xfer_at(p2, 2, p), linear(p), 1e-12);
    }
}

// A constant item ("name = value" in the file) is its value everywhere, also
// off the transfer mesh and at a point in no cell of the problem.
TEST_F(pointvalues, a_transferred_constant_is_its_value_everywhere)
{
    const int r = import_transfer(basis::tri3, 1, {[](const dpoint3& p) { return p.x; }}, {3.5});
    EXPECT_EQ(xfer_at(r, 2, {0.5, 0.5, 0}), 3.5);
    EXPECT_EQ(xfer_at(r, 2, {40, -7, 0}), 3.5);
    cell().cell = 0;
    EXPECT_EQ(xfer_at(r, 2, {0.5, 0.5, 0}), 3.5);
    EXPECT_NEAR(xfer_at(r, 1, {0.5, 0.5, 0}), 0.5, located); // the field needs no problem cell
}

// A point off the transfer mesh asks the user first ("No FIND_CELL"), then
// writes the lookup to the debug stream and fails with the point; a point
// within the lookup's tolerance of the border is still found, and a lookup
// after the failure finds its cell again.
TEST_F(pointvalues, a_point_outside_the_transfer_mesh_is_reported)
{
    const field f = [](const dpoint3& p) { return 2 * p.x + p.y; };
    const int r = import_transfer(basis::tri3, 1, {f});
    capture log(threadinfo::current()->log);
    capture dbg(threadinfo::current()->dbf);
    owned t(xfer_node(r, 1));
    point().X = {1.5, 0.5, 0};
    rt_exception e;
    try {
        ev().eval(t.get());
    } catch (const rt_exception& caught) {
        e = caught;
    }
    EXPECT_EQ(e.errmsg, "Evaluation Point (1.5, 0.5, 0)\n is Outside TRANSFER Mesh");
    EXPECT_NE(log.text().find("No FIND_CELL"), std::string::npos);
    const std::string d = dbg.text();
    EXPECT_NE(d.find("XFER 1, ITEM 1, basis 4, tag=(0,0,0,0) AC="), std::string::npos) << d;
    EXPECT_NE(d.find(" GC=(1.5,0.5,0)\n"), std::string::npos) << d;
    // Just beyond the right border (x = 1 + 0.3 y there), inside the tolerance.
    const dpoint3 edge{1.15 + 0.0001, 0.5, 0};
    EXPECT_NEAR(xfer_at(r, 1, edge), f(edge), located);
    EXPECT_NEAR(xfer_at(r, 1, {0.4, 0.7, 0}), f({0.4, 0.7, 0}), located);
    EXPECT_EQ(log.text().find("No FIND_CELL", log.text().find("No FIND_CELL") + 1),
              std::string::npos);
}

// Eigenfunctions: the eigenvalue solver stores, per mode of the subspace, one
// nodal vector per variable and the eigenvalue of each mode; the mode number
// selects among them.
TEST_F(pointvalues, eigenfunctions_follow_the_mode_number)
{
    problem.variables.new_variable(nullptr, bstring(), Thrower(), false); // u
    const int modes = 3;
    problem.eigvecs.resize_all(modes, 1);
    problem.eigenvalues.resize(modes, 0);
    for (int m = 1; m <= modes; ++m) {
        // Mode m: m (1 + x + 2y) on the cell's vertices (0,0), (2,0), (0,2).
        dvector& v = problem.eigvecs[m][1];
        v.resize(3, 0);
        v[1] = m, v[2] = 3 * m, v[3] = 5 * m;
        problem.eigenvalues[m] = 10.0 * m;
    }
    at({0.5, 0.25, 0});
    problem.mode = 0;
    EXPECT_EQ(
        error("eigvec#1"),
        "the Evaluator has referenced an Eigenfunction\nbut no mode number has been specified.");
    for (int m = 1; m <= modes; ++m) {
        SCOPED_TRACE(m);
        problem.mode = m;
        EXPECT_NEAR(value("eigvec#1"), m * (1 + 0.5 + 0.5), 1e-12);
        EXPECT_NEAR(value("eigvec#1.x"), m, 1e-12);
        EXPECT_NEAR(value("eigvec#1.y"), 2 * m, 1e-12);
        EXPECT_EQ(value("lambda"), 10.0 * m);
        EXPECT_EQ(value("mode"), m);
    }
    problem.mode = modes + 1; // beyond the stored subspace
    EXPECT_EQ(value("eigvec#1"), 0.0);
    EXPECT_EQ(value("lambda"), 0.0);
    cell().cell = 0;
    problem.mode = 1;
    EXPECT_NE(error("eigvec#1").find("Field value with no Location Specified"), std::string::npos);
}

// The problem's mesh as the grid step leaves it: a 4 x 4 square mesh on
// [0,1]^2, region 2 right of x = 0.5, the solution u = 1 + 2x + 3y at its nodes.
class evalmesh : public pointvalues
{
protected:
    void SetUp() override
    {
        pointvalues::SetUp();
        meshtest::square_mesh(mesh, 4);
        for (int c = 1; c <= mesh.ncells; ++c) {
            dpoint3 centre;
            mesh.cell_center(centre, c, basis::tri3);
            mesh.region[c] = centre.x > 0.5 ? 2 : 1;
        }
        problem.mesh = &mesh;
        problem.variables.new_variable(nullptr, bstring(), Thrower(), false); // u
        problem.solution.Resize(1, 1);
        problem.solution[1].resize(mesh.nnodes, 0);
        for (int i = 1; i <= mesh.nnodes; ++i)
            problem.solution[1][i] = u(mesh.xyz[i]);
    }
    static double u(const dpoint3& p) { return 1 + 2 * p.x + 3 * p.y; }
    double eval_text(const char* text)
    {
        owned t(treetext::read(text));
        return ev().eval(t.get());
    }
    std::string eval_error(const char* text)
    {
        owned t(treetext::read(text));
        return raised([&] { ev().eval(t.get()); }).errmsg;
    }

    compmesh mesh{&problem, basis::tri3, false, false};
};

// EVAL(f, point) locates the point in the problem's mesh and evaluates there,
// in the found cell's region, leaving the caller's own point and cell alone.
TEST_F(evalmesh, eval_takes_the_value_at_its_point)
{
    at({0.5, 0.5, 0});
    EXPECT_NEAR(eval_text("(evalop u (pointval 0.3 0.6 0))"), u({0.3, 0.6, 0}), located);
    EXPECT_NEAR(eval_text("(evalop u.x (pointval 0.3 0.6 0))"), 2, located);
    EXPECT_NEAR(eval_text("(evalop u.y (pointval 0.85 0.1 0))"), 3, located);
    EXPECT_NEAR(eval_text("(addop x (evalop (mulop u x) (pointval 0.25 0.5 0)))"),
                0.5 + u({0.25, 0.5, 0}) * 0.25, located);
    EXPECT_EQ(point().X.x, 0.5);
    EXPECT_EQ(cell().cell, 7);
    EXPECT_EQ(cell().region, 2);
    // The region is the found cell's: u is inactive in region 2.
    problem.activity.Resize(1, 1);
    problem.activity[1].resize(2, 0);
    problem.activity[1][1] = 1;
    EXPECT_NEAR(eval_text("(evalop u (pointval 0.25 0.5 0))"), u({0.25, 0.5, 0}), located);
    EXPECT_EQ(eval_text("(evalop u (pointval 0.75 0.5 0))"), 0.0);
    // From a point in no cell (a global formula): the same values.
    cell().cell = 0;
    problem.activity.Resize(0, 0);
    EXPECT_NEAR(eval_text("(evalop u (pointval 0.3 0.6 0))"), u({0.3, 0.6, 0}), located);
}

// Outside the mesh EVAL has no cell: formulas of the coordinates still have
// values, field values are the error of a point in no cell.
TEST_F(evalmesh, eval_outside_the_mesh_has_no_field_values)
{
    // Regression: outside the mesh EVAL extrapolated from the last cell the lookup tried.
    EXPECT_EQ(eval_text("(evalop (addop x y) (pointval 3 4 0))"), 7.0);
    const std::string e = eval_error("(evalop u (pointval 3 4 0))");
    EXPECT_NE(
        e.find("A Scalar Evaluation has encountered\na Field value with no Location Specified"),
        std::string::npos)
        << e;
    EXPECT_EQ(eval_error("(evalop u 5)"), "Coordinate Point Expected");
}

// EVAL in a formula that the caller evaluates at another time or on another
// solution (a time step's trial state, a stored level) sees that time and
// that solution, as every other term of the formula does.
TEST_F(evalmesh, eval_sees_the_callers_time_and_solution)
{
    // Regression: EVAL's evaluator kept the time and solution it was bound with.
    dvector2 trial;
    trial.Resize(1, 1);
    trial[1].resize(mesh.nnodes, 0);
    for (int i = 1; i <= mesh.nnodes; ++i)
        trial[1][i] = 2 * u(mesh.xyz[i]);
    ev().time = 2.5;
    ev().solution = &trial;
    EXPECT_EQ(eval_text("(evalop t (pointval 0.3 0.6 0))"), 2.5);
    EXPECT_NEAR(eval_text("(evalop u (pointval 0.3 0.6 0))"), 2 * u({0.3, 0.6, 0}), located);
}

// EVAL inside EVAL: the outer expression's later terms are still evaluated at
// the outer point.
TEST_F(evalmesh, nested_evals_keep_their_points)
{
    // Regression: an inner EVAL moved the point of the outer one.
    const double outer = u({0.3, 0.6, 0}), inner = u({0.8, 0.2, 0});
    EXPECT_NEAR(eval_text("(evalop (addop (evalop u (pointval 0.8 0.2 0)) (mulop 10 u)) "
                          "(pointval 0.3 0.6 0))"),
                inner + 10 * outer, located);
    EXPECT_NEAR(eval_text("(evalop (addop (evalop x (pointval 0.8 0.2 0)) (mulop 10 x)) "
                          "(pointval 0.3 0.6 0))"),
                0.8 + 10 * 0.3, located);
}

// ---------------------------------------------------------------- VAL

// VAL records as the reader keys them (the operand, and the point as the
// second tree) and the fit formulation completes them (the derivative trees
// of region 1 and 2 by variable, the value vectors sized to the variables),
// with the per-fit results sized as the fit preparation sizes them.
class valpoint : public evalmesh
{
protected:
    int val_fit(const char* operand, const char* where)
    {
        auto* rec = new fitrec(&problem, ops::valop, treetext::read(operand));
        rec->second = treetext::read(where);
        rec->dtrees.resize(2, 2);
        for (int r = 1; r <= 2; ++r) {
            rec->dtrees[r].resize(1, 1);
            rec->dtrees[r][1] = treetext::read("(mulop (mulop 2 u) febasis)");
        }
        rec->derivative = 1;
        rec->values.Resize(1, 1);
        const int k = problem.formulation->fits.add(rec);
        problem.fit_scalar.resize(k, k);
        problem.fit_valid.resize(k, k);
        return k;
    }
    fitrec& record(int k) { return *problem.formulation->fits[k]; }
    double leaf(int k, int dvar)
    {
        owned t(read("valop"));
        t.get()->index = k;
        t.get()->dvar = static_cast<std::uint8_t>(dvar);
        return ev().eval(t.get());
    }
};

// VAL finds the cell of its point, evaluates its operand there and its
// derivative trees over that cell's basis; the VAL leaf then reads the value,
// and with a variable the first point value of that variable.
TEST_F(valpoint, val_takes_its_value_in_the_cell_of_its_point)
{
    const dpoint3 p{0.3, 0.6, 0};
    const int k = val_fit("(square u)", "(pointval 0.3 0.6 0)");
    treeval& fit_ev = ws->evaluator(2);
    EXPECT_NEAR(fitval::evalat(&problem, k, fit_ev), u(p) * u(p), located);
    EXPECT_NEAR(problem.fit_scalar[k], u(p) * u(p), located);
    const int c = record(k).cell;
    ASSERT_GT(c, 0);
    double coords[4];
    mesh.cell_coords(c, p, coords);
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(coords[i], -1e-12);
    const dvector& v = record(k).values[1];
    ASSERT_EQ(v.length(), 3); // one value per basis function of the cell
    double sum = 0;
    for (int i = 1; i <= 3; ++i)
        sum += v[i];
    EXPECT_NEAR(sum, 2 * u(p), located);
    problem.set_fit_current(k, true);
    EXPECT_NEAR(leaf(k, 0), u(p) * u(p), located);
    EXPECT_EQ(leaf(k, 1), v[1]);
    at({0.5, 0.5, 0});
    EXPECT_EQ(raised([&] { leaf(k, 2); }).errmsg, "VAL undefined at (0.5,0.5,0)");
    const int bad = val_fit("u", "u");
    EXPECT_EQ(raised([&] { fitval::evalat(&problem, bad, fit_ev); }).errmsg,
              "Coordinate Point Expected");
}

// The fit validator the analysis installs computes a VAL that is not current
// on its first read, once, and the leaf then reads the stored value.
TEST_F(valpoint, val_is_computed_when_first_read)
{
    const dpoint3 p{0.7, 0.2, 0};
    const int k = val_fit("(mulop u y)", "(pointval 0.7 0.2 0)");
    problem.formulation->fits.fit_validator = fitcompute::compute_fit;
    EXPECT_FALSE(problem.fit_current(k));
    EXPECT_NEAR(leaf(k, 0), u(p) * p.y, located);
    EXPECT_TRUE(problem.fit_current(k));
    EXPECT_GT(record(k).cell, 0);
    problem.fit_scalar[k] = 42; // a current fit is not computed again
    EXPECT_EQ(leaf(k, 0), 42.0);
    EXPECT_EQ(point().X.x, 0.5); // the reading evaluator's point stays where it was
}

// On a quadratic mesh EVAL and VAL locate in cells of the mesh's basis:
// quadratic data come back exactly, and VAL's point values run over the six
// basis functions of the cell.
TEST_F(pointvalues, eval_and_val_on_a_quadratic_mesh)
{
    compmesh quad{&problem, 0, false, false};
    quad.set_basis(basis::tri6);
    add_block(quad, basis::tri6, 3, {0, 0, 0}, 1.0, 1);
    coremesh2::resolve_nabors2(quad);
    problem.mesh = &quad;
    const auto f = [](const dpoint3& p) { return 2 - p.x + 3 * p.x * p.y + p.y * p.y; };
    problem.variables.new_variable(nullptr, bstring(), Thrower(), false); // u
    problem.solution.Resize(1, 1);
    problem.solution[1].resize(quad.nnodes, 0);
    for (int i = 1; i <= quad.nnodes; ++i)
        problem.solution[1][i] = f(quad.xyz[i]);
    const dpoint3 p{0.71, 0.43, 0};
    owned e(treetext::read("(evalop u (pointval 0.71 0.43 0))"));
    EXPECT_NEAR(ev().eval(e.get()), f(p), 1e-12);
    owned exy(treetext::read("(evalop u.xy (pointval 0.71 0.43 0))"));
    EXPECT_NEAR(ev().eval(exy.get()), 3, 1e-9);
    auto* rec = new fitrec(&problem, ops::valop, treetext::read("u"));
    rec->second = treetext::read("(pointval 0.71 0.43 0)");
    rec->dtrees.resize(1, 1);
    rec->dtrees[1].resize(1, 1);
    rec->dtrees[1][1] = treetext::read("febasis");
    rec->derivative = 1;
    rec->values.Resize(1, 1);
    const int k = problem.formulation->fits.add(rec);
    problem.fit_scalar.resize(k, k);
    problem.fit_valid.resize(k, k);
    EXPECT_NEAR(fitval::evalat(&problem, k, ws->evaluator(2)), f(p), 1e-12);
    const dvector& v = rec->values[1];
    ASSERT_EQ(v.length(), 6);
    double sum = 0;
    for (int i = 1; i <= 6; ++i)
        sum += v[i];
    EXPECT_NEAR(sum, 1, 1e-12); // the basis values at the point
    problem.mesh = nullptr;
}

// A VAL point outside the mesh gives 0, which the run log tells from a true
// 0: one warning per record, however often the record is computed.
TEST_F(valpoint, val_outside_the_mesh_gives_0_with_one_warning_per_record)
{
    const int out1 = val_fit("(addop u 1)", "(pointval 3 4 0)");
    const int out2 = val_fit("u", "(pointval -1 0.5 0)");
    const int zero = val_fit("(subop x 0.25)", "(pointval 0.25 0.5 0)");
    capture log(threadinfo::current()->log);
    treeval& fit_ev = ws->evaluator(2);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(fitval::evalat(&problem, out1, fit_ev), 0.0);
        EXPECT_EQ(fitval::evalat(&problem, out2, fit_ev), 0.0);
        EXPECT_EQ(fitval::evalat(&problem, zero, fit_ev), 0.0);
    }
    EXPECT_EQ(record(out1).cell, 0);
    EXPECT_GT(record(zero).cell, 0);
    const std::string text = log.text();
    EXPECT_EQ(
        occurrences(text, "Warning: VAL at (3, 4, 0) lies outside the mesh: its value is 0\n"), 1)
        << text;
    EXPECT_EQ(occurrences(text, "Warning: VAL at (-1, 0.5, 0) lies outside the mesh"), 1) << text;
    EXPECT_EQ(occurrences(text, "Warning: "), 2) << text;
    problem.set_fit_current(out1, true);
    EXPECT_EQ(leaf(out1, 0), 0.0);
}

// Every tree at every point, starting at point `first` so that workers look
// up different points at once; the values kept by (point, tree).
std::vector<double> lookup_all(treeval& ev, locrec& at, const std::vector<tree*>& trees,
                               const std::vector<dpoint3>& points, std::size_t first)
{
    std::vector<double> values(trees.size() * points.size(), 0.0);
    const std::size_t n = points.size();
    for (int round = 0; round < 20; ++round)
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (k + first) % n;
            for (std::size_t j = 0; j < trees.size(); ++j) {
                at.X = points[i];
                values[i * trees.size() + j] = ev.eval(trees[j]);
            }
        }
    return values;
}

// A worker of the solver's pool as the start-up job leaves it: a workspace of
// its own, bound to the problem.
struct lookup_worker : BThread
{
    lookup_worker(pdedat* p, const std::vector<tree*>& t, const std::vector<dpoint3>& x, int shift)
        : BThread(nullptr, nullptr), problem(p), trees(t), points(x), first(shift)
    {
    }
    pdedat* problem;
    const std::vector<tree*>& trees;
    const std::vector<dpoint3>& points;
    std::size_t first;
    std::vector<double> values;
    void xrun() override
    {
        evalworkspace* ws = evalworkspace::create();
        evalservice::thread_workspace() = ws;
        ws->bind(problem);
        fetest::load_cell(ws->cell(1), basis::tri3,
                          fetest::cell_nodes(basis::tri3, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}));
        ws->point(1).bind(ws->cell(1));
        values = lookup_all(ws->evaluator(1), ws->point(1), trees, points, first);
        evalservice::thread_workspace() = nullptr;
        evalworkspace::destroy(ws);
    }
};

// Transfer lookups and EVAL from several workers at once give what one
// thread gives: the transfer record's evaluator is used under its lock, and
// the walks through the problem's mesh keep their state to themselves.
TEST_F(evalmesh, workers_look_up_points_as_one_thread_does)
{
    const field f = [](const dpoint3& p) { return p.x * p.x - 2 * p.x * p.y + 0.5; };
    const int r = import_transfer(basis::tri6, 2, {f});
    std::vector<tree*> trees = {xfer_node(r, 1), xfer_node(r, 1, ".y"),
                                treetext::read("(evalop (mulop u x) (pointval (mulop 0.5 x) y 0))"),
                                treetext::read("(evalop u.x (pointval (mulop 0.5 x) y 0))")};
    std::vector<dpoint3> points;
    for (int i = 0; i < 12; ++i)
        points.push_back({0.35 + 0.08 * i, 0.9 - 0.07 * i, 0});
    const std::vector<double> alone = lookup_all(ev(), point(), trees, points, 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(alone[i * 4], f(points[i]), 1e-12);
        EXPECT_NEAR(alone[i * 4 + 2], u({0.5 * points[i].x, points[i].y, 0}) * 0.5 * points[i].x,
                    located);
    }
    std::vector<std::unique_ptr<lookup_worker>> workers;
    for (int w = 0; w < 4; ++w)
        workers.push_back(std::make_unique<lookup_worker>(&problem, trees, points, 3 * w));
    for (auto& w : workers)
        w->start();
    for (auto& w : workers)
        w->wait();
    for (auto& w : workers)
        EXPECT_EQ(w->values, alone);
    for (tree* t : trees)
        trees::delete_tree(t);
}

// ---------------------------------------------------------------- boundary positions

// A mesh of the problem whose boundary faces carry the boundary codes the
// mesher gives them: 1 bottom, 2 right, 3 top, 4 left of the unit square
// (the top lifted to y = 1 + 0.5 x so that positions vary along it).
class boundaries : public pointvalues
{
protected:
    void SetUp() override
    {
        pointvalues::SetUp();
        meshtest::square_mesh(mesh, 4);
        for (int i = 1; i <= mesh.nnodes; ++i)
            mesh.xyz[i].y *= 1 + 0.5 * mesh.xyz[i].x;
        for (int c = 1; c <= mesh.ncells; ++c)
            for (int f = 1; f <= 3; ++f) {
                if (mesh.nabors(c, f) != 0) continue;
                const dpoint3& a = mesh.xyz[mesh.cellnodes(c, f % 3 + 1)];
                const dpoint3& b = mesh.xyz[mesh.cellnodes(c, (f + 1) % 3 + 1)];
                const double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
                mesh.faceids(c, f) = my == 0 ? 1 : mx == 1 ? 2 : mx == 0 ? 4 : 3;
            }
        problem.mesh = &mesh;
    }
    // A boundary-position record as the reader keys it and the fit mapping
    // selects it: boundary codes in its boundary set, every region.
    int position_fit(int op, int code)
    {
        auto* rec = new fitrec(&problem, op, treetext::read("zero"));
        rec->selector = 1;
        rec->bounds1.create(4, 4);
        rec->bounds1.set(code);
        return problem.formulation->fits.add(rec);
    }
    double position(int op, int fit, const dpoint3& p)
    {
        owned t(read(op == ops::byposop ? "(byposop zero)" : "(bxposop zero)"));
        t.get()->index = fit;
        point().X = p;
        return ev().eval(t.get());
    }

    compmesh mesh{&problem, basis::tri3, false, false};
};

// YBOUNDARY gives the y of the selected boundary at the point's x, XBOUNDARY
// the x at the point's y; a point beyond the boundary's extent gives 0 and
// one warning in the run log per record, however often it is met.
TEST_F(boundaries, boundary_positions_and_points_beyond_them)
{
    const int top = position_fit(ops::byposop, 3);
    const int right = position_fit(ops::bxposop, 2);
    const int bottom = position_fit(ops::byposop, 1);
    capture log(threadinfo::current()->log);
    for (double x : {0.0, 0.1, 0.37, 0.5, 0.9, 1.0}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(position(ops::byposop, top, {x, 0.2, 0}), 1 + 0.5 * x, 1e-12);
        EXPECT_EQ(position(ops::byposop, bottom, {x, 0.7, 0}), 0.0);
    }
    EXPECT_NEAR(position(ops::bxposop, right, {0.3, 1.2, 0}), 1.0, 1e-12);
    EXPECT_EQ(log.text(), "");
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(position(ops::byposop, top, {1.5, 0.2, 0}), 0.0);
        EXPECT_EQ(position(ops::bxposop, right, {0.3, 1.6, 0}), 0.0);
    }
    const std::string text = log.text();
    EXPECT_EQ(occurrences(text, "Yboundary at (1.5, 0.2, 0) lies outside the mesh"), 1) << text;
    EXPECT_EQ(occurrences(text, "Xboundary at (0.3, 1.6, 0) lies outside the mesh"), 1) << text;
    EXPECT_EQ(occurrences(text, "Warning: "), 2) << text;
    // A record whose selector is not 1 has no position.
    problem.formulation->fits[top]->selector = 0;
    EXPECT_EQ(position(ops::byposop, top, {0.5, 0.2, 0}), 0.0);
}

// ZBOUNDARY in 3D: the z of the selected faces above the point's (x, y), the
// top of a unit cube (two cubes a side, six tetrahedra each) lifted to
// z = 1 + 0.25 x; beyond the faces 0, with one warning.
TEST_F(pointvalues, zboundary_over_the_faces_of_a_3d_mesh)
{
    compmesh cube{&problem, basis::tet4, false, false};
    meshtest::cube_mesh(cube, 2);
    for (int c = 1; c <= cube.ncells; ++c)
        for (int f = 1; f <= 4; ++f) {
            if (cube.nabors(c, f) != 0) continue;
            bool top = true;
            for (int k = 1; k <= 4; ++k)
                if (k != f && cube.xyz[cube.cellnodes(c, k)].z != 1.0) top = false;
            if (top) cube.faceids(c, f) = 6;
        }
    for (int i = 1; i <= cube.nnodes; ++i)
        cube.xyz[i].z *= 1 + 0.25 * cube.xyz[i].x;
    problem.mesh = &cube;
    auto* rec = new fitrec(&problem, ops::bzposop, treetext::read("zero"));
    rec->selector = 1;
    rec->bounds1.create(6, 6);
    rec->bounds1.set(6);
    const int k = problem.formulation->fits.add(rec);
    owned t(read("(bzposop zero)"));
    t.get()->index = k;
    capture log(threadinfo::current()->log);
    for (const dpoint3& p : {dpoint3{0.1, 0.2, 0}, dpoint3{0.77, 0.4, 0.5}, dpoint3{1, 1, 0}}) {
        SCOPED_TRACE(p.x);
        point().X = p;
        EXPECT_NEAR(ev().eval(t.get()), 1 + 0.25 * p.x, 1e-12);
    }
    for (int round = 0; round < 2; ++round) {
        point().X = {1.5, 0.5, 0};
        EXPECT_EQ(ev().eval(t.get()), 0.0);
    }
    EXPECT_EQ(occurrences(log.text(), "Warning: Zboundary at (1.5, 0.5, 0) lies outside the mesh"),
              1);
    problem.mesh = nullptr;
}

// ---------------------------------------------------------------- error limits

// The error limits as the run reads them after the parse (control::do_parse
// stores the parameter numbers of ERRLIM, XERRLIM and TERRLIM): a plain
// parameter, a STAGED one (consecutive parameters of one name, as the reader
// enters them), and limits at or below 0 that fall back to ERRLIM.
class errorlimits : public pointvalues
{
protected:
    // Parameter definitions in the reader's way; returns the first number.
    int define(idrec* name, std::initializer_list<const char*> values)
    {
        int first = 0;
        for (const char* v : values) {
            const int p = problem.formulation->params.add(new paramrec(name, treetext::read(v)));
            if (first == 0) first = p;
        }
        if (name) name->set(name->idclass, first, 0, 0, nullptr);
        return first;
    }
    struct limits
    {
        double e, x, t;
    };
    limits evaluate()
    {
        ev().eval_error_limits();
        return {problem.errlim, problem.xerrlim, problem.terrlim};
    }

    idrec staged{bstring("ERRLIM"), 0};
};

TEST_F(errorlimits, limits_from_defaults_parameters_and_stages)
{
    problem.errlim_default = 0.004;
    limits l = evaluate();
    EXPECT_EQ(l.e, 0.004);
    EXPECT_EQ(l.x, 0.004);
    EXPECT_EQ(l.t, 0.004);

    problem.errlim_name = define(nullptr, {"(mulop 2 0.001)"});
    problem.xerrlim_name = define(nullptr, {"0"});
    problem.terrlim_name = define(nullptr, {"1e-5"});
    l = evaluate();
    EXPECT_EQ(l.e, 0.002);
    EXPECT_EQ(l.x, 0.002); // 0 falls back to ERRLIM
    EXPECT_EQ(l.t, 1e-5);
    problem.xerrlim_name = define(nullptr, {"-1"});
    EXPECT_EQ(evaluate().x, 0.002);
}

TEST_F(errorlimits, a_staged_limit_takes_the_value_of_the_stage)
{
    // Regression: a STAGED ERRLIM gave its first stage's value in every stage.
    staged.set(idclass::StagedParameter, 0, 0, 0, nullptr);
    problem.errlim_name = define(&staged, {"0.01", "0.001", "0.0001"});
    define(nullptr, {"77"}); // the next name's parameter
    for (int stage : {1, 2, 3, 4}) {
        SCOPED_TRACE(stage);
        problem.stage = stage;
        EXPECT_EQ(evaluate().e, stage == 1 ? 0.01 : stage == 2 ? 0.001 : 0.0001);
        EXPECT_EQ(problem.xerrlim, problem.errlim);
    }
    problem.stage = 0; // no stages running: the first value
    EXPECT_EQ(evaluate().e, 0.01);
}

} // namespace
