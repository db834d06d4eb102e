// Mutex holder bookkeeping and recursion; Semaphore capacity and hand-overs.
#include "baselib/Mutex.h"
#include "baselib/Semaphore.h"
#include "baselib/rt_exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(Mutex, recursive_hold_needs_two_unlocks_and_keeps_its_label)
{
    Mutex m;
    static const char* const label = "test:lock";
    m.lock(label);
    m.lock(label);
    EXPECT_EQ(m.holder(), label);
    EXPECT_EQ(m.lock_count(), 1);
    EXPECT_EQ(m.holder_slot(), 0);

    std::atomic<bool> got{false};
    auto attempt = [&] {
        std::thread t([&] {
            if (m.try_lock("other")) {
                got = true;
                m.unlock();
            }
        });
        t.join();
    };
    m.unlock();
    EXPECT_EQ(m.holder(), label); // still held once
    attempt();
    EXPECT_FALSE(got);
    m.unlock();
    EXPECT_EQ(m.holder(), nullptr);
    EXPECT_EQ(m.holder_slot(), -1);
    attempt();
    EXPECT_TRUE(got);
}

TEST(Mutex, guard_releases_on_exception)
{
    Mutex m;
    try {
        MutexGuard g(&m, "test:guard");
        rt_exception::raise_trap("inside");
    } catch (const rt_exception&) {
    }
    EXPECT_EQ(m.holder(), nullptr);
    std::atomic<bool> got{false};
    std::thread t([&] {
        if (m.try_lock("other")) {
            got = true;
            m.unlock();
        }
    });
    t.join();
    EXPECT_TRUE(got);
    MutexGuard none(nullptr, "nothing"); // a guard of no mutex is harmless
}

TEST(Semaphore, starts_empty_and_drops_signals_beyond_capacity)
{
    Semaphore one(1);
    EXPECT_EQ(one.pending(), 0);
    one.signal();
    one.signal();
    EXPECT_EQ(one.pending(), 1);
    one.wait();
    EXPECT_EQ(one.pending(), 0);
    EXPECT_STREQ(one.tag, "SEM");
    EXPECT_EQ(Semaphore().capacity(), 8);
}

