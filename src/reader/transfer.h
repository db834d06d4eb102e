// transfer: the TRANSFER, TRANSFERMESH and TRANSFERMESHTIME definitions of a
// script. Each reads a transfer file (written by a TRANSFER export or a
// restart dump) into a transfer record of the problem (reader/xferrec.h): the
// file's mesh as lists of nodes and cells, which the grid step builds into a
// mesh (mesh/xfermesh.h), its items as nodal fields or single values, and for
// a mesh transfer the saved domain lists and node and cell maps that the mesh
// import installs. The
// names listed after the file become parameters whose value is the
// corresponding item, interpolated where it is evaluated. Transfer files are
// untrusted: every count is checked against what remains of the file before
// anything is sized, and every fault is a script error at the reference
// whose text starts with "line L of FILE: ".
#pragma once

#include "reader/rdactions.h"

#include <string>

class Thrower;
struct xferrec;

namespace transfer {

void transfer1(parse_pde& pp, parsecell* cell, int count);     // TRANSFER ( file
void transfermesh1(parse_pde& pp, parsecell* cell, int count); // TRANSFERMESH ( file
void transfermesht(parse_pde& pp, parsecell* cell, int count); // TRANSFERMESHTIME ( file
void transfer2(parse_pde& pp, parsecell* cell, int count);     // , name
void transferx(parse_pde& pp, parsecell* cell, int count);     // the closing )

std::span<const rdactions::binding> bindings();

// Reads the text of a transfer file into the record (its mesh mode and time
// mode set); name: the file as the messages show it; where: the reference.
void load_transfer(xferrec& rec, const std::string& text, const std::string& name,
                   const Thrower& where);

} // namespace transfer
