// timerec: a calendar time split into fields (local or UTC), with the two
// formats of the run logs and the field-by-field difference used for the
// elapsed time of a run step. A plain record; it owns no storage.
#pragma once

#include <cstdint>

class bstring;

class timerec
{
public:
    std::int64_t time = 0; // seconds since 1970-01-01 00:00 UTC
    int gmt = 0;           // nonzero: the fields are UTC, else local time
    int sec = 0;           // 0-59
    int min = 0;           // 0-59
    int hour = 0;          // 0-23
    int mday = 0;          // day of the month, 1-31
    int mon = 0;           // 1-12
    int year = 0;          // full year, such as 2024
    int wday = 0;          // 0 = Sunday
    int yday = 0;          // day of the year, 1-366
    int isdst = 0;         // daylight-saving flag

    timerec() = default;            // all fields 0
    explicit timerec(int gmt_flag); // the current time
    void set_now(int gmt_flag);
    void split(int gmt_flag);
    void subtract(const timerec& other);
    void format(bstring& out) const;
    void format_elapsed(bstring& out) const;
};
