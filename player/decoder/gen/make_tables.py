#!/usr/bin/env python3
"""Writes player/decoder/mp3_tables.cpp from the text form of the Layer III
constant data (layer3-tables.txt): the big-values Huffman tables in the
player's two-level form, count1 table A and the scale-factor band starts (with
those of the MPEG-2.5 extension from mpeg25-bands.txt); and the synthesis
window in Q30 to mp3_window_table.h beside it, as constant expressions (the
vector windows take their factors' signs at compile time).

    python3 player/decoder/gen/make_tables.py PATH/layer3-tables.txt PATH/mpeg25-bands.txt \
        player/decoder/mp3_tables.cpp

Run once when the form changes; the output is committed and the build never
runs this script.
"""
import os
import re
import sys


def parse(path):
    codes = {}      # code-table number -> {(x, y): code string}
    tables = {}     # table number -> (code-table number or None, linbits)
    count1 = {}     # 'A'/'B' -> {(v, w, x, y): code}
    long_bands, short_bands = {}, {}
    window = []
    section = None
    for raw in open(path, encoding="ascii"):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        m = re.match(r"\[huffman (\d+)\] tree (\w+) linbits (\d+) xlen (\d+)", line)
        if m:
            number, tree = int(m.group(1)), m.group(2)
            tree = None if tree == "none" else int(tree)
            tables[number] = (tree, int(m.group(3)))
            section = ("huffman", tree if tree == number else None)
            if section[1] is not None:
                codes[number] = {}
            continue
        m = re.match(r"\[count1 (\w)\]", line)
        if m:
            section = ("count1", m.group(1))
            count1[m.group(1)] = {}
            continue
        m = re.match(r"\[(long|short)_bands (\d+)\] (.*)", line)
        if m:
            values = [int(v) for v in m.group(3).split()]
            (long_bands if m.group(1) == "long" else short_bands)[int(m.group(2))] = values
            section = None
            continue
        if line.startswith("[window]"):
            section = ("window", None)
            continue
        if section is None:
            raise SystemExit("unexpected line: " + line)
        fields = line.split()
        if section[0] == "huffman":
            x, y, length, code = int(fields[0]), int(fields[1]), int(fields[2]), fields[3]
            assert len(code) == length
            codes[section[1]][(x, y)] = code
        elif section[0] == "count1":
            values = tuple(int(v) for v in fields[:4])
            assert len(fields[5]) == int(fields[4])
            count1[section[1]][values] = fields[5]
        else:
            window.extend(int(v) for v in fields)
    assert len(window) == 512
    return codes, tables, count1, long_bands, short_bands, window


# Known misprint of the text tables: they give 330 as the start of long band
# 18 at 24 kHz. The standard's band widths there run 46, 54, 62, 70 (278,
# 332, 394, 464), and the 24 kHz conformance stream decodes to its
# reference only with 332.
LONG_BAND_FIXES = {(24000, 18): (330, 332)}


def apply_fixes(long_bands):
    for (rate, band), (printed, right) in LONG_BAND_FIXES.items():
        assert long_bands[rate][band] == printed, "the text tables changed: recheck LONG_BAND_FIXES"
        long_bands[rate][band] = right


class Node:
    def __init__(self):
        self.child = [None, None]
        self.value = None  # (x, y) at a leaf


def build_trie(code_map):
    root = Node()
    for value, code in code_map.items():
        node = root
        for bit in code:
            b = int(bit)
            if node.child[b] is None:
                node.child[b] = Node()
            node = node.child[b]
        assert node.value is None and node.child == [None, None], "not a prefix code"
        node.value = value
    return root


def layout_tree(root, leaf_word):
    """Pre-order layout: an inner node holds (index of its 1-child) << 1 and
    its 0-child follows it; a leaf has bit 0 set."""
    nodes, index_of = [], {}

    def emit(node):
        idx = len(nodes)
        nodes.append(None)
        index_of[id(node)] = idx
        if node.value is not None:
            nodes[idx] = leaf_word(*node.value)
        else:
            assert node.child[0] is not None and node.child[1] is not None, "incomplete code"
            emit(node.child[0])
            one = emit(node.child[1])
            nodes[idx] = one << 1
        return idx

    emit(root)
    return nodes, index_of


