// rdpath: how the reader turns a file name written in a script into the files
// it tries: include files, table files, transfer files and the entries of a
// batch list all resolve by this one rule. "/" and "\" both separate folders;
// a relative name is tried in the script's folder first, then as written; an
// absolute name is used as written. Only texts; nothing is held.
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

} // namespace rdpath
