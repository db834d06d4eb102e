/*
 * Keeps the state of a progress box and wakes its display. The working thread changes the state
 * under the lock, and tell decides whether to send a notice; the display then collects the state
 * with snapshot, which allows the next ordinary notice.
 */
#include "baselib/Progress.h"

#include "baselib/TraceGuard.h"

#include <chrono>

void Progress::start(const char* title, int total, int mode)
{
    TraceGuard tg("Progress::start");
    MutexGuard guard(&lock, "Progress");
    state.title = title ? title : "";
    state.total = total;
    state.mode = mode;
    state.value = 0;
    state.changed = true;
    state.title_pending = true;
    tell(true);
}

void Progress::update(int value)
{
    TraceGuard tg("Progress::update");
    MutexGuard guard(&lock, "Progress");
    // A total of 0 means no run is being counted. An unchanged value causes no redraw.
    if (state.total == 0 || state.value == value) return;
    state.value = value;
    state.changed = true;
    tell(false);
}

void Progress::increment(int n)
{
    TraceGuard tg("Progress::increment");
    MutexGuard guard(&lock, "Progress");
    if (state.total == 0 || n <= 0) return;
    state.value += n;
    state.changed = true;
    tell(false);
}

void Progress::activate()
{
    TraceGuard tg("Progress::activate");
    MutexGuard guard(&lock, "Progress");
    state.active = true;
    state.changed = true;
    tell(true);
}

void Progress::idle()
{
    TraceGuard tg("Progress::idle");
    MutexGuard guard(&lock, "Progress");
    state.active = false;
    state.changed = true;
    tell(true);
}

Progress::status Progress::snapshot()
{
    TraceGuard tg("Progress::snapshot");
    MutexGuard guard(&lock, "Progress");
    // The copy is taken before the flags are cleared, so the display still sees what was pending.
    status copy = state;
    state.changed = false;
    state.title_pending = false;
    notice_pending = false;
    return copy;
}

void Progress::watch(notice n, void* display)
{
    TraceGuard tg("Progress::watch");
    MutexGuard guard(&lock, "Progress");
    // Changed under the lock that notices are called under, so once a call with nullptr returns,
    // the old display gets no further notice.
    told = n;
    watcher = display;
    last_notice_ms = 0;
    notice_pending = false;
}

void Progress::tell(bool always)
{
    if (!told) return;
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    // With a total of 100, a step 10 ms after the last notice sends none, but its value is already
    // stored for the next snapshot.
    if (!always &&
        (notice_pending || (state.total > few_steps && now - last_notice_ms < notice_ms)))
        return;
    last_notice_ms = now;
    notice_pending = true;
    told(watcher);
}

int Progress::status::percent() const
{
    if (total <= 0) return 0;
    // Widened before multiplying so that large values do not overflow. For 2 of 3 this gives 201 /
    // 3 = 67.
    long long share = (static_cast<long long>(value) * 100 + 1) / total;
    return static_cast<int>(share > 100 ? 100 : (share < 0 ? 0 : share));
}

std::string Progress::status::text() const
{
    if (mode == percent_mode) return std::to_string(value) + "%";
    return std::to_string(value);
}
