# The gdb command "picture": draws the memory of the process that gdb has
# stopped, from low addresses to high, as heapcell's README draws it, with
# each expression named marked where its value lives and, for a pointer, an
# arrow to what it points at. gdb loads it for the installed heapcell by
# itself; for any other program, load it with gdb's -x option.

import os
import re

import gdb

MAPPING = re.compile(r"\s*0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+(\S+)\s*(.*?)\s*$")
QUALIFIED = re.compile(r"^(\w+)::")


def fail(text):
    raise gdb.GdbError("picture: " + text)


def mappings():
    try:
        listed = gdb.execute("info proc mappings", to_string=True)
    except gdb.error as e:
        fail("gdb cannot list the process's mappings: " + str(e))
    maps = []
    for line in listed.splitlines():
        m = MAPPING.match(line)
        if m:
            maps.append((int(m.group(1), 16), int(m.group(2), 16), m.group(4)))
    if not maps:
        fail("gdb lists no mappings for this process")
    return sorted(maps)


def loader_base():
    try:
        auxv = gdb.execute("info auxv", to_string=True)
    except gdb.error:
        return None
    m = re.search(r"^7\s+AT_BASE\s.*\s0x([0-9a-f]+)$", auxv, re.MULTILINE)
    return int(m.group(1), 16) if m else None


def short(path, base, starts):
    name = os.path.basename(path)
    if base is not None and starts.get(path) == base:
        return "the loader"
    return re.sub(r"\.so(\..*)?$", "", name)


def regions(maps, program):
    """The mappings grouped as the README groups them: the program, the heap,
    the libraries with what lies between them, the stack, and any other
    mapping by its name; each as (start, end, label lines)."""
    def library(name):
        return re.search(r"\.so(\.|$)", os.path.basename(name)) is not None

    libs = [i for i, m in enumerate(maps) if library(m[2])]
    base = loader_base()
    starts = {}
    for start, _, name in maps:
        starts.setdefault(name, start)
    out = []
    i = 0
    while i < len(maps):
        start, end, name = maps[i]
        if libs and i == libs[0]:
            names = []
            for j in range(libs[0], libs[-1] + 1):
                if library(maps[j][2]):
                    n = short(maps[j][2], base, starts)
                    if n not in names:
                        names.append(n)
            # the loader last, as it is the one that loaded the others
            names.sort(key=lambda n: n == "the loader")
            out.append([start, maps[libs[-1]][1], names, True])
            i = libs[-1] + 1
            continue
        if os.path.realpath(name) == program:
            label = os.path.basename(program) + ": its code and data"
        elif name:
            label = name
        else:
            label = "anonymous memory"
        if out and out[-1][1] == start and out[-1][2] == [label]:
            out[-1][1] = end
        else:
            out.append([start, end, [label], False])
        i += 1
    return out


def wrap(names, width):
    """The libraries' names, a line of them at a time, never split."""
    words = [n + "," for n in names]
    lines = []
    line = ""
    for word in words:
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = (line + " " + word) if line else word
    lines.append(line)
    return lines + ["and what lies between them"]


def home_frame(expr):
    m = QUALIFIED.match(expr)
    frame = gdb.selected_frame()
    if not m:
        return frame
    f = gdb.newest_frame()
    while f is not None:
        if f.name() == m.group(1):
            return f
        f = f.older()
    return frame


def saved(reg, frame):
    """Where a frame newer than FRAME saved FRAME's register REG, and which."""
    chosen = gdb.selected_frame()
    try:
        f = frame.newer()
        while f is not None:
            f.select()
            info = gdb.execute("info frame", to_string=True)
            part = info.split("Saved registers:", 1)
            if len(part) == 2:
                m = re.search(r"\b" + reg + r" at 0x([0-9a-f]+)", part[1])
                if m:
                    return int(m.group(1), 16), f.name()
            f = f.newer()
    finally:
        chosen.select()
    return None


def describe(value):
    try:
        return str(value)
    except gdb.error:
        return None


