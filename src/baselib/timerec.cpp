#include "baselib/timerec.h"

#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"

#include <cstdio>
#include <ctime>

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

// This minus other, as a span: the difference of the seconds since the epoch
// split into days (in both day fields), hours, minutes and seconds; year and
// month are 0. Borrowing field by field from the calendar went wrong for spans
// of a month or more; seconds since the epoch are also right across changes of
// daylight-saving time. A negative span has every field negative.
void timerec::subtract(const timerec& other)
{
    TraceGuard tg("timerec::subtract");
    const std::int64_t span = time - other.time;
    const std::int64_t a = span < 0 ? -span : span;
    const int sign = span < 0 ? -1 : 1;
    time = span;
    sec = sign * static_cast<int>(a % 60);
    min = sign * static_cast<int>(a / 60 % 60);
    hour = sign * static_cast<int>(a / 3600 % 24);
    mday = sign * static_cast<int>(a / 86400);
    yday = mday;
    mon = 0;
    year = 0;
    wday = 0;
    isdst = 0;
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
    const long long hours = hour + 24LL * mday;
    if (hours < 0 || min < 0 || sec < 0)
        std::snprintf(buf, sizeof buf, "-%02lld:%02d:%02d", -hours, -min, -sec);
    else
        std::snprintf(buf, sizeof buf, "%02lld:%02d:%02d", hours, min, sec);
    out.assign_cstr(buf);
}
