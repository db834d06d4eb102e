// The sparse matrix: storage, structure layout and renumbering, element access
// and loading (also from several threads), row edits, products over the worker
// pool, whole-matrix operations and the symmetry tests. References are dense
// matrices built independently of the code under test.
#include "baselib/BThread.h"
#include "baselib/Dialog.h"
#include "baselib/ServicePool.h"
#include "baselib/bmatrix.h"
#include "baselib/bvector.h"
#include "baselib/dvectorpool.h"
#include "baselib/lvector2.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "numerics/SparseMx.h"
#include "numerics/bandmatrix.h"
#include "numerics/dmatrix.h"

#include <gtest/gtest.h>

#include "streams.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using testutil::clear_stream;
using testutil::read_all;

using dense = std::vector<std::vector<double>>; // 0-based rows of a square matrix

// A matrix whose hooks record their calls.
class recording_mx : public SparseMx
{
public:
    int polls = 0;
    int steps = 0;
    int ends = 0;
    std::vector<std::string> labels;
    std::vector<int> totals;
    std::uint32_t progress_start(const char* label, int total) override
    {
        labels.push_back(label ? label : "");
        totals.push_back(total);
        return 77;
    }
    void progress_step(std::uint32_t token, int) override { steps += token == 77; }
    void progress_end(std::uint32_t token) override { ends += token == 77; }
    void poll() override { ++polls; }
};

// Row r gets these columns (and values, 0 when not given), appended as they
// are, without the checks of store: the structure builders' input.
void set_row(SparseMx& a, int r, const std::vector<int>& cols, const std::vector<double>& vals = {})
{
    const SparseMx::row_view rw = a.row(r);
    rw.resize(0, 0);
    for (std::size_t k = 0; k < cols.size(); ++k)
        rw.append(cols[k], k < vals.size() ? vals[k] : 0.0);
}

std::vector<int> columns_of(const SparseMx& a, int r)
{
    std::vector<int> c;
    for (int k = 1; k <= a.row(r).length(); ++k)
        c.push_back(a.row(r).index(k));
    return c;
}

std::vector<double> values_of(const SparseMx& a, int r)
{
    std::vector<double> v;
    for (int k = 1; k <= a.row(r).length(); ++k)
        v.push_back(a.row(r).value(k));
    return v;
}

void fill_from(SparseMx& a, const dense& d)
{
    const int n = static_cast<int>(d.size());
    a.resize(n, n);
    for (int i = 1; i <= n; ++i) {
        a.row(i).resize(0, 0);
        for (int j = 1; j <= n; ++j)
            if (d[i - 1][j - 1] != 0.0) a.row(i).append(j, d[i - 1][j - 1]);
    }
}

dense to_dense(const SparseMx& a)
{
    dense d(a.rows(), std::vector<double>(a.rows(), 0.0));
    for (int i = 1; i <= a.rows(); ++i)
        for (int k = 1; k <= a.row(i).length(); ++k)
            d[i - 1][a.row(i).index(k) - 1] += a.row(i).value(k);
    return d;
}

// Portable generator: the same numbers on every standard library.
struct lcg
{
    std::mt19937 g;
    explicit lcg(unsigned seed) : g(seed) {}
    int below(int n) { return static_cast<int>(g() % static_cast<unsigned>(n)); }
    double uniform() { return (g() % 2000001u) / 1000000.0 - 1.0; } // [-1, 1]
};

std::vector<int> shuffled(int n, unsigned seed)
{
    std::vector<int> p(n);
    for (int i = 0; i < n; ++i)
        p[i] = i + 1;
    lcg r(seed);
    for (int i = n - 1; i > 0; --i)
        std::swap(p[i], p[r.below(i + 1)]);
    return p;
}

// The node adjacency of an nx x ny grid (5-point links, each node linked to
// itself), node (x, y) numbered number[y * nx + x]; rows in ascending order.
void grid_adjacency(SparseMx& a, int nx, int ny, const std::vector<int>& number)
{
    const int n = nx * ny;
    a.resize(n, n);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            std::vector<int> c{number[y * nx + x]};
            if (x > 0) c.push_back(number[y * nx + x - 1]);
            if (x + 1 < nx) c.push_back(number[y * nx + x + 1]);
            if (y > 0) c.push_back(number[(y - 1) * nx + x]);
            if (y + 1 < ny) c.push_back(number[(y + 1) * nx + x]);
            std::sort(c.begin(), c.end());
            set_row(a, number[y * nx + x], c, std::vector<double>(c.size(), 1.0));
        }
}

// The 5-point Laplacian of an nx x ny grid in natural order.
void laplacian(SparseMx& a, int nx, int ny)
{
    std::vector<int> natural(nx * ny);
    for (int i = 0; i < nx * ny; ++i)
        natural[i] = i + 1;
    grid_adjacency(a, nx, ny, natural);
    for (int i = 1; i <= a.rows(); ++i)
        for (int k = 1; k <= a.row(i).length(); ++k)
            a.row(i).value(k) = a.row(i).index(k) == i ? 4.0 : -1.0;
}

// A general matrix: row lengths 0..maxlen (not multiples of 4), random columns
// and values.
void random_matrix(SparseMx& a, int n, int maxlen, unsigned seed)
{
    lcg r(seed);
    a.resize(n, n);
    for (int i = 1; i <= n; ++i) {
        std::set<int> cols;
        const int len = r.below(maxlen + 1);
        while (static_cast<int>(cols.size()) < len)
            cols.insert(1 + r.below(n));
        std::vector<int> c(cols.begin(), cols.end());
        std::vector<double> v;
        for (std::size_t k = 0; k < c.size(); ++k)
            v.push_back(r.uniform());
        set_row(a, i, c, v);
    }
}

void fill_vector(dvector& x, int n, unsigned seed)
{
    lcg r(seed);
    x.resize(n, n);
    for (int i = 1; i <= n; ++i)
        x[i] = r.uniform();
}

std::vector<double> as_vector(const dvector& v)
{
    return std::vector<double>(v.begin(), v.end());
}

std::string error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e.errmsg;
    }
    return "(no error)";
}

// Runs a lambda as a job of the pool.
void run_in_pool(ServicePool& pool, int n, const std::function<void(int, int, int)>& f)
{
    pool.parallel_for(
        [](void* data, int first, int last, int worker) {
            (*static_cast<const std::function<void(int, int, int)>*>(data))(first, last, worker);
        },
        const_cast<std::function<void(int, int, int)>*>(&f), n, "test_sparse");
}

// A program thread whose body is a lambda.
class fn_thread : public BThread
{
public:
    explicit fn_thread(std::function<void()> f) : BThread(nullptr, nullptr), body(std::move(f)) {}
    ~fn_thread() override { wait(); }

protected:
    void xrun() override { body(); }

private:
    std::function<void()> body;
};

// Boxes shown through the dialog handler, with the holder of the watched
// matrix's lock at the moment the box came up.
struct shown_box
{
    std::string title, text;
    const char* lock_holder;
};
std::vector<shown_box> boxes;
const SparseMx* watched = nullptr;

Dialog::Answer record_box(Dialog::Kind, const char* title, const char* text)
{
    boxes.push_back({title, text, watched ? watched->matrix_lock().holder() : nullptr});
    return Dialog::answer_ok;
}

// Debug and log streams of the test thread in temporary files, boxes recorded.
class SparseReports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rec = threadinfo::current();
        saved_dbf = rec->dbf;
        saved_log = rec->log;
        rec->dbf = dbf = std::tmpfile();
        rec->log = log = std::tmpfile();
        boxes.clear();
        watched = nullptr;
        Dialog::set_handler(record_box);
    }
    void TearDown() override
    {
        Dialog::set_handler(nullptr);
        watched = nullptr;
        rec->dbf = saved_dbf;
        rec->log = saved_log;
        std::fclose(dbf);
        std::fclose(log);
    }
    std::string debug_text() { return read_all(dbf); }
    std::string log_text() { return read_all(log); }

    threadinfo* rec = nullptr;
    FILE* saved_dbf = nullptr;
    FILE* saved_log = nullptr;
    FILE* dbf = nullptr;
    FILE* log = nullptr;
};

} // namespace

// ---------------------------------------------------------------- storage

TEST(SparseStorage, resize_moves_row_headers_and_counts_them)
{
    const std::int64_t start = threadinfo::current()->bytes.load();
    {
        SparseMx a;
        a.resize(3, 0);
        EXPECT_EQ(a.rows(), 3);
        EXPECT_EQ(a.row_capacity(), 3);
        // Headers 0..3 and their load lock.
        EXPECT_EQ(threadinfo::current()->bytes.load() - start, SparseMx::row_table_bytes(3));
        a.store(3, 2, 5.0, 0);
        const std::int32_t* columns = a.row(3).indices();

        a.resize(3, 100); // grows the array: the rows keep their storage
        EXPECT_EQ(a.row_capacity(), 100);
        EXPECT_EQ(a.row(3).indices(), columns);
        EXPECT_EQ(a.get(3, 2), 5.0);

        a.resize(2, 0); // shrinking lowers the count only
        EXPECT_EQ(a.rows(), 2);
        EXPECT_EQ(a.row_capacity(), 100);
        EXPECT_EQ(a.get(3, 2), 0.0); // beyond the count
        a.resize(3, 0);
        EXPECT_EQ(a.get(3, 2), 5.0);

        a.release();
        EXPECT_EQ(a.rows(), 0);
        EXPECT_EQ(a.row_capacity(), 0);
        EXPECT_EQ(threadinfo::current()->bytes.load(), start);
        a.resize(2, 4);
    }
    EXPECT_EQ(threadinfo::current()->bytes.load(), start); // the destructor frees all
}

// The block holds the rows in row order, each with its room: a row grows
// inside its room, moves to the block's end once the room is full (keeping its
// entries), and a layout puts every row back in order.
TEST(SparseStorage, rows_grow_in_their_room_and_move_when_it_is_full)
{
    SparseMx a;
    a.resize(4, 4);
    for (int i = 1; i <= 4; ++i) {
        a.row(i).resize(0, 3);
        a.store(i, i, 10.0 * i, 0);
    }
    for (int i = 1; i < 4; ++i) // in order, each after the room of the one before
        EXPECT_EQ(a.row(i + 1).indices(), a.row(i).indices() + a.row(i).capacity());
    const std::int32_t* before = a.row(2).indices();
    a.add(2, 4, 1.0, 0);
    a.add(2, 1, 2.0, 0); // fills the room of 3
    EXPECT_EQ(a.row(2).indices(), before);
    EXPECT_EQ(a.row(2).capacity(), 3);
    a.add(2, 3, 3.0, 0); // no room left: the row moves, with the append rule's room
    EXPECT_NE(a.row(2).indices(), before);
    EXPECT_EQ(a.row(2).capacity(), 3 * 5 / 4 + 8);
    EXPECT_EQ(columns_of(a, 2), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(values_of(a, 2), (std::vector<double>{2, 20, 3, 1}));
    for (int i : {1, 3, 4}) {
        EXPECT_EQ(columns_of(a, i), std::vector<int>{i});
        EXPECT_EQ(values_of(a, i), std::vector<double>{10.0 * i});
    }
    // Rows that keep moving leave their room behind until the block is laid
    // out again; the block never holds much more than the rooms in use.
    for (int round = 0; round < 200; ++round)
        for (int i = 1; i <= 4; ++i)
            a.row(i).append(1000 + round, round);
    std::int64_t rooms = 0;
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(a.row(i).length(), (i == 2 ? 4 : 1) + 200);
        EXPECT_EQ(a.get(i, 1199), 199.0);
        rooms += a.row(i).capacity();
    }
    const std::int64_t entry = sizeof(std::int32_t) + sizeof(double);
    EXPECT_LE(a.storage_bytes() - SparseMx::row_table_bytes(4), 3 * rooms * entry);
    SparseMx copy;
    copy.copy_rows(a, 0, 0);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(copy.row(i + 1).indices(), copy.row(i).indices() + copy.row(i).capacity());
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(columns_of(copy, i), columns_of(a, i));
        EXPECT_EQ(values_of(copy, i), values_of(a, i));
    }
}

