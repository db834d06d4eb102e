// Semaphore: a counting semaphore created empty that holds at most its capacity
// of pending signals; a signal that finds the capacity reached is dropped.
// Waits park on the count itself (a futex on Linux), so a hand-over between
// threads costs one wake-up; a signal that finds no waiter parked makes no
// call to the system at all. Before parking, a wait may spin a little: the
// spin adapts to how long the last waits took, parks at once on a machine
// whose cores are wanted, and never occupies more cores than the process may
// run on, less one.
#pragma once

#include <atomic>
#include <cstdint>

class Semaphore
{
public:
    explicit Semaphore(int n = 8);
    virtual ~Semaphore() = default;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void wait();
    void signal();
    // Waiters of this semaphore park on `word`, which it shares with others,
    // so that one call of ring() wakes every waiter parked on the word: set
    // before the first wait.
    void park_on(std::atomic<std::uint32_t>* word) { bell = word; }
    // signal() without the wake-up of a waiter parked on the shared word:
    // returns true when one is, and ring() must follow (a waiter of a
    // semaphore without a shared word is woken here).
    bool signal_deferred();
    // Wakes every waiter parked on `word`; each whose semaphore has no
    // signal pending parks again.
    static void ring(std::atomic<std::uint32_t>& word);
    // Takes a pending signal back, if there is one, without waiting.
    bool try_take();
    int pending() const { return state.load(std::memory_order_acquire) & count_mask; }
    int capacity() const { return cap; }
    // How a wait spins before it parks: not at all (a waiter whose core the
    // signaller needs), within the process-wide bound of spinners (the
    // default), or outside it (a waiter that holds a core of its own anyway).
    enum class spin { none, bounded, own_core };
    void set_spinning(spin how) { spinning = how; }
    int spin_budget() const { return budget.load(std::memory_order_relaxed); }

    // The cores this process may run on (its affinity), read once.
    static int usable_cores();
    static constexpr int min_spin = 16;   // tenths of a microsecond
    static constexpr int max_spin = 2000; // tenths of a microsecond

    char tag[4] = {'S', 'E', 'M', 0};

private:
    // The pending count and the waiters parked on it share one word, so that
    // a signal learns from the very exchange that raises the count whether
    // anyone sleeps: once that exchange is made, a waiter may take the signal
    // and its owner end the semaphore, so a signal touches none of its members
    // after it.
    static constexpr int parked_one = 1 << 16;        // one parked waiter
    static constexpr int count_mask = parked_one - 1; // the pending count

    int spin_until_signalled(bool counted); // the state seen last
    int park_until_signalled();             // the state, once its count is not 0

    int cap;
    std::atomic<int> state{0};                  // pending count | parked waiters * parked_one
    std::atomic<int> budget{max_spin / 4};      // tenths of a microsecond the next wait may spin
    std::atomic<std::uint32_t>* bell = nullptr; // view: the shared word waiters park on, or none
    spin spinning = spin::bounded;
};
