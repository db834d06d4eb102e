// The name table of the script language: the built-in functions and operators
// with their classes, codes, argument masks and recorded coordinates, the
// constant PI, duplicate entries, and coordinate names against declared names.
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "trees/idtable.h"
#include "trees/tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

// Bytes charged to the current thread. The tests read it before and after an operation and compare
// the two, so only the difference matters, not the absolute value.
std::int64_t counter()
{
    return threadinfo::current()->bytes.load();
}

// Counts by recursion over both subtrees. A null node gives 0, so an empty table counts 0 and a
// root with two leaves counts 1 + 1 + 1 = 3.
int count_records(const SYMnode* n)
{
    return n ? 1 + count_records(n->lesser) + count_records(n->greater) : 0;
}

// The table as the script reader starts it.
struct reader_table
{
    idtable names;
    // Both calls are needed for the total of 101 records that the tests expect: the built-ins
    // alone leave out PI.
    reader_table()
    {
        names.add_builtins();
        names.add_pi();
    }
    // Gives the record itself, not a copy, or null when the name is absent. Callers that go
    // straight through the pointer rely on the name having been entered before.
    idrec* find(const char* name) const { return names.lookup(bstring(name)); }
    // A name the reader met and declared as it does: a new record, then set.
    idrec* declare(const char* name, int cls, int index)
    {
        bstring text(name);
        // Work goes on with the record that insert hands back, cast down from the general node
        // type, because that is the one the table holds.
        auto* rec =
            static_cast<idrec*>(names.insert(new idrec(text, static_cast<int>(text.hash()))));
        // Class Null skips set, so the record stays as constructed. This is how a test gets a name
        // that was seen but never declared.
        if (cls != idclass::Null) rec->set(cls, index, 0, 0, nullptr);
        return rec;
    }
};

// The exception an operation raises: its code and message.
rt_exception raised(const std::function<void()>& op)
{
    // The exception is returned by value, so it outlives the handler. If the operation raises
    // nothing, a default-constructed exception comes back, and the caller notices only through its
    // checks on code and message. Exceptions of other types pass through.
    try {
        op();
    } catch (const rt_exception& e) {
        return e;
    }
    return rt_exception();
}

} // namespace