// A filled layout: every row as long as its room, in row order, written in
// place, both on a fresh matrix and on one that already has a block.
TEST(SparseStorage, a_filled_layout_gives_rows_their_room_as_length)
{
    const std::vector<std::int32_t> room{0, 3, 0, 2, 4};
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "fresh" : "laid out again");
        SparseMx a;
        a.resize(4, 4);
        if (!fresh) a.store(3, 1, 7.0, 0); // a block already there
        a.lay_out(room.data(), true);
        for (int i = 1; i <= 4; ++i) {
            const SparseMx::row_view rw = a.row(i);
            ASSERT_EQ(rw.length(), room[static_cast<std::size_t>(i)]);
            ASSERT_EQ(rw.capacity(), room[static_cast<std::size_t>(i)]);
            if (i > 1) {
                EXPECT_EQ(rw.indices(),
                          a.row(i - 1).indices() + room[static_cast<std::size_t>(i) - 1]);
            }
            for (int k = 1; k <= rw.length(); ++k) {
                rw.indices()[k] = k + i;
                rw.values()[k] = 10.0 * i + k;
            }
        }
        EXPECT_EQ(columns_of(a, 1), (std::vector<int>{2, 3, 4}));
        EXPECT_EQ(columns_of(a, 2), std::vector<int>{});
        EXPECT_EQ(values_of(a, 4), (std::vector<double>{41, 42, 43, 44}));
        EXPECT_EQ(a.get(3, 5), 32.0);
        EXPECT_EQ(a.get(3, 1), 0.0); // the old entry was written over
        a.add(2, 1, 1.5, 0);         // a row without room still grows
        EXPECT_EQ(values_of(a, 2), std::vector<double>{1.5});
    }
}

// A layout whose columns are written first: rows as long as their room, in
// row order; values all 0 once written (a fresh matrix takes them only
// then, one that had a block has its old ones cleared); a write that fails
// leaves a fresh matrix released.
TEST(SparseStorage, a_layout_of_columns_first_gives_zero_values_after_the_write)
{
    const std::vector<std::int32_t> room{0, 3, 0, 2, 4, 1, 0, 0, 1};
    struct job
    {
        SparseMx* a;
        bool had_values; // values there while the columns were written
        bool fail;
        static void write(void* data)
        {
            job& j = *static_cast<job*>(data);
            j.had_values = j.a->value_block() != nullptr;
            for (int i = 1; i <= 8; ++i) {
                const SparseMx::row_view rw = j.a->row(i);
                for (int k = 1; k <= rw.length(); ++k)
                    rw.indices()[k] = k + i - 1;
            }
            if (j.fail) throw rt_exception("COUNT MISMATCH", rt_exception::error);
        }
    };
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "fresh" : "laid out again");
        SparseMx a;
        a.resize(8, 8);
        if (!fresh) a.store(4, 3, 7.0, 0); // a block already there
        job j{&a, false, false};
        a.lay_out_columns(room.data(), &job::write, &j);
        EXPECT_EQ(j.had_values, !fresh);
        for (int i = 1; i <= 8; ++i) {
            ASSERT_EQ(a.row(i).length(), room[static_cast<std::size_t>(i)]);
            ASSERT_EQ(a.row(i).capacity(), room[static_cast<std::size_t>(i)]);
            if (i > 1) {
                EXPECT_EQ(a.row(i).indices(),
                          a.row(i - 1).indices() + room[static_cast<std::size_t>(i) - 1]);
            }
            EXPECT_EQ(values_of(a, i), std::vector<double>(static_cast<std::size_t>(room[i]), 0.0));
        }
        EXPECT_EQ(columns_of(a, 4), (std::vector<int>{4, 5, 6, 7}));
        a.add(4, 6, 1.5, 0);
        EXPECT_EQ(a.get(4, 6), 1.5);
        a.add(2, 1, 2.5, 0); // a row without room still grows
        EXPECT_EQ(values_of(a, 2), std::vector<double>{2.5});
    }
    SparseMx b;
    b.resize(8, 8);
    job f{&b, false, true};
    EXPECT_THROW(b.lay_out_columns(room.data(), &job::write, &f), rt_exception);
    EXPECT_EQ(b.rows(), 0);
    EXPECT_EQ(b.column_block(), nullptr);
    EXPECT_EQ(b.value_block(), nullptr);
}

// ---------------------------------------------------------------- layout

TEST(SparseLayout, map_nodes_gives_linked_nodes_dense_blocks)
{
    struct expected_row
    {
        std::vector<int> columns;
        int capacity;
    };
    struct layout_case
    {
        const char* name;
        std::vector<int> inverse;                 // empty: no renumbering
        std::vector<std::vector<int>> adjacency;  // by new node number
        std::vector<expected_row> rows;           // node rows, then the extra rows
        std::map<std::pair<int, int>, int> eqrow; // (variable, old node) -> row
        std::vector<int> counts_out;
    };
    const std::vector<int> all7{1, 2, 3, 4, 5, 6, 7};
    // Old nodes: 1 with variables 1 2 3, 2 with 1 2, 3 with 2 1; node 1 linked to 2 and 3.
    const std::vector<layout_case> cases = {
        {"natural order",
         {},
         {{1, 2, 3}, {1, 2}, {1, 3}},
         {{all7, 9},
          {all7, 9},
          {all7, 9},
          {{1, 2, 3, 4, 5}, 7},
          {{1, 2, 3, 4, 5}, 7},
          {{1, 2, 3, 6, 7}, 7},
          {{1, 2, 3, 6, 7}, 7},
          {{}, 0},
          {{}, 0}},
         {{{1, 1}, 1},
          {{2, 1}, 2},
          {{3, 1}, 3},
          {{1, 2}, 4},
          {{2, 2}, 5},
          {{2, 3}, 6},
          {{1, 3}, 7}},
         {3, 2, 2}},
        {"renumbered: new 1, 2, 3 are old 2, 3, 1",
         {2, 3, 1},
         {{1, 3}, {2, 3}, {1, 2, 3}},
         {{{1, 2, 5, 6, 7}, 7},
          {{1, 2, 5, 6, 7}, 7},
          {{3, 4, 5, 6, 7}, 7},
          {{3, 4, 5, 6, 7}, 7},
          {all7, 9},
          {all7, 9},
          {all7, 9},
          {{}, 0},
          {{}, 0}},
         {{{1, 2}, 1},
          {{2, 2}, 2},
          {{2, 3}, 3},
          {{1, 3}, 4},
          {{1, 1}, 5},
          {{2, 1}, 6},
          {{3, 1}, 7}},
         {2, 2, 3}},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMx adj;
        adj.resize(3, 3);
        for (int i = 1; i <= 3; ++i)
            set_row(adj, i, c.adjacency[i - 1]);
        lvector inverse;
        for (int o : c.inverse)
            inverse.append(o);
        bmatrix vartable;
        vartable.Create(3, 3, 0);
        vartable.fill(0);
        const int vars[3][3] = {{1, 2, 3}, {1, 2, 0}, {2, 1, 0}};
        for (int i = 1; i <= 3; ++i)
            for (int e = 1; e <= 3; ++e)
                vartable(i, e) = static_cast<std::uint8_t>(vars[i - 1][e - 1]);
        bvector counts;
        counts.resize(3, 3);
        counts[1] = 3;
        counts[2] = 2;
        counts[3] = 2;
        lvector2 eqmap;
        eqmap.Create(3, 3);
        bvector counts_out;

        SparseMx a;
        a.resize(9, 9);
        a.store(9, 1, 5.0, 0); // an extra row is emptied even when it held entries
        a.map_nodes(eqmap, counts_out, adj, inverse, vartable, counts, 2);

        ASSERT_EQ(a.rows(), 9);
        for (int r = 1; r <= 9; ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            EXPECT_EQ(columns_of(a, r), c.rows[r - 1].columns);
            EXPECT_EQ(values_of(a, r), std::vector<double>(c.rows[r - 1].columns.size(), 0.0));
            if (!c.rows[r - 1].columns.empty()) {
                EXPECT_EQ(a.row(r).capacity(), c.rows[r - 1].capacity);
            }
        }
        // Laid out once, row after row: the block holds exactly the rooms.
        std::int64_t rooms = 1; // entry 0
        for (int r = 1; r <= 9; ++r) {
            rooms += a.row(r).capacity();
            if (r < 9 && a.row(r).capacity() > 0 && a.row(r + 1).capacity() > 0) {
                EXPECT_EQ(a.row(r + 1).indices(), a.row(r).indices() + a.row(r).capacity());
            }
        }
        EXPECT_EQ(a.storage_bytes(),
                  SparseMx::row_table_bytes(a.row_capacity()) +
                      rooms * static_cast<std::int64_t>(sizeof(std::int32_t) + sizeof(double)));
        for (const auto& [key, row] : c.eqrow)
            EXPECT_EQ(eqmap[key.first][key.second], row)
                << "variable " << key.first << " at old node " << key.second;
        ASSERT_EQ(counts_out.length(), 3);
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(counts_out[i], c.counts_out[i - 1]);
    }
}

TEST(SparseLayout, map_nodes_polls_every_4096_nodes_and_refuses_a_stray_link)
{
    const int nn = 8200;
    SparseMx adj;
    adj.resize(nn, nn);
    for (int i = 1; i <= nn; ++i) {
        std::vector<int> c;
        for (int j = std::max(1, i - 1); j <= std::min(nn, i + 1); ++j)
            c.push_back(j);
        set_row(adj, i, c);
    }
    bmatrix vartable;
    vartable.Create(nn, 1, 0);
    vartable.fill(1);
    bvector counts;
    counts.resize(nn, nn);
    counts.fill(1);
    lvector2 eqmap;
    eqmap.Create(1, 1);
    bvector counts_out;
    lvector none;

    recording_mx a;
    a.map_nodes(eqmap, counts_out, adj, none, vartable, counts, 0);
    EXPECT_EQ(a.polls, 2);
    EXPECT_EQ(a.rows(), nn);
    EXPECT_EQ(columns_of(a, nn), (std::vector<int>{nn - 1, nn}));
    EXPECT_EQ(eqmap[1][nn], nn);

    set_row(adj, 5, {4, 5, nn + 1}); // a link to a node that does not exist
    EXPECT_EQ(error_of([&] { a.map_nodes(eqmap, counts_out, adj, none, vartable, counts, 0); }),
              "COUNT MISMATCH");
}

// ---------------------------------------------------------------- renumbering

TEST(SparseRenumber, an_unlinked_node_stops_it)
{
    SparseMx a;
    a.resize(3, 3);
    set_row(a, 1, {1, 3});
    set_row(a, 3, {1, 3});
    lvector perm, inverse;
    EXPECT_EQ(error_of([&] { a.renumber(perm, inverse, false); }), "UNLINKED NODE");
    set_row(a, 2, {2, 4}); // a link to a node that does not exist
    EXPECT_EQ(error_of([&] { a.renumber(perm, inverse, false); }),
              "Node 2 links to node 4 beyond the graph");
    // Two such links, the first one in a part of the graph numbered after
    // the other's: the first is named.
    SparseMx b;
    b.resize(4, 4);
    set_row(b, 1, {1, 4});
    set_row(b, 2, {2, 3, 8});
    set_row(b, 3, {2, 3});
    set_row(b, 4, {1, 4, 9});
    EXPECT_EQ(error_of([&] { b.renumber(perm, inverse, false); }),
              "Node 2 links to node 8 beyond the graph");
}

