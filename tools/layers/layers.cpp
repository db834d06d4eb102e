// layers: the check that the folders under src/ include each other only in the
// order of the road of a run, and the printer of the folder include matrix.
//
// Why: each folder is a library linked one way (baselib <- numerics <- problem
// <- ... <- app). A header included against that order is a dependency the
// link order cannot see until a call follows it; the check stops new ones at
// review time and keeps the list of the old ones (each with its reason) short.
//
// Usage: layers SOURCE_DIR LAYERS_FILE [--matrix]
//   Scans every .h/.cpp file below SOURCE_DIR. An include counts when its path
//   starts with the name of a folder of the layers file ("mesh/coremesh.h");
//   the folder of the including file is the first part of its path. Exit
//   status 1 when the check fails, 0 otherwise, 2 on a usage error.
//   --matrix prints the matrix of includes between folders and the totals
//   before the findings.
//
// The layers file, one statement a line ('#' starts a comment):
//   floor F...         the next floor up; folders on one line share a floor
//                      and may include each other
//   limit P            at most P percent of the includes between folders may
//                      run against the order
//   strict-from F...   no exception may start in these folders
//   strict-into F...   no exception may lead into these folders
//   reason TEXT        why the exceptions after it are allowed
//   allow FILE HEADER  one include against the order (FILE relative to
//                      SOURCE_DIR, HEADER as written), under its reason
//   link FROM TO       calls from library FROM into the higher library TO,
//                      under its reason; read by the link check (links.sh)
//   narrow HEADER F... no file of these folders includes HEADER: they read
//                      what they need of it through narrower records
//
// The check fails on: a source folder that no floor names; an include against
// the order that is not allowed; an allowed include that no longer exists (cut
// seams leave the list); an exception without a reason or one that a strict
// rule forbids; more exceptions than the limit; an include a narrow rule
// forbids.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct layers
{
    std::map<std::string, int> floor_of; // folder -> floor, from 0 at the bottom
    std::vector<std::string> folders;    // in the order of the file
    double limit = 100;
    std::set<std::string> strict_from, strict_into;
    struct exception
    {
        std::string reason;
        int line = 0;
        bool seen = false;
    };
    std::map<std::pair<std::string, std::string>, exception> allowed; // (file, header)
    std::map<std::string, std::set<std::string>> narrow; // header -> folders that never include it
};

struct include
{
    std::string file;   // relative to the source folder
    int line = 0;       // 1-based
    std::string header; // as written
    std::string from, to;
};

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

bool read_layers(const char* path, layers& L)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "layers: cannot open %s\n", path);
        return false;
    }
    std::string text, reason;
    int n = 0, floor = 0;
    bool ok = true;
    while (std::getline(in, text)) {
        ++n;
        text.erase(std::find(text.begin(), text.end(), '#'), text.end());
        std::vector<std::string> w = words(text);
        if (w.empty()) continue;
        const std::string& key = w[0];
        if (key == "floor" && w.size() > 1) {
            for (std::size_t i = 1; i < w.size(); ++i) {
                L.floor_of[w[i]] = floor;
                L.folders.push_back(w[i]);
            }
            ++floor;
        } else if (key == "limit" && w.size() == 2) {
            L.limit = std::stod(w[1]);
        } else if (key == "strict-from" || key == "strict-into") {
            auto& set = key == "strict-from" ? L.strict_from : L.strict_into;
            set.insert(w.begin() + 1, w.end());
        } else if (key == "reason" && w.size() > 1) {
            reason = text.substr(text.find("reason") + 6);
            reason.erase(0, reason.find_first_not_of(" \t"));
        } else if (key == "link" && w.size() == 3) {
            // A pair of libraries for the link check (links.sh), which reads
            // it; the includes that go with it have allow lines of their own.
            if (reason.empty()) {
                std::printf("%s:%d: an allowed link needs a reason line above it\n", path, n);
                ok = false;
            }
        } else if (key == "narrow" && w.size() > 2) {
            L.narrow[w[1]].insert(w.begin() + 2, w.end());
        } else if (key == "allow" && w.size() == 3) {
            if (reason.empty()) {
                std::printf("%s:%d: an allowed include needs a reason line above it\n", path, n);
                ok = false;
            }
            L.allowed[{w[1], w[2]}] = {reason, n, false};
        } else {
            std::printf("%s:%d: cannot read \"%s\"\n", path, n, text.c_str());
            ok = false;
        }
    }
    return ok;
}

