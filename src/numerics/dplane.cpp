/*
 * Manages the storage of the 1-based record vectors and reports its size to threadinfo. A block
 * exists exactly when cap is above 0 and then holds cap + 1 records, so allocation and deletion
 * count the same bytes. Resize replaces the block when more room is needed, while release and the
 * destructor both end in discard.
 */
#include "numerics/dplane.h"

#include "baselib/TraceGuard.h"

#include <algorithm>

template <class T> void recordarray<T>::resize(int length, int capacity)
{
    TraceGuard tg("dplane::resize");
    const int want = std::max(length, capacity);
    if (want > cap) {
        T* fresh = new T[static_cast<size_t>(want) + 1](); // zeroed records
        threadinfo::count_bytes(static_cast<std::int64_t>(want + 1) * sizeof(T));
        if (cap > 0) {
            // Copies up to the old capacity, not the length, so records beyond len survive growth
            // too.
            std::copy(data, data + cap + 1, fresh);
            delete[] data;
            threadinfo::count_bytes(-static_cast<std::int64_t>(cap + 1) * sizeof(T));
        }
        data = fresh;
        cap = want;
    }
    len = length;
}

template <class T> void recordarray<T>::release()
{
    TraceGuard tg("dplane::release");
    discard();
}

template <class T> void recordarray<T>::discard() noexcept
{
    if (cap > 0) {
        delete[] data;
        threadinfo::count_bytes(-static_cast<std::int64_t>(cap + 1) * sizeof(T));
    }
    data = nullptr;
    len = 0;
    cap = 0;
}

template class recordarray<plane>;
template class recordarray<patch>;
