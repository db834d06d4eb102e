#include "baselib/timerec.h"

#include "baselib/bstring.h"
#include "baselib/TraceGuard.h"

#include <cstdio>
#include <ctime>

namespace {

bool leap_year(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days of the month before month m (1-12) of year y: January borrows from December.
int days_before(int m, int y)
{
    static const int length[13] = {0, 31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30};
    if (m < 1 || m > 12) return 31;
    return m == 3 && leap_year(y) ? 29 : length[m];
}

} // namespace

timerec::timerec(int gmt_flag)
{
    TraceGuard tg("timerec::constructor");
    set_now(gmt_flag);
}

void timerec::set_now(int gmt_flag)
{
    TraceGuard tg("timerec::set_now");
    time = static_cast<std::int64_t>(std::time(nullptr));
    split(gmt_flag);
}

void timerec::split(int gmt_flag)
{
    TraceGuard tg("timerec::split");
    std::time_t t = static_cast<std::time_t>(time);
    std::tm f{};
    if (gmt_flag)
        gmtime_r(&t, &f);
    else
        localtime_r(&t, &f);
    gmt = gmt_flag;
    sec = f.tm_sec;
    min = f.tm_min;
    hour = f.tm_hour;
    mday = f.tm_mday;
    mon = f.tm_mon + 1;
    year = f.tm_year + 1900;
    wday = f.tm_wday;
    yday = f.tm_yday + 1;
    isdst = f.tm_isdst;
}

// This minus other, field by field with borrows. February and the year take
// their real lengths, so a difference across 29 February or a leap year's end
// comes out right.
void timerec::subtract(const timerec& other)
{
    TraceGuard tg("timerec::subtract");
    int this_year = year;
    sec -= other.sec;
    if (sec < 0) sec += 60, --min;
    min -= other.min;
    if (min < 0) min += 60, --hour;
    hour -= other.hour;
    if (hour < 0) hour += 24, --yday, --mday;
    yday -= other.yday;
    if (yday < 0) yday += leap_year(other.year) ? 366 : 365, --year;
    year -= other.year;
    mday -= other.mday;
    if (mday < 0) mday += days_before(mon, this_year), --mon;
    mon -= other.mon;
}

void timerec::format(bstring& out) const
{
    TraceGuard tg("timerec::format");
    char buf[96];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d %d/%d/%02d", hour, min, sec, mon, mday,
                  year - 2000);
    out.assign_cstr(buf);
}

void timerec::format_elapsed(bstring& out) const
{
    TraceGuard tg("timerec::format_elapsed");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour + 24 * mday, min, sec);
    out.assign_cstr(buf);
}
