#!/usr/bin/env python3
"""fnlength.py: the longest function definitions of a C++ source tree.

Usage: fnlength.py [-n COUNT] PATH...
  Reads every .cpp, .cc and .h file under each PATH (or the file itself) and
  prints the COUNT longest function bodies (default 15), longest first, as
  "LINES  NAME  FILE:LINE". Exit status 0; 2 on a usage error.

How it counts: a function's length is the number of lines from the line of
its signature (the first line after the statement before it, template line
included) to the line of its closing brace, both counted, blank and comment
lines included: what a reader has to read to see the function whole. It is a
brace counter, not a parser: comments, string and character literals (raw
strings too) and preprocessor lines are blanked first; then every brace that
opens at the level of a namespace, an `extern "C"` block or a class body is
classified by the text before it since the last `;`, `{` or `}` at that level:
  - a head with `namespace` or `extern` and no parenthesis opens a namespace;
  - a head with a parenthesis not after an `=` (beyond `operator=`) opens a
    function body; after a constructor's `:`, a brace straight after a name
    is a member's initialiser, not the body;
  - a head with `class`, `struct`, `union` or `enum` opens a class body,
    whose member functions are counted as `class::name`;
  - anything else (an initialiser) is skipped whole.
Lambdas and local classes count towards the function that holds them. The name
printed is the qualified name before the first parenthesis of the head.
"""
import os
import re
import sys

SUFFIXES = (".cpp", ".cc", ".h", ".hpp")


def blank_out(text):
    """The text with comments, literals and preprocessor lines replaced by
    blanks; newlines are kept, so line numbers hold."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # a directive, with its continuation lines
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        line_start = c == "\n"
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' and re.match(r"R$", text[max(0, i - 1):i]) and \
                not re.match(r"\w", text[max(0, i - 2):max(0, i - 1)] or " "):
            m = re.match(r'"([^(\s]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + '"')
            i = j
        elif c == '"' or (c == "'" and not re.match(r"[0-9A-Fa-f]", text[i - 1:i] or " ")):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def head_kind(head):
    """What a brace opens, judged by the text before it at its level."""
    flat = re.sub(r"\boperator\s*(\(\s*\)|[^\s(]+)", "operator_", head)
    paren = flat.find("(")
    if paren >= 0:
        if re.search(r"\b(namespace|class|struct|union|enum)\b", flat[:paren]) and \
                not re.search(r"\)\s*(const|noexcept|override|final|->|:|\{|$)", flat.strip() + "{"):
            return "class"
        if "=" in flat[:paren]:
            return "other"
        return "function"
    if re.search(r"\b(namespace|extern)\b", flat):
        return "namespace"
    if re.search(r"\b(class|struct|union|enum)\b", flat):
        return "class"
    return "other"


def function_name(head):
    flat = re.sub(r"\boperator\s*\(\s*\)", "operator()", head)
    start = flat.find("operator()")
    paren = flat.find("(", start + len("operator()") if start >= 0 else 0)
    m = re.search(r"((?:~?\w+(?:<[^()]*>)?\s*::\s*)*"
                  r"(?:operator\s*\(\)|operator\s*[^\s\w(]+|operator\s+[\w:]+|~?\w+))\s*$",
                  flat[:paren])
    return re.sub(r"\s+", "", m.group(1)) if m else "?"


def class_name(head):
    m = re.search(r"\b(?:class|struct|union|enum(?:\s+class)?)\s+(?:\w+\s*\(.*?\)\s*)?([\w:]+)", head)
    return m.group(1) if m else "?"


def matching_brace(text, i):
    depth = 0
    for j in range(i, len(text)):
        if text[j] == "{":
            depth += 1
        elif text[j] == "}":
            depth -= 1
            if depth == 0:
                return j
    return len(text) - 1


def functions(path, text):
    """(lines, name, path, first line) of every function body in the text."""
    code = blank_out(text)
    found = []
    scopes = []          # enclosing namespace and class scopes: class name or None
    head_start = 0
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if c == ";":
            head_start = i + 1
        elif c == "}":
            if scopes:
                scopes.pop()
            head_start = i + 1
        elif c == "{":
            head = code[head_start:i]
            kind = head_kind(head)
            if kind == "function" and re.search(r"\)[^()]*(?<!:):(?!:)", head) and \
                    re.search(r"[\w>]\s*$", head) and not re.search(r"\)\s*(const|noexcept|override|final|mutable)?\s*$", head):
                # a member's brace initialiser in a constructor's list
                i = matching_brace(code, i) + 1
                continue
            if kind in ("namespace", "class"):
                scopes.append(class_name(head) if kind == "class" else None)
                head_start = i + 1
            else:
                end = matching_brace(code, i)
                if kind == "function":
                    lead = len(head) - len(head.lstrip())
                    first = code.count("\n", 0, head_start + lead) + 1
                    last = code.count("\n", 0, end) + 1
                    name = function_name(head)
                    owner = [s for s in scopes if s]
                    if owner and "::" not in name:
                        name = "::".join(owner) + "::" + name
                    found.append((last - first + 1, name, path, first))
                i = end + 1
                head_start = i
                continue
        i += 1
    return found


def sources(paths):
    for p in paths:
        if os.path.isfile(p):
            yield p
            continue
        for root, dirs, files in os.walk(p):
            dirs.sort()
            for f in sorted(files):
                if f.endswith(SUFFIXES):
                    yield os.path.join(root, f)


def main(argv):
    count = 15
    args = argv[1:]
    if len(args) >= 2 and args[0] == "-n":
        try:
            count = int(args[1])
        except ValueError:
            args = []
        args = args[2:]
    if not args:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    found = []
    for path in sources(args):
        with open(path, encoding="utf-8", errors="replace") as f:
            found += functions(path, f.read())
    found.sort(key=lambda r: (-r[0], r[2], r[3]))
    for lines, name, path, first in found[:count]:
        print(f"{lines:5d}  {name}  {path}:{first}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