TEST(Semaphore, wait_blocks_until_signalled)
{
    Semaphore s;
    std::atomic<int> passed{0};
    std::thread t([&] {
        s.wait();
        passed = 1;
        s.wait();
        passed = 2;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(passed.load(), 0);
    s.signal();
    s.signal();
    t.join();
    EXPECT_EQ(passed.load(), 2);
}

// Hand-overs back and forth after gaps from none to past the longest spin, so
// that waits end while spinning, after parking and after parking long: every
// signal is taken exactly once, and the spin budget stays within its bounds.
TEST(Semaphore, hand_overs_after_short_and_long_gaps_each_pass_once)
{
    Semaphore ping, pong;
    const int rounds = 3000;
    std::atomic<int> seen{0};
    auto gap = [](int i) {
        const int us = (i * 37) % 7 == 0 ? 400 : (i * 13) % 90;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    std::thread t([&] {
        for (int i = 0; i < rounds; ++i) {
            ping.wait();
            seen.fetch_add(1);
            gap(i + 1);
            pong.signal();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        gap(i);
        ping.signal();
        pong.wait();
        ASSERT_EQ(seen.load(), i + 1) << "round " << i;
    }
    t.join();
    EXPECT_EQ(ping.pending(), 0);
    EXPECT_EQ(pong.pending(), 0);
    for (const Semaphore* s : {&ping, &pong}) {
        EXPECT_GE(s->spin_budget(), Semaphore::min_spin);
        EXPECT_LE(s->spin_budget(), Semaphore::max_spin);
    }
}

// Waiters that park at once and signals from two threads at once, some right
// after a waiter parked and some while none waits: no wake-up is lost (every
// wait ends), and every signal is taken once.
TEST(Semaphore, parked_waiters_miss_no_signal_from_several_threads)
{
    const int waiters = 4, each = 2000;
    Semaphore s(waiters * each);
    s.set_spinning(Semaphore::spin::none);
    std::atomic<int> taken{0};
    std::vector<std::thread> ts;
    for (int w = 0; w < waiters; ++w)
        ts.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                s.wait();
                taken.fetch_add(1);
            }
        });
    for (int g = 0; g < 2; ++g)
        ts.emplace_back([&, g] {
            for (int i = 0; i < waiters * each / 2; ++i) {
                if ((i + g) % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
                s.signal();
            }
        });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (taken.load() < waiters * each && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(taken.load(), waiters * each);
    for (int k = taken.load(); k < waiters * each; ++k)
        s.signal(); // lets a stuck waiter leave, so the test ends
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(s.pending(), 0);
}

// One-shot hand-overs: the waiter ends the semaphore as soon as its wait
// returns, as a caller does with a semaphore on its stack that another
// thread signals when a task is done. A signal must not touch the semaphore
// once its signal is out; with more pairs than cores, some signaller is
// preempted just there now and then, and the sanitizers see the access.
TEST(Semaphore, a_waiter_may_end_the_semaphore_as_soon_as_it_is_signalled)
{
    const int pairs = 2 * Semaphore::usable_cores() + 2, rounds = 20000;
    Semaphore* const done = reinterpret_cast<Semaphore*>(1);
    std::vector<std::atomic<Semaphore*>> slots(static_cast<std::size_t>(pairs));
    std::vector<std::thread> ts;
    for (int k = 0; k < pairs; ++k) {
        std::atomic<Semaphore*>& slot = slots[static_cast<std::size_t>(k)];
        slot.store(nullptr);
        ts.emplace_back([&slot, done] {
            for (;;) {
                Semaphore* s = slot.exchange(nullptr);
                if (s == done) return;
                if (s)
                    s->signal();
                else
                    std::this_thread::yield();
            }
        });
        ts.emplace_back([&slot, done, k, rounds] {
            for (int r = 0; r < rounds; ++r) {
                auto s = std::make_unique<Semaphore>(1);
                if ((k + r) % 2) s->set_spinning(Semaphore::spin::none);
                slot.store(s.get());
                s->wait();
            }
            slot.store(done);
        });
    }
    for (auto& t : ts)
        t.join();
}

// Semaphores whose waiters park on one shared word, woken by one ring after
// several deferred signals (as a pool wakes its workers) or by plain
// signals: each waiter takes exactly the signals of its own semaphore, and
// no wake-up is lost, while the others' rings wake it for nothing.
TEST(Semaphore, waiters_on_a_shared_word_take_their_own_signals_and_miss_none)
{
    const int sems = 4, each = 1500;
    std::atomic<std::uint32_t> word{0};
    std::vector<std::unique_ptr<Semaphore>> s;
    for (int k = 0; k < sems; ++k) {
        s.push_back(std::make_unique<Semaphore>(each));
        s.back()->park_on(&word);
        s.back()->set_spinning(Semaphore::spin::none);
    }
    std::vector<std::atomic<int>> taken(sems);
    std::vector<std::thread> ts;
    for (int k = 0; k < sems; ++k)
        ts.emplace_back([&, k] {
            for (int i = 0; i < each; ++i) {
                s[k]->wait();
                taken[k].fetch_add(1);
            }
        });
    ts.emplace_back([&] { // all at once, one ring
        for (int i = 0; i < each / 2; ++i) {
            bool ring = false;
            for (auto& one : s)
                ring |= one->signal_deferred();
            if (ring) Semaphore::ring(word);
            if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    ts.emplace_back([&] { // one at a time
        for (int i = 0; i < each / 2; ++i)
            for (auto& one : s)
                one->signal();
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto all = [&] {
        int n = 0;
        for (auto& t : taken)
            n += t.load();
        return n;
    };
    while (all() < sems * each && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int k = 0; k < sems; ++k) {
        EXPECT_EQ(taken[k].load(), each) << "semaphore " << k;
        for (int i = taken[k].load(); i < each; ++i)
            s[k]->signal(); // lets a stuck waiter leave, so the test ends
    }
    for (auto& t : ts)
        t.join();
    for (auto& one : s)
        EXPECT_EQ(one->pending(), 0);
}

} // namespace
