// The wrappers themselves call the library.
#include <cmath>
namespace fpmath { double exp(double x) { return std::exp(x); } }
