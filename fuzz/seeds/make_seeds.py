#!/usr/bin/env python3
"""Writes the seed inputs of the reader fuzz targets whose formats no test writes: a few
small valid files of each format, laid out field by field as the readers expect them."""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def i32(*v):
    return struct.pack("<%di" % len(v), *v)


def f64(*v):
    return struct.pack("<%dd" % len(v), *v)


def font(glyphs):
    """glyphs: {char: (advance, [contour: [(kind, [(x, y)...])...]])}"""
    head = i32(0x5A50484E, 100) + bytes(120)
    body = b""
    table = [-1] * 256
    offset = len(head) + 1024
    for ch, (advance, contours) in glyphs.items():
        g = f64(advance) + i32(len(contours))
        for segments in contours:
            g += i32(len(segments))
            for kind, points in segments:
                g += i32(kind, len(points))
                for x, y in points:
                    g += f64(x, y)
        table[ord(ch)] = offset + len(body)
        body += g
    return head + i32(*table) + body


def vector_font():
    square = [(0, [(0, 0), (0.5, 0), (0.5, 0.7), (0, 0.7), (0, 0)])]
    curve = [(1, [(0, 0), (0.2, 0.5), (0.4, 0.5), (0.6, 0), (0.7, -0.2), (0.8, 0.1), (0.9, 0.3)])]
    put("vector_font", "square_a.fnt", font({"A": (0.6, [square])}))
    put("vector_font", "mixed.fnt", font({"A": (0.6, [square, curve]), "b": (0.5, [curve]), " ": (0.3, [])}))
    put("vector_font", "empty_table.fnt", font({}))


def main_config():
    put("main_config", "names.cfg", b"1\r\nMes options.opt*\r\nmachine.fpm*\r\n*\r\ncn.par*\r\n*\r\n*\r\n\xc9t\xe9*\r\n*\r\n")
    put("main_config", "blank.cfg", b"1\r\n*\r\n*\r\n*\r\n*\r\n*\r\n*\r\n*\r\n*\r\n")
    put("main_config", "lf_only.cfg", b"1 version\na*\nb*\nc*\nd*\ne*\nf*\ng*\nh*\n")


def parameter_files():
    put("parameter_files", "machine.bin", b"\x00" + bytes(1076))
    put("parameter_files", "machine_short.bin", b"\x00" + i32(3, 2) + bytes(124))
    put("parameter_files", "options.bin", b"\x01" + b"Programme".ljust(40, b"\0") + bytes(1112))
    put("parameter_files", "machining.bin", b"\x02" + bytes(144) + f64(1.0) * 67 + bytes(4))


def controller_params():
    axis = i32(1, 3, 1, 1, 0, 100) + struct.pack("<ff", 1.0, 2.0) + i32(1000, -1000, 50, 10, 0, 0, 0, 1, 0) + bytes(68)
    block = b"CN".ljust(40, b"\0") + i32(1) + i32(*range(8)) + i32(*range(8)) + struct.pack("<f", 4.0)
    block = block.ljust(108, b"\0")
    put("controller_params", "framed.par", b"\x00" + block + axis * 9 + i32(7))
    put("controller_params", "framed_short.par", b"\x00" + block + axis * 2)
    put("controller_params", "isel.par", b"\x01" + block + bytes(52) * 9 + i32(1))
    put("controller_params", "text.txt", b"\x02X 12.5 Y -3\r\nZ+0.25 \"quoted text\" F1500\r\n\r\nLAST 1.5e3")


def aux_programs():
    put("aux_programs", "source_simple.txt", b"\x01FCTACTIV 3\r\nS8 2=255\r\nFIN\r\nFINSOURCE\r\n")
    put("aux_programs", "source_notes.txt",
        b"\x01; notes\r\nFCTACTIV 5 ENGLOBANTE ; air\r\nM \"a:b;c\"\r\nFIN\r\nFCTDESACTIV 5\r\nFIN\r\nFINSOURCE\r\n")
    entries = b"".join(i32(-1 if k >= 50 else 0, -1, -1) for k in range(100))
    table = entries + bytes(3336 - len(entries))
    put("aux_programs", "table.bin", b"\x00" + table)


