// Kind names, the export mask and the picture formats.
#include "plots/plotkinds.h"

#include <strings.h>

namespace {

// Indexed by kind code, so the order must follow the enum; name() checks against last, and a kind
// added there needs its entry here.
const char* const kind_names[] = {
    "noplot",      "lineout",    "gridplot1", "gridplot",    "gridplot3",   "contourplot",
    "surfaceplot", "vectorplot", "flowplot",  "historyplot", "summaryplot", "modesummaryplot",
    "cdfexport",   "tecpexport", "tblexport", "xferexport",  "vtkexport",   "vtklinexport"};

constexpr std::uint32_t kind_bit(int kind)
{
    return std::uint32_t{1} << (31 - kind);
}

// Kinds 12 to 17 take bits 19 down to 14, which gives 0xFC000.
constexpr std::uint32_t export_mask = [] {
    std::uint32_t m = 0;
    for (int k = plotkind::cdfexport; k <= plotkind::vtklinexport; ++k)
        m |= kind_bit(k);
    return m;
}();

const char* const format_names[imageformat::count] = {"PNG", "BMP", "XPM", "PPM", "EMF", "EPS"};

} // namespace

const char* plotkind::name(int kind)
{
    return kind >= noplot && kind <= last ? kind_names[kind] : "?";
}

bool plotkind::is_export(int kind)
{
    // The range test must come first: it keeps the shift count in kind_bit() within 30 down to 14.
    return kind > noplot && kind <= last && (kind_bit(kind) & export_mask) != 0;
}

const char* imageformat::name(int format)
{
    return format >= 0 && format < count ? format_names[format] : "?";
}

int imageformat::find(const char* name)
{
    // strcasecmp needs a real string, so null is answered here as not found.
    if (!name) return -1;
    for (int f = 0; f < count; ++f)
        if (strcasecmp(name, format_names[f]) == 0) return f;
    return -1;
}
