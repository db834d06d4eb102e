// config: the program settings that a run reads: THREADS (the worker count,
// 1 by default) and PRESETS (text read before every script), and the settings
// record's one-time notice flags. The settings file fills them at start-up;
// until it is read they keep their defaults. A flag set by a run is written
// through the settings store, which the shell provides (the settings file);
// without one the flags stay in memory (tests, silent and headless runs).
#pragma once

#include <cstdint>
#include <string>

namespace config {
extern int threads;         // THREADS
extern std::string presets; // PRESETS; empty: none
void reset();               // the defaults, the notice flags cleared

// One-time notices: a keyword that has a newer name is reported once per user.
enum notice : std::uint32_t {
    scalar_notice = 1u << 0, // SCALAR VARIABLES ("[SCALAR]" in the settings file)
    finish_notice = 1u << 1, // FINISH
};

// Where the settings record is written. write_config is called by the thread
// that set a flag, with every flag the record holds; a store that writes a
// file hands the work to the thread that owns the file.
class settings_store
{
public:
    virtual ~settings_store() = default;
    virtual void write_config(std::uint32_t notices) = 0;
};

// The store of tests and headless runs: it keeps what was written.
class memory_store : public settings_store
{
public:
    void write_config(std::uint32_t notices) override;
    std::uint32_t written = 0; // the flags of the last write
    int writes = 0;
};

// The store in use (borrowed; null: an in-memory store of the process).
void set_store(settings_store* store);
// The flags read from the settings file (replacing those held).
void set_noticed(std::uint32_t flags);
// True when the settings record holds the flag.
bool noticed(std::uint32_t flag);
// Sets the flag and writes the settings record; true only for the call that
// set it (the caller then gives its notice).
bool first_notice(std::uint32_t flag);
} // namespace config
