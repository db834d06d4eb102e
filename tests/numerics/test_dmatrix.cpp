// The dense matrix as a container: its block layout, views, copy and move,
// its pointer vector and work pool, and the byte counter. Its arithmetic and
// factorisations are in test_dense.cpp.
#include "containercheck.h"
#include "flatgrowing.h"

#include "numerics/dmatrix.h"
#include "numerics/dmatrixv.h"
#include "numerics/matrixpool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace testsupport {

template <> dmatrix* value_at<dmatrix*>(int i)
{
    return static_cast<dmatrix*>(ptr_at<dmatrix>(i));
}

} // namespace testsupport

namespace {

using namespace testsupport;

INSTANTIATE_TYPED_TEST_SUITE_P(Dense, FlatGrowing, dmatrixv);

#if TOLV_INDEX_CHECKS
TEST(FlatVectors, index_checks_catch_access_beyond_the_storage)
{
    dmatrix m;
    m.Create(2, 3, 0);
    EXPECT_NE(error_of([&] { m(3, 1) = 1.0; }).find("dmatrix element (3,1)"), std::string::npos);
    EXPECT_NE(error_of([&] { m(1, 4) = 1.0; }).find("dmatrix element (1,4)"), std::string::npos);
}
#endif

TEST(PointerVectors, release_with_members_deletes_the_referenced_containers)
{
    const std::int64_t base = counter();
    dmatrixv mv;
    mv.create(1, 0);
    mv[1] = new dmatrix;
    mv[1]->Create(3, 3, 0);
    mv.release(true);
    EXPECT_EQ(counter(), base); // ASan reports the matrix if it leaked
}

TEST(Matrices, create_resize_and_reshape_keep_the_block_layout)
{
    const std::int64_t base = counter();
    dmatrix m;
    m.Create(2, 3, 5);
    EXPECT_EQ(m.allocated(), 15);
    EXPECT_EQ(m.row_capacity(), 5);
    EXPECT_EQ(m.rows(), 2);
    EXPECT_EQ(m.cols(), 3);
    EXPECT_EQ(counter() - base, 15 * 8);
    EXPECT_EQ(&m(1, 1) - m.store(), 1); // first position of the block
    EXPECT_EQ(&m(2, 3) - &m(1, 1), 5);  // the sixth
    EXPECT_EQ(&m.row(2)[1], &m(2, 1));
    m.fill(4.0); // spare rows included

    const double* block = m.store();
    m.Resize(4, 3, 0);
    EXPECT_EQ(m.store(), block); // 4 x 3 fits in 15
    EXPECT_EQ(m.rows(), 4);
    EXPECT_EQ(m(4, 3), 4.0); // what the block held

    m(1, 2) = 12.0;
    m(2, 3) = 23.0;
    m.Resize(2, 4, 0); // another column count: reshape
    EXPECT_EQ(m.cols(), 4);
    EXPECT_EQ(m.allocated(), 8);
    EXPECT_EQ(m(1, 2), 12.0);
    EXPECT_EQ(m(2, 3), 23.0);
    EXPECT_EQ(m(1, 4), 0.0);
    EXPECT_EQ(m(2, 4), 0.0);
    EXPECT_EQ(counter() - base, 8 * 8);

    m.Resize(6, 4, 0); // rows beyond the old block are zero, the old ones kept
    EXPECT_EQ(m(2, 3), 23.0);
    EXPECT_EQ(m(6, 4), 0.0);
    m.Reshape(1, 2, 3);
    EXPECT_EQ(m.allocated(), 6);
    EXPECT_EQ(m(1, 2), 12.0);

    m.Release();
    EXPECT_EQ(counter(), base);
    m.Create(3, 0, 0); // no columns: nothing allocated
    EXPECT_EQ(m.allocated(), 0);
    m.Release();
    EXPECT_EQ(counter(), base);
}

TEST(Matrices, views_refuse_resize_reshape_and_release)
{
    check_matrix_view_traps<dmatrix>();
}

TEST(Matrices, copy_and_move)
{
    const std::int64_t base = counter();
    {
        dmatrix a, b;
        a.Create(2, 3, 0);
        a(2, 1) = 5.0;
        b.copy(a);
        EXPECT_EQ(b.rows(), 2);
        EXPECT_EQ(b(2, 1), 5.0);

        // A view of the right shape is written in place; another shape is refused.
        dmatrix owner, view;
        owner.Create(4, 3, 0);
        view.make_view(owner.row(2), 2, 3); // owner's rows 2 and 3
        view.copy(a);
        EXPECT_EQ(owner(3, 1), 5.0);
        dmatrix c;
        c.Create(3, 3, 0);
        EXPECT_EQ(error_of([&] { view.copy(c); }), "MATRIX DIMENSION ERROR");
        EXPECT_EQ(error_of([&] { c.move(view); }), "Move(reference) is illegal.");
        EXPECT_EQ(error_of([&] { view.move(c); }), "Move(reference) is illegal.");
        view.clear_view();

        c.move(a);
        EXPECT_EQ(c.rows(), 2);
        EXPECT_EQ(c(2, 1), 5.0);
        EXPECT_EQ(a.rows(), 0);
        EXPECT_EQ(a.allocated(), 0);
        EXPECT_EQ(a.store(), nullptr);
    }
    EXPECT_EQ(counter(), base);
}

TEST(ByteCounter, every_class_returns_the_counter_to_its_baseline)
{
    const std::int64_t base = counter();
    {
        dmatrix md;
        md.Create(3, 3, 2);
        matrixpool mpool;
        mpool.get_work(3, 4);
        EXPECT_GT(counter(), base);
    }
    EXPECT_EQ(counter(), base);
}

TEST(WorkPools, matrices_are_reused_and_reshaped_on_a_column_change)
{
    matrixpool pool;
    dmatrix* m = pool.get_work(2, 3);
    EXPECT_EQ(m->rows(), 2);
    EXPECT_EQ(m->cols(), 3);
    (*m)(2, 2) = 5.0;
    pool.return_work(m);
    EXPECT_EQ(m->rows(), 0);
    dmatrix* again = pool.get_work(2, 3);
    EXPECT_EQ(again, m);
    EXPECT_EQ((*again)(2, 2), 5.0);
    pool.return_work(again);
    dmatrix* wider = pool.get_work(2, 4);
    EXPECT_EQ(wider, m);
    EXPECT_EQ((*wider)(2, 2), 0.0); // a new zeroed block
}

} // namespace
