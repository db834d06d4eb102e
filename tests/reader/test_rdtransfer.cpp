// Transfer files read by TRANSFER, TRANSFERMESH and TRANSFERMESHTIME: a file
// written by a run is read, and every fault of an untrusted file is refused
// with its reason, located in the file.
#include "readertest.h"
#include "testproblem.h"

#include "mesh/coremesh.h"
#include "mesh/xfermesh.h"
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "reader/xferrec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using readertest::check_file;
using readertest::scratch;

// The checker's output with the scratch folder taken out of the paths.
std::string transfer_checked(const scratch& s, const std::string& plain_script)
{
    std::string out = check_file(s.write("main.pde", plain_script));
    // Removes the folder wherever it occurs, one occurrence a pass, so that the rows can say
    // 't.dat' whatever folder the run was given.
    for (std::size_t at; (at = out.find(s.folder())) != std::string::npos;)
        out.erase(at, s.folder().size());
    return out;
}

// The first lines of the checker's output: the error and where it stands.
std::string transfer_error(const std::string& out)
{
    // Only a report at the very start of the output counts as an error. The fixed text "no error"
    // is what the rows for readable files compare with.
    if (out.rfind("*****", 0) != 0) return "no error";
    const std::size_t first = out.find('\n');
    // Keeps the position line and the first line of the message, joined by their line feed and
    // without the last one. Further lines of a message are not compared.
    return out.substr(0, out.find('\n', first + 1));
}

// Two triangles on the unit square, one nodal item and one constant; lines
// are numbered from 1.
const std::string good_file = "Tolvane v600 Transfer File\n"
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

// Returns a copy of the good file with the first occurrence of a text replaced; later ones stay.
// If the text is not found, a sentence that is no transfer file comes back, so a row whose text
// has gone out of date does not quietly test the unchanged file.
std::string good_with(const std::string& what, const std::string& by)
{
    std::string s = good_file;
    const std::size_t at = s.find(what);
    if (at == std::string::npos) return "the row's text is not in the file: " + what;
    return s.replace(at, what.size(), by);
}

const char* const plain_script = "VARIABLES u\nDEFINITIONS\n  TRANSFER('t.dat', a, b)\nEND\n";

