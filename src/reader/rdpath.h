// rdpath: how the reader turns a file name written in a script into the files
// it tries: include files, table files, transfer files and the entries of a
// batch list all resolve by this one rule. "/" and "\" both separate folders;
// a relative name is tried in the script's folder first, then as written; an
// absolute name is used as written. Outputs (FILE of an export) are written
// where the name says: in the script's folder for a relative name. Only
// texts; nothing is held.
#pragma once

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

} // namespace rdpath
