// ranfstate: a generator state seeded from the calendar time when it is made.
#include "numerics/ranfstate.h"

#include "numerics/mathfun.h"

#include <ctime>

ranfstate::ranfstate()
{
    mathfun::seed_ranf(*this, std::uint32_t(std::time(nullptr)));
}
