// ptrvector: a flat container of references to containers (dvectorv, lvectorv,
// and the numerics' one of matrices), the slot arrays of the work pools. The
// vector owns its storage; the referenced containers are deleted only by a
// release with members.
#pragma once

#include "baselib/flatvector.h"

template <class D, class E> class ptrvector : public flatvector<D, E*>
{
    using base = flatvector<D, E*>;

public:
    using base::append;
    using base::create;
    using base::resize;

protected:
    // With members: every referenced container in slots 1..capacity is released
    // (which refuses a view) and deleted, and its slot cleared; then the storage
    // is released as for any flat container.
    void release_impl(bool with_members)
    {
        if (with_members) {
            for (int i = 1; i <= this->cap; ++i) {
                E* e = this->data[i];
                if (!e) continue;
                release_member(*e);
                delete e;
                this->data[i] = nullptr;
            }
        }
        base::release();
    }

private:
    static void release_member(E& e)
    {
        if constexpr (requires { e.Release(); })
            e.Release();
        else
            e.release();
    }
};
