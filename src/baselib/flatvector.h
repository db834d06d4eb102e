// flatvector: the layout and life cycle shared by the 1-based flat containers
// (dvector, lvector, nvector, ...). Storage holds capacity + 1 elements, element
// 0 unused and kept zero; it is owned by the container, except in a reference
// view, which addresses storage owned by someone else and may be neither resized
// nor released. Every allocation and free moves the calling thread's byte counter.
#pragma once

#include <climits>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

// Index checks of element access: on in debug and sanitizer builds.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
#define TOLV_INDEX_CHECKS 1
#else
#define TOLV_INDEX_CHECKS 0
#endif

namespace containers {
constexpr int first_index = 1;
constexpr int growth_divisor = 4;
constexpr int growth_addend = 8;
constexpr int max_capacity = INT_MAX - 1;

// The append rule: capacity * 5 / 4 + 8, the product formed before the division.
int grown_capacity(const char* cls, int capacity);
[[noreturn]] void index_fault(const char* cls, int i, int lo, int hi);
[[noreturn]] void matrix_index_fault(const char* cls, int i, int j, int rows, int cols);
[[noreturn]] void view_resize_fault(const char* cls, const void* self, int length, int capacity,
                                    const void* data, int ref);
[[noreturn]] void view_release_fault(const char* cls);
[[noreturn]] void capacity_fault(const char* cls, long long wanted);
[[noreturn]] void view_range_fault(const char* cls, int k, int n, int capacity);
// For destructors, which never throw: the line head, class name and tail go to
// the thread's debug stream.
void log_fault(const char* head, const char* cls, const char* tail) noexcept;
void count_bytes(long long delta);
// The large-page hint for a fresh block of the given bytes, before its first
// touch (see largepages): large blocks only.
void hint_large_pages(void* block, std::size_t bytes);
// A block of n elements, value-initialised when zeroed is set, hinted onto
// large pages first; delete[] gives it back.
template <class T> T* new_block(std::size_t n, bool zeroed)
{
    T* b = new T[n];
    hint_large_pages(b, n * sizeof(T));
    if (zeroed)
        for (std::size_t i = 0; i < n; ++i)
            b[i] = T{};
    return b;
}
} // namespace containers

// D: the container class (it names itself through D::class_name and
// D::create_name); T: the element, a plain trivially copyable type.
template <class D, class T> class flatvector
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;

    flatvector() noexcept = default;
    flatvector(const flatvector&) = delete;
    flatvector& operator=(const flatvector&) = delete;
    ~flatvector() { discard(); }

    T& operator[](int i)
    {
#if TOLV_INDEX_CHECKS
        if (i < 0 || i > cap) containers::index_fault(D::class_name, i, 0, cap);
#endif
        return data[i];
    }
    const T& operator[](int i) const
    {
        return const_cast<flatvector*>(this)->operator[](i);
    }

    int length() const
    {
        return len;
    }
    int capacity() const
    {
        return cap;
    }
    int refbits() const
    {
        return ref;
    }
    bool is_view() const
    {
        return ref != 0;
    }
    bool has_storage() const
    {
        return cap > 0;
    }
    // Element 0 of the storage (view), none without storage; element i is store()[i].
    T* store()
    {
        return data;
    }
    const T* store() const
    {
        return data;
    }
    T* begin()
    {
        return data ? data + 1 : nullptr;
    }
    T* end()
    {
        return data ? data + 1 + len : nullptr;
    }
    const T* begin() const
    {
        return data ? data + 1 : nullptr;
    }
    const T* end() const
    {
        return data ? data + 1 + len : nullptr;
    }

    // Makes this container a view of n elements whose element 0 is elem0[0].
    // A container that owns storage releases it first.
    void make_view(T* elem0, int n);
    // A view of the owner's elements k..k+n-1 (k >= 1, inside the owner's storage).
    void view_of(D& owner, int k, int n);
    // Forgets a view's storage: data none, length 0, capacity 0, ref 0.
    void clear_view() noexcept
    {
        data = nullptr, len = 0, cap = 0, ref = 0;
    }
    // Exchanges the headers of two containers; storage stays where it is.
    void swap_header(D& other) noexcept;

protected:
    void create(int n, int m);
    void resize(int n, int m);
    void release();
    int append(const T& value);
    D& assign(const D& other);
    D& move_from(D& other);
    void fill(const T& value);
    void view_destructor();

    // List operations shared by several classes (each class names its own);
    // those that compare elements exist for comparable element types only.
    int find_impl(T key) const requires std::equality_comparable<T>;
    int enlist_impl(T value) requires std::equality_comparable<T>;
    void enlist_all_impl(const D& other) requires std::equality_comparable<T>;
    void remove_at_impl(int k);
    void remove_value_impl(T value) requires std::equality_comparable<T>;
    void insert_sorted_impl(T value) requires std::totally_ordered<T>;
    void insert_at_impl(int k, T value);
    void sort_impl() requires std::totally_ordered<T>;
    // Rows of per_row values: with heads, each row starts with "%5u | " and its
    // first index; without, rows after the first start with the indent text.
    template <class F> void print_rows(FILE* f, int per_row, bool heads, int indent, F put) const;
    // The label, then the rows indented under it; an empty vector prints the
    // label alone unless it is empty or ends in ']'.
    template <class F> void print_labelled(FILE* f, const char* label, int per_row, F put) const;

    T* data = nullptr; // owned (borrowed in a view): capacity + 1 elements
    int len = 0;
    int cap = 0;
    int ref = 0; // 0: owning; non-zero: a view

private:
    void discard() noexcept;
};
