// The per-thread traceback stack: every function of our own code pushes its
// name at entry and pops it at exit through a TraceGuard, and every error
// report prints the top entries. Names are static texts compared by address.
// Each stack belongs to one thread record (threadinfo) and is touched only by
// the thread that owns it. The guard itself is in baselib/TraceGuard.h.
#pragma once

#include <cstdio>
#include <exception>

class tracestack
{
public:
    static constexpr int grow_step = 64;
    static constexpr int max_entries = 8192;
    static constexpr int text_capacity = 1024;

    tracestack();                        // empty: no entry array, capacity 0
    tracestack(const tracestack& other); // same entries, fresh text buffer
    tracestack& operator=(const tracestack&) = delete;
    ~tracestack();

    void push(const char* name)
    {
        if (top == 0) grow(name);
        entries[--top] = name;
    }
    // Pops one entry; returns the name taken (nullptr on an empty stack).
    const char* pop() { return top < capacity ? entries[top++] : nullptr; }

    // Drops the entries above the innermost occurrence of name and that entry
    // itself; returns how many went, or -1 (and drops nothing) when name is
    // not on the stack.
    int drop_through(const char* name);

    void grow(const char* name);
    [[noreturn]] void mismatch(const char* name);
    [[noreturn]] static void raise_overflow();

    const char* traceback_n(int n);
    const char* traceback() { return traceback_n(10); }
    void print_traceback_n(FILE* stream, int n);
    void print_traceback(FILE* stream) { print_traceback_n(stream, 10); }
    const char* chain(int n);
    void print_chain(FILE* stream, int n);

    int depth() const { return capacity - top; }
    int get_capacity() const { return capacity; }
    const char* entry(int i) const { return entries[top + i]; } // 0 = innermost
    int owner_slot = 0;

private:
    const char** entries = nullptr; // owned; live entries at [top, capacity)
    int top = 0;
    int capacity = 0;
    char* text = nullptr; // owned, text_capacity characters
};
