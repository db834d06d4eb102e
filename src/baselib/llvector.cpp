/*
 * Keeps integer pairs in two parallel arrays and serves as a set when filled through enlist alone.
 * A search compares both halves in order, so (1, 2) and (2, 1) are different pairs. Release raises
 * on a written entry 0 before anything is freed, while the destructor only logs it.
 */
#include "baselib/llvector.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/twostore_impl.h"

template class twostore<llvector, std::int32_t, std::int32_t>;

// The whole of entry 0 of each store is compared with zero.
bool llvector::slot0_written() const
{
    return cap >= 1 && (first[0] != 0 || second[0] != 0);
}

llvector::~llvector()
{
    if (slot0_written()) containers::log_fault("", "llvector zero store!", "");
}

void llvector::release()
{
    TraceGuard tg("llvector::release");
    // Entry 0 keeps its written value here, so a repeated call raises again.
    if (slot0_written()) rt_exception::raise_uncle("llvector zero store!");
    free_stores();
}

int llvector::append_all(const llvector& other)
{
    TraceGuard tg("llvector::append_all");
    const int n = other.len; // other may be this list, which grows meanwhile
    for (int i = 1; i <= n; ++i)
        append_pair(other.first[i], other.second[i]);
    return len;
}

int llvector::find(std::int32_t a, std::int32_t b) const
{
    TraceGuard tg("llvector::find");
    for (int i = 1; i <= len; ++i)
        if (first[i] == a && second[i] == b) return i;
    return 0;
}

int llvector::enlist(std::int32_t a, std::int32_t b)
{
    TraceGuard tg("llvector::enlist");
    int k = find(a, b);
    return k > 0 ? k : append_pair(a, b);
}
