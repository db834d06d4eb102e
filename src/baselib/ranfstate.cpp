// ranfstate: a generator state seeded from the calendar time when it is made.
#include "ranfstate.h"

#include "mathfun.h"

#include <ctime>

ranfstate::ranfstate()
{
    mathfun::seed_ranf(*this, std::uint32_t(std::time(nullptr)));
}
