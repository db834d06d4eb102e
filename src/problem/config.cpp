/*
 * Keeps the run settings and a word of one-time notice flags that several threads may set.
 * first_notice claims a flag atomically and writes the record through the current store, under a
 * lock. reset restores the values but leaves the chosen store in place.
 */
#include "problem/config.h"

#include "baselib/TraceGuard.h"

#include <atomic>
#include <mutex>

namespace config {
int threads = 1;
std::string presets;
} // namespace config

namespace {

std::atomic<std::uint32_t> notice_flags{0};
config::memory_store default_store;
std::atomic<config::settings_store*> store{&default_store};
std::mutex write_lock; // one write of the settings record at a time

} // namespace

void config::reset()
{
    TraceGuard tg("config::reset");
    threads = 1;
    presets.clear();
    notice_flags.store(0);
}

void config::memory_store::write_config(std::uint32_t notices)
{
    TraceGuard tg("config::memory_store::write_config");
    written = notices;
    ++writes;
}

void config::set_store(settings_store* s)
{
    TraceGuard tg("config::set_store");
    // The pointer is never null, so first_notice can use it unchecked.
    store.store(s ? s : &default_store);
}

void config::set_noticed(std::uint32_t flags)
{
    notice_flags.store(flags);
}

bool config::noticed(std::uint32_t flag)
{
    return (notice_flags.load() & flag) != 0;
}

bool config::first_notice(std::uint32_t flag)
{
    TraceGuard tg("config::first_notice");
    std::uint32_t before = notice_flags.fetch_or(flag);
    if ((before & flag) != 0) return false;
    std::lock_guard<std::mutex> hold(write_lock);
    // Read again under the lock, so a writer that waited also passes on flags set meanwhile.
    store.load()->write_config(notice_flags.load());
    return true;
}
