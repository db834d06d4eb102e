// locvector: the expression evaluator's vector of element-local evaluators, one
// per quadrature point. It owns its array of evaluator references and every
// evaluator in slots 1..capacity; it grows and never shrinks, so that binding
// cell after cell allocates nothing once it is large enough.
#pragma once

#include "mesh/element.h"

#include <cstdint>

class locvector
{
public:
    locvector() = default;
    ~locvector(); // as destruct
    locvector(const locvector&) = delete;
    locvector& operator=(const locvector&) = delete;

    // count becomes n; the capacity at least max(n, m), new slots getting
    // unbound evaluators.
    void resize(int n, int m);
    // Destroys the evaluators and the array; count and capacity 0.
    void destruct();

    int count() const { return n; }
    int capacity() const { return cap; }
    locrec& operator[](int i) const { return *slots[i]; } // 1..capacity

private:
    std::int32_t n = 0;
    std::int32_t cap = 0;
    locrec** slots = nullptr; // owned: cap + 1 references, each evaluator owned
};