class Picture(gdb.Command):
    """Draw the process's memory, with each EXPRESSION marked where it lives.
Usage: picture [EXPRESSION]...
The mappings of the stopped process, as "info proc mappings" lists them, are
drawn from low addresses to high: the program, the heap, the libraries and
what lies between them, the stack. Each EXPRESSION, evaluated as "print"
would, is marked at its address, or named with its register; a pointer has an
arrow to what it points at. Quote an expression with spaces in it."""

    def __init__(self):
        super().__init__("picture", gdb.COMMAND_DATA, gdb.COMPLETE_EXPRESSION)

    def invoke(self, arg, from_tty):
        exprs = gdb.string_to_argv(arg)
        if gdb.selected_inferior().pid == 0:
            fail("no process: start the program first, with run or start")
        maps = mappings()
        program = os.path.realpath(gdb.current_progspace().filename or "")

        def where(addr):
            for start, end, name in maps:
                if start <= addr < end:
                    return name
            return None

        marks = {}  # address -> [labels]
        below = []  # lines after the picture: (text, target address or None)
        arrows = []  # (source address or below index, target address)

        def mark(addr, name, desc, expr):
            if where(addr) is None:
                fail("%s: 0x%x lies in no mapping of the process" % (expr, addr))
            if (name, desc) not in marks.setdefault(addr, []):
                marks[addr].append((name, desc))

        for expr in exprs:
            try:
                value = gdb.parse_and_eval(expr)
                value.fetch_lazy()
            except gdb.error as e:
                fail("%s: %s" % (expr, e))
            kind = value.type.strip_typedefs()
            text = describe(value)
            home = None
            if value.address is not None:
                home = int(value.address)
                mark(home, expr, "%s, %s" % (value.type, text), expr)
            else:
                reg = None
                try:
                    gdb.parse_and_eval("&(%s)" % expr)
                except gdb.error as e:
                    m = re.search(r"in register \$(\w+)", str(e))
                    reg = m.group(1) if m else None
            if kind.code == gdb.TYPE_CODE_PTR:
                target = int(value)
                if target == 0:
                    fail("%s: 0x0 lies in no mapping of the process: it is a null pointer, which points at nothing" % expr)
                if where(target) is None:
                    fail("%s: 0x%x lies in no mapping of the process" % (expr, target))
            if home is None:
                if reg is not None:
                    frame = home_frame(expr)
                    slot = saved(reg, frame)
                    if slot is not None:
                        home = slot[0]
                        mark(home, "saved %s" % reg, "%s = %s" % (expr, text), expr)
                        below.append(("%s keeps %s in register %s; a function that %s called" % (frame.name(), expr, reg, frame.name()), None))
                        below.append(("has saved %s on the stack, to use the register itself." % reg, None))
                    else:
                        below.append(("in the processor, register %s: %s = %s" % (reg, expr, text), len(below)))
                else:
                    below.append(("%s = %s" % (expr, text), len(below)))
            if kind.code == gdb.TYPE_CODE_PTR:
                target = int(value)
                pointee = kind.target()
                if expr.startswith("&"):
                    name = expr[1:]
                elif re.match(r"^[\w:.$]+$", expr):
                    name = "*" + expr
                else:
                    name = "*(%s)" % expr
                desc = None
                if pointee.strip_typedefs().code not in (gdb.TYPE_CODE_VOID, gdb.TYPE_CODE_FUNC):
                    shown = describe(value.dereference())
                    desc = "%s, %s" % (pointee, shown) if shown is not None else str(pointee)
                mark(target, name, desc, expr)
                source = ("mem", home) if home is not None else ("below", len(below) - 1)
                arrows.append((source, target))

        print(draw(regions(maps, program), marks, below, arrows))


def said(names):
    """One mark's text: the names that share a description, then it."""
    parts = []
    for name, desc in names:
        for k, (others, d) in enumerate(parts):
            if d == desc:
                parts[k] = (others + ", " + name, d)
                break
        else:
            parts.append((name, desc))
    return "; ".join(n if d is None else n + ": " + d for n, d in parts)


def draw(regs, marks, below, arrows):
    width = 34
    marks = {a: said(v) for a, v in marks.items()}
    labels = [l for r in regs if not r[3] for l in r[2]] + list(marks.values())
    width = max([width] + [len(l) + 4 for l in labels])
    digits = max(len("%x" % r[1]) for r in regs)
    col = 2 + 2 + digits + 2

    def at(addr):
        return ("0x%x" % addr).ljust(digits + 2)

    edge = "+" + "-" * width + "+"
    lines = ["  " + "address".ljust(digits + 4) + "what is there"]
    where = {}  # address of a mark -> line
    for k, (start, end, label, libs) in enumerate(regs):
        if k == 0 or regs[k - 1][1] != start:
            if k > 0:
                lines.append(" " * col + ":  " + "nothing".ljust(width - 2) + ":")
            lines.append("  " + at(start) + "  " + edge)
        text = wrap(label, width - 2) if libs else label
        for t in text:
            lines.append(" " * col + "| " + t.ljust(width - 1) + "|")
        for addr in sorted(a for a in marks if start <= a < end):
            where[addr] = len(lines)
            lines.append("  " + at(addr) + "  |   " + marks[addr].ljust(width - 3) + "|")
        lines.append("  " + at(end) + "  " + edge)
    right = col + width + 2
    first_below = None
    if below:
        lines.append("")
        first_below = len(lines)
        for text, _ in below:
            lines.append("  " + text)
    x = max([right + 4] + [len(lines[first_below + i]) + 4 for _, i in below if i is not None] if below else [right + 4])
    grid = [list(l) for l in lines]

    def put(row, c, ch):
        while len(grid[row]) <= c:
            grid[row].append(" ")
        grid[row][c] = ch

    # Each arrow in a column of its own, from the line of the value to that
    # of what it points at; where lines cross, the one across is drawn, but
    # never over a corner.
    corners = []
    for n, (source, target) in enumerate(arrows):
        c = x + 3 * n
        s = where[source[1]] if source[0] == "mem" else first_below + source[1]
        t = where[target]
        for row in range(min(s, t) + 1, max(s, t)):
            if grid[row][c:c + 1] in ([], [" "]):
                put(row, c, "|")
        start = right if source[0] == "mem" else len(lines[s])
        for c2 in range(start + 1, c):
            put(s, c2, "-")
        put(t, right + 1, "<")
        for c2 in range(right + 2, c):
            put(t, c2, "-")
        corners += [(s, c), (t, c)]
    for row, c in corners:
        put(row, c, "+")
    return "\n".join("".join(g).rstrip() for g in grid)


Picture()
