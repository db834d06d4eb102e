// pvector: the 1-based vector of untyped references (lists of records owned
// elsewhere). Storage rules are those of every flat container (flatvector), with
// its own spelling Create/Resize/Release; it has no views. Element 0 must stay
// clear: Release refuses storage whose element 0 was written.
#pragma once

#include "baselib/flatvector.h"

class pvector : public flatvector<pvector, void*>
{
    using base = flatvector<pvector, void*>;

public:
    static constexpr const char* class_name = "pvector";
    static constexpr const char* create_name = "pvector::Create";

    pvector() = default;
    ~pvector();

    void Create(int n, int m) { create(n, m); }
    void Resize(int n, int m);
    void Release();

    // Position of p; stored into the first empty slot, or appended, when absent.
    // A none reference returns 0 and changes nothing.
    int enlist(void* p);

private:
    bool slot0_written() const;
};

extern template class flatvector<pvector, void*>;