// Three passes (51 weighted), whatever the graph: more changed nothing
// the solve sees and cost the layout a pass each.
TEST(SparseRenumber, makes_3_passes_or_51_weighted)
{
    struct pass_case
    {
        bool weighted;
        bool scrambled;
        int exact;
    };
    for (const pass_case& c : {pass_case{false, false, 3}, pass_case{true, false, 51},
                               pass_case{false, true, 3}, pass_case{true, true, 51}}) {
        SCOPED_TRACE(std::string(c.weighted ? "weighted" : "plain") +
                     (c.scrambled ? ", scrambled grid" : ", ordered path"));
        recording_mx a;
        if (c.scrambled) {
            grid_adjacency(a, 8, 8, shuffled(64, 3));
        } else {
            std::vector<int> natural(30);
            for (int i = 0; i < 30; ++i)
                natural[i] = i + 1;
            grid_adjacency(a, 30, 1, natural);
        }
        lvector perm, inverse;
        a.renumber(perm, inverse, c.weighted);
        const int passes = a.polls; // fewer than 4096 rows: one poll per pass
        EXPECT_EQ(passes, c.exact);
    }
}

TEST(SparseRenumber, permutations_are_inverse_and_rows_move_with_their_entries)
{
    for (bool weighted : {false, true}) {
        SCOPED_TRACE(weighted ? "weighted" : "plain");
        SparseMx a;
        grid_adjacency(a, 7, 6, shuffled(42, 11));
        const int n = a.rows();
        std::vector<std::vector<int>> old_cols(n + 1);
        for (int o = 1; o <= n; ++o) {
            old_cols[o] = columns_of(a, o);
            for (int k = 1; k <= a.row(o).length(); ++k)
                a.row(o).value(k) = 1000.0 * o + a.row(o).index(k);
        }
        lvector perm, inverse;
        a.renumber(perm, inverse, weighted);
        ASSERT_EQ(perm.length(), n);
        ASSERT_EQ(inverse.length(), n);
        for (int o = 1; o <= n; ++o) {
            SCOPED_TRACE("old node " + std::to_string(o));
            ASSERT_EQ(inverse[perm[o]], o);
            std::vector<std::pair<int, double>> want;
            for (int c : old_cols[o])
                want.push_back({perm[c], 1000.0 * o + c});
            std::sort(want.begin(), want.end());
            std::vector<std::pair<int, double>> got;
            const int m = perm[o];
            for (int k = 1; k <= a.row(m).length(); ++k)
                got.push_back({a.row(m).index(k), a.row(m).value(k)});
            EXPECT_EQ(got, want);
        }
    }
}

// A graph that is not wanted after its numbering skips moving, sorting and
// laying out its rows: the numbering is the same, the graph is released; so
// is the numbering of the same graph handed over packed, and that of a
// graph which stays as it was.
TEST(SparseRenumber, an_untidy_renumbering_gives_the_same_numbering)
{
    for (bool weighted : {false, true}) {
        SCOPED_TRACE(weighted ? "weighted" : "plain");
        SparseMx a, b;
        grid_adjacency(a, 9, 7, shuffled(63, 5));
        grid_adjacency(b, 9, 7, shuffled(63, 5));
        lvector pa, ia, pb, ib;
        a.renumber(pa, ia, weighted);
        b.renumber(pb, ib, weighted, false);
        EXPECT_EQ(b.rows(), 0);
        // The same graph handed over packed.
        SparseMx c, hooks;
        grid_adjacency(c, 9, 7, shuffled(63, 5));
        std::vector<std::int64_t> first(65, 0);
        std::vector<std::int32_t> cols;
        for (int i = 1; i <= 63; ++i) {
            for (int col : columns_of(c, i))
                cols.push_back(col);
            first[i + 1] = static_cast<std::int64_t>(cols.size());
        }
        lvector pc, ic;
        hooks.renumber_links(std::move(first), std::move(cols), pc, ic, weighted);
        ASSERT_EQ(pc.length(), 63);
        for (int o = 1; o <= 63; ++o) {
            EXPECT_EQ(pc[o], pa[o]);
            EXPECT_EQ(ic[o], ia[o]);
        }
        ASSERT_EQ(pa.length(), 63);
        ASSERT_EQ(pb.length(), 63);
        for (int o = 1; o <= 63; ++o) {
            EXPECT_EQ(pa[o], pb[o]);
            EXPECT_EQ(ia[o], ib[o]);
        }
        // The same graph, kept.
        SparseMx d, e;
        grid_adjacency(d, 9, 7, shuffled(63, 5));
        grid_adjacency(e, 9, 7, shuffled(63, 5));
        lvector pd, id;
        d.numbering(pd, id, weighted);
        ASSERT_EQ(pd.length(), 63);
        ASSERT_EQ(d.rows(), 63);
        for (int o = 1; o <= 63; ++o) {
            EXPECT_EQ(pd[o], pa[o]);
            EXPECT_EQ(id[o], ia[o]);
            EXPECT_EQ(columns_of(d, o), columns_of(e, o));
        }
    }
}

// The passes shared out over a pool give the serial numbering at every
// worker count: on 1e4-node grids, plain and weighted, with rows in order and
// in reverse order (a weighted mean's bits follow its row's order), and with
// a link that has no partner the other way.
TEST(SparseRenumber, a_pool_gives_the_serial_numbering)
{
    struct pool_case
    {
        const char* name;
        bool weighted;
        bool reversed;  // each row's entries in descending order
        bool one_sided; // node 1 lists node n, not the other way
    };
    const std::vector<pool_case> cases = {
        {"plain", false, false, false},
        {"weighted", true, false, false},
        {"plain, rows reversed", false, true, false},
        {"weighted, rows reversed", true, true, false},
        {"plain, one-sided link", false, false, true},
    };
    const int nx = 100, n = nx * nx;
    for (const pool_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto make = [&](SparseMx& a) {
            grid_adjacency(a, nx, nx, shuffled(n, 17));
            for (int i = 1; i <= n; ++i) {
                std::vector<int> cols = columns_of(a, i);
                if (i == 1 && c.one_sided) cols.push_back(n);
                if (c.reversed) std::reverse(cols.begin(), cols.end());
                set_row(a, i, cols);
            }
        };
        SparseMx serial;
        make(serial);
        lvector perm, inverse;
        serial.renumber(perm, inverse, c.weighted);
        for (int workers : {1, 2, 8}) {
            SCOPED_TRACE(std::to_string(workers) + " workers");
            ServicePool pool(workers, nullptr, nullptr);
            SparseMx a;
            make(a);
            lvector p, q;
            a.renumber(p, q, c.weighted, true, &pool);
            ASSERT_EQ(p.length(), n);
            int differ = 0;
            for (int o = 1; o <= n; ++o)
                differ += p[o] != perm[o] || q[o] != inverse[o];
            EXPECT_EQ(differ, 0);
            EXPECT_EQ(a.bandwidth(), serial.bandwidth());
        }
    }
}

// The graph handed back in the new numbering: row m holds the new numbers of
// the links of node inverse[m], ascending, and the numbering is the one made
// without it; on one thread and over a pool, plain and weighted, with rows in
// reverse order, with a link that has no partner the other way, and on a
// path whose far link is too long for the links' 16-bit steps.
TEST(SparseRenumber, hands_back_the_graph_in_the_new_numbering)
{
    struct placed_case
    {
        const char* name;
        int nx, ny;
        bool weighted, reversed, one_sided;
    };
    const std::vector<placed_case> cases = {
        {"plain grid", 60, 50, false, false, false},
        {"weighted grid, rows reversed", 60, 50, true, true, false},
        {"plain grid, one-sided link", 60, 50, false, false, true},
        {"path with a link across", 40000, 1, false, false, true},
    };
    for (const placed_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = c.nx * c.ny;
        std::vector<std::vector<int>> rows(static_cast<std::size_t>(n) + 1);
        {
            SparseMx a;
            grid_adjacency(
                a, c.nx, c.ny, c.ny > 1 ? shuffled(n, 23) : [&] {
                    std::vector<int> natural(static_cast<std::size_t>(n));
                    for (int i = 0; i < n; ++i)
                        natural[static_cast<std::size_t>(i)] = i + 1;
                    return natural;
                }());
            for (int i = 1; i <= n; ++i) {
                rows[i] = columns_of(a, i);
                if (i == 1 && c.one_sided) rows[i].push_back(n);
                if (c.reversed) std::reverse(rows[i].begin(), rows[i].end());
            }
        }
        const auto packed = [&](std::vector<std::int64_t>& first, std::vector<std::int32_t>& cols) {
            first.assign(static_cast<std::size_t>(n) + 2, 0);
            cols.clear();
            for (int i = 1; i <= n; ++i) {
                cols.insert(cols.end(), rows[i].begin(), rows[i].end());
                first[static_cast<std::size_t>(i) + 1] = static_cast<std::int64_t>(cols.size());
            }
        };
        lvector perm, inverse;
        {
            SparseMx hooks;
            std::vector<std::int64_t> first;
            std::vector<std::int32_t> cols;
            packed(first, cols);
            hooks.renumber_links(std::move(first), std::move(cols), perm, inverse, c.weighted);
        }
        ASSERT_EQ(perm.length(), n);
        for (int workers : {1, 3}) {
            SCOPED_TRACE(std::to_string(workers) + " workers");
            ServicePool pool(workers, nullptr, nullptr);
            SparseMx hooks;
            std::vector<std::int64_t> first;
            std::vector<std::int32_t> cols;
            packed(first, cols);
            lvector p, q;
            SparseMx::placed_graph placed;
            hooks.renumber_links(std::move(first), std::move(cols), p, q, c.weighted,
                                 workers > 1 ? &pool : nullptr, &placed);
            ASSERT_EQ(p.length(), n);
            int differ = 0;
            for (int o = 1; o <= n; ++o)
                differ += p[o] != perm[o] || q[o] != inverse[o];
            EXPECT_EQ(differ, 0);
            ASSERT_EQ(placed.rows, n);
            // Gathered in blocks of a few rows (the last one short), as a
            // reader of the graph takes them.
            constexpr int block = 7;
            std::vector<std::int32_t> out(static_cast<std::size_t>(block) *
                                          static_cast<std::size_t>(placed.longest));
            std::vector<std::int64_t> ends(block);
            int wrong = 0, longest = 0;
            for (int from = 1; from <= n && wrong < 5; from += block) {
                const int to = std::min(n, from + block - 1);
                placed.gather(from, to, out.data(), ends.data());
                for (int m = from; m <= to && wrong < 5; ++m) {
                    std::vector<std::int32_t> want;
                    for (const int l : rows[q[m]])
                        want.push_back(p[l]);
                    std::sort(want.begin(), want.end());
                    longest = std::max(longest, static_cast<int>(want.size()));
                    const std::size_t k = static_cast<std::size_t>(m - from);
                    const std::vector<std::int32_t> got(out.begin() + (k > 0 ? ends[k - 1] : 0),
                                                        out.begin() + ends[k]);
                    if (got != want) {
                        ADD_FAILURE() << "row " << m << " of node " << q[m];
                        ++wrong;
                    }
                }
            }
            EXPECT_EQ(placed.longest, longest);
        }
    }
}

TEST(SparseRenumber, shrinks_the_bandwidth_of_a_scrambled_grid)
{
    struct band_case
    {
        const char* name;
        int nx;
        std::vector<int> number;
        int most; // bandwidth reached at most
    };
    const int nx = 12, big = 40;
    // A mesh-like start: numbered along fronts moving away from a corner,
    // scrambled within each front.
    std::vector<int> frontal(big * big);
    {
        std::vector<std::pair<int, int>> key;
        lcg r(5);
        for (int i = 0; i < big * big; ++i)
            key.push_back({(i % big) + (i / big) + r.below(3), i});
        std::sort(key.begin(), key.end());
        for (int m = 0; m < big * big; ++m)
            frontal[key[m].second] = m + 1;
    }
    const std::vector<band_case> cases = {
        {"12 x 12, random numbering", nx, shuffled(nx * nx, 1), 3 * nx},
        {"40 x 40, front numbering", big, frontal, 2 * big},
    };
    for (const band_case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMx a;
        grid_adjacency(a, c.nx, c.nx, c.number);
        const auto before = a.bandwidth();
        lvector perm, inverse;
        a.renumber(perm, inverse, false);
        const auto after = a.bandwidth();
        EXPECT_GT(before.first, c.most);
        EXPECT_LE(after.first, c.most);
        EXPECT_EQ(after.first, after.second); // the pattern stays symmetric
        for (int i = 1; i <= a.rows(); ++i)
            ASSERT_TRUE(
                std::is_sorted(a.row(i).indices() + 1, a.row(i).indices() + a.row(i).length() + 1));
    }
}

