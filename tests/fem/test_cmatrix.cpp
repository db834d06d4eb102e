// The problem's sparse matrix: its hooks follow the owner problem, and its
// block-inverse preconditioner inverts the node blocks and scales the rows
// after them.
#include "fetest.h"

#include "baselib/bvector.h"
#include "baselib/dvector.h"
#include "baselib/threadinfo.h"
#include "fem/cmatrix.h"
#include "problem/pdedat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace {

// Two node blocks of two rows and two rows after them:
//   [4 1 . . . .]
//   [1 2 . . . .]
//   [. . 9 . . .]
//   [. . . 1 . .]      (block 2 is diagonal 9, 1)
//   [. . . . x .]      the scalar rows: their measures are given apart
//   [. . . . . x]
void fill(cmatrix& m, double b11)
{
    m.resize(6, 6);
    for (int i = 1; i <= 6; ++i)
        m.row(i).resize(0, 4);
    m.row(1).append(1, b11);
    m.row(1).append(2, 1);
    m.row(2).append(1, 1);
    m.row(2).append(2, 2);
    m.row(3).append(3, 9);
    m.row(4).append(4, 1);
    m.row(5).append(5, 7);
    m.row(6).append(6, 7);
}

TEST(ProblemMatrix, BlockInversesAndRowMeasures)
{
    cmatrix m;
    fill(m, 4);
    bvector blocks;
    blocks.resize(3, 3);
    blocks[1] = 2;
    blocks[2] = 0; // a node without variables
    blocks[3] = 2;
    dvector measures;
    measures.resize(2, 2);
    measures[1] = 4;
    measures[2] = 0;
    SparseMx target;
    m.diag_bip(target, measures, blocks, 3, false);
    // The inverse of [[4, 1], [1, 2]] is [[2, -1], [-1, 4]] / 7.
    EXPECT_NEAR(target.get(1, 1), 2.0 / 7, 1e-15);
    EXPECT_NEAR(target.get(1, 2), -1.0 / 7, 1e-15);
    EXPECT_NEAR(target.get(2, 2), 4.0 / 7, 1e-15);
    EXPECT_NEAR(target.get(3, 3), 1.0 / 9, 1e-15);
    EXPECT_EQ(target.get(5, 5), 0.25);
    EXPECT_EQ(target.get(6, 6), 1.0) << "a measure of 0 gives 1";
    // With the root flag: M^(-1/2), and 1/sqrt of the measures.
    m.diag_bip(target, measures, blocks, 3, true);
    EXPECT_NEAR(target.get(3, 3), 1.0 / 3, 1e-14);
    EXPECT_EQ(target.get(5, 5), 0.5);
    EXPECT_EQ(target.get(6, 6), 1.0);
    // (M^(-1/2))^2 M = I on the first block.
    const double a = target.get(1, 1), b = target.get(1, 2), d = target.get(2, 2);
    const double s11 = a * a + b * b, s12 = a * b + b * d, s22 = b * b + d * d;
    EXPECT_NEAR(s11 * 4 + s12 * 1, 1.0, 1e-13);
    EXPECT_NEAR(s11 * 1 + s12 * 2, 0.0, 1e-13);
    EXPECT_NEAR(s12 * 1 + s22 * 2, 1.0, 1e-13);
}

TEST(ProblemMatrix, ASingularBlockIsNamedByItsRowAndRange)
{
    cmatrix m;
    fill(m, 4);
    m.row(3).value(1) = 0; // block 2 (rows 3-4) loses its first row
    bvector blocks;
    blocks.resize(2, 2);
    blocks[1] = 2;
    blocks[2] = 2;
    dvector measures;
    measures.resize(2, 2);
    measures.fill(1);
    SparseMx target;
    for (bool root : {false, true}) {
        SCOPED_TRACE(root);
        const std::string printed = fetest::printed([&](FILE* f) {
            FILE* saved = std::exchange(threadinfo::current()->dbf, f);
            const std::string message =
                fetest::raised_message([&] { m.diag_bip(target, measures, blocks, 2, root); });
            threadinfo::current()->dbf = saved;
            EXPECT_NE(message.find("Singular Diagonal Block at Node Row 2."), std::string::npos)
                << message;
        });
        EXPECT_NE(printed.find("SINGULAR DIAGONAL AT BLOCK ROW 2 (3-4)!"), std::string::npos)
            << printed;
    }
}

TEST(ProblemMatrix, TheHooksFollowTheOwner)
{
    cmatrix m;
    fill(m, 4);
    EXPECT_FALSE(m.stop_requested()) << "without an owner nothing is asked";
    EXPECT_NO_THROW(m.poll());
    pdedat p;
    m.set_owner(&p);
    p.stop_level.store(pdedat::finish_modes);
    EXPECT_FALSE(m.stop_requested());
    p.stop_level.store(pdedat::stop_solver);
    EXPECT_TRUE(m.stop_requested());
    EXPECT_NO_THROW(m.show_residual(0.5)) << "a problem without a side panel shows nothing";
}

} // namespace
