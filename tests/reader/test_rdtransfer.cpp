// Transfer files read by TRANSFER, TRANSFERMESH and TRANSFERMESHTIME: a file
// written by a run is read, and every fault of an untrusted file is refused
// with its reason, located in the file.
#include "readertest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using readertest::check_file;
using readertest::scratch;

// The checker's output with the scratch folder taken out of the paths.
std::string checked(const scratch& s, const std::string& script)
{
    std::string out = check_file(s.write("main.pde", script));
    for (std::size_t at; (at = out.find(s.folder())) != std::string::npos;)
        out.erase(at, s.folder().size());
    return out;
}

// The first lines of the checker's output: the error and where it stands.
std::string error_of(const std::string& out)
{
    if (out.rfind("*****", 0) != 0) return "no error";
    const std::size_t first = out.find('\n');
    return out.substr(0, out.find('\n', first + 1));
}

// Two triangles on the unit square, one nodal item and one constant; lines
// are numbered from 1.
const std::string good = "Tolvane v600 Transfer File\n"
                         "two triangles\n"
                         " 2 DIMENSIONS\n"
                         "x\n"
                         "y\n"
                         " 4 BASIS\n"
                         " 3 DOF\n"
                         " 2 VARIABLES\n"
                         "a\n"
                         "b = 3.5 \n"
                         " 4 NODES\n"
                         " 0 0 1 : 1 1 1 0\n"
                         " 1 0 2 : 2 1 2 0\n"
                         " 1 1 3 : 3 1 3 0\n"
                         " 0 1 -4 : 4 1 4 0\n"
                         " 2 CELLS\n"
                         " 4 1 2 3 : 1 1 1 0 0 0\n"
                         " 4 1 3 4 : 2 1 1 0 0 0\n"
                         " 0 NODES\n";

std::string replaced(const std::string& what, const std::string& by)
{
    std::string s = good;
    const std::size_t at = s.find(what);
    if (at == std::string::npos) return "the row's text is not in the file: " + what;
    return s.replace(at, what.size(), by);
}

const char* const script = "VARIABLES u\nDEFINITIONS\n  TRANSFER('t.dat', a, b)\nEND\n";

