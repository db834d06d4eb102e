// paramtable: the parameter table of a problem's DEFINITIONS, one paramrec per
// parameter numbered from 1, with the table set, the definition order and the
// set of used parameters. The table owns its records; a record owns all of its
// definition trees and its string and holds a view of its entry in the name
// table. Definitions, lookups by compartment, region and layer, the
// dependencies and the listings are in params.h.
#pragma once

#include "baselib/bstring.h"
#include "baselib/nvector.h"
#include "problem/recordvector.h"
#include "trees/tables.h"
#include "trees/treevector.h"

#include <cstdint>

class idrec;
struct tree;

struct paramrec
{
    idrec* namerec = nullptr;       // view: the parameter's entry in the name table
    tree* definition = nullptr;     // owned: the global definition as written
    tree* expanded = nullptr;       // owned: the expanded (locked) global tree
    treevector regiondefs;          // owned: definitions per region, 1-based
    treevector layerdefs;           // owned: definitions per layer, 1-based
    treevector2 layerregiondefs;    // owned: definitions [layer][region]
    treevector expandeddefs;        // owned: expanded trees per compartment, 1-based
    tree* elements = nullptr;       // owned: ARRAY/MATRIX element tree; its child 1
                                    // carries the elements' dependence class
    std::uint8_t compartmental = 0; // the definition differs between compartments
    std::uint8_t used = 0;          // an expansion under the record-use flag met it
    // ARRAY and MATRIX parameters: their element trees, global and per
    // compartment (owned), and the flags of their declaration.
    treevector items;               // ARRAY elements, 1-based
    treevector2 compitems;          // ARRAY elements per compartment
    treevector2 rows;               // MATRIX rows of elements
    treevector3 comprows;           // MATRIX rows per compartment
    std::uint8_t elementlist = 0;   // the elements are given as a list
    std::uint8_t locked = 0;        // the elements have been locked
    std::uint8_t constant = 0;      // a constant ARRAY or MATRIX declaration
    std::int32_t lockedregions = 0; // compartments whose elements are locked
    std::int32_t joint = 0;         // a point parameter's joint node tag
    bstring string;                 // owned: the value of a string-valued parameter
    std::uint8_t layered = 0;       // a layer or layer-and-region definition exists
    std::uint8_t elements_set = 0;  // ARRAY or MATRIX elements were given
    // The parameters this one refers to directly, ascending; filled by
    // params::param_dependencies (the closure is walked from these).
    nvector dependencies;

    paramrec(idrec* name, tree* definition); // definition: taken over
    ~paramrec();
    paramrec(const paramrec&) = delete;
    paramrec& operator=(const paramrec&) = delete;
};

class paramtable : public recordvector<paramrec, 32>
{
public:
    int add(paramrec* rec);     // rec: taken over; returns the parameter number
    int new_param(idrec* name); // a new empty parameter of that name; its number
    void destruct();            // the records, the table set and the index vectors

    Tablevec tables;                        // owned: the table set
    nvector order;                          // owned: parameter numbers in dependency order
    nvector used;                           // owned: ascending numbers of the parameters in use
    std::int32_t recursion_compartment = 0; // of the first recursive definition found
    std::uint32_t recursion_param = 0;      // the first recursive parameter found, 0 none
};
