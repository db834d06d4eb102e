/*
 * Keeps one matrixwork per threadinfo record, created by the first call of current and deleted by
 * free_current. Its own size is counted on construction and taken off on destruction.
 */
#include "matrixwork.h"

#include "threadinfo.h"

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

matrixwork* matrixwork::current()
{
    TraceGuard tg("matrixwork::current");
    threadinfo* rec = threadinfo::current();
    if (!rec->densework) rec->densework = new matrixwork;
    return rec->densework;
}

void matrixwork::free_current()
{
    TraceGuard tg("matrixwork::free_current");
    threadinfo* rec = threadinfo::current();
    matrixwork* w = rec->densework;
    // The record is cleared first, so it never points to a deleted object; the next call of
    // current makes a new one. Deleting null does nothing.
    rec->densework = nullptr;
    delete w;
}
