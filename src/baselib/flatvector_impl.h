// Definitions of the flatvector members, included only by the .cpp file of each
// container class, which instantiates the template for its own element type.
#pragma once

#include "baselib/TraceGuard.h"
#include "baselib/flatvector.h"
#include "baselib/rt_exception.h"

#include <algorithm>
#include <cstring>

template <class D, class T> void flatvector<D, T>::create(int n, int m)
{
    TraceGuard tg(D::create_name);
    if (cap > 0) release(); // never lose storage this container holds
    // The larger of the two counts, so m = -1 means no extra room: create(3, -1) holds 3 elements,
    // create(0, -1) allocates nothing.
    int c = std::max(n, m);
    if (c > containers::max_capacity) containers::capacity_fault(D::class_name, c);
    if (c < 1) {
        data = nullptr;
        c = 0;
    } else {
        // One element more than the capacity, for the unused element 0; zeroing the block also
        // sets that one.
        data = containers::new_block<T>(static_cast<size_t>(c) + 1, true);
        containers::count_bytes((static_cast<long long>(c) + 1) * sizeof(T));
    }
    len = n;
    cap = c;
    ref = 0;
}

// Capacity never shrinks here. Within the capacity only the length changes, so elements keep old
// values: going from length 5 to 2 and back to 5 shows the former elements 3..5 again.
template <class D, class T> void flatvector<D, T>::resize(int n, int m)
{
    if (ref != 0) containers::view_resize_fault(D::class_name, this, len, cap, data, ref);
    int c = std::max(n, m);
    if (cap <= 0) {
        create(n, m);
        return;
    }
    if (cap < c) {
        if (c > containers::max_capacity) containers::capacity_fault(D::class_name, c);
        // The new block is obtained before the old one is freed, so a failed allocation leaves the
        // container as it was.
        T* grown = containers::new_block<T>(static_cast<size_t>(c) + 1, false);
        std::copy(data, data + cap + 1, grown);
        // Only the new tail needs zeroing: from capacity 4 to 10, elements 0..4 are copied and
        // 5..10 cleared.
        std::fill(grown + cap + 1, grown + c + 1, T{});
        delete[] data;
        data = grown;
        // The difference of capacities is enough, because element 0 was counted when the block was
        // created.
        containers::count_bytes((static_cast<long long>(c) - cap) * sizeof(T));
        cap = c;
    }
    len = n;
}

template <class D, class T> void flatvector<D, T>::release()
{
    // Checked before anything is freed, since a view's block belongs to its owner. A second
    // release of an owner finds capacity 0 and does nothing.
    if (ref != 0) containers::view_release_fault(D::class_name);
    if (cap >= 1) {
        delete[] data;
        // sizeof makes the product unsigned; converting it back to the long long parameter
        // restores the negative amount.
        containers::count_bytes(-(static_cast<long long>(cap) + 1) * sizeof(T));
    }
    data = nullptr;
    len = 0;
    cap = 0;
}

template <class D, class T> int flatvector<D, T>::append(const T& value)
{
    int k = len + 1;
    if (cap < k) {
        T copy = value; // the value may live in this container's storage
        // A full vector of capacity 8 grows to 18. On a full view this resize faults, while a view
        // with spare capacity takes the value into the borrowed storage.
        resize(k, containers::grown_capacity(D::class_name, cap));
        data[k] = copy;
    } else {
        data[k] = value;
    }
    len = k;
    return k;
}

// Copies elements, not the header. Storage that is large enough is kept, and a view as target is
// written through to its owner's block; a view that is too small faults in resize.
template <class D, class T> D& flatvector<D, T>::assign(const D& other)
{
    D& self = static_cast<D&>(*this);
    if (&other == &self) return self;
    if (cap < other.len) resize(other.len, other.cap);
    // The test keeps an empty source, whose data may be null, out of the pointer arithmetic.
    if (other.len > 0) std::copy(other.data + 1, other.data + other.len + 1, data + 1);
    len = other.len;
    return self;
}

// Takes over the whole header including ref, so moving from a view yields a view, and leaves other
// empty. A target that is itself a view with capacity must be cleared first, or release faults.
template <class D, class T> D& flatvector<D, T>::move_from(D& other)
{
    D& self = static_cast<D&>(*this);
    if (&other == &self) return self;
    if (cap > 0) release();
    data = other.data, len = other.len, cap = other.cap, ref = other.ref;
    other.data = nullptr, other.len = 0, other.cap = 0, other.ref = 0;
    return self;
}

template <class D, class T> void flatvector<D, T>::fill(const T& value)
{
    for (int i = 1; i <= len; ++i)
        data[i] = value;
}

template <class D, class T> void flatvector<D, T>::view_destructor()
{
    // Must precede release, which faults while ref is set; afterwards release finds no capacity
    // and frees nothing. Use it on views only, as an owner's pointer would be dropped without a
    // free.
    clear_view();
    release();
}

template <class D, class T> void flatvector<D, T>::make_view(T* elem0, int n)
{
    // A container that is already a view is simply pointed elsewhere.
    if (ref == 0 && cap > 0) release();
    data = elem0;
    len = n;
    // Capacity equals length, so an append to the new view faults in resize instead of running
    // into the owner's next elements.
    cap = n;
    ref = 1;
}

