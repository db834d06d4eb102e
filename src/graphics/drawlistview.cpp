// Stored views: one display list inside the stored plot file, as 32-bit words
// in the file's byte order: the DLstartplot header and the view tag, every
// record of the display list, then 0. A view read from a file is outside
// input: every count is checked against what remains of the file.
#include "baselib/TraceGuard.h"
#include "baselib/bfilio.h"
#include "baselib/rt_exception.h"
#include "graphics/drawlist.h"

#include <cstdint>

namespace {

const std::uint32_t view_header = drawlist::header(DLstartplot, 1);

// The words left between the file's position and its end.
class viewsource
{
public:
    explicit viewsource(bfilio& f) : file(f)
    {
        const std::int64_t bytes = f.file_size() - f.tell();
        left = bytes > 0 ? bytes / 4 : 0;
    }
    bool has(std::int64_t words) const { return words <= left; }
    std::uint32_t next()
    {
        left--;
        return static_cast<std::uint32_t>(file.get_int32());
    }

private:
    bfilio& file; // borrowed
    std::int64_t left = 0;
};

} // namespace

void drawlist::write_view(drawlist* list, bfilio& file, std::int32_t tag)
{
    TraceGuard tg("drawlist::write_view");
    const bool has_records = list && list->display_head;
    // Refused before anything is written, so that the file holds no half view.
    if (has_records && list->busy()) rt_exception::raise_uncle("write busy drawlist!\n");
    file.put_int32(static_cast<std::int32_t>(view_header));
    file.put_int32(tag);
    if (has_records) {
        list->start_read();
        for (;;) {
            const std::uint32_t h = list->get();
            if ((h & 0xFFFF) == DLend) break;
            const int count = static_cast<int>(h >> 16);
            file.put_int32(static_cast<std::int32_t>(h));
            for (int i = 0; i < count; ++i)
                file.put_int32(static_cast<std::int32_t>(list->get()));
        }
    }
    file.put_int32(0);
}

// A record is appended only when all its operands are in the file; a view
// without its closing 0 is refused.
void drawlist::read_view(drawlist* list, bfilio& file, std::int32_t tag)
{
    TraceGuard tg("drawlist::read_view");
    viewsource in(file);
    if (!in.has(1) || (in.next() & 0xFFFF) != DLstartplot)
        rt_exception::raise_trap("Bad View Header");
    if (!in.has(1) || static_cast<std::int32_t>(in.next()) != tag)
        rt_exception::raise_trap("Bad View Header");
    if (!list) rt_exception::raise_trap("Bad Drawlist");
    for (;;) {
        if (!in.has(1)) rt_exception::raise_trap("Bad Drawlist");
        const std::uint32_t h = in.next();
        if ((h & 0xFFFF) == DLend) break;
        const int count = static_cast<int>(h >> 16);
        if (!in.has(count)) rt_exception::raise_trap("Bad Drawlist");
        list->put(h);
        for (int i = 0; i < count; ++i)
            list->put(in.next());
    }
}
