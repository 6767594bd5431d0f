#!/usr/bin/env python3
"""Checks docs/reference.md against kro.h.

    usage: check_reference.py KRO_H REFERENCE_MD

Every export of the header (a KRO_API declaration) must have exactly one section, headed
"### KRO_Name", whose first code block is the export's prototype as the header declares it
(spacing aside), and which says what it does under the labels of every section: Arguments,
Returns, Blocks and Threads. No section may name a function the header does not declare, and
every KRO_ name the text mentions must be declared or defined by the header. Prints each
problem and exits 1 when there is one.

A handle twin needs no section of its own when the section headed "## Link twins" lists it
(as `KRO_LinkX`) and it follows the twin rule: KRO_LinkX is an export whose prototype is that
of the export KRO_X with `KRO_Link *link` put first.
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
    names.update(re.findall(r"\btypedef\s+struct\s+\w+\s+(KRO_\w+)\s*;", source))  # opaque types
    names.update(re.findall(r"}\s*(KRO_\w+)\s*;", source))  # struct types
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


def listed_twins(reference):
    """{name: line number} of every KRO_Link name listed in the "## Link twins" section."""
    listed = {}
    inside = False
    for number, line in enumerate(reference.splitlines(), 1):
        if re.match(r"^#{1,2}\s", line):
            inside = re.match(r"^##\s+Link twins\s*$", line) is not None
            continue
        if inside:
            for name in re.findall(r"`(KRO_Link\w+)`", line):
                listed.setdefault(name, number)
    return listed


def follows_twin_rule(name, exports):
    """True when export `name` is KRO_LinkX with the prototype of KRO_X, the handle first."""
    base = "KRO_" + name[len("KRO_Link"):]
    if not name.startswith("KRO_Link") or base not in exports or name not in exports:
        return False
    expected = exports[base].replace(f" {base}(", f" {name}(KRO_Link*link,", 1).replace(",void)", ")")
    return exports[name] == expected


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
    twins = listed_twins(reference)
    for name, number in twins.items():
        if name not in exports:
            problems.append(f"reference.md:{number}: {name} is listed as a twin but is no export of kro.h")
            strays.add(name)
        elif not follows_twin_rule(name, exports):
            problems.append(f"reference.md:{number}: {name} does not follow the twin rule: give it a section")
    for name in exports:
        # A listed twin that breaks the rule was reported above.
        if name not in seen and name not in twins:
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