TEST(rdtransfer, a_good_file_and_its_number_forms_are_read)
{
    struct row
    {
        const char* name;
        std::string file;
    } rows[] = {
        {"as written", good},
        {"a header block", "{ written by\n a run }\n" + good},
        {"reals, integers and signs", replaced(" 1 1 3 :", " 1.0 +1e0 - 3 :")},
        {"CRLF line ends",
         [] {
             std::string s;
             for (char c : good)
                 s += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return s;
         }()},
        {"time and step", replaced(" 2 VARIABLES", "TIME = 0.5\nDELTAT = 0.01\n 2 VARIABLES")},
        {"a quoted label", replaced("\na\n", "\n\"a+b\"\n")},
        {"without mesh data", replaced(" : 1 1 1 0 0 0", "")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch s;
        s.write("t.dat", r.file);
        EXPECT_EQ(error_of(checked(s, script)), "no error") << checked(s, script);
    }
}

// Each fault with its reason: the file's own faults at their line in the file,
// the script's at the script.
TEST(rdtransfer, every_fault_of_a_file_gives_its_reason)
{
    const char* const mesh = "VARIABLES u\nDEFINITIONS\n  TRANSFERMESH('t.dat', a, b)\nEND\n";
    struct row
    {
        const char* name;
        std::string file;
        const char* script;
        std::string error;
    } rows[] = {
        {"another product word", replaced("Tolvane", "tolvane"), script,
         "***** Line 3 Col 19:\nline 1 of t.dat: Invalid Transfer File 't.dat'"},
        {"an unknown version", replaced("v600", "v700"), script,
         "***** Line 3 Col 19:\nline 1 of t.dat: Invalid Transfer File 't.dat'"},
        {"a basis of other nodes", replaced(" 3 DOF", " 6 DOF"), script,
         "***** Line 3 Col 19:\nline 7 of t.dat: Invalid Transfer File 't.dat'"},
        {"a dimension beyond three", replaced(" 2 DIMENSIONS", " 4 DIMENSIONS"), script,
         "***** Line 3 Col 19:\nline 3 of t.dat: Invalid Transfer File 't.dat'"},
        {"a number for a coordinate name", replaced("\ny\n", "\n7\n"), script,
         "***** Line 3 Col 19:\nline 5 of t.dat: Invalid Transfer File 't.dat'"},
        {"a count beyond the file", replaced(" 4 NODES", " 400000 NODES"), script,
         "***** Line 3 Col 19:\nline 11 of t.dat: a count larger than the rest of the file "
         "holds"},
        {"a negative count of variables", replaced(" 2 VARIABLES", " -2 VARIABLES"), script,
         "***** Line 3 Col 19:\nline 8 of t.dat: a count larger than the rest of the file holds"},
        {"a word for a number", replaced(" 1 0 2 :", " 1 zero 2 :"), script,
         "***** Line 3 Col 19:\nline 13 of t.dat: Bad Transfer Item"},
        {"a number beyond doubles", replaced(" 1 0 2 :", " 1 1e999 2 :"), script,
         "***** Line 3 Col 19:\nline 13 of t.dat: Bad Transfer Item"},
        {"cut short in the nodes", good.substr(0, good.find(" 1 1 3 :")), script,
         "***** Line 3 Col 19:\nline 14 of t.dat: Bad Transfer Item"},
        {"cut short before the end line", good.substr(0, good.find(" 0 NODES")), script,
         "***** Line 3 Col 19:\nline 19 of t.dat: the file ends before its \" 0 NODES\" line"},
        {"a node beyond the block", replaced(" 4 1 3 4 :", " 4 1 3 5 :"), script,
         "***** Line 3 Col 19:\nline 18 of t.dat: a cell node that its block does not hold"},
        {"a node twice in a cell", replaced(" 4 1 3 4 :", " 4 1 3 3 :"), script,
         "***** Line 3 Col 19:\nline 18 of t.dat: a cell that names a node twice"},
        {"another section where nodes stand", replaced(" 4 NODES", " 4 POINTS"), script,
         "***** Line 3 Col 19:\nline 11 of t.dat: Invalid Transfer File 't.dat'"},
        {"cells missing", replaced(" 2 CELLS", " 2 NODES"), script,
         "***** Line 3 Col 19:\nline 16 of t.dat: Invalid Transfer File 't.dat'"},
        {"no cells at all", replaced(" 4 NODES", " 0 NODES"), script,
         "***** Line 3 Col 19:\nline 11 of t.dat: a transfer file without a mesh"},
        {"a string without its end", replaced("\na\n", "\n\"a\n"), script,
         "***** Line 3 Col 19:\nline 9 of t.dat: a string that does not end on its line"},
        {"more names than items", good,
         "VARIABLES u\nDEFINITIONS\n  TRANSFER('t.dat', a, b, c)\nEND\n",
         "***** Line 3 Col 28:\nNo Data For This Name"},
        {"a mesh from an old file", replaced("v600", "v301"), mesh,
         "***** Line 3 Col 15:\nTransfer File written without mesh data"},
        {"a mesh without node data", replaced(" 1 0 2 : 2 1 2 0", " 1 0 2"), mesh,
         "***** Line 3 Col 15:\nNo Mesh Data in Transfer File"},
        {"a mesh without cell data", replaced(" : 2 1 1 0 0 0", ""), mesh,
         "***** Line 3 Col 15:\nNo Mesh Data in Mesh Transfer File"},
        {"two mesh transfers", good,
         "VARIABLES u\nDEFINITIONS\n  TRANSFERMESH('t.dat', a)\n  TRANSFERMESH('t.dat', "
         "c)\nEND\n",
         "***** Line 4 Col 15:\nConflicting Mesh Transfers"},
        {"no file", "", "VARIABLES u\nDEFINITIONS\n  TRANSFER('none.dat', a)\nEND\n",
         "***** Line 3 Col 22:\nMissing Transfer File"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch s;
        if (!r.file.empty()) s.write("t.dat", r.file);
        const std::string out = checked(s, r.script);
        EXPECT_EQ(error_of(out), r.error) << out;
    }
}

} // namespace
