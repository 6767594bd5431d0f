#!/usr/bin/env python3
"""Checks docs/reference.md against kro.h.

    usage: check_reference.py KRO_H REFERENCE_MD

Every export of the header (a KRO_API declaration) must have exactly one section, headed
"### KRO_Name", whose first code block is the export's prototype as the header declares it
(spacing aside), and which says what it does under the labels of every section: Arguments,
Returns, Blocks and Threads. No section may name a function the header does not declare, and
every KRO_ name the text mentions must be declared or defined by the header. Prints each
problem and exits 1 when there is one.
"""

import re
import sys

LABELS = ("Arguments", "Returns", "Blocks", "Threads")


def _normal(declaration):
    """A prototype with comments dropped, one blank at most and none around punctuation."""
    declaration = re.sub(r"/\*.*?\*/", " ", declaration, flags=re.S)
    declaration = " ".join(declaration.split())
    return re.sub(r"\s*([(),*;])\s*", r"\1", declaration)


def header_exports(header):
    """{name: normalised prototype "uint32_t KRO_Name(...)"} in the header's order."""
    source = re.sub(r"/\*.*?\*/", " ", header, flags=re.S)
    exports = {}
    for result, name, parameters in re.findall(r"KRO_API\(([^)]*)\)\s*(\w+)\s*\(([^)]*)\)\s*;", source):
        exports[name] = _normal(f"{result} {name}({parameters});")
    return exports


def header_names(header):
    """Every KRO_ name the header declares or defines: exports, macros, types."""
    source = re.sub(r"/\*.*?\*/", " ", header, flags=re.S)
    names = set(header_exports(header))
    names.update(re.findall(r"#\s*define\s+(KRO_\w+)", source))
    names.update(re.findall(r"\b(KRO_\w+)\s*\)\s*\(", source))  # function pointer typedefs
    return names


def reference_sections(reference):
    """[(name, line number, body)] for each "### " heading."""
    sections = []
    current = None
    for number, line in enumerate(reference.splitlines(), 1):
        heading = re.match(r"^###\s+(.*?)\s*$", line)
        if heading or re.match(r"^#{1,2}\s", line):
            current = None
        if heading:
            current = [heading.group(1).strip("` "), number, []]
            sections.append(current)
        elif current is not None:
            current[2].append(line)
    return [(name, number, "\n".join(body)) for name, number, body in sections]


def check(header, reference):
    """The problems found, as texts; none when the reference is complete and current."""
    problems = []
    exports = header_exports(header)
    known = header_names(header)
    seen = {}
    strays = set()
    for name, number, body in reference_sections(reference):
        if name not in exports:
            problems.append(f"reference.md:{number}: section {name} names no export of kro.h")
            strays.add(name)
            continue
        if name in seen:
            problems.append(f"reference.md:{number}: a second section for {name} (first at line {seen[name]})")
            continue
        seen[name] = number
        block = re.search(r"```c?\n(.*?)```", body, re.S)
        if not block:
            problems.append(f"reference.md:{number}: {name} shows no prototype")
        elif _normal(block.group(1)) != exports[name]:
            problems.append(f"reference.md:{number}: {name}'s prototype differs from kro.h's: {exports[name]}")
        for label in LABELS:
            if not re.search(rf"^\*\*{label}\b", body, re.M):
                problems.append(f"reference.md:{number}: {name} says nothing under **{label}**")
    for name in exports:
        if name not in seen:
            problems.append(f"reference.md: no section for {name}")
    for number, line in enumerate(reference.splitlines(), 1):
        # "KRO_E_*" names a family of names, not one.
        for mention in sorted(set(re.findall(r"\bKRO_[A-Za-z0-9_]+(?![A-Za-z0-9_*])", line))):
            if mention not in known and mention not in strays:
                problems.append(f"reference.md:{number}: {mention} is not declared in kro.h")
    return problems


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as header, open(argv[2], encoding="utf-8") as reference:
        problems = check(header.read(), reference.read())
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s): docs/reference.md is not in step with kro.h", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
