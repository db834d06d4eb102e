// cmplx: a complex number as a pair of doubles (real part first) with the
// helpers of the evaluator. Each helper stores its result in z and copies it
// to result; z, result and w may be the same object. A zero divisor and the
// logarithm of zero are not tested: the thread's floating-point traps catch them.
#pragma once

struct cmplx
{
    double re = 0.0;
    double im = 0.0;

    static void mul(cmplx& z, cmplx& result, const cmplx& w);  // z = z * w
    static void div(cmplx& z, cmplx& result, const cmplx& w);  // z = z / w
    static void log(cmplx& z, cmplx& result, const cmplx& w);  // z = log w
    static void exp(cmplx& z, cmplx& result, const cmplx& w);  // z = exp w
    static void sqrt(cmplx& z, cmplx& result, const cmplx& w); // z = sqrt w
};