// The passes start from the reverse Cuthill-McKee order, so that a randomly
// numbered grid ends with a bandwidth near its width, whatever its size; the
// graph may fall apart into pieces, each numbered on its own.
TEST(SparseRenumber, random_numberings_end_near_the_grid_width)
{
    for (int nx : {20, 45}) {
        SCOPED_TRACE(std::to_string(nx) + " x " + std::to_string(nx));
        SparseMx a;
        grid_adjacency(a, nx, nx, shuffled(nx * nx, 9));
        lvector perm, inverse;
        a.renumber(perm, inverse, false);
        const auto after = a.bandwidth();
        EXPECT_LE(after.first, nx + nx / 2);
        EXPECT_EQ(after.first, after.second);
    }
    // Two grids side by side, not linked: both pieces are numbered.
    const int nx = 10, n = 2 * nx * nx;
    SparseMx a;
    grid_adjacency(a, nx, 2 * nx, shuffled(n, 4));
    for (int i = 1; i <= n; ++i) { // cut the links between rows y = 9 and y = 10
        SparseMx::row_view rw = a.row(i);
        int kept = 0;
        for (int k = 1; k <= rw.length(); ++k) {
            const int c = rw.index(k);
            bool cut = false;
            for (int x = 0; x < nx && !cut; ++x) {
                const std::vector<int> number = shuffled(n, 4);
                const int below = number[9 * nx + x], above = number[10 * nx + x];
                cut = (i == below && c == above) || (i == above && c == below);
            }
            if (!cut) {
                ++kept;
                rw.index(kept) = c;
                rw.value(kept) = rw.value(k);
            }
        }
        rw.resize(kept, 0);
    }
    lvector perm, inverse;
    a.renumber(perm, inverse, false);
    for (int o = 1; o <= n; ++o)
        ASSERT_EQ(inverse[perm[o]], o);
    EXPECT_LE(a.bandwidth().first, 2 * nx);
}

namespace {

// A hash of a numbering, node by node (FNV-1a over the new numbers).
std::uint64_t order_hash(const lvector& inverse)
{
    std::uint64_t h = 14695981039346656037ULL;
    for (int m = 1; m <= inverse.length(); ++m) {
        h ^= static_cast<std::uint32_t>(inverse[m]);
        h *= 1099511628211ULL;
    }
    return h;
}

} // namespace

// The numbering itself is pinned: a change of speed must give the very same
// order. A 9-point grid, randomly numbered and cut in two pieces, plain and
// weighted, with each row's links ascending and descending (a weighted mean's
// bits follow its row's order); a hash of the order, node by node.
TEST(SparseRenumber, the_numbering_of_a_fixed_graph_stays_as_it_was)
{
    struct pinned_case
    {
        bool weighted;
        bool reversed;
        std::uint64_t hash;
    };
    const int nx = 37, ny = 23, n = nx * ny;
    const std::vector<int> number = shuffled(n, 21);
    for (const pinned_case& c : {pinned_case{false, false, 18018261841478583709ULL},
                                 pinned_case{true, false, 13058083578403816149ULL},
                                 pinned_case{false, true, 18018261841478583709ULL},
                                 pinned_case{true, true, 13058083578403816149ULL}}) {
        SCOPED_TRACE(std::string(c.weighted ? "weighted" : "plain") +
                     (c.reversed ? ", rows descending" : ", rows ascending"));
        SparseMx a;
        a.resize(n, n);
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                std::vector<int> cols;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int u = x + dx, v = y + dy;
                        const bool cut = (x == 17 && u == 18) || (x == 18 && u == 17);
                        if (u >= 0 && u < nx && v >= 0 && v < ny && !cut)
                            cols.push_back(number[v * nx + u]);
                    }
                std::sort(cols.begin(), cols.end());
                if (c.reversed) std::reverse(cols.begin(), cols.end());
                set_row(a, number[y * nx + x], cols);
            }
        lvector perm, inverse;
        a.renumber(perm, inverse, c.weighted, false);
        ASSERT_EQ(inverse.length(), n);
        EXPECT_EQ(order_hash(inverse), c.hash);
    }
}

// The same with a hub linked to every node of a larger grid: links that span
// the whole order, which the passes read in their long form.
TEST(SparseRenumber, a_graph_with_a_hub_keeps_its_numbering_too)
{
    const int nx = 300, ny = 220, grid = nx * ny, n = grid + 1;
    const std::vector<int> number = shuffled(grid, 5);
    for (const auto& [weighted, hash] :
         {std::pair{false, 3349496174347923212ULL}, std::pair{true, 10413411452522186966ULL}}) {
        SCOPED_TRACE(weighted ? "weighted" : "plain");
        SparseMx a;
        a.resize(n, n);
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                std::vector<int> cols{n};
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int u = x + dx, v = y + dy;
                        if (u >= 0 && u < nx && v >= 0 && v < ny)
                            cols.push_back(number[v * nx + u]);
                    }
                std::sort(cols.begin(), cols.end());
                set_row(a, number[y * nx + x], cols);
            }
        std::vector<int> all(n);
        for (int i = 1; i <= n; ++i)
            all[i - 1] = i;
        set_row(a, n, all);
        lvector perm, inverse;
        a.renumber(perm, inverse, weighted, false);
        ASSERT_EQ(inverse.length(), n);
        EXPECT_EQ(order_hash(inverse), hash);
    }
}

// A hub whose links lie near it in the starting order, so that they are
// held as short steps, but so many that the sum of their places passes 32
// bits: such a row's mean is added up in 64 bits, the others' in 32. A
// strip of 40 x 2000 nodes, the hub linked to the nodes of 750 of its rows.
TEST(SparseRenumber, a_row_whose_places_sum_past_32_bits_keeps_its_numbering)
{
    const int nx = 40, ny = 2000, grid = nx * ny, n = grid + 1;
    const std::vector<int> number = shuffled(grid, 8);
    for (const auto& [weighted, hash] :
         {std::pair{false, 0x27fea8126905f746ULL}, std::pair{true, 0x48ce72972440387eULL}}) {
        SCOPED_TRACE(weighted ? "weighted" : "plain");
        SparseMx a;
        grid_adjacency(a, nx, ny, number);
        std::vector<int> hub{n};
        for (int y = 1000; y < 1750; ++y)
            for (int x = 0; x < nx; ++x) {
                const int node = number[y * nx + x];
                std::vector<int> cols = columns_of(a, node);
                cols.push_back(n); // above every other node
                set_row(a, node, cols);
                hub.push_back(node);
            }
        std::sort(hub.begin(), hub.end());
        a.resize(n, n);
        set_row(a, n, hub);
        ASSERT_GT(static_cast<double>(hub.size()) * n, 2147483647.0);
        lvector perm, inverse;
        a.renumber(perm, inverse, weighted, false);
        ASSERT_EQ(inverse.length(), n);
        EXPECT_EQ(order_hash(inverse), hash);
    }
}

// Parts of different least degrees: a 9-point grid (least degree 4 with the
// node itself) whose nodes come first, then a path (2), then a smaller grid.
// The start of the grids' numbering never meets a node of the graph's least
// degree; each part's numbering is pinned, plain and weighted.
TEST(SparseRenumber, parts_without_the_least_degree_keep_their_numbering)
{
    const int nx = 41, ny = 29, grid = nx * ny, path = 157, mx = 13, my = 11;
    const int n = grid + path + mx * my;
    const std::vector<int> number = shuffled(grid, 3), along = shuffled(path, 4),
                           small = shuffled(mx * my, 6);
    for (const auto& [weighted, hash] :
         {std::pair{false, 1588044506933018088ULL}, std::pair{true, 6307418832584271862ULL}}) {
        SCOPED_TRACE(weighted ? "weighted" : "plain");
        SparseMx a;
        a.resize(n, n);
        const auto lay_grid = [&](int w, int h, const std::vector<int>& num, int offset) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    std::vector<int> cols;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int u = x + dx, v = y + dy;
                            if (u >= 0 && u < w && v >= 0 && v < h)
                                cols.push_back(offset + num[v * w + u]);
                        }
                    std::sort(cols.begin(), cols.end());
                    set_row(a, offset + num[y * w + x], cols);
                }
        };
        lay_grid(nx, ny, number, 0);
        for (int k = 0; k < path; ++k) {
            std::vector<int> cols{grid + along[k]};
            if (k > 0) cols.push_back(grid + along[k - 1]);
            if (k + 1 < path) cols.push_back(grid + along[k + 1]);
            std::sort(cols.begin(), cols.end());
            set_row(a, grid + along[k], cols);
        }
        lay_grid(mx, my, small, grid + path);
        lvector perm, inverse;
        a.renumber(perm, inverse, weighted, false);
        ASSERT_EQ(inverse.length(), n);
        EXPECT_EQ(order_hash(inverse), hash);
    }
}

// ---------------------------------------------------------------- element access

TEST(SparseAccess, store_add_and_get_follow_column_order_and_hints)
{
    struct access_case
    {
        const char* name;
        char op; // 's' store, 'a' add
        int c;
        double x;
        int hint;
        int position;
        std::vector<int> columns;
        std::vector<double> values;
    };
    // Row 2 starts as columns 2 5 9 with values 1 2 3.
    const std::vector<access_case> cases = {
        {"add into an existing entry", 'a', 5, 10, 0, 2, {2, 5, 9}, {1, 12, 3}},
        {"store replaces", 's', 5, 10, 0, 2, {2, 5, 9}, {1, 10, 3}},
        {"add inserts in column order", 'a', 7, 4, 0, 3, {2, 5, 7, 9}, {1, 2, 4, 3}},
        {"store inserts before the first", 's', 1, 4, 0, 1, {1, 2, 5, 9}, {4, 1, 2, 3}},
        {"store appends after the last", 's', 10, 4, 0, 4, {2, 5, 9, 10}, {1, 2, 3, 4}},
        {"a hint before the entry", 'a', 9, 1, 1, 3, {2, 5, 9}, {1, 2, 4}},
        {"a hint past the entry", 'a', 2, 1, 3, 1, {2, 5, 9}, {2, 2, 3}},
        {"a hint at the entry itself", 's', 5, 0, 2, 2, {2, 5, 9}, {1, 0, 3}},
        {"a hint beyond the row", 'a', 5, 1, 40, 2, {2, 5, 9}, {1, 3, 3}},
        {"a hint past a missing entry", 'a', 3, 1, 3, 2, {2, 3, 5, 9}, {1, 1, 2, 3}},
    };
    for (const access_case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMx a;
        a.resize(10, 10);
        set_row(a, 2, {2, 5, 9}, {1, 2, 3});
        const int pos = c.op == 's' ? a.store(2, c.c, c.x, c.hint) : a.add(2, c.c, c.x, c.hint);
        EXPECT_EQ(pos, c.position);
        EXPECT_EQ(columns_of(a, 2), c.columns);
        EXPECT_EQ(values_of(a, 2), c.values);
    }

    SparseMx a;
    a.resize(10, 10);
    set_row(a, 2, {2, 5, 9}, {1, 2, 3});
    struct get_case
    {
        int r, c;
        double want;
    };
    for (const get_case& g :
         {get_case{2, 5, 2}, get_case{2, 9, 3}, get_case{2, 1, 0}, get_case{2, 10, 0},
          get_case{2, 6, 0}, get_case{3, 3, 0}, get_case{11, 2, 0}, get_case{0, 2, 0}}) {
        SCOPED_TRACE("get (" + std::to_string(g.r) + "," + std::to_string(g.c) + ")");
        EXPECT_EQ(a.get(g.r, g.c), g.want);
    }

    // Positions as hints along a row: every entry found once, none doubled.
    SparseMx b;
    b.resize(10, 10);
    int hint = 0;
    for (int c : {1, 3, 4, 8, 10})
        hint = b.add(7, c, 1.0, hint);
    hint = 0;
    for (int c : {1, 3, 4, 8, 10}) {
        const int p = b.add(7, c, 1.0, hint);
        EXPECT_EQ(p, hint + 1);
        hint = p;
    }
    EXPECT_EQ(values_of(b, 7), std::vector<double>(5, 2.0));
}