def framed_link():
    def reply(text):
        s = sum(text) & 0xFF
        x = 0
        for c in text:
            x ^= c
        # A check byte that would read as one of the line's control bytes is left out.
        return b"\x02" + text + b"\x03" + bytes(c for c in (s, x) if c not in (0x00, 0x11, 0x13))
    put("framed_link", "reply.bin", b"\x40" + reply(b"R12") + b"\x06")
    put("framed_link", "reply_checks_left_out.bin", b"\x40" + reply(b"SR66") + reply(b"AA") + b"\x06")
    put("framed_link", "eot_reply.bin", b"\x40" + b"noise\x02P 10 20\x04")
    put("framed_link", "acks.bin", b"\x10" + b"\x06\x11\x06\x04" + reply(b"ok"))


def tess_store():
    nu, nv = 2, 2
    rec = i32(nu, nv, 1) + f64(0, 0, 0, 1, 1, 1)
    for loops in (0, 1):
        r = rec + i32(loops) + f64(0, 1) + f64(0, 1)
        node = lambda x, y: f64(x, y, 0) + struct.pack("<HBBB", 0, 0, 0, 0) + bytes(3)
        r += b"".join(node(i, j) for j in range(nv) for i in range(nu))
        r += (f64(0, 0, 1) + bytes(8)) * (4 * nu * nv)
        if loops:
            r += i32(1) + i32(2) + node(0, 0) + node(1, 0)
        put("tess_store", "grid_%d_loops.bin" % loops, r)


def section_dump():
    def section(points):
        r = i32(len(points), 3, 0) + f64(0, 5, -10, 10) + f64(-10, 0, 10, 10)
        for x, z in points:
            r += f64(x, z) + struct.pack("<HHBBHHHH", 0, 0, 0, 0, 0, 1, 0, 0) + f64(0)
        return r
    put("section_dump", "empty.bin", section([]))
    put("section_dump", "profile.bin", section([(-10, 0), (-2, 0), (0, 3), (2, 0), (10, 0)]))


def toolpath_file():
    put("toolpath_file", "text.prc", b"\x00# /tmp/mrdl0.prc\r\n3 1\r\n0.0000 0.0000 10.0000\r\n1.0000 0.0000 10.0000\r\n"
        b"1.0000 0.0000 5.0000\r\n2 2\r\n1.0000 0.0000 5.0000\r\n2.0000 -0.5000 5.0000\r\n")
    put("toolpath_file", "binary.prc", b"\x01" + i32(2, 1) + f64(0, 0, 10, 1, 0, 10) + i32(3, 3) + f64(1, 0, 10, 1, 0, 5, 2, 0, 5))


def hand_over():
    text = b"/home/user/plans/pi\xc3\xa8ce 1.zpn"
    put("hand_over", "whole.bin", b"\x3f" + struct.pack("<I", len(text)) + text)
    put("hand_over", "pieces.bin", b"\x02" + struct.pack("<I", len(text)) + text)
    put("hand_over", "empty.bin", b"\x00" + struct.pack("<I", 0))


def label_import():
    # First byte: the label count (modulo 40); second: the separator (0 tab, 1 semicolon).
    put("label_import", "tabs_utf8.txt", bytes([3, 0]) + "Société\tRue des Lilas\r\nAtelier\tLyon\r\nFin\r\n".encode("utf-8"))
    put("label_import", "semicolons_1252.txt", bytes([2, 1]) + "Pièce;Zone\nCôte;Nord\n".encode("cp1252"))
    put("label_import", "bom_fewer_lines.txt", bytes([5, 0]) + b"\xef\xbb\xbfUn\rDeux")
    put("label_import", "more_lines.txt", bytes([1, 1]) + b"A;B\r\nC;D\r\n")
    put("label_import", "nul.txt", bytes([2, 0]) + b"A\x00B\r\n")


def run_command_line():
    put("run_command_line", "editor.txt", b"/home/user/plans/plan 1.pcb/S")
    put("run_command_line", "typed.txt", b'"C:\\Zephan\\PILOTE\\Rastor.exe" "/data/plan.pcb" /U')
    put("run_command_line", "display.txt", b"rastor.EXE  '/tmp/a.pcb'/d  ")
    put("run_command_line", "short.txt", b"/S")


