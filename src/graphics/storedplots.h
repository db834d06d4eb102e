// storedplots: the reader of a stored plot file for the viewer. The file is
// outside input: it is read whole into memory, every count is checked against
// a bound and against what remains of the file, and every view record must be
// one the canvas writes (its opcode, its operand count, finite page
// coordinates) before anything of it reaches a display list. Opening scans
// the file once and keeps an index of its groups; a group is decoded into
// display lists only when it is shown. A damaged file gives one message with
// its place; the groups read whole before the damage stay readable. A large
// file may be read in steps: each reads and indexes a slice more, and the
// groups indexed so far are readable in between.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

class drawlistset;

class storedplots
{
public:
    static constexpr int max_panes = 4096;             // numbered plots of a file
    static constexpr std::int64_t max_bytes = 1 << 30; // the largest file read

    struct plot
    {
        int number = 0; // the stored-plot number: its pane
        int record = 0; // the plot number of the run (export names)
        int mode = 0;
        int counter = 0;
        std::string title;
        std::int64_t views = 0; // offset of its three views
    };
    struct group
    {
        int nodes = 0, cells = 0, step = 0, elapsed = 0, stage = 0, grid = 0;
        double error = 0, time = 0;
        std::vector<plot> plots;
    };

    // Reads the header and indexes the groups. False when nothing can be
    // shown; message() tells why (also when true: a file damaged after some
    // whole groups).
    bool open(const std::string& path);
    const std::string& message() const { return why; }

    // Reading in steps: start opens the file (false, with the message, when
    // it cannot be read or is too large), each step reads and indexes about
    // budget bytes more. done() once the file is indexed to its end or its
    // damage, or stop() ended the reading (the groups indexed stay).
    bool start(const std::string& path);
    void step(std::int64_t budget);
    bool done() const { return !source; }
    void stop() { finish(); }
    double fraction() const; // of the file indexed, 0..1

    const std::string& product() const { return product_line; }
    const std::string& run() const { return run_line; }
    int panes() const { return numbered; }
    int modes() const { return mode_count; }
    bool time_dependent() const { return timedep; }
    int stages() const { return stage_count; }
    bool swapped() const { return swap; }
    const std::vector<group>& groups() const { return index; }

    // The three views of plot k of group g (0-based) into the load lists of
    // the set, which are then swapped: the set shows them.
    void read_views(int g, int k, drawlistset& set) const;

private:
    std::vector<unsigned char> bytes;
    std::string why;
    std::string product_line, run_line;
    int numbered = 0, mode_count = 0, stage_count = 0;
    bool timedep = false;
    bool swap = false;
    std::vector<group> index;
    std::unique_ptr<std::ifstream> source; // while reading
    std::string name;                      // the file's name, for messages
    std::int64_t file_size = 0;
    std::int64_t parsed = 0; // where the next group begins
    bool header_read = false;
    bool whole() const { return static_cast<std::int64_t>(bytes.size()) == file_size; }
    bool load_more();
    bool index_next();
    void finish();
};