TEST_F(SparseReports, bad_references_are_reported_and_change_nothing)
{
    struct bad_case
    {
        const char* name;
        std::function<int(SparseMx&)> call;
        const char* debug_line; // empty: nothing printed, an error raised instead
        const char* box_text;
        const char* error;
    };
    const std::vector<bad_case> cases = {
        {"store into row 0", [](SparseMx& a) { return a.store(0, 5, 1.0, 0); },
         "BAD ELEMENT (0,5) IN SparseMx::STORE\n", "BAD Matrix Reference (0,5)", ""},
        {"add into column -1", [](SparseMx& a) { return a.add(3, -1, 1.0, 0); },
         "BAD ELEMENT (3,-1) IN SparseMx::ADD\n", "BAD Matrix Reference (3,-1)", ""},
        {"fix row 0",
         [](SparseMx& a) {
             a.fix_row(0, 1.0);
             return 0;
         },
         "BAD ELEMENT (0,0) IN SparseMx::FIX_ROW\n", "BAD Matrix Reference (0,0)", ""},
        {"store beyond the rows", [](SparseMx& a) { return a.store(5, 1, 1.0, 0); }, "", "",
         "BAD MATRIX MAP ROW"},
        {"store beyond the columns", [](SparseMx& a) { return a.store(1, 5, 1.0, 0); }, "", "",
         "BAD MATRIX MAP ROW"},
        {"add beyond the columns", [](SparseMx& a) { return a.add(2, 6, 1.0, 1); }, "", "",
         "BAD MATRIX MAP ROW"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_stream(dbf);
        clear_stream(log);
        boxes.clear();
        SparseMx a;
        fill_from(a, {{1, 2, 0, 0}, {0, 3, 0, 4}, {0, 0, 5, 0}, {6, 0, 0, 7}});
        const dense before = to_dense(a);
        std::string error = "(no error)";
        int result = -1;
        try {
            result = c.call(a);
        } catch (const rt_exception& e) {
            error = e.errmsg;
        }
        EXPECT_EQ(to_dense(a), before);
        if (*c.error) {
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        EXPECT_EQ(error, "(no error)");
        EXPECT_EQ(result, 0);
        const std::string debug = debug_text();
        EXPECT_EQ(debug.rfind(c.debug_line, 0), 0u) << debug;
        EXPECT_NE(debug.find("Called from"), std::string::npos) << debug; // the traceback
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Error");
        EXPECT_EQ(boxes[0].text, c.box_text);
        EXPECT_EQ(log_text(), std::string("Error: ") + c.box_text + "\n");
    }
}

namespace {

// A bilinear element of a grid of nodes numbered row by row from 1: its row
// of elements (from 0), its nodes and its matrix.
struct grid_element
{
    int y = 0;
    lvector nodes;
    dmatrix e;
};

// The elements of an nx x ny grid of nodes, row after row; entry (i, k) of
// the element whose first node is base is value(base, i, k).
std::vector<std::unique_ptr<grid_element>>
grid_elements(int nx, int ny, const std::function<double(int, int, int)>& value)
{
    std::vector<std::unique_ptr<grid_element>> elements;
    for (int y = 0; y + 1 < ny; ++y)
        for (int x = 0; x + 1 < nx; ++x) {
            auto el = std::make_unique<grid_element>();
            el->y = y;
            const int base = y * nx + x + 1;
            for (int node : {base, base + 1, base + nx + 1, base + nx})
                el->nodes.append(node);
            el->e.Create(4, 4, 0);
            for (int i = 1; i <= 4; ++i)
                for (int k = 1; k <= 4; ++k)
                    el->e(i, k) = value(base, i, k);
            elements.push_back(std::move(el));
        }
    return elements;
}

} // namespace

TEST_F(SparseReports, element_loads_from_several_threads_sum_like_one_load)
{
    // Bilinear elements of a 20 x 15 grid of nodes, loaded into a matrix
    // without structure, so that rows grow (and move) under the lock.
    const int nx = 20, ny = 15, n = nx * ny;
    const auto elements = grid_elements(
        nx, ny, [](int base, int i, int k) { return (i == k ? 8.0 : -1.0) + (base % 5); });
    lvector map; // node -> row
    for (int i = 1; i <= n; ++i)
        map.append(i);

    SparseMx serial;
    serial.resize(n, n);
    for (auto& el : elements)
        serial.load_submatrix(el->nodes, el->e, map, map);

    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        SparseMx a;
        a.resize(n, n);
        {
            std::vector<std::unique_ptr<fn_thread>> pool;
            for (int t = 0; t < threads; ++t)
                pool.push_back(std::make_unique<fn_thread>([&, t] {
                    for (std::size_t k = t; k < elements.size(); k += threads)
                        a.load_submatrix(elements[k]->nodes, elements[k]->e, map, map);
                }));
            for (auto& t : pool)
                t->start();
        }                                         // joined
        EXPECT_EQ(to_dense(a), to_dense(serial)); // integer values: exact in any order
        for (int i = 1; i <= n; ++i)
            ASSERT_TRUE(
                std::is_sorted(a.row(i).indices() + 1, a.row(i).indices() + a.row(i).length() + 1));
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SparseReports, loads_set_aside_sum_in_the_lists_order_whichever_thread_came_first)
{
    // Bilinear elements of a 24 x 16 grid of nodes in four bands of element
    // rows, with values whose sums round differently in another order.
    const int nx = 24, ny = 16, n = nx * ny, bands = 4;
    const auto elements = grid_elements(
        nx, ny, [](int base, int i, int k) { return 1.0 / (3.0 + i + 7.0 * k + 0.37 * base); });
    auto band_of = [&](const grid_element& el) { return 1 + el.y * bands / (ny - 1); };
    lvector map; // node -> row
    for (int i = 1; i <= n; ++i)
        map.append(i);
    // A row that elements of two bands reach is loaded by the lower band;
    // the other sets its loads aside.
    std::vector<std::uint16_t> owner(static_cast<std::size_t>(n) + 1, 0);
    std::vector<int> first_band(static_cast<std::size_t>(n) + 1, 0);
    for (const auto& el : elements)
        for (int k = 1; k <= 4; ++k) {
            const auto r = static_cast<std::size_t>(el->nodes[k]);
            if (first_band[r] == 0) first_band[r] = band_of(*el);
            if (first_band[r] != band_of(*el)) owner[r] = static_cast<std::uint16_t>(first_band[r]);
        }
    ASSERT_GT(std::count_if(owner.begin(), owner.end(), [](std::uint16_t o) { return o > 0; }),
              2 * nx);

    // Each band loads its elements in their order; the bands run one after
    // another in the given order, or all at once on threads of their own.
    auto assemble = [&](SparseMx& a, const std::vector<int>& order, bool threads, int workers) {
        a.resize(n, n);
        std::vector<SparseMx::loaded_list> aside(bands + 1);
        auto band = [&](int b) {
            for (const auto& el : elements)
                if (band_of(*el) == b)
                    a.load_submatrix(el->nodes, el->e, map, map,
                                     {owner.data(), static_cast<std::uint16_t>(b),
                                      &aside[static_cast<std::size_t>(b)]});
        };
        if (threads) {
            std::vector<std::unique_ptr<fn_thread>> running;
            for (int b : order)
                running.push_back(std::make_unique<fn_thread>([&band, b] { band(b); }));
            for (auto& t : running)
                t->start();
        } else {
            for (int b : order)
                band(b);
        }
        std::vector<const SparseMx::loaded_list*> lists;
        for (int b = 1; b <= bands; ++b)
            lists.push_back(&aside[static_cast<std::size_t>(b)]);
        if (workers < 2) {
            a.add_set_aside(lists, nullptr);
            return;
        }
        ServicePool pool(workers, nullptr, nullptr);
        a.add_set_aside(lists, &pool);
    };
    SparseMx reference;
    assemble(reference, {1, 2, 3, 4}, false, 1);
    struct order_case
    {
        const char* name;
        std::vector<int> order;
        bool threads;
        int workers;
    };
    for (const order_case& c :
         {order_case{"bands in reverse", {4, 3, 2, 1}, false, 1},
          order_case{"bands interleaved, added by 3 workers", {2, 4, 1, 3}, false, 3},
          order_case{"bands at once, added by 4 workers", {1, 2, 3, 4}, true, 4},
          order_case{"bands at once, added by 1", {4, 3, 2, 1}, true, 1}}) {
        SCOPED_TRACE(c.name);
        SparseMx a;
        assemble(a, c.order, c.threads, c.workers);
        EXPECT_EQ(to_dense(a), to_dense(reference));
    }
    // Without setting aside, the order of the bands shows in the sums.
    SparseMx forward, backward;
    forward.resize(n, n);
    backward.resize(n, n);
    for (std::size_t k = 0; k < elements.size(); ++k) {
        forward.load_submatrix(elements[k]->nodes, elements[k]->e, map, map);
        const grid_element& back = *elements[elements.size() - 1 - k];
        backward.load_submatrix(back.nodes, back.e, map, map);
    }
    EXPECT_NE(to_dense(forward), to_dense(backward));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SparseReports, a_bad_reference_in_an_element_load_is_shown_after_the_lock_is_released)
{
    SparseMx a;
    a.resize(4, 4);
    watched = &a;
    lvector local, map;
    for (int v : {1, 2})
        local.append(v);
    for (int v : {0, 2})
        map.append(v); // the first local node has no row
    dmatrix e;
    e.Create(2, 2, 0);
    e(1, 1) = 1, e(1, 2) = 2, e(2, 1) = 3, e(2, 2) = 4;
    a.load_submatrix(local, e, map, map);

    EXPECT_EQ(a.get(2, 2), 4.0); // the good entry is loaded
    const std::string debug = debug_text();
    for (const char* line :
         {"BAD ELEMENT (0,0) IN SparseMx::ADD\n", "BAD ELEMENT (0,2) IN SparseMx::ADD\n",
          "BAD ELEMENT (2,0) IN SparseMx::ADD\n"})
        EXPECT_NE(debug.find(line), std::string::npos) << line;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text, "BAD Matrix Reference (0,0)");
    EXPECT_EQ(boxes[0].lock_holder, nullptr);
}

// A row or column beyond the row count met inside an element load raises, and
// the raise must not leave the matrix locked for the other loading threads.
TEST_F(SparseReports, a_reference_beyond_the_rows_in_an_element_load_frees_the_lock)
{
    struct beyond_case
    {
        const char* name;
        std::vector<int> rowmap, colmap;
        double loaded; // what (1, 1) holds after the raise
    };
    const std::vector<beyond_case> cases = {
        {"column beyond the rows", {1, 2}, {1, 5}, 1.0},
        {"row beyond the rows", {5, 1}, {1, 2}, 0.0},
    };
    for (const beyond_case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMx a;
        a.resize(4, 4);
        lvector local, rowmap, colmap;
        for (int v : {1, 2})
            local.append(v);
        for (int v : c.rowmap)
            rowmap.append(v);
        for (int v : c.colmap)
            colmap.append(v);
        dmatrix e;
        e.Create(2, 2, 0);
        e(1, 1) = 1, e(1, 2) = 2, e(2, 1) = 3, e(2, 2) = 4;
        EXPECT_EQ(error_of([&] { a.load_submatrix(local, e, rowmap, colmap); }),
                  "BAD MATRIX MAP ROW");
        EXPECT_EQ(a.get(1, 1), c.loaded); // what came before the bad entry stays
        EXPECT_EQ(a.get(1, 5), 0.0);
        ASSERT_EQ(a.matrix_lock().holder(), nullptr); // else the load below would hang
        ASSERT_EQ(a.matrix_lock().lock_count(), 0);
        ASSERT_EQ(a.load_locks_held(), 0); // the row-range lock of the raise is free too
        bool loaded_elsewhere = false;
        {
            fn_thread other([&] {
                a.load_submatrix(local, e, local, local); // rows and columns 1, 2
                loaded_elsewhere = true;
            });
            other.start();
        } // joined
        EXPECT_TRUE(loaded_elsewhere);
        EXPECT_TRUE(boxes.empty());
    }
}

TEST_F(SparseReports, mapped_block_adds_into_existing_entries_only)
{
    struct block_case
    {
        const char* name;
        std::vector<int> map;
        const char* missing_lines; // empty: the block loads
        dense after;
    };
    const dense start = {{1, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 1, 0}, {0, 0, 0, 1}};
    const std::vector<block_case> cases = {
        {"entries present", {1, 3}, "", {{2, 0, 3, 0}, {0, 1, 0, 0}, {4, 0, 5, 0}, {0, 0, 0, 1}}},
        {"a column between two entries",
         {1, 2},
         "LIST=2, JROW[LIST]=3  JROW:\n 1 3\n",
         {{2, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 1, 0}, {0, 0, 0, 1}}},
        {"a column past the row's end",
         {3, 4},
         "LIST=3, JROW[LIST]=0  JROW:\n 1 3\n",
         {{1, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 2, 0}, {0, 0, 0, 1}}},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_stream(dbf);
        SparseMx a;
        fill_from(a, start);
        lvector map;
        for (int v : c.map)
            map.append(v);
        dmatrix e;
        e.Create(2, 2, 0);
        e(1, 1) = 1, e(1, 2) = 2, e(2, 1) = 3, e(2, 2) = 4;
        const std::string error = error_of([&] { a.Load_Mapped_Block(map, e); });
        EXPECT_EQ(to_dense(a), c.after); // what was added before the miss stays
        if (!*c.missing_lines) {
            EXPECT_EQ(error, "(no error)");
            continue;
        }
        EXPECT_EQ(error, "MISSING ELEMENT in Load_Mapped_Block");
        const std::string debug = debug_text();
        EXPECT_EQ(debug.rfind(c.missing_lines, 0), 0u) << debug;
        EXPECT_NE(debug.find("Called from"), std::string::npos);
    }
}

// ---------------------------------------------------------------- row edits

TEST(SparseRows, fix_row_makes_a_unit_row_and_clears_its_column)
{
    struct fix_case
    {
        const char* name;
        dense start;
        int r;
        std::vector<std::vector<int>> columns; // per row after the fix
        dense after;
    };
    const std::vector<fix_case> cases = {
        {"partner entries present or inserted",
         {{4, -1, 0}, {-1, 4, -1}, {0, 0, 4}},
         2,
         {{1, 2}, {1, 2, 3}, {2, 3}},
         {{4, 0, 0}, {0, 7, 0}, {0, 0, 4}}},
        {"diagonal inserted",
         {{4, 0, 2}, {0, 4, 0}, {3, 0, 4}},
         1,
         {{1, 3}, {2}, {1, 3}},
         {{7, 0, 0}, {0, 4, 0}, {0, 0, 4}}},
        {"row beyond the count left alone",
         {{4, 1, 0}, {1, 4, 0}, {0, 0, 4}},
         4,
         {{1, 2}, {1, 2}, {3}},
         {{4, 1, 0}, {1, 4, 0}, {0, 0, 4}}},
    };
    for (const fix_case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMx a;
        fill_from(a, c.start);
        a.fix_row(c.r, 7.0);
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(columns_of(a, i), c.columns[i - 1]) << "row " << i;
        EXPECT_EQ(to_dense(a), c.after);
    }
}

TEST(SparseRows, merge_row_carries_the_diagonal_and_zeroes_the_source)
{
    SparseMx a;
    a.resize(5, 5);
    set_row(a, 1, {1, 2}, {10, 20});
    set_row(a, 3, {1, 3, 4, 5}, {1, 2, 3, 0});
    a.merge_row(1, 3);
    EXPECT_EQ(columns_of(a, 1), (std::vector<int>{1, 2, 4}));     // no entry for the zero (3,5)
    EXPECT_EQ(values_of(a, 1), (std::vector<double>{13, 20, 3})); // (3,1) and (3,3) into (1,1)
    EXPECT_EQ(columns_of(a, 3), (std::vector<int>{1, 3, 4, 5}));
    EXPECT_EQ(values_of(a, 3), std::vector<double>(4, 0.0));

    for (auto [t, r] : {std::pair{6, 1}, std::pair{1, 6}}) { // beyond the count: nothing
        SparseMx b;
        fill_from(b, {{1, 2}, {3, 4}});
        b.merge_row(t, r);
        EXPECT_EQ(to_dense(b), (dense{{1, 2}, {3, 4}}));
    }
}

TEST(SparseRows, zeroing_squeezing_and_copies)
{
    const double nan = std::nan("");
    SparseMx a;
    a.resize(3, 6);
    set_row(a, 1, {1, 2, 3}, {0, 5, 0});
    set_row(a, 2, {1, 3}, {nan, 0});
    set_row(a, 3, {2}, {0});

    SparseMx p;
    p.copy_pattern(a);
    EXPECT_EQ(p.rows(), 3);
    EXPECT_EQ(p.row_capacity(), 6);
    EXPECT_EQ(columns_of(p, 1), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(values_of(p, 1), std::vector<double>(3, 0.0));

    SparseMx c;
    c.copy_rows(a, 0, 0); // all rows: takes a's count and capacity
    EXPECT_EQ(c.row_capacity(), 6);
    EXPECT_EQ(values_of(c, 1), (std::vector<double>{0, 5, 0}));
    c.zero_row(1);
    c.zero_row(9); // beyond the count: ignored
    EXPECT_EQ(values_of(c, 1), std::vector<double>(3, 0.0));
    c.copy_rows(a, 1, 1);
    EXPECT_EQ(values_of(c, 1), (std::vector<double>{0, 5, 0}));
    EXPECT_EQ(error_of([&] { c.copy_rows(a, 1, 5); }).rfind("Copy of rows 1..5", 0), 0u);

    a.squeeze();
    EXPECT_EQ(columns_of(a, 1), (std::vector<int>{2}));
    EXPECT_EQ(columns_of(a, 2), (std::vector<int>{1})); // NaN is not zero
    EXPECT_TRUE(std::isnan(a.get(2, 1)));
    EXPECT_EQ(a.row(3).length(), 0);

    c.zero();
    c.compress();
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(c.row(i).length(), 0);
}

TEST(SparseRows, dump_prints_rows_and_entries_five_to_a_line)
{
    SparseMx a;
    a.resize(3, 3);
    set_row(a, 1, {1, 2, 3, 4, 5, 6}, {1, -2, 0.5, 1e-7, 123456789, 3});
    set_row(a, 3, {3}, {4});
    FILE* f = std::tmpfile();
    a.dump(f, "TITLE");
    SparseMx empty;
    empty.dump(f, "NONE");
    const std::string text =
        std::regex_replace(read_all(f), std::regex("@(0x[0-9a-f]+|\\(nil\\))"), "@P");
    std::fclose(f);
    EXPECT_EQ(text, "\nTITLE\n"
                    "ROW 1 @P MAP @P(8) DATA @P(8)\n"
                    "(    1)  1.000000 (    2) -2.000000 (    3)  0.500000 (    4)  1.000e-7 "
                    "(    5)  1.235e+8 \n"
                    "(    6)  3.000000 \n"
                    "ROW 2 @P MAP @P(0) DATA @P(0)\n"
                    "ROW 3 @P MAP @P(8) DATA @P(8)\n"
                    "(    3)  4.000000 \n"
                    "\nNONE\n");
}

// Regression: positions inside a row were 16-bit and wrapped past 65535 entries.
TEST(SparseRows, rows_longer_than_65535_entries_keep_their_positions)
{
    const int n = 70000, gap = 68000;
    SparseMx a;
    a.resize(n, n);
    const SparseMx::row_view first = a.row(1);
    for (int c = 1; c <= n; ++c)
        if (c != gap) first.append(c, c);
    for (int i = 2; i <= n; ++i)
        set_row(a, i, {i}, {1.0});

    EXPECT_EQ(a.add(1, gap, 5.0, 0), gap); // inserted at its place
    EXPECT_EQ(a.row(1).index(gap), gap);
    EXPECT_EQ(a.get(1, gap), 5.0);
    EXPECT_EQ(a.store(1, 65537, -1.0, 65536), 65537);
    EXPECT_EQ(a.add(1, n, 1.0, 0), n);
    EXPECT_EQ(a.get(1, n), n + 1.0);
    EXPECT_EQ(a.get(1, 65537), -1.0);

    dvector x, y;
    x.resize(n, n);
    x.fill(1.0);
    a.mv(y, x);
    const double row_sum = static_cast<double>(n) * (n + 1) / 2 - gap + 5.0 - 65537 - 1.0 + 1.0;
    EXPECT_EQ(y[1], row_sum);

    a.fix_row(1, 2.0);
    EXPECT_EQ(a.row(1).length(), n);
    EXPECT_EQ(a.get(1, 1), 2.0);
    EXPECT_EQ(a.get(1, 69999), 0.0);
    EXPECT_EQ(columns_of(a, 69999), (std::vector<int>{1, 69999}));
    EXPECT_TRUE(a.is_symmetric(1e-12, 0, 0));
    EXPECT_EQ(a.row_sumsq(1, 0), 4.0);
}

// ---------------------------------------------------------------- products

TEST(SparseProducts, agree_with_a_dense_product_for_every_worker_count)
{
    const int n = 203;
    SparseMx a;
    random_matrix(a, n, 13, 17);
    dvector x;
    fill_vector(x, n, 4);
    const dense d = to_dense(a);
    // Dense references, with the size of the terms for the error bound.
    std::vector<long double> ax(n + 1, 0), atx(n + 1, 0), ax_scale(n + 1, 0), atx_scale(n + 1, 0);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            ax[i] += (long double)d[i - 1][j - 1] * x[j];
            ax_scale[i] += std::fabs(d[i - 1][j - 1] * x[j]);
            atx[i] += (long double)d[j - 1][i - 1] * x[j];
            atx_scale[i] += std::fabs(d[j - 1][i - 1] * x[j]);
        }
    dvector y, yt;
    a.mv(y, x);
    a.mtv(yt, x);
    ASSERT_EQ(y.length(), n);
    ASSERT_EQ(yt.length(), n);
    for (int i = 1; i <= n; ++i) {
        EXPECT_NEAR(y[i], (double)ax[i], 1e-14 * (double)ax_scale[i] + 1e-300) << "row " << i;
        EXPECT_NEAR(yt[i], (double)atx[i], 1e-14 * (double)atx_scale[i] + 1e-300) << "row " << i;
    }

    dvectorpool vp;
    for (int workers : {1, 2, 3, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        ServicePool pool(workers, nullptr, nullptr);
        dvector yp, ytp;
        yp.resize(5, 5); // resized to n
        a.mvthread(yp, x, &pool);
        a.mtvthread(ytp, x, &pool, &vp);
        EXPECT_EQ(as_vector(yp), as_vector(y)); // each row summed the same way
        ASSERT_EQ(ytp.length(), n);
        for (int i = 1; i <= n; ++i)
            EXPECT_NEAR(ytp[i], yt[i], 1e-12 * (double)atx_scale[i] + 1e-300) << "row " << i;
    }
}

TEST(SparseProducts, are_bit_identical_run_to_run_for_a_worker_count)
{
    SparseMx a;
    laplacian(a, 40, 37);
    const int n = a.rows();
    SparseMx g;
    random_matrix(g, n, 9, 23);
    SparseMx::addwthread(a, g, 0.25, nullptr);
    dvector x;
    fill_vector(x, n, 8);
    dvectorpool vp;
    for (int workers : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        ServicePool pool(workers, nullptr, nullptr);
        dvector first_y, first_t;
        a.mvthread(first_y, x, &pool);
        a.mtvthread(first_t, x, &pool, &vp);
        for (int run = 0; run < 5; ++run) {
            dvector y, t;
            a.mvthread(y, x, &pool);
            a.mtvthread(t, x, &pool, &vp);
            ASSERT_EQ(std::memcmp(y.store() + 1, first_y.store() + 1, n * sizeof(double)), 0);
            ASSERT_EQ(std::memcmp(t.store() + 1, first_t.store() + 1, n * sizeof(double)), 0);
        }
    }
}

// The fused products of the solvers have the bits of the operations they
// replace: y = A x with x . y, and r = b - A x with r . r (also into b).
TEST(SparseProducts, fused_products_have_the_bits_of_the_separate_operations)
{
    SparseMx a;
    laplacian(a, 40, 37);
    const int n = a.rows();
    dvector x, b;
    fill_vector(x, n, 8);
    fill_vector(b, n, 9);
    for (int workers : {0, 1, 2, 5}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        std::unique_ptr<ServicePool> pool;
        if (workers > 0) pool = std::make_unique<ServicePool>(workers, nullptr, nullptr);
        dvector y, want_y, r, want_r;
        a.mvthread(want_y, x, pool.get());
        const double want_xy = dvector::dot(x, want_y, 0, pool.get());
        const double xy = a.mv_dot(y, x, pool.get());
        EXPECT_EQ(std::memcmp(&xy, &want_xy, sizeof xy), 0);
        EXPECT_EQ(as_vector(y), as_vector(want_y));
        want_r.assign(b);
        dvector::zaxpy(want_r, -1.0, want_y, want_r, pool.get());
        const double want_rr = dvector::selfdot(want_r, 0, pool.get());
        const double rr = a.residual(r, x, b, pool.get());
        EXPECT_EQ(std::memcmp(&rr, &want_rr, sizeof rr), 0);
        EXPECT_EQ(as_vector(r), as_vector(want_r));
        dvector in_place;
        in_place.assign(b);
        const double rr2 = a.residual(in_place, x, in_place, pool.get());
        EXPECT_EQ(std::memcmp(&rr2, &want_rr, sizeof rr), 0);
        EXPECT_EQ(as_vector(in_place), as_vector(want_r));
    }
}

TEST_F(SparseReports, a_vector_of_the_wrong_length_is_refused)
{
    SparseMx a;
    laplacian(a, 3, 3);
    dvector x, y;
    x.resize(8, 8);
    dvectorpool vp;
    ServicePool pool(2, nullptr, nullptr);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"mv", [&] { a.mv(y, x); }},
        {"mtv", [&] { a.mtv(y, x); }},
        {"mvthread", [&] { a.mvthread(y, x, &pool); }},
        {"mtvthread", [&] { a.mtvthread(y, x, &pool, &vp); }},
        {"mv_dot", [&] { a.mv_dot(y, x, &pool); }},
        {"residual", [&] { a.residual(y, x, x, &pool); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        clear_stream(dbf);
        EXPECT_EQ(error_of(call), "VECTOR LENGTH ERROR");
        EXPECT_EQ(debug_text().rfind("VECTOR LENGTH ERROR 8 :: 9\n", 0), 0u);
    }
}

// Regression: a product into its own operand overwrote x while still reading it.
TEST(SparseProducts, refuse_a_result_that_is_the_operand)
{
    SparseMx a;
    laplacian(a, 3, 3);
    dvector x;
    x.resize(9, 9);
    x.fill(1.0);
    dvectorpool vp;
    ServicePool pool(2, nullptr, nullptr);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"SparseMx::mv", [&] { a.mv(x, x); }},
        {"SparseMx::mtv", [&] { a.mtv(x, x); }},
        {"SparseMx::mvthread", [&] { a.mvthread(x, x, &pool); }},
        {"SparseMx::mtvthread", [&] { a.mtvthread(x, x, &pool, &vp); }},
        {"SparseMx::mv_dot", [&] { a.mv_dot(x, x, &pool); }},
        {"SparseMx::residual", [&] { a.residual(x, x, x, &pool); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of(call), std::string(name) + " of a vector into itself");
        EXPECT_EQ(as_vector(x), std::vector<double>(9, 1.0)); // untouched
    }
}

TEST(SparseProducts, run_serially_inside_a_job_of_their_own_pool)
{
    SparseMx a;
    random_matrix(a, 50, 6, 3);
    dvector x, want_y, want_t;
    fill_vector(x, 50, 1);
    a.mv(want_y, x);
    a.mtv(want_t, x);
    ServicePool pool(2, nullptr, nullptr);
    dvectorpool vp;
    dvector y, t;
    run_in_pool(pool, 2, [&](int, int, int worker) {
        if (worker != 1) return;
        a.mvthread(y, x, &pool);
        a.mtvthread(t, x, &pool, &vp);
    });
    EXPECT_EQ(as_vector(y), as_vector(want_y));
    EXPECT_EQ(as_vector(t), as_vector(want_t));
}

TEST(SparseProducts, work_vectors_go_back_to_the_pool_when_a_worker_traps)
{
    SparseMx a;
    laplacian(a, 4, 2); // 8 rows: worker 2 of 2 runs rows 6..8
    dvector x, y;
    x.resize(8, 8);
    x.fill(1.0);
    ServicePool pool(2, nullptr, nullptr);
    dvectorpool vp;
    a.mtvthread(y, x, &pool, &vp);
    const int slots = vp.slots_in_use();
    a.row(7).value(1) = 1e300;
    x[7] = 1e300; // 1e300 * 1e300 overflows in worker 2
    for (int round = 0; round < 3; ++round) {
        try {
            a.mtvthread(y, x, &pool, &vp);
            ADD_FAILURE() << "the overflow did not trap";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.errmsg, "Floating-Point Overflow");
        }
    }
    a.row(7).value(1) = -1.0;
    x[7] = 1.0;
    a.mtvthread(y, x, &pool, &vp);
    EXPECT_EQ(vp.slots_in_use(), slots); // the same vector, taken and given back each time
    dvector want;
    a.mtv(want, x);
    EXPECT_EQ(as_vector(y), as_vector(want));
}