template <class D, class T> void flatvector<D, T>::view_of(D& owner, int k, int n)
{
    // Bounded by the owner's capacity, not its length, and summed in 64 bits. With capacity 6, k =
    // 3 and n = 4 end at 6 and pass; n = 5 ends at 7 and faults.
    if (k < 1 || n < 0 || static_cast<long long>(k) + n - 1 > owner.cap)
        containers::view_range_fault(D::class_name, k, n, owner.cap);
    // For k = 3 the view starts at data + 2, so its element 1 is the owner's element 3. Its
    // element 0 is the owner's element 2 and need not be zero. The view dangles once the owner
    // reallocates or releases.
    make_view(owner.data + (k - 1), n);
}

template <class D, class T> void flatvector<D, T>::swap_header(D& other) noexcept
{
    std::swap(data, other.data);
    std::swap(len, other.len);
    std::swap(cap, other.cap);
    std::swap(ref, other.ref);
}

// Does the work of release for the destructor, but logs where release would raise.
template <class D, class T> void flatvector<D, T>::discard() noexcept
{
    if (ref != 0) {
        // A view destroyed without being cleared: the storage is not ours.
        containers::log_fault("Illegal ", D::class_name, " Reference Release");
    } else if (cap >= 1) {
        delete[] data;
        containers::count_bytes(-(static_cast<long long>(cap) + 1) * sizeof(T));
    }
    data = nullptr, len = 0, cap = 0, ref = 0;
}

template <class D, class T>
int flatvector<D, T>::find_impl(T key) const requires std::equality_comparable<T>
{
    for (int i = 1; i <= len; ++i)
        if (data[i] == key) return i;
    return 0;
}

template <class D, class T>
int flatvector<D, T>::enlist_impl(T value) requires std::equality_comparable<T>
{
    // Zero is refused because it cannot be listed as a value; a value already present returns its
    // existing position.
    if (value == T{}) rt_exception::raise_trap("ENLIST 0");
    int k = find_impl(value);
    return k > 0 ? k : append(value);
}

template <class D, class T>
void flatvector<D, T>::enlist_all_impl(const D& other) requires std::equality_comparable<T>
{
    // Reads other's fields afresh each step: other may be this container.
    for (int i = 1; i <= other.len; ++i)
        enlist_impl(other.data[i]);
}

template <class D, class T> void flatvector<D, T>::remove_at_impl(int k)
{
    // Positions out of range are ignored, which remove_value_impl relies on when the search
    // returns 0.
    if (k < 1 || k > len) return;
    // Keeps the order: removing 2 of 5 moves elements 3..5 to 2..4. Slot 5 keeps its old value
    // beyond the new length.
    std::copy(data + k + 1, data + len + 1, data + k);
    --len;
}

template <class D, class T>
void flatvector<D, T>::remove_value_impl(T value) requires std::equality_comparable<T>
{
    remove_at_impl(find_impl(value));
}

// The list must already be ascending; a value already in it is not added again.
template <class D, class T>
void flatvector<D, T>::insert_sorted_impl(T value) requires std::totally_ordered<T>
{
    for (int k = 1; k <= len; ++k) {
        if (data[k] == value) return;
        if (value < data[k]) {
            // The last element is saved and appended at the end, so the shift stays inside the
            // present length and only append may grow. Inserting 4 into 2, 5, 9 gives 2, 4, 5 and
            // then appends 9.
            T last = data[len];
            std::copy_backward(data + k, data + len, data + len + 1);
            data[k] = value;
            append(last);
            return;
        }
    }
    append(value);
}

template <class D, class T> void flatvector<D, T>::insert_at_impl(int k, T value)
{
    // Any position past the end means append: k = 10 in a vector of 3 stores at 4.
    if (k > len) {
        append(value);
        return;
    }
    if (k < 1) rt_exception::raise_trap_fmt("%s insert at position %d", D::class_name, k);
    T last = data[len];
    std::copy_backward(data + k, data + len, data + len + 1);
    data[k] = value;
    append(last);
}

template <class D, class T> void flatvector<D, T>::sort_impl() requires std::totally_ordered<T>
{
    // After pass i, element i is the smallest of i..len. The time is quadratic in the length.
    for (int i = 1; i < len; ++i)
        for (int j = i + 1; j <= len; ++j)
            if (data[j] < data[i]) std::swap(data[i], data[j]);
}

template <class D, class T>
template <class F>
void flatvector<D, T>::print_rows(FILE* f, int per_row, bool heads, int indent, F put) const
{
    // A step of zero would never end the loop below.
    if (per_row < 1) per_row = 1;
    for (int first = 1; first <= len; first += per_row) {
        if (heads)
            std::fprintf(f, "%5u | ", static_cast<unsigned>(first));
        else if (first > 1)
            std::fprintf(f, "%*s| ", indent, " ");
        // Seven values at three per row start rows at 1, 4 and 7, the last holding one value.
        int last = std::min(len, first + per_row - 1);
        for (int i = first; i <= last; ++i)
            put(data[i]);
        std::fprintf(f, "\n");
    }
}

template <class D, class T>
template <class F>
void flatvector<D, T>::print_labelled(FILE* f, const char* label, int per_row, F put) const
{
    const char* lab = label ? label : "";
    const int n = static_cast<int>(std::strlen(lab));
    if (len <= 0) {
        if (n > 0 && lab[n - 1] != ']') std::fprintf(f, "%s\n", lab);
        return;
    }
    std::fprintf(f, "%s", lab);
    // The label's length becomes the indent of the later rows; put receives only the value and
    // must know the stream itself.
    print_rows(f, per_row, false, n, put);
}
