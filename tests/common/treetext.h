// treetext: expression trees written in a prefix form for the tests, read and
// written back: "(addop (sinop u) 2)". A node is its operator's internal name
// with "#n" for a non-zero index and "." plus the letters of its derivative
// coordinates; u, v, w are variables 1..3, x, y, z, t the coordinates, numbers
// `realval` leaves and "zero" the `realzero` leaf. Every node read gets the
// script position (stand-in file, column of its text, line 1).
#pragma once

#include "baselib/bstring.h"
#include "baselib/textfile.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace treetext {

// A script source for node positions; it is never read.
inline const textfile* source()
{
    static int stand_in = 0;
    return reinterpret_cast<const textfile*>(&stand_in);
}

inline const bstring& variable_name(int k)
{
    static const bstring names[4] = {"?", "u", "v", "w"};
    return names[k >= 1 && k <= 3 ? k : 0];
}

inline int op_code(const std::string& name)
{
    for (int op = 0; op < ops::count; ++op)
        if (name == optable[op].name) return op;
    throw std::invalid_argument("no operator " + name);
}

class reader
{
public:
    explicit reader(const char* text) : start(text), p(text) {}

    tree* read()
    {
        skip();
        const int col = static_cast<int>(p - start) + 1;
        if (*p != '(') return leaf(word(), col);
        ++p;
        tree* t = leaf(word(), col);
        for (int k = 1;; ++k) {
            skip();
            if (*p == ')') break;
            if (!*p || k > t->arity)
                throw std::invalid_argument("bad children: " + std::string(start));
            t->child(k) = read();
        }
        ++p;
        return t;
    }

private:
    void skip()
    {
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
    }
    std::string word()
    {
        skip();
        const char* b = p;
        while (*p && *p != '(' && *p != ')' && !std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        return std::string(b, p);
    }
    static tree* named_leaf(const std::string& base)
    {
        static const std::string vars = "uvw", coords = "xyzt";
        if (base.size() == 1 && vars.find(base[0]) != std::string::npos) {
            tree* t = trees::new_node(new tree, ops::varble, 0);
            t->index = static_cast<int>(vars.find(base[0])) + 1;
            t->payload = &variable_name(t->index);
            return t;
        }
        if (base.size() == 1 && coords.find(base[0]) != std::string::npos)
            return trees::coord_node(new tree, static_cast<int>(coords.find(base[0])) + 1);
        if (base == "zero") return trees::new_node(new tree, ops::realzero, 0);
        if (base == "lambda") return trees::new_node(new tree, ops::lambda, 0);
        return trees::new_node(new tree, op_code(base), 0);
    }
    tree* leaf(const std::string& w, int col)
    {
        tree* t;
        std::string rest;
        if (std::isdigit(static_cast<unsigned char>(w[0])) || w[0] == '-') {
            t = trees::value_node(std::strtod(w.c_str(), nullptr));
        } else {
            const std::size_t cut = w.find_first_of("#.");
            t = named_leaf(w.substr(0, cut));
            if (cut != std::string::npos) rest = w.substr(cut);
        }
        if (!rest.empty() && rest[0] == '#') {
            std::size_t used = 0;
            t->index = std::stoi(rest.substr(1), &used);
            rest = rest.substr(used + 1);
        }
        static const std::string letters = "?xyzt";
        for (std::size_t i = 1; i < rest.size(); ++i)
            trees::add_derivative(t, static_cast<int>(letters.find(rest[i])));
        t->pos = Thrower(source(), col, 1);
        return t;
    }

    const char* start;
    const char* p;
};

// A tree read from its text; owned by the caller.
inline tree* read(const char* text)
{
    return reader(text).read();
}

inline std::string write(const tree* t)
{
    if (!t) return "null";
    std::string s;
    switch (t->op) {
    case ops::realzero:
        return "zero";
    case ops::realval: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", t->slot[0].real);
        return buf;
    }
    case ops::varble:
        s = variable_name(t->index).c_str();
        break;
    case ops::xcoord:
    case ops::ycoord:
    case ops::zcoord:
    case ops::tcoord:
        s = std::string(1, "xyzt"[t->op - ops::xcoord]);
        break;
    case ops::lambda:
        s = "lambda";
        break;
    default:
        s = optable[t->op].name;
        if (t->index != 0) s += "#" + std::to_string(t->index);
        break;
    }
    if (t->dcoord[0] != 0) {
        s += ".";
        for (std::uint8_t d : t->dcoord)
            if (d != 0) s += "?xyzt"[d];
    }
    if (t->arity == 0) return s;
    s = "(" + s;
    for (int k = 1; k <= t->arity && k <= 3; ++k)
        s += " " + write(t->child(k));
    return s + ")";
}

// Owns a tree read from text for the length of a test.
class owned
{
public:
    explicit owned(const char* text) : root(read(text)) {}
    explicit owned(tree* t) : root(t) {}
    ~owned() { trees::delete_tree(root); }
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;

    tree* get() const { return root; }
    tree*& ref() { return root; }
    std::string text() const { return write(root); }

private:
    tree* root;
};

} // namespace treetext