def board_library_replies():
    # First byte: the entry (0 status, 1 command, 2 position, 3 stop); then the board's bytes.
    put("board_library_replies", "status.bin", b"\x00RDS\r\nSTATUS:000F1200\r\n>")
    put("board_library_replies", "status_error.bin", b"\x04RDS\r\nError\r\n>")
    put("board_library_replies", "version.bin", b"\x01RVR\r\nTVK1 V5.32 TVK1_6A 3 axes\r\n>")
    put("board_library_replies", "position.bin", b"\x02\x06" + bytes([0x10, 0x27, 0, 0xF0, 0xD8, 0xFF, 0, 0, 0]))
    put("board_library_replies", "refused.bin", b"\x03\x15\x06")


def main_config_head():
    # The main configuration as the model choice writes it, then heads that name no machine.
    put("main_config_head", "emul3x.cfg", b"1\r\nRastor.opt*\r\nPILOTE\\EMUL3X.mac*\r\nEMUL3X.cn*\r\nEMUL3X.isl*\r\n"
        b"Fonctions.fax*\r\n*\r\n*\r\n*\r\n")
    put("main_config_head", "slash.cfg", b"1\nRastor.opt*\nPILOTE/QVM-1.mac*\n*\n")
    put("main_config_head", "long_name.cfg", b"1\r\nPILOTE\\UNNOMTROPLONG.mac*\r\n")
    put("main_config_head", "late.cfg", b"1\r\n" + b" " * 493 + b"PILOTE\\A.mac*\r\n")


def store_journal():
    # First byte even: the body, closed with its digest by the target; odd: the bytes as they are.
    def entry(path, before, image):
        return i32(len(path)) + path + struct.pack("<Q", before) + i32(len(image)) + image
    tools = bytes(range(256)) * 14
    put("store_journal", "two_stores.bin", b"\x00ZJMG" + i32(2) + entry(b"outils", 0, tools) + entry(b"coupe", 0, b"\x01" * 100))
    put("store_journal", "three_stores.bin", b"\x00ZJMG" + i32(3) + entry(b"outils", 0, b"T" * 64) +
        entry(b"matieres", 0, b"M" * 64) + entry(b"coupe", 0, b"C" * 64))
    put("store_journal", "stale.bin", b"\x00ZJMG" + i32(1) + entry(b"outils", 12345, b"T" * 32))
    put("store_journal", "foreign_store.bin", b"\x00ZJMG" + i32(1) + entry(b"/etc/autre", 0, b"x" * 8))
    put("store_journal", "bad_digest.bin", b"\x01ZJMG" + i32(1) + entry(b"outils", 0, b"T" * 8) + bytes(8))


AXES = "XYZABCRUVWIJKT"


def point(**values):
    """A point record: its mask byte(s) (bit 6 of the first is X, bit 0 R; bit 6 of the second U,
    bit 0 T), then one f32 per axis named, in axis order."""
    m1 = m2 = 0
    body = b""
    for i, axis in enumerate(AXES):
        if axis not in values:
            continue
        if i < 7:
            m1 |= 1 << (6 - i)
        else:
            m2 |= 1 << (13 - i)
        body += struct.pack("<f", values[axis])
    return (bytes([m1 | 0x80, m2]) if m2 else bytes([m1])) + body


def move(kind, **values):
    return bytes([kind]) + point(**values)


def feed(mm_min):
    return b"\x05" + struct.pack("<f", mm_min)


END = b"\x08"

