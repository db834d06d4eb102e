// idtable: the name table of the script language, one scope of symbol nodes
// keyed by the hash of the name. Each entry (idrec) says what a name is: a
// built-in function or differential operator, a constant, a coordinate, or a
// name the script reader declared. The table owns its records and the value
// trees of the constants it enters; other payload trees belong to the reader.
#pragma once

#include "baselib/symtab.h"
#include "trees/treevector.h"

#include <cstdint>

struct tree;

// Identifier classes; a new record is Null ("NULL"): seen but not yet declared.
namespace idclass {
// clang-format off
enum code : std::int32_t {
    Null, Literal, Coordinate, Variable, Parameter, StagedParameter, FunctionParameter,
    FunctionArgument, String, Function, DifferentialOp, DifferentialFunc, ArrayName,
    RepeatVariable, SumVariable, PointParameter, ComplexParameter, StringParameter, MatrixName,
    VariableArray, ComplexVariable, VectorVariable, Illegal
};
// clang-format on
} // namespace idclass

class idrec : public SYMnode
{
public:
    idrec(const bstring& name, int key); // class Null, every field 0
    ~idrec() override;

    void set(int cls, int index, int coord1, int coord2, tree* payload); // payload: borrowed

    tree* payload = nullptr; // borrowed: the tree the name stands for, if any
    std::uint16_t index = 0; // operator code, coordinate, or declared number
    std::int32_t idclass = idclass::Null;
    std::uint8_t coord1 = 0; // derivative coordinates a call records: 1 X .. 4 T
    std::uint8_t coord2 = 0;
    std::uint8_t argmask = 0;        // bit k - 1: k arguments allowed
    std::uint8_t vecarg = 0;         // 1: the arguments are gathered into one vector
    std::uint8_t components[3] = {}; // VectorVariable: variables of the x, y, z parts
    std::uint16_t second = 0;        // a point's dimension, a variable array's element count
    std::uint8_t argcount = 0;       // FunctionParameter: the number of its arguments
};

class idtable : public SYMtable
{
public:
    idtable();
    ~idtable() override; // the records, then the constants' value trees

    void add_operator(const char* name, int code, int coord1, int coord2, int argmask, int vecarg,
                      int cls);
    void add_constant(const char* name, double value);
    void add_pi();
    void add_coordinate(const char* name, int k);
    void add_builtins();

    // The record of a name, or null; the key is the hash of the name.
    idrec* lookup(const bstring& name) const;
    // Name of an identifier class, as used in messages; "Illegal" out of range.
    static const char* class_name(int cls);

private:
    idrec* enter(const char* name); // a new record, or null when the name is taken

    treevector constants; // owned: the value trees of add_constant
};