TEST(idtable, builtins_carry_their_class_code_arguments_and_coordinates)
{
    struct row
    {
        const char* name;
        int cls;
        int code;
        int argmask;
        int coord1, coord2, vecarg;
    };
    // A sample of the table that includes aliases and shared codes. TIMEMIN and TIME_MIN are two
    // names for one code, while TIMEMIN_T and GLOBALMIN_X share minspot and differ only in coord1.
    // That field follows the suffix: X, Y, Z and T give 1, 2, 3 and 4.
    const row rows[] = {
        {"SIN", idclass::Function, ops::sinop, 1, 0, 0, 0},
        {"MAX", idclass::Function, ops::maxop, 14, 0, 0, 0},
        {"MIN", idclass::Function, ops::minop, 14, 0, 0, 0},
        {"DEL2", idclass::DifferentialOp, ops::del2, 1, 1, 1, 0},
        {"DIV", idclass::DifferentialOp, ops::vdiv, 7, 1, 0, 1},
        {"GRAD", idclass::DifferentialOp, ops::grad, 1, 1, 0, 0},
        {"CURL", idclass::DifferentialOp, ops::vcurl, 7, 1, 0, 1},
        {"TIMEMIN", idclass::Function, ops::timemin, 1, 0, 0, 0},
        {"TIME_MIN", idclass::Function, ops::timemin, 1, 0, 0, 0},
        {"TIMEMIN_T", idclass::Function, ops::minspot, 1, 4, 0, 0},
        {"TIMEMAX_T", idclass::Function, ops::maxspot, 1, 4, 0, 0},
        {"GLOBALMIN_X", idclass::Function, ops::minspot, 1, 1, 0, 0},
        {"GLOBALMAX_Y", idclass::Function, ops::maxspot, 1, 2, 0, 0},
        {"GLOBALMIN_Z", idclass::Function, ops::minspot, 1, 3, 0, 0},
        {"UPWIND", idclass::Function, ops::upfactor, 1, 0, 0, 1},
        {"FIT", idclass::Function, ops::fitfun, 3, 0, 0, 0},
        {"CSQRT", idclass::Function, ops::csqrtf, 3, 0, 0, 0},
        {"ZZCOMP", idclass::Function, ops::tzzcomp, 7, 0, 0, 1},
        {"MAGNITUDE", idclass::Function, ops::vlength, 7, 0, 0, 1},
        {"VOL_INTEGRAL", idclass::Function, ops::volint, 7, 0, 0, 0},
        {"LINE_INTEGRAL", idclass::Function, ops::bdryint, 7, 0, 0, 0},
        {"AREA_INTEGRAL", idclass::Function, ops::areaint, 7, 0, 0, 0},
        {"YBOUNDARY", idclass::Function, ops::byposop, 7, 0, 0, 0},
        {"SURF_INTEGRAL", idclass::Function, ops::surfint, 15, 0, 0, 0},
        {"BESSK", idclass::Function, ops::beskop, 2, 0, 0, 0},
        {"DIFF", idclass::Function, ops::deriv, 2, 0, 0, 0},
        {"JACOBIAN", idclass::Function, ops::jelem, 2, 0, 0, 0},
        {"SWAGE", idclass::Function, ops::swageif, 8, 0, 0, 0},
        {"RAMP", idclass::Function, ops::rampif, 8, 0, 0, 0},
        {"ZBOUNDARY", idclass::Function, ops::bzposop, 5, 0, 0, 0},
        {"INVERSE", idclass::Function, ops::invertop, 1, 0, 0, 0},
    };
    // One table serves all rows, since the loop only looks names up.
    reader_table t;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        idrec* rec = t.find(r.name);
        // Ends the test on a missing name, before the checks below go through the pointer.
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->idclass, r.cls);
        EXPECT_EQ(rec->index, r.code);
        EXPECT_EQ(rec->argmask, r.argmask);
        EXPECT_EQ(rec->coord1, r.coord1);
        EXPECT_EQ(rec->coord2, r.coord2);
        EXPECT_EQ(rec->vecarg, r.vecarg);
        EXPECT_EQ(rec->payload, nullptr);
        // The bitwise OR is zero only when all three components are zero, so one check covers
        // them.
        EXPECT_EQ(rec->components[0] | rec->components[1] | rec->components[2], 0);
    }
    // 100 built-ins and PI; names are looked up as written.
    EXPECT_EQ(count_records(t.names.root()), 101);
    EXPECT_EQ(t.find("sin"), nullptr);
    EXPECT_EQ(t.find("ATAN"), nullptr);
}

TEST(idtable, pi_is_a_literal_holding_four_arctan_one)
{
    reader_table t;
    idrec* pi = t.find("PI");
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->idclass, idclass::Literal);
    EXPECT_EQ(pi->index, 0);
    EXPECT_EQ(pi->coord1 + pi->coord2 + pi->argmask, 0);
    ASSERT_NE(pi->payload, nullptr);
    EXPECT_EQ(pi->payload->op, ops::realval);
    // Compared exactly, without a tolerance: the table must hold the very double that this
    // expression yields, not a rounded decimal constant.
    EXPECT_EQ(pi->payload->slot[0].real, 4 * std::atan(1.0));
}

// The value tree of a constant belongs to no record: the table must free it.
TEST(idtable, a_released_table_leaves_the_byte_counter_where_it_was)
{
    // Taken before the table exists. The inner block destroys the table before the counter is read
    // again.
    std::int64_t before = counter();
    {
        reader_table t;
        // A second constant beside PI, so that more than one value tree has to be freed.
        t.names.add_constant("E", std::exp(1.0));
        // Shows that the table is counted at all. Without this, the equality after the block could
        // hold for a counter that never moves.
        EXPECT_GT(counter(), before);
    }
    EXPECT_EQ(counter(), before);
}