# Small machining files for the walks of a whole program before and during a run. Part origin
# of the fuzzed machine at 50 mm on each axis, travel X 0..300, Y 0..200, Z 0..100.
PROGRAMS = {
    "lines": move(0, X=10, Y=10, Z=5) + feed(1000) + move(1, Z=-2) + move(1, X=80, Y=10) + move(1, Y=60) +
    move(0, Z=5) + END,
    "arcs": move(0, X=0, Y=0, Z=2) + feed(600) + move(1, Z=-1) + move(2, X=40, Y=0, I=20, J=0) +
    move(3, X=0, Y=0, R=20) + move(0, Z=5) + END,
    # Both ends within X's travel, the sweep beyond it.
    "arc_sweep_out": move(0, X=230, Y=0, Z=2) + feed(600) + move(2, X=250, Y=20, I=230, J=20) + END,
    "helix": move(0, X=20, Y=0, Z=0) + feed(500) + move(3, X=20, Y=0, Z=-6, I=0, J=0, K=2) + END,
    "series": move(0, X=0, Y=0, Z=1) + feed(2000) + b"\x0b\x03" + struct.pack("<6f", 5, 5, 10, 0, 15, 5) + END,
    # A homing names its axes by its mask alone; G functions carry their number, then a point.
    "homing_g": b"\xfd\x70" + move(0, X=5, Y=5) + b"\x09" + struct.pack("<H", 92) + point(X=10) +
    b"\x09" + struct.pack("<H", 53) + point(Z=0) + move(1, X=6) + END,
    "beyond": move(0, X=10, Y=10, Z=5) + feed(800) + move(1, X=400) + END,
    "no_feed": move(0, X=1, Y=1, Z=1) + move(1, X=30) + END,
}


def run_figures():
    # First byte: the machine's rapid (bits 0-1), its bound on feeds (bits 2-3), the runs (4-5).
    sample = open(os.path.join(ROOT, "..", "..", "resources", "Rastor", "samples", "exemple.pcb"), "rb").read()
    for (name, program), speeds in zip(sorted(PROGRAMS.items()), (0x05, 0x09, 0x01, 0x16, 0x0a, 0x25, 0x00, 0x06)):
        put("run_figures", name + ".bin", bytes([speeds]) + program)
    put("run_figures", "sample.bin", b"\x09" + sample)


def program_travel():
    # First byte: the board (bit 0), the Z ceiling (1), copies along X (2-3) and Y (4-5), the last
    # copy of the row in force (7); second byte: the spacing along X (bits 0-2) and Y (3-5).
    sample = open(os.path.join(ROOT, "..", "..", "resources", "Rastor", "samples", "exemple.pcb"), "rb").read()
    for name, program in PROGRAMS.items():
        put("program_travel", name + ".bin", b"\x00\x00" + program)
        put("program_travel", name + "_board.bin", b"\x01\x00" + program)
    put("program_travel", "copies.bin", b"\x18\x1b" + PROGRAMS["lines"])
    put("program_travel", "copies_board.bin", b"\x19\x1b" + PROGRAMS["lines"])
    put("program_travel", "copies_out.bin", b"\x0c\x05" + PROGRAMS["arcs"])
    put("program_travel", "last_copy.bin", b"\x88\x03" + PROGRAMS["lines"])
    put("program_travel", "ceiling.bin", b"\x02\x00" + PROGRAMS["homing_g"])
    put("program_travel", "sample.bin", b"\x00\x00" + sample)
    # As the ISO converter writes them: the park at machine zero that ends a program (Z homed,
    # then X and Y), and an R arc whose diameter is shorter than its chord.
    park = move(0, X=10, Y=10, Z=5) + feed(1000) + move(1, Z=-2) + move(1, X=40) + b"\xfd" + point(Z=0)[:1] + \
        b"\xfd" + point(X=0, Y=0)[:1] + END
    short_r = move(0, X=0, Y=0, Z=2) + feed(600) + move(1, Z=-1) + move(3, X=26, Y=0, R=10) + move(0, Z=5) + END
    for name, program in (("park", park), ("short_r", short_r)):
        put("program_travel", name + ".bin", b"\x00\x00" + program)
        put("program_travel", name + "_board.bin", b"\x01\x00" + program)
    put("program_travel", "sample_board.bin", b"\x05\x03" + sample)


if __name__ == "__main__":
    for make in (vector_font, main_config, parameter_files, controller_params, aux_programs, framed_link,
                 tess_store, section_dump, toolpath_file, hand_over, label_import, run_command_line,
                 board_library_replies, main_config_head, store_journal, run_figures, program_travel):
        make()
    sys.exit(0)
