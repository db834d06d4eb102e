#include "numerics/matrixwork.h"

#include "baselib/BThread.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"

matrixwork::matrixwork()
{
    TraceGuard tg("matrixwork::constructor");
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(matrixwork)));
}

matrixwork::~matrixwork()
{
    // The members release their own storage.
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(matrixwork)));
}

namespace {
// A thread's set is freed by the thread itself when its run ends.
[[maybe_unused]] const bool freed_at_thread_exit =
    (BThread::add_exit_hook(&matrixwork::free_current), true);
} // namespace

matrixwork* matrixwork::current()
{
    TraceGuard tg("matrixwork::current");
    if (!mine) mine = new matrixwork;
    return mine;
}

void matrixwork::free_current()
{
    TraceGuard tg("matrixwork::free_current");
    matrixwork* w = mine;
    mine = nullptr;
    delete w;
}