// ---------------------------------------------------------------- whole matrices

TEST(SparseWhole, addwthread_merges_rows_in_column_order)
{
    struct merge_case
    {
        const char* name;
        std::vector<int> dc;
        std::vector<double> dv;
        std::vector<int> sc;
        std::vector<int> want_c;
        std::vector<double> want_v; // with x = 2 and source values 1
    };
    const std::vector<merge_case> cases = {
        {"empty destination", {}, {}, {2, 5}, {2, 5}, {2, 2}},
        {"all past the destination's end", {1, 3}, {1, 1}, {4, 7}, {1, 3, 4, 7}, {1, 1, 2, 2}},
        {"interleaved", {2, 6}, {1, 1}, {1, 4, 6, 9}, {1, 2, 4, 6, 9}, {2, 1, 2, 3, 2}},
        {"destination entries untouched", {1, 2, 3}, {1, 1, 1}, {2}, {1, 2, 3}, {1, 3, 1}},
        {"empty source", {4}, {1}, {}, {4}, {1}},
        {"before the first", {5, 8}, {1, 1}, {1, 2}, {1, 2, 5, 8}, {2, 2, 1, 1}},
    };
    const int n = 9;
    SparseMx src;
    src.resize(n, n);
    for (std::size_t k = 0; k < cases.size(); ++k)
        set_row(src, static_cast<int>(k) + 1, cases[k].sc,
                std::vector<double>(cases[k].sc.size(), 1.0));
    for (int workers : {0, 2, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        std::unique_ptr<ServicePool> pool;
        if (workers) pool = std::make_unique<ServicePool>(workers, nullptr, nullptr);
        SparseMx dest;
        dest.resize(n, n);
        for (std::size_t k = 0; k < cases.size(); ++k)
            set_row(dest, static_cast<int>(k) + 1, cases[k].dc, cases[k].dv);
        EXPECT_EQ(&SparseMx::addwthread(dest, src, 2.0, pool.get()), &dest);
        for (std::size_t k = 0; k < cases.size(); ++k) {
            SCOPED_TRACE(cases[k].name);
            EXPECT_EQ(columns_of(dest, static_cast<int>(k) + 1), cases[k].want_c);
            EXPECT_EQ(values_of(dest, static_cast<int>(k) + 1), cases[k].want_v);
        }
    }
}

TEST_F(SparseReports, addwthread_refuses_a_different_row_count)
{
    SparseMx a, b;
    laplacian(a, 3, 3);
    laplacian(b, 2, 2);
    EXPECT_EQ(error_of([&] { SparseMx::addwthread(a, b, 1.0, nullptr); }), "MATRIX SIZE MISMATCH");
    EXPECT_EQ(debug_text().rfind("ADDW SparseMx DEST.LENGTH=9 SRC.LENGTH=4\n", 0), 0u);
}

// a + x b in one pass has the bits of a copy of a and an add of x b, whether
// dest is new, too small or already holds such a sum (a step matrix formed
// again), on any number of workers.
TEST(SparseWhole, sumwthread_has_the_bits_of_a_copy_and_an_add)
{
    struct sum_case
    {
        const char* name;
        std::vector<int> ac, bc;
    };
    const std::vector<sum_case> cases = {
        {"same columns", {1, 4, 7}, {1, 4, 7}},
        {"interleaved", {2, 6}, {1, 4, 6, 9}},
        {"a empty", {}, {3, 5}},
        {"b empty", {4, 8}, {}},
        {"b before a", {5, 8}, {1, 2}},
        {"a a subset", {3}, {1, 3, 9}},
    };
    const int n = static_cast<int>(cases.size());
    SparseMx a, b;
    a.resize(n, n + 3);
    b.resize(n, n);
    for (int k = 1; k <= n; ++k) {
        const sum_case& c = cases[static_cast<std::size_t>(k) - 1];
        std::vector<double> av, bv;
        for (int col : c.ac)
            av.push_back(0.1 * col + k);
        for (int col : c.bc)
            bv.push_back(1.0 / (col + k));
        set_row(a, k, c.ac, av);
        set_row(b, k, c.bc, bv);
    }
    SparseMx want;
    SparseMx::copywthread(want, a, 1.0, nullptr);
    SparseMx::addwthread(want, b, 0.3, nullptr);
    for (int workers : {0, 2, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        std::unique_ptr<ServicePool> pool;
        if (workers) pool = std::make_unique<ServicePool>(workers, nullptr, nullptr);
        SparseMx fresh, small;
        laplacian(small, 2, 2); // fewer rows, less room
        for (SparseMx* dest : {&fresh, &small, &fresh}) {
            EXPECT_EQ(&SparseMx::sumwthread(*dest, a, b, 0.3, pool.get()), dest);
            EXPECT_EQ(dest->rows(), n);
            for (int k = 1; k <= n; ++k) {
                SCOPED_TRACE(cases[static_cast<std::size_t>(k) - 1].name);
                EXPECT_EQ(columns_of(*dest, k), columns_of(want, k));
                EXPECT_EQ(values_of(*dest, k), values_of(want, k));
            }
        }
    }
}

TEST(SparseWhole, copywthread_makes_a_scaled_copy)
{
    SparseMx src;
    random_matrix(src, 77, 8, 5);
    src.resize(77, 90);
    for (int workers : {0, 2, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        std::unique_ptr<ServicePool> pool;
        if (workers) pool = std::make_unique<ServicePool>(workers, nullptr, nullptr);
        SparseMx dest;
        laplacian(dest, 10, 10); // bigger and with other entries
        EXPECT_EQ(&SparseMx::copywthread(dest, src, -0.5, pool.get()), &dest);
        EXPECT_EQ(dest.rows(), 77);
        EXPECT_GE(dest.row_capacity(), 90);
        for (int i = 1; i <= 77; ++i) {
            EXPECT_EQ(columns_of(dest, i), columns_of(src, i));
            std::vector<double> want = values_of(src, i);
            for (double& v : want)
                v *= -0.5;
            EXPECT_EQ(values_of(dest, i), want);
        }
    }
}

TEST(SparseWhole, scaling_row_norms_and_bandwidth)
{
    const dense start = {{1, 2, 0, 3}, {4, 5, 0, 0}, {0, 6, 7, 8}, {9, 0, 0, 10}};
    dvector d;
    for (double v : {2.0, 3.0, 5.0, 7.0})
        d.append(v);

    SparseMx a;
    fill_from(a, start);
    a.scale_rows(d, 2, 3);
    EXPECT_EQ(to_dense(a), (dense{{1, 2, 0, 3}, {12, 15, 0, 0}, {0, 30, 35, 40}, {9, 0, 0, 10}}));
    fill_from(a, start);
    a.scale_columns(d, 0, 0);
    EXPECT_EQ(to_dense(a), (dense{{2, 6, 0, 21}, {8, 15, 0, 0}, {0, 18, 35, 56}, {18, 0, 0, 70}}));
    fill_from(a, start);
    a.scale_columns(d, 4, 0);
    EXPECT_EQ(to_dense(a), (dense{{1, 2, 0, 3}, {4, 5, 0, 0}, {0, 6, 7, 8}, {18, 0, 0, 70}}));

    fill_from(a, start);
    struct norm_case
    {
        int r, limit;
        double want;
    };
    for (const norm_case& c : {norm_case{1, 0, 5}, norm_case{1, 4, 5}, norm_case{1, 5, 14},
                               norm_case{3, 3, 36}, norm_case{3, 0, 85}, norm_case{4, 1, 0}}) {
        SCOPED_TRACE("row " + std::to_string(c.r) + " limit " + std::to_string(c.limit));
        EXPECT_EQ(a.row_sumsq(c.r, c.limit), c.want);
    }
    EXPECT_EQ(a.bandwidth(), (std::pair<std::int32_t, std::int32_t>{3, 3}));
    fill_from(a, {{1, 0, 5, 0}, {1, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 1}});
    EXPECT_EQ(a.bandwidth(), (std::pair<std::int32_t, std::int32_t>{3, 2}));
    SparseMx lap;
    laplacian(lap, 6, 4);
    EXPECT_EQ(lap.bandwidth(), (std::pair<std::int32_t, std::int32_t>{6, 6}));
}

// ---------------------------------------------------------------- symmetry

TEST(SparseSymmetry, is_symmetric_against_the_row_norms)
{
    struct sym_case
    {
        const char* name;
        dense m;
        double tol;
        int start, end;
        bool want;
    };
    const dense sym = {{4, -1, 0, 2}, {-1, 4, -1, 0}, {0, -1, 4, 0}, {2, 0, 0, 4}};
    const dense lone = {{4, 0, 1e-7, 0}, {0, 4, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 4}};
    const dense skew = {{4, 1, 0, 0}, {1.1, 4, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 4}};
    const dense late = {{4, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 4, 3}, {0, 0, 1, 4}};
    const std::vector<sym_case> cases = {
        {"symmetric", sym, 1e-12, 0, 0, true},
        {"an entry without partner, within tol x row norm", lone, 1e-6, 0, 0, true},
        {"an entry without partner, beyond it", lone, 1e-9, 0, 0, false},
        {"unequal partners", skew, 1e-3, 0, 0, false},
        {"unequal partners within a loose tolerance", skew, 0.05, 0, 0, true},
        {"asymmetry beyond the end row", late, 1e-6, 1, 2, true},
        {"asymmetry inside the rows", late, 1e-6, 0, 0, false},
    };
    for (const sym_case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMx a;
        fill_from(a, c.m);
        EXPECT_EQ(a.is_symmetric(c.tol, c.start, c.end), c.want);
    }
}

TEST(SparseSymmetry, randomised_test_by_groups_is_repeatable)
{
    // Nodes of a 6 x 5 grid with two variables each, rows node by node.
    const int nx = 6, ny = 5, nodes = nx * ny, n = 2 * nodes;
    SparseMx lap;
    laplacian(lap, nx, ny);
    auto build = [&](SparseMx& a, double scale1, double skew2) {
        a.resize(n, n);
        for (int i = 1; i <= n; ++i)
            a.row(i).resize(0, 0);
        for (int i = 1; i <= nodes; ++i)
            for (int k = 1; k <= lap.row(i).length(); ++k) {
                const int j = lap.row(i).index(k);
                const double v = lap.row(i).value(k);
                const double upper = j > i ? 1.0 : 0.0;
                a.store(2 * i - 1, 2 * j - 1, scale1 * v, 0);
                a.store(2 * i, 2 * j, v + skew2 * upper, 0);
            }
    };
    bmatrix vartable;
    vartable.Create(nodes, 2, 0);
    for (int i = 1; i <= nodes; ++i)
        vartable(i, 1) = 1, vartable(i, 2) = 2;
    bvector counts;
    counts.resize(nodes, nodes);
    counts.fill(2);
    lvector none;
    struct group_case
    {
        const char* name;
        double scale1, skew2; // group 1 scaled, group 2 skewed above the diagonal
        int groups;
        bool want;
    };
    const std::vector<group_case> cases = {
        {"symmetric, one group", 1, 0, 1, true},
        {"symmetric, two groups", 1, 0, 2, true},
        {"skewed, one group", 1, 0.5, 1, false},
        {"skewed, two groups", 1, 0.5, 2, false},
        {"a small group skewed, seen as one group", 1e6, 1e-3, 1, true},
        {"a small group skewed, seen by groups", 1e6, 1e-3, 2, false},
    };
    dvectorpool vp;
    ServicePool pool(2, nullptr, nullptr);
    for (const group_case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMx a;
        build(a, c.scale1, c.skew2);
        EXPECT_EQ(a.symmetry_test(&vp, 1e-6, c.groups, vartable, counts, none), c.want);
        EXPECT_EQ(a.symmetry_test(&vp, 1e-6, c.groups, vartable, counts, none, &pool), c.want);
    }
    const int slots = vp.slots_in_use();
    SparseMx a;
    build(a, 1, 0);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(a.symmetry_test(&vp, 1e-6, 2, vartable, counts, none, &pool));
    EXPECT_EQ(vp.slots_in_use(), slots); // all five vectors (and the product's) returned
}

// The rows are walked node by node in new node order: the counts are those
// map_nodes gives per new node, the variable table is read at the old node.
// Nodes with one and with two variables, renumbered: a skew of the small
// second variable shows by groups only, and only when every row is counted in
// its own variable's group.
TEST(SparseSymmetry, randomised_test_by_groups_after_a_renumbering)
{
    const int nx = 6, ny = 5, nodes = nx * ny;
    std::vector<int> natural(nodes);
    for (int i = 0; i < nodes; ++i)
        natural[i] = i + 1;
    SparseMx old_adj; // by old node numbers
    grid_adjacency(old_adj, nx, ny, natural);
    const std::vector<int> newnum = shuffled(nodes, 21); // old node o becomes newnum[o - 1]
    lvector inverse;
    inverse.resize(nodes, nodes);
    for (int o = 1; o <= nodes; ++o)
        inverse[newnum[o - 1]] = o;
    SparseMx adj;
    adj.resize(nodes, nodes);
    for (int o = 1; o <= nodes; ++o) {
        std::vector<int> c;
        for (int k = 1; k <= old_adj.row(o).length(); ++k)
            c.push_back(newnum[old_adj.row(o).index(k) - 1]);
        std::sort(c.begin(), c.end());
        set_row(adj, newnum[o - 1], c);
    }
    bmatrix vartable;
    vartable.Create(nodes, 2, 0);
    vartable.fill(0);
    bvector counts;
    counts.resize(nodes, nodes);
    for (int o = 1; o <= nodes; ++o) {
        counts[o] = o % 3 == 0 ? 2 : 1; // variable 2 only at every third old node
        vartable(o, 1) = counts[o] == 2 ? 2 : 1;
        if (counts[o] == 2) vartable(o, 2) = 1;
    }
    lvector2 eqmap;
    eqmap.Create(2, 2);
    bvector counts_out;
    SparseMx layout;
    layout.map_nodes(eqmap, counts_out, adj, inverse, vartable, counts, 0);
    const int n = layout.rows();
    auto build = [&](SparseMx& a, double skew2) {
        a.copy_pattern(layout);
        for (int o = 1; o <= nodes; ++o)
            for (int k = 1; k <= old_adj.row(o).length(); ++k) {
                const int p = old_adj.row(o).index(k);
                for (int v = 1; v <= 2; ++v) {
                    const int r = eqmap[v].length() >= o ? eqmap[v][o] : 0;
                    const int c = eqmap[v].length() >= p ? eqmap[v][p] : 0;
                    if (r <= 0 || c <= 0) continue;
                    const double lap = o == p ? 4.0 : -1.0;
                    a.store(r, c, v == 1 ? 1e6 * lap : lap + (o < p ? skew2 : 0.0), 0);
                }
            }
    };
    dvectorpool vp;
    struct renumbered_case
    {
        const char* name;
        double skew2;
        int groups;
        bool want;
    };
    for (const renumbered_case& c : {renumbered_case{"symmetric, by groups", 0.0, 2, true},
                                     renumbered_case{"skewed, as one group", 1e-3, 1, true},
                                     renumbered_case{"skewed, by groups", 1e-3, 2, false}}) {
        SCOPED_TRACE(c.name);
        SparseMx a;
        build(a, c.skew2);
        ASSERT_EQ(a.rows(), n);
        EXPECT_EQ(a.symmetry_test(&vp, 1e-6, c.groups, vartable, counts_out, inverse), c.want);
    }
}

// ---------------------------------------------------------------- band extraction

TEST(SparseBand, to_band_keeps_the_entries_within_the_half_width)
{
    const int nx = 30, ny = 20, n = nx * ny; // bandwidth nx
    for (int width : {2 * nx + 1, 2 * nx, 5}) {
        SCOPED_TRACE("width " + std::to_string(width));
        recording_mx a;
        laplacian(a, nx, ny);
        a.row(3).value(1) = 0.25; // not symmetric: the lower and upper halves are both read
        bandlu band;
        a.to_band(band, width);
        const int h = width / 2;
        ASSERT_EQ(band.rows(), n);
        EXPECT_EQ(band.lower(), h);
        EXPECT_EQ(band.upper(), h);
        EXPECT_EQ(band.width(), 2 * h + 1);
        for (int i = 1; i <= n; ++i)
            for (int c = std::max(1, i - h); c <= std::min(n, i + h); ++c)
                ASSERT_EQ(band.at(i, c), a.get(i, c)) << "(" << i << "," << c << ")";
        EXPECT_EQ(a.labels, std::vector<std::string>{"Banding Matrix"});
        EXPECT_EQ(a.totals, std::vector<int>{n});
        EXPECT_EQ(a.steps, 2); // rows 256 and 512
        EXPECT_EQ(a.ends, 1);
    }
    // Entries beyond the half width are dropped: the band holds only the 3 inner diagonals.
    recording_mx a;
    laplacian(a, nx, ny);
    bandlu band;
    a.to_band(band, 3);
    double kept = 0.0;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= band.width(); ++j)
            kept += std::fabs(band.storage()(i, j));
    EXPECT_EQ(kept, 4.0 * n + 2.0 * (n - ny)); // diagonal and the x-neighbours
}
