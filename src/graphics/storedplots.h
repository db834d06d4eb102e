// storedplots: the reader of a stored plot file for the viewer. The file is
// outside input: it is read whole into memory, every count is checked against
// a bound and against what remains of the file, and every view record must be
// one the canvas writes (its opcode, its operand count, finite page
// coordinates) before anything of it reaches a display list. Opening scans
// the file once and keeps an index of its groups; a group is decoded into
// display lists only when it is shown. A damaged file gives one message with
// its place; the groups read whole before the damage stay readable.
#pragma once

#include <cstdint>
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
};