TEST(rdtransfer, a_good_file_and_its_number_forms_are_read)
{
    // The separated minus in "- 3" is a sign on the node number, like the -4 in the good file; the
    // cells still name these nodes as 3 and 4. The last row takes the data after the colon from
    // the first cell only, because good_with replaces one occurrence. TRANSFER accepts that, while
    // TRANSFERMESH refuses a cell without this data.
    struct row
    {
        const char* name;
        std::string file;
    } rows[] = {
        {"as written", good_file},
        {"a header block", "{ written by\n a run }\n" + good_file},
        {"reals, integers and signs", good_with(" 1 1 3 :", " 1.0 +1e0 - 3 :")},
        {"CRLF line ends",
         [] {
             // Puts a carriage return before each line feed and leaves the other characters as
             // they are.
             std::string s;
             for (char c : good_file)
                 s += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return s;
         }()},
        {"time and step", good_with(" 2 VARIABLES", "TIME = 0.5\nDELTAT = 0.01\n 2 VARIABLES")},
        {"a quoted label", good_with("\na\n", "\n\"a+b\"\n")},
        {"without mesh data", good_with(" : 1 1 1 0 0 0", "")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch s;
        s.write("t.dat", r.file);
        // The streamed text is evaluated only when the comparison fails, so the second run of the
        // checker costs nothing in a passing test.
        EXPECT_EQ(transfer_error(transfer_checked(s, plain_script)), "no error")
            << transfer_checked(s, plain_script);
    }
}

// Each fault with its reason: the file's own faults at their line in the file,
// the plain_script's at the plain_script.
TEST(rdtransfer, every_fault_of_a_file_gives_its_reason)
{
    // Faults that concern only the mesh are found after the file has been read and are reported at
    // column 15, the opening parenthesis of TRANSFERMESH.
    const char* const mesh = "VARIABLES u\nDEFINITIONS\n  TRANSFERMESH('t.dat', a, b)\nEND\n";
    struct row
    {
        const char* name;
        std::string file;
        // The member has the name of the constant above. In the rows below the bare name means the
        // constant; only r.plain_script means the row's own script.
        const char* plain_script;
        std::string error;
    } rows[] = {
        {"another product word", good_with("Tolvane", "tolvane"), plain_script,
         "***** Line 3 Col 19:\nline 1 of t.dat: Invalid Transfer File 't.dat'"},
        {"an unknown version", good_with("v600", "v700"), plain_script,
         "***** Line 3 Col 19:\nline 1 of t.dat: Invalid Transfer File 't.dat'"},
        {"a basis of other nodes", good_with(" 3 DOF", " 6 DOF"), plain_script,
         "***** Line 3 Col 19:\nline 7 of t.dat: Invalid Transfer File 't.dat'"},
        {"a dimension beyond three", good_with(" 2 DIMENSIONS", " 4 DIMENSIONS"), plain_script,
         "***** Line 3 Col 19:\nline 3 of t.dat: Invalid Transfer File 't.dat'"},
        {"a number for a coordinate name", good_with("\ny\n", "\n7\n"), plain_script,
         "***** Line 3 Col 19:\nline 5 of t.dat: Invalid Transfer File 't.dat'"},
        {"a count beyond the file", good_with(" 4 NODES", " 400000 NODES"), plain_script,
         "***** Line 3 Col 19:\nline 11 of t.dat: a count larger than the rest of the file "
         "holds"},
        {"a negative count of variables", good_with(" 2 VARIABLES", " -2 VARIABLES"), plain_script,
         "***** Line 3 Col 19:\nline 8 of t.dat: a count larger than the rest of the file holds"},
        {"a word for a number", good_with(" 1 0 2 :", " 1 zero 2 :"), plain_script,
         "***** Line 3 Col 19:\nline 13 of t.dat: Bad Transfer Item"},
        {"a number beyond doubles", good_with(" 1 0 2 :", " 1 1e999 2 :"), plain_script,
         "***** Line 3 Col 19:\nline 13 of t.dat: Bad Transfer Item"},
        {"cut short in the nodes", good_file.substr(0, good_file.find(" 1 1 3 :")), plain_script,
         "***** Line 3 Col 19:\nline 14 of t.dat: Bad Transfer Item"},
        {"cut short before the end line", good_file.substr(0, good_file.find(" 0 NODES")),
         plain_script,
         "***** Line 3 Col 19:\nline 19 of t.dat: the file ends before its \" 0 NODES\" line"},
        {"a node beyond the block", good_with(" 4 1 3 4 :", " 4 1 3 5 :"), plain_script,
         "***** Line 3 Col 19:\nline 18 of t.dat: a cell node that its block does not hold"},
        {"a node twice in a cell", good_with(" 4 1 3 4 :", " 4 1 3 3 :"), plain_script,
         "***** Line 3 Col 19:\nline 18 of t.dat: a cell that names a node twice"},
        {"another section where nodes stand", good_with(" 4 NODES", " 4 POINTS"), plain_script,
         "***** Line 3 Col 19:\nline 11 of t.dat: Invalid Transfer File 't.dat'"},
        {"cells missing", good_with(" 2 CELLS", " 2 NODES"), plain_script,
         "***** Line 3 Col 19:\nline 16 of t.dat: Invalid Transfer File 't.dat'"},
        {"no cells at all", good_with(" 4 NODES", " 0 NODES"), plain_script,
         "***** Line 3 Col 19:\nline 11 of t.dat: a transfer file without a mesh"},
        {"a string without its end", good_with("\na\n", "\n\"a\n"), plain_script,
         "***** Line 3 Col 19:\nline 9 of t.dat: a string that does not end on its line"},
        {"more names than items", good_file,
         "VARIABLES u\nDEFINITIONS\n  TRANSFER('t.dat', a, b, c)\nEND\n",
         "***** Line 3 Col 28:\nNo Data For This Name"},
        {"a mesh from an old file", good_with("v600", "v301"), mesh,
         "***** Line 3 Col 15:\nTransfer File written without mesh data"},
        {"a mesh without node data", good_with(" 1 0 2 : 2 1 2 0", " 1 0 2"), mesh,
         "***** Line 3 Col 15:\nNo Mesh Data in Transfer File"},
        {"a mesh without cell data", good_with(" : 2 1 1 0 0 0", ""), mesh,
         "***** Line 3 Col 15:\nNo Mesh Data in Mesh Transfer File"},
        {"two mesh transfers", good_file,
         "VARIABLES u\nDEFINITIONS\n  TRANSFERMESH('t.dat', a)\n  TRANSFERMESH('t.dat', "
         "c)\nEND\n",
         "***** Line 4 Col 15:\nConflicting Mesh Transfers"},
        {"no file", "", "VARIABLES u\nDEFINITIONS\n  TRANSFER('none.dat', a)\nEND\n",
         "***** Line 3 Col 22:\nMissing Transfer File"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch s;
        // An empty text means that no file is written, which the row for the missing file relies
        // on.
        if (!r.file.empty()) s.write("t.dat", r.file);
        const std::string out = transfer_checked(s, r.plain_script);
        EXPECT_EQ(transfer_error(out), r.error) << out;
    }
}

// Every prefix of a good file, and files damaged at random, are read whole or
// refused as script errors: nothing is read past the data, nothing else fails.
TEST(rdtransfer, cut_and_damaged_files_are_script_errors)
{
    const char* const mesh = "VARIABLES u\nDEFINITIONS\n  TRANSFERMESHTIME('t.dat', a, b)\nEND\n";
    std::vector<std::string> files;
    // The lengths go up in steps of 7 from the empty file. The cuts therefore fall inside numbers,
    // words and names as well as between lines.
    for (std::size_t n = 0; n < good_file.size(); n += 7)
        files.push_back(good_file.substr(0, n));
    // A fixed seed gives the same damaged files on each run, so a failure can be repeated.
    std::mt19937 gen(23);
    // Besides digits and signs the set holds the letters of the section words, which lets an edit
    // turn one word into something close to it.
    const char bytes[] = "0123456789.-+eE :=\"'{}\n\r\tNODESCELLSx\x01\xff";
    for (int n = 0; n < 150; ++n) {
        std::string f = good_file;
        const int edits = 1 + int(gen() % 3);
        // Erasing can empty the string, and the remainder by its size below would then divide by
        // zero.
        for (int e = 0; e < edits && !f.empty(); ++e) {
            const std::size_t at = gen() % f.size();
            switch (gen() % 3) {
            case 0:
                f[at] = bytes[gen() % (sizeof bytes - 1)];
                break;
            case 1:
                f.erase(at, 1 + gen() % 6);
                break;
            default:
                // Doubles up to 6 bytes, which can lengthen a number, repeat a separator or add a
                // line.
                f.insert(at, f.substr(at, 1 + gen() % 6));
            }
        }
        files.push_back(f);
    }
    scratch s;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        s.write("t.dat", files[i]);
        // Each file is read by both scripts, because a file that is good enough for TRANSFER may
        // still be refused when its mesh is asked for.
        for (const char* text : {plain_script, mesh}) {
            int result = -1;
            const std::string out = check_file(s.write("main.pde", text), {}, &result);
            // An edit may do no harm, in the title line for instance, so a file that is read is as
            // good a result as a refusal.
            ASSERT_TRUE(result == rdcheck::read_ok || result == rdcheck::script_error) << out;
        }
    }
}

// Two blocks that share the side from (1,0) to (1,1), its nodes written in
// each block with the same tags (2 and 3): with the tags the blocks are
// joined across it, without them they stay apart.
TEST(rdtransfer, blocks_are_joined_where_their_nodes_share_tags)
{
    // The cells name nodes by their place in their own block, not by tag. In this block the places
    // 1 to 4 are (1,0), (2,0), (2,1) and (1,1) with the tags 2, 5, 6 and 3, so the cell "1 3 4"
    // has the corners (1,0), (2,1) and (1,1).
    const std::string second_block = " 4 NODES\n"
                                     " 1 0 2 : 2 1 2 0\n"
                                     " 2 0 5 : 5 1 5 0\n"
                                     " 2 1 6 : 6 1 6 0\n"
                                     " 1 1 3 : 3 1 3 0\n"
                                     " 2 CELLS\n"
                                     " 4 1 2 3 : 3 2 1 0 0 0\n"
                                     " 4 1 3 4 : 4 2 1 0 0 0\n"
                                     " 0 NODES\n";
    // The new block takes the place of the end line and brings its own, so the file still ends
    // with a single " 0 NODES".
    const std::string joined = good_with(" 0 NODES\n", second_block);
    std::string apart = joined;
    // Strips the part after the colon from node and cell lines but keeps the line feed. The
    // coordinates stay the same in both files, so the untagged case shows that nodes at equal
    // places are not joined for that reason alone.
    for (std::size_t at; (at = apart.find(" :")) != std::string::npos;)
        apart.erase(at, apart.find('\n', at) - at);
    struct row
    {
        const char* name;
        std::string file;
        bool linked;
    } rows[] = {{"tagged", joined, true}, {"untagged", apart, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch s;
        s.write("t.dat", r.file);
        const std::string main = s.write("main.pde", plain_script);
        testproblem problem;
        // Nothing below can run without an open script, so a failure ends the test here.
        ASSERT_TRUE(rdpde::open_script(&problem, main.c_str()));
        {
            readertest::quiet q;
            rdpde::run_parse(&problem);
        }
        // The transfer is fetched below by index 1, so the test stops here if the script did not
        // produce exactly one.
        ASSERT_EQ(problem.transfers->count(), 1);
        xfermesh::build_all(&problem); // as the grid step does
        const coremesh& m = *(*problem.transfers)[1]->mesh;
        // Cells are numbered through the blocks in file order: 1 and 2 from the first, 3 and 4
        // from the second.
        ASSERT_EQ(m.ncells, 4);
        // Cell 1 (0,0) (1,0) (1,1) meets cell 4 (1,0) (2,1) (1,1) across the
        // side opposite its first and the other's second corner.
        EXPECT_EQ(m.nabors(1, 1), r.linked ? 4 : 0);
        // The same link seen from the other cell. Side 2 of cell 4 lies opposite (2,1) and runs
        // from (1,0) to (1,1); a 0 marks a side without a neighbour. Both directions are checked
        // because a link set on one side only would leave the mesh inconsistent.
        EXPECT_EQ(m.nabors(4, 2), r.linked ? 1 : 0);
        // The sides within each block keep their neighbours.
        EXPECT_EQ(m.nabors(1, 2), 2);
        // Side 2 of cell 3 lies opposite (2,0) and is the diagonal from (1,0) to (2,1), which cell
        // 4 shares. It must be found without tags too, from the node places in the block.
        EXPECT_EQ(m.nabors(3, 2), 4);
    }
}

} // namespace
