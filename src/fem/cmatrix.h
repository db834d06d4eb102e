// cmatrix: the sparse matrix of a problem. Its hooks report the progress and
// convergence of long matrix operations to the problem's status objects,
// refresh the elapsed time, poll the run control and pass the user's stop
// request on; without an owner it behaves as a plain SparseMx. It also builds
// the block-inverse preconditioner. The owner problem is borrowed.
#pragma once

#include "numerics/SparseMx.h"

class bvector;
class dvector;
class pdedat;

class cmatrix : public SparseMx
{
public:
    cmatrix() = default;

    pdedat* owner() const { return owner_ptr; }
    void set_owner(pdedat* p) { owner_ptr = p; } // p: borrowed

    std::uint32_t progress_start(const char* label, int total) override;
    void progress_step(std::uint32_t token, int count) override;
    void progress_end(std::uint32_t token) override;
    void show_residual(double value) override;
    void poll() override;
    bool stop_requested() override;

    // The block-inverse preconditioner of this matrix into target: the first
    // rows form consecutive diagonal blocks of the given sizes (nblocks
    // entries; blocks of size 0 are skipped), each inverted (or, with root,
    // raised to the power -1/2); every row after the blocks gets 1/x (1/sqrt(x)
    // with root) of its row measure x, 1 for a measure of 0. A singular block
    // is printed to the debug stream and raises the singular-block error.
    void diag_bip(SparseMx& target, const dvector& measures, const bvector& blocks, int nblocks,
                  bool root);

private:
    pdedat* owner_ptr = nullptr; // borrowed: the problem, read only by the hooks
};