// The includes of one file whose header names a folder of the layers.
void scan_file(const fs::path& path, const std::string& rel, const layers& L,
               std::vector<include>& out)
{
    std::ifstream in(path, std::ios::binary);
    std::string text;
    const std::string from = rel.substr(0, rel.find('/'));
    for (int line = 1; std::getline(in, text); ++line) {
        std::size_t p = text.find_first_not_of(" \t");
        if (p == std::string::npos || text[p] != '#') continue;
        p = text.find_first_not_of(" \t", p + 1);
        if (p == std::string::npos || text.compare(p, 7, "include") != 0) continue;
        const std::size_t open = text.find('"', p + 7);
        if (open == std::string::npos) continue;
        const std::size_t close = text.find('"', open + 1);
        if (close == std::string::npos) continue;
        const std::string header = text.substr(open + 1, close - open - 1);
        const std::size_t slash = header.find('/');
        if (slash == std::string::npos) continue;
        const std::string to = header.substr(0, slash);
        if (!L.floor_of.count(to)) continue;
        out.push_back({rel, line, header, from, to});
    }
}

void print_matrix(const layers& L, const std::vector<include>& all)
{
    std::map<std::pair<std::string, std::string>, int> count;
    for (const include& i : all)
        if (i.from != i.to) ++count[{i.from, i.to}];
    std::printf("Includes between folders (row includes column; * against the order):\n%-9s", "");
    for (const std::string& to : L.folders)
        std::printf(" %8.8s", to.c_str());
    std::printf("\n");
    for (const std::string& from : L.folders) {
        std::printf("%-9s", from.c_str());
        for (const std::string& to : L.folders) {
            auto it = count.find({from, to});
            if (it == count.end()) {
                std::printf(" %7s ", from == to ? "-" : ".");
            } else {
                const bool back = L.floor_of.at(to) > L.floor_of.at(from);
                std::printf(" %7d%c", it->second, back ? '*' : ' ');
            }
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: layers SOURCE_DIR LAYERS_FILE [--matrix]\n");
        return 2;
    }
    const fs::path root = argv[1];
    const bool matrix = argc > 3 && std::string(argv[3]) == "--matrix";
    if (!fs::is_directory(root)) {
        std::fprintf(stderr, "layers: %s is not a folder\n", root.string().c_str());
        return 2;
    }
    layers L;
    bool ok = read_layers(argv[2], L);

    std::vector<std::pair<fs::path, std::string>> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext == ".h" || ext == ".cpp")
            files.push_back({e.path(), e.path().lexically_relative(root).generic_string()});
    }
    std::sort(files.begin(), files.end());

    std::vector<include> all;
    std::set<std::string> unknown;
    for (const auto& [path, rel] : files) {
        const std::string folder = rel.substr(0, rel.find('/'));
        if (rel.find('/') == std::string::npos) continue;
        if (!L.floor_of.count(folder)) {
            unknown.insert(folder);
            continue;
        }
        scan_file(path, rel, L, all);
    }
    if (matrix) print_matrix(L, all);

    for (const std::string& f : unknown) {
        std::printf("%s/%s: a folder that no floor of %s names; add it in its place\n",
                    root.generic_string().c_str(), f.c_str(), argv[2]);
        ok = false;
    }
    for (const include& i : all) {
        auto it = L.narrow.find(i.header);
        if (it == L.narrow.end() || !it->second.count(i.from)) continue;
        std::printf("%s/%s:%d: includes \"%s\", which %s never includes: pass it the narrower "
                    "record of what it reads\n",
                    root.generic_string().c_str(), i.file.c_str(), i.line, i.header.c_str(),
                    i.from.c_str());
        ok = false;
    }
    int between = 0, against = 0;
    for (const include& i : all) {
        if (i.from == i.to) continue;
        ++between;
        if (L.floor_of.at(i.to) <= L.floor_of.at(i.from)) continue;
        ++against;
        auto it = L.allowed.find({i.file, i.header});
        if (it == L.allowed.end()) {
            std::printf("%s/%s:%d: includes \"%s\" against the order (%s lies below %s); move "
                        "the code to the floor it belongs to, or pass what it needs from above\n",
                        root.generic_string().c_str(), i.file.c_str(), i.line, i.header.c_str(),
                        i.from.c_str(), i.to.c_str());
            ok = false;
            continue;
        }
        it->second.seen = true;
        if (L.strict_from.count(i.from) || L.strict_into.count(i.to)) {
            std::printf("%s:%d: %s -> %s may not be an exception (no folder includes against "
                        "the order from %s or into %s)\n",
                        argv[2], it->second.line, i.file.c_str(), i.header.c_str(), i.from.c_str(),
                        i.to.c_str());
            ok = false;
        }
    }
    for (const auto& [key, e] : L.allowed)
        if (!e.seen) {
            std::printf("%s:%d: %s no longer includes \"%s\" against the order; remove the line\n",
                        argv[2], e.line, key.first.c_str(), key.second.c_str());
            ok = false;
        }
    const double percent = between > 0 ? 100.0 * against / between : 0.0;
    std::printf("%d includes between folders, %d of them against the order (%.1f%%, limit "
                "%g%%)\n",
                between, against, percent, L.limit);
    if (percent > L.limit) {
        std::printf("more includes against the order than the limit allows\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
