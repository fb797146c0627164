#!/usr/bin/env python3
"""Generates wlvcmd's built-in command table (wlvcmd_builtin_table.cpp).

Inputs, beside this script:
  radio_names.txt, vap_names.txt  the command names of each part in table
      order, comma separated: "set/get" is a pair sharing one parameter
      number, "name (set)" and "name (get)" stand alone; a trailing space
      before the comma or the "(set)" belongs to the name.
  fixed_numbers.txt  records whose parameter number and argument count are
      given; every other set record takes one argument, every get none.

Numbering: a record (or pair) without a fixed number takes the next unused
number of its block, in table order. Blocks are the runs of records given in
BLOCKS below. The script checks the counts the tool relies on and fails
rather than write a table that breaks them.

Usage: gen_name_table.py [OUTPUT]   (default: ../wlvcmd_builtin_table.cpp)
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SET, GET = 74, 75

# part -> [(first record of the run, first number, last number)], in table
# order; a run lasts until the next run starts.
BLOCKS = {
    "radio": [("DMABcnRespT", 0x0, 0x0),
              ("txchainmask", 0x1001, 0x122C),
              ("setNxtRadarFreq", 0x2000, 0x2020),
              ("setHALparam", 0x8BE0, 0x8BED),
              ("get_cfr_capture_status", 0x1001, 0x122C)],
    "vap": [("turbo", 0x1, 0x342),
            ("setiebuf", 0x8BF3, 0x8BFF),
            ("oce_version_override ", 0x1, 0x342)],
}

# What each part must hold: records, pairs, lone sets, lone gets, and the
# number of records per number range.
EXPECTED = {
    "radio": {"records": 617, "pairs": 228, "sets": 97, "gets": 64,
              "ranges": [((0x0, 0x0), 1), ((0x1001, 0x122C), 580),
                         ((0x2000, 0x2020), 33), ((0x8BE0, 0x8BED), 3)]},
    "vap": {"records": 1028, "pairs": 438, "sets": 93, "gets": 59,
            "ranges": [((0x1, 0x342), 1021), ((0x8BF3, 0x8BFF), 7)]},
}
SHARED_NAMES = 7
TRAILING_SPACE_NAMES = 11


def fail(msg):
    sys.exit("gen_name_table: " + msg)


def read_units(path):
    """Returns the part's units in order: lists of [name, sub-command]."""
    with open(path, encoding="ascii") as f:
        text = " ".join(line.rstrip("\n") for line in f)
    text = text.strip()
    if not text.endswith("."):
        fail(path + ": the list must end with '.'")
    units = []
    for item in text[:-1].split(", "):
        alone = re.fullmatch(r"(.+) \((set|get)\)", item)
        if alone:
            units.append([[alone.group(1), SET if alone.group(2) == "set" else GET]])
            continue
        names = item.split("/")
        if len(names) != 2 or not all(names):
            fail(path + ": cannot read item '" + item + "'")
        units.append([[names[0], SET], [names[1], GET]])
    return units


def read_fixed(path):
    fixed = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            part, number, sub, args, quoted = line.rstrip("\n").split("\t")
            name = quoted[1:-1]
            fixed[(part, name)] = (int(number, 16), int(sub), int(args))
    return fixed


def unit_fixed_number(part, unit, fixed):
    numbers = {fixed[(part, n)][0] for n, _ in unit if (part, n) in fixed}
    if len(numbers) > 1:
        fail(part + ": a pair with two fixed numbers: " + repr(unit))
    return numbers.pop() if numbers else None


def number_units(part, units, fixed):
    """Returns records (name, number, sub-command, arguments) in order."""
    reserved = {v[0] for k, v in fixed.items() if k[0] == part}
    starts = {name: (lo, hi) for name, lo, hi in BLOCKS[part]}
    cursor = {}
    block = None
    used = set()
    records = []
    for unit in units:
        block = starts.get(unit[0][0], block)
        if block is None:
            fail(part + ": no block for the first record " + unit[0][0])
        number = unit_fixed_number(part, unit, fixed)
        if number is None:
            number = cursor.get(block, block[0])
            while number in reserved or number in used:
                number += 1
            if number > block[1]:
                fail(part + ": block %#x..%#x is full" % block)
            cursor[block] = number + 1
        if number in used:
            fail(part + ": number %#x given twice" % number)
        used.add(number)
        for name, sub in unit:
            key = (part, name)
            if key in fixed:
                if fixed[key][1] != sub:
                    fail(part + ": fixed row of '" + name + "' has the wrong sub-command")
                args = fixed[key][2]
            else:
                args = 1 if sub == SET else 0
            records.append((name, number, sub, args))
    return records


def check_part(part, units, records, fixed):
    exp = EXPECTED[part]
    pairs = sum(1 for u in units if len(u) == 2)
    sets = sum(1 for u in units if len(u) == 1 and u[0][1] == SET)
    gets = sum(1 for u in units if len(u) == 1 and u[0][1] == GET)
    got = {"records": len(records), "pairs": pairs, "sets": sets, "gets": gets}
    for key, value in got.items():
        if value != exp[key]:
            fail("%s: %d %s, expected %d" % (part, value, key, exp[key]))
    for (lo, hi), count in exp["ranges"]:
        n = sum(1 for r in records if lo <= r[1] <= hi)
        if n != count:
            fail("%s: %d records in %#x..%#x, expected %d" % (part, n, lo, hi, count))
    names = [r[0] for r in records]
    if len(set(names)) != len(names):
        fail(part + ": a name occurs twice")
    for (p, name), value in fixed.items():
        if p == part and (name, value[0], value[1], value[2]) not in records:
            fail(part + ": fixed row of '" + name + "' not in the table")


def c_string(name):
    if not re.fullmatch(r"[A-Za-z0-9_ ]+", name):
        fail("unexpected character in name '" + name + "'")
    return '"' + name + '"'


def render(parts):
    out = ["// Generated by gen/gen_name_table.py from the name lists beside it;",
           "// edit those and run the script instead of editing this file.",
           '#include "wlvcmd_builtin.h"',
           ""]
    for part, records in parts.items():
        out.append("const wlvcmd_builtin WLVCMD_BUILTIN_%s[%d] = {"
                   % (part.upper(), len(records)))
        for name, number, sub, args in records:
            out.append("    {%s, 0x%x, %d, %d}," % (c_string(name), number, sub, args))
        out.append("};")
        out.append("")
    return "\n".join(out)


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "wlvcmd_builtin_table.cpp")
    fixed = read_fixed(os.path.join(HERE, "fixed_numbers.txt"))
    parts = {}
    for part in ("radio", "vap"):
        units = read_units(os.path.join(HERE, part + "_names.txt"))
        records = number_units(part, units, fixed)
        check_part(part, units, records, fixed)
        parts[part] = records
    radio = {r[0] for r in parts["radio"]}
    vap = {r[0] for r in parts["vap"]}
    if len(radio & vap) != SHARED_NAMES:
        fail("%d names in both parts, expected %d" % (len(radio & vap), SHARED_NAMES))
    if sum(1 for n in vap if n.endswith(" ")) != TRAILING_SPACE_NAMES:
        fail("unexpected number of VAP names ending in a space")
    with open(output, "w", encoding="ascii") as f:
        f.write(render(parts))


if __name__ == "__main__":
    main()