def signed_field(value, sign_bit, width):
    v = -value if sign_bit else value
    return v & ((1 << width) - 1)


def direct_entry(wide, code_len, x, y, rest_bits):
    """Lookup entry for a code of code_len <= 4 bits followed by the 4 - code_len
    bits in rest_bits (a string), or None when no kind fits."""
    nz = (x != 0) + (y != 0)
    free = 4 - code_len
    if wide:
        def word(kind, fx=0, fy=0):
            return (fx << 8) | (fy << 4) | (kind << 1) | 1
        if x == 0 and y == 0:
            return {1: word(3), 3: word(1), 4: word(0)}.get(code_len)
        if code_len == 3 and y == 0 and x == 1:
            return word(0, signed_field(x, int(rest_bits[0]), 4))
        if code_len == 3 and x == 1 and y == 1:
            return word(6, signed_field(x, int(rest_bits[0]), 4))
        if code_len == 4:
            if (x, y) == (1, 0):
                return word(4)
            if (x, y) == (0, 1):
                return word(5)
            if x and y and (x != 15 or y == 15):
                return word(7, x, y)
        return None

    def word(kind, fx=0, fy=0):
        return (fx << 6) | (fy << 4) | (kind << 1) | 1
    if x == 0 and y == 0:
        return {1: word(3), 2: word(2), 3: word(1), 4: word(0)}[code_len]
    if code_len + nz in (3, 4) and x <= 1 and y <= 1:
        signs = list(rest_bits[:nz])
        fx = signed_field(x, int(signs.pop(0)), 2) if x else 0
        fy = signed_field(y, int(signs.pop(0)), 2) if y else 0
        return word(0 if code_len + nz == 4 else 1, fx, fy)
    if code_len == 3 and x <= 1 and y == 1:
        fx = signed_field(x, int(rest_bits[0]), 2) if x else 0
        return word(6, fx) if x else None
    if code_len == 4:
        if (x, y) == (2, 0):
            return word(4)
        if x == 0 and y == 1:
            return word(6)
        if x and y and x <= 3 and y <= 3:
            return word(7, x, y)
    return None


def make_huffman(code_map, wide):
    root = build_trie(code_map)
    if wide:
        leaf = lambda x, y: (x << 6) | (y << 2) | 1
    else:
        leaf = lambda x, y: (x << 5) | (y << 2) | 1
    needs_tree = any(len(c) > 4 for c in code_map.values())
    nodes, index_of = layout_tree(root, leaf) if needs_tree else ([], {})
    limit = 0xFFFF if wide else 0xFF
    assert all(0 <= n <= limit for n in nodes)
    lookup = []
    for pattern in range(16):
        bits = format(pattern, "04b")
        node, depth = root, 0
        while node.value is None and depth < 4:
            node = node.child[int(bits[depth])]
            depth += 1
        if node.value is None:
            entry = index_of[id(node)] << 1
        else:
            entry = direct_entry(wide, depth, node.value[0], node.value[1], bits[depth:])
            if entry is None:
                raise SystemExit("no lookup kind for %s code %s" % (node.value, bits[:depth]))
        assert entry <= limit
        lookup.append(entry)
    return lookup + nodes


def make_count1_a(code_map):
    table = [0] * 64
    by_code = {c: v for v, c in code_map.items()}

    def signed_quad(values, signs):
        e = 0
        for pos, v in enumerate(values):
            f = 0
            if v:
                f = signed_field(v, signs.pop(0), 2)
            e |= f << (6 - 2 * pos)
        return e

    assert by_code["1"] == (0, 0, 0, 0)
    second = 32
    for i in range(6, 32):
        bits = format(i, "06b")
        if i >= 16:
            values = by_code[bits[:4]]
            assert sum(values) == 1
            table[i] = signed_quad(values, [int(bits[4])])
        else:
            # Five-bit code and its first sign bit; the pair at table[i]
            # is told apart by the second sign bit.
            values = by_code[bits[:5]]
            assert sum(values) == 2
            table[i] = second
            for s2 in (0, 1):
                table[second + s2] = signed_quad(values, [int(bits[5]), s2])
            second += 2
    assert second <= 64
    # Six-bit codes 0..5: how many sign bits follow is in the entry.
    for i in range(6):
        values = by_code[format(i, "06b")]
        if values == (0, 1, 0, 1):
            table[i] = 2
        elif sum(values) == 3:
            v, w, x, y = values
            table[i] = (v << 6) | (w << 5) | (x << 4) | (y << 3) | 3
        else:
            assert sum(values) == 4
            table[i] = 0
    return table


