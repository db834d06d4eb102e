// safefile: the one road by which the program writes a file it leaves to the
// user (run log, stored plot file, eigenvalue list, exports, pictures, a
// converted drawing). The content goes to a temporary beside the file, made
// exclusively under an unpredictable name (so never through a link planted
// in the folder) that names the writing process: ".NAME.EXT.PID.XXXXXX". Once
// whole it is flushed to disk and renamed over the file, and the folder is
// flushed after the rename; until then the file keeps what it held. A
// temporary that is not put in place is removed, and those of processes that
// no longer live are removed by sweep. One object per file being written; it
// belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class safefile
{
public:
    safefile() = default;
    ~safefile(); // closes and removes a temporary not put in place
    safefile(const safefile&) = delete;
    safefile& operator=(const safefile&) = delete;

    // A new temporary beside path, with the permissions mode (less the
    // process's mask); false with errno set. A temporary made before and not
    // put in place is removed first.
    bool create(const char* path, unsigned mode = 0666);
    // The temporary's descriptor, open until install, discard or a stream.
    int fd() const { return file; }
    // A stream on the temporary, made once and owned by this object.
    FILE* stream();
    // Gives the stream (or descriptor) to the caller, who closes it; the
    // temporary stays this object's to install or remove.
    FILE* take_stream();
    int take_fd();

    // Flushes what was written (the object's stream or descriptor, else the
    // caller's open one, else the temporary opened again) to disk, renames
    // the temporary over the file and flushes the folder. False with errno
    // set when a write or the rename failed: the temporary is then removed
    // and the file keeps what it held.
    bool install(int open_fd = -1);
    // Closes what the object holds and removes the temporary.
    void discard() noexcept;

    bool pending() const { return !temp.empty(); }
    const std::string& temp_path() const { return temp; }
    const std::string& path() const { return final_path; }

    // Writes size bytes as the whole new content of path; false with errno set.
    static bool write_whole(const char* path, const void* data, std::size_t size,
                            unsigned mode = 0666);
    // Removes, in folder, the temporaries of files whose names begin with
    // prefix that were left by processes no longer alive (a run that was
    // killed). Only plain files of this user's are removed.
    static void sweep(const char* folder, const char* prefix);

private:
    int file = -1;       // owned while no stream holds it
    FILE* out = nullptr; // owned
    std::string temp;    // the temporary's path while it is this object's
    std::string final_path;
};