TEST(idtable, names_entered_twice_are_internal_errors)
{
    struct row
    {
        const char* label;
        std::function<void(idtable&)> op;
        const char* text;
    };
    // The message follows the method called, not the kind of entry already there: add_operator
    // over the constant PI reports an operator name, and add_constant over the operator MAX
    // reports a built-in name.
    const row rows[] = {
        {"operator SIN again", [](idtable& n) { n.add_operator("SIN", ops::sinop, 0, 0, 1, 0, 9); },
         "DUPLICATE OPERATOR NAME"},
        {"operator over PI", [](idtable& n) { n.add_operator("PI", ops::sinop, 0, 0, 1, 0, 9); },
         "DUPLICATE OPERATOR NAME"},
        {"PI again", [](idtable& n) { n.add_pi(); }, "DUPLICATE BUILTIN NAME"},
        {"constant over MAX", [](idtable& n) { n.add_constant("MAX", 1.0); },
         "DUPLICATE BUILTIN NAME"},
        {"built-ins again", [](idtable& n) { n.add_builtins(); }, "DUPLICATE OPERATOR NAME"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        // A new table for each row, so that no row depends on what an earlier one did.
        reader_table t;
        // Read once the table is filled, so the comparison below covers the refused operation
        // alone.
        std::int64_t before = counter();
        rt_exception e = raised([&] { r.op(t.names); });
        EXPECT_EQ(e.code, rt_exception::error);
        EXPECT_NE(e.errmsg.find(r.text), std::string::npos) << e.errmsg;
        EXPECT_EQ(counter(), before); // nothing half-entered
        EXPECT_EQ(count_records(t.names.root()), 101);
    }
    // The differential operators of a coordinate system enter freely.
    reader_table t;
    t.names.add_operator("DX", ops::deriv, 1, 0, 1, 0, idclass::DifferentialOp);
    EXPECT_EQ(t.find("DX")->coord1, 1);
}

TEST(idtable, coordinate_names_take_over_undeclared_names_only)
{
    reader_table t;
    t.names.add_coordinate("X", 1);
    idrec* x = t.find("X");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->idclass, idclass::Coordinate);
    EXPECT_EQ(x->index, 1);
    EXPECT_EQ(x->payload, nullptr);

    // A name seen but not declared (class NULL) becomes the coordinate in place.
    idrec* seen = t.declare("T", idclass::Null, 0);
    t.names.add_coordinate("T", 4);
    // The same record, changed in place, so pointers taken before the name became a coordinate
    // still lead to it.
    EXPECT_EQ(t.find("T"), seen);
    EXPECT_EQ(seen->idclass, idclass::Coordinate);
    EXPECT_EQ(seen->index, 4);
}

TEST(idtable, coordinate_name_in_other_use_is_a_script_error_naming_that_use)
{
    struct row
    {
        const char* name;
        int cls; // -1: the name is already in the table
        const char* message;
    };
    const row rows[] = {
        {"R", idclass::Variable,
         "Coordinate name 'R' Conflicts with use of the name as a Variable"},
        {"A", idclass::FunctionArgument,
         "Coordinate name 'A' Conflicts with use of the name as a Function Argument"},
        {"V", idclass::VectorVariable,
         "Coordinate name 'V' Conflicts with use of the name as a VectorVariable"},
        {"X", -1, "Coordinate name 'X' Conflicts with use of the name as a Coordinate"},
        {"SIN", -1, "Coordinate name 'SIN' Conflicts with use of the name as a Function"},
        {"PI", -1, "Coordinate name 'PI' Conflicts with use of the name as a Literal"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reader_table t;
        // Entered for every row, which makes the row for X a second definition of a coordinate.
        // The other rows are not affected by it.
        t.names.add_coordinate("X", 1);
        // The marker -1 is below every class used here. SIN and PI come from the table's own start
        // and X from the line above, so they must not be declared again.
        if (r.cls >= 0) t.declare(r.name, r.cls, 3);
        int cls_before = t.find(r.name)->idclass;
        // Index 2 differs from the 1 that X already has, so the refusal is for the name and not
        // for a repeated index.
        rt_exception e = raised([&] { t.names.add_coordinate(r.name, 2); });
        EXPECT_EQ(e.code, rt_exception::script_error);
        EXPECT_EQ(e.errmsg, r.message);
        // A location is present even though it names no file. The check must stop the test here,
        // because the next line reads through it.
        ASSERT_TRUE(e.location.has_value());
        EXPECT_EQ(e.location->file, nullptr);           // no place in the script
        EXPECT_EQ(t.find(r.name)->idclass, cls_before); // the old use stands
    }
}

TEST(idtable, class_names_beyond_the_table_read_illegal)
{
    EXPECT_STREQ(idtable::class_name(idclass::Null), "NULL");
    EXPECT_STREQ(idtable::class_name(idclass::Illegal), "Illegal");
    // One number above the named classes and one below zero: both ends of the range must be caught
    // before the name is picked.
    EXPECT_STREQ(idtable::class_name(23), "Illegal");
    EXPECT_STREQ(idtable::class_name(-1), "Illegal");
}