def fmt_array(values, per_line, width):
    out = []
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(str(v).rjust(width) for v in values[i:i + per_line]) + ",")
    return "\n".join(out)


def parse_bands(path, long_bands, short_bands):
    """Adds the band tables of a file that holds only those (the MPEG-2.5
    extension's) to the ones of the main file."""
    for raw in open(path, encoding="ascii"):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        m = re.match(r"\[(long|short)_bands (\d+)\] (.*)", line)
        if not m:
            raise SystemExit("unexpected line: " + line)
        (long_bands if m.group(1) == "long" else short_bands)[int(m.group(2))] = [
            int(v) for v in m.group(3).split()]


def main():
    src, bands25, dst = sys.argv[1], sys.argv[2], sys.argv[3]
    codes, tables, count1, long_bands, short_bands, window = parse(src)
    apply_fixes(long_bands)
    parse_bands(bands25, long_bands, short_bands)
    out = []
    out.append("// Generated by player/decoder/gen/make_tables.py from the Layer III code")
    out.append("// tables, band tables and synthesis window; edit the generator, not this file.")
    out.append('#include "player/decoder/mp3_tables.h"')
    out.append("")
    out.append("// clang-format off")
    rates = {1: (44100, 48000, 32000), 0: (22050, 24000, 16000), 2: (11025, 12000, 8000)}

    def band_table(name, bands, count, end):
        out.append("const uint16_t %s[3][3][%d] = {" % (name, count))
        for version in (0, 1, 2):
            out.append("  {")
            for rate in rates[version]:
                assert len(bands[rate]) == count and bands[rate][-1] == end
                out.append("    {" + ", ".join(map(str, bands[rate])) + "},  // %d Hz" % rate)
            out.append("  },")
        out.append("};")
        out.append("")

    band_table("longBandStart", long_bands, 23, 576)
    band_table("shortBandStart", short_bands, 14, 192)
    header = []
    header.append("// Generated by player/decoder/gen/make_tables.py from the Layer III")
    header.append("// synthesis window; edit the generator, not this file.")
    header.append("#pragma once")
    header.append("")
    header.append("#include <cstdint>")
    header.append("")
    header.append("// clang-format off")
    header.append("inline constexpr int32_t synthesisWindowQ30[512] = {")
    header.append(fmt_array([v * 16384 for v in window], 8, 11))
    header.append("};")
    header.append("// clang-format on")
    with open(os.path.join(os.path.dirname(dst), "mp3_window_table.h"), "w", encoding="ascii") as f:
        f.write("\n".join(header) + "\n")

    names = {}
    for tree in sorted(codes):
        wide = tree >= 13
        data = make_huffman(codes[tree], wide)
        ctype = "uint16_t" if wide else "uint8_t"
        name = "huffTree%d" % tree
        names[tree] = (name, wide, len(data))
        out.append("// Code table %d: %d bytes." % (tree, len(data) * (2 if wide else 1)))
        out.append("static const %s %s[%d] = {" % (ctype, name, len(data)))
        out.append(fmt_array(data, 12, 5))
        out.append("};")
        out.append("")

    out.append("const HuffmanTable huffmanTables[32] = {")
    for number in range(32):
        tree, linbits = tables[number]
        if tree is None:
            out.append("    {nullptr, nullptr, 0, 0},  // %d: no codes" % number)
            continue
        name, wide, size = names[tree]
        if wide:
            out.append("    {nullptr, %s, %d, %d},  // %d" % (name, linbits, size, number))
        else:
            out.append("    {%s, nullptr, %d, %d},  // %d" % (name, linbits, size, number))
    out.append("};")
    out.append("")
    out.append("const uint8_t count1TableA[64] = {")
    out.append(fmt_array(make_count1_a(count1["A"]), 16, 3))
    out.append("};")
    out.append("// clang-format on")
    with open(dst, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
