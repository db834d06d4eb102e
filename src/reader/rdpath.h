// rdpath: how the reader turns a file name written in a script into the files
// it tries: include files, table files, transfer files and the entries of a
// batch list all resolve by this one rule. "/" and "\" both separate folders;
// a relative name is tried in the script's folder first, then as written; an
// absolute name is used as written. Outputs (FILE of an export) are written
// where the name says: in the script's folder for a relative name. Only
// texts; nothing is held.
#pragma once

#include <cstddef>
#include <string>

namespace rdpath {

// The name with every "\" turned into "/".
std::string normalize(const char* name);
// Whether the (normalised) name starts at the root.
bool is_absolute(const std::string& name);
// The folder part of a path with its final "/", or "" for a bare name.
std::string folder_of(const char* path);
// The names to try, in order, for a name written in a script whose folder is
// given (ending in "/", or ""): one or two names.
int candidates(const std::string& folder, const char* name, std::string out[2]);
// The first candidate that exists as a readable file, or "" when none does.
std::string find(const std::string& folder, const char* name);
// The file an output of the script writes: an absolute name as written, a
// relative one in the script's folder.
std::string output_path(const std::string& folder, const char* name);
// Whether two names reach the same file: the same file where both exist,
// else the same path once "." and ".." and symbolic links are resolved.
bool same_file(const std::string& a, const std::string& b);

// Input files the script names (tables, transfer files) are read only when
// they are regular files of at most `limit` bytes: a folder, a device such as
// /dev/zero or a pipe that no one writes to is refused before a byte is read.
// The file is opened without waiting for a writer and checked on the open
// handle. "" when the file is fit to read; else why not, as words that follow
// the file's name ("is a folder", ...). `missing` is set when it cannot be
// opened at all (no such file, no permission): the caller tries its next
// candidate and reports the file missing.
std::string check_regular(const std::string& path, std::size_t limit, bool& missing);
// The same, and the file's bytes read whole into `bytes` when it is fit.
std::string read_regular(const std::string& path, std::size_t limit, std::string& bytes,
                         bool& missing);

} // namespace rdpath
