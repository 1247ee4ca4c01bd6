# The gdb command "picture": draws the memory of the process that gdb has
# stopped, from low addresses to high, as heapcell's README draws it, with
# each expression named marked where its value lives and, for a pointer, an
# arrow to what it points at. gdb loads it by itself for the installed
# heapcell; for any other program, gdb's option -x loads it.

import os
import re

import gdb

# A line of "info proc mappings": start, end, size, offset, permissions, name.
MAPPING = re.compile(
    r"\s*0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+\S+\s*(.*?)\s*$")
LIBRARY = re.compile(r"\.so(\.|$)")
NAME = re.compile(r"^[\w:.$]+$")
LONGEST = 60  # characters of a value shown, before "..."


def fail(text):
    raise gdb.GdbError("picture: " + text)


def mappings():
    """The process's mappings, as (start, end, name), by address."""
    try:
        listed = gdb.execute("info proc mappings", to_string=True)
    except gdb.error as e:
        fail("gdb cannot list the process's mappings: %s" % e)
    maps = []
    for line in listed.splitlines():
        m = MAPPING.match(line)
        if m:
            maps.append((int(m.group(1), 16), int(m.group(2), 16), m.group(3)))
    if not maps:
        fail("gdb lists no mappings of the process")
    return sorted(maps)


def loader():
    """Where the loader was mapped (AT_BASE), or None."""
    try:
        auxv = gdb.execute("info auxv", to_string=True)
    except gdb.error:
        return None
    m = re.search(r"^7\s+AT_BASE\s.*\s0x([0-9a-f]+)$", auxv, re.MULTILINE)
    return int(m.group(1), 16) if m and int(m.group(1), 16) else None


def regions(maps, program):
    """The mappings grouped as the README groups them, each as [start, end,
    label lines]: the program, the heap, one for the libraries and what lies
    between them, the stack, and any other by its name."""
    libs = [i for i, m in enumerate(maps) if LIBRARY.search(os.path.basename(m[2]))]
    base = loader()
    first = {}
    for start, _, name in maps:
        first.setdefault(name, start)
    out = []
    i = 0
    while i < len(maps):
        start, end, name = maps[i]
        if libs and i == libs[0]:
            names = []
            for j in libs:
                path = maps[j][2]
                short = re.sub(r"\.so(\..*)?$", "", os.path.basename(path))
                if first[path] == base:
                    short = "the loader"
                if short not in names:
                    names.append(short)
            # The loader last: it maps the others.
            names.sort(key=lambda n: n == "the loader")
            out.append([start, maps[libs[-1]][1], wrap(names) + ["and what lies between them"]])
            i = libs[-1] + 1
            continue
        if name and os.path.realpath(name) == program:
            label = os.path.basename(program) + ": its code and data"
        else:
            label = name or "anonymous memory"
        if out and out[-1][1] == start and out[-1][2] == [label]:
            out[-1][1] = end
        else:
            out.append([start, end, [label]])
        i += 1
    return out


def wrap(names, width=32):
    """Names, each with a comma, as many to a line as fit, none split."""
    lines = [""]
    for name in names:
        word = name + ","
        if lines[-1] and len(lines[-1]) + 1 + len(word) > width:
            lines.append(word)
        else:
            lines[-1] = (lines[-1] + " " + word).lstrip()
    return lines


def shown(value):
    """A value as print shows it, on one line, or None where it cannot be read."""
    try:
        text = " ".join(str(value).split())
    except gdb.error:
        return None
    return text if len(text) <= LONGEST else text[:LONGEST - 3] + "..."


def frame_of(expr):
    """The frame that an expression's variable is in: the newest of the
    function it names (main::ptr), or the selected frame."""
    m = re.match(r"^(\w+)::", expr)
    if m:
        f = gdb.newest_frame()
        while f is not None:
            if f.name() == m.group(1):
                return f
            f = f.older()
    return gdb.selected_frame()


def saved(reg, frame):
    """Where a function that FRAME called saved FRAME's register REG, as gdb's
    "info frame" lists it: the address, or "none" where none saved it, or None
    where the bytes there are not the register's value."""
    chosen = gdb.selected_frame()
    try:
        reg_value = frame.read_register(reg)
        size = reg_value.type.sizeof
        value = int(reg_value) & ((1 << 8 * size) - 1)
        f = frame.newer()
        while f is not None:
            if f.type() != gdb.INLINE_FRAME:
                f.select()
                info = gdb.execute("info frame", to_string=True).split("Saved registers:", 1)
                m = re.search(r"\b%s at 0x([0-9a-f]+)" % reg, info[-1]) if len(info) == 2 else None
                if m:
                    at = int(m.group(1), 16)
                    data = gdb.selected_inferior().read_memory(at, size).tobytes()
                    endian = gdb.execute("show endian", to_string=True)
                    order = "big" if "big endian" in endian else "little"
                    return at if int.from_bytes(data, order) == value else None
            f = f.newer()
    except (gdb.error, ValueError):
        return None
    finally:
        chosen.select()
    return "none"


class Picture(gdb.Command):
    """Draw the process's memory, with each EXPRESSION marked where it lives.
Usage: picture [EXPRESSION]...
The mappings of the stopped process, as "info proc mappings" lists them, are
drawn from low addresses to high: the program, the heap, the libraries and
what lies between them, the stack. Each EXPRESSION, evaluated as "print"
evaluates it, is marked at its address; in a register, it is marked where a
function called since saved that register, or named with the register; a
pointer has an arrow to what it points at. Quote an expression that has blanks
in it, such as 'ptr + 1'."""

    def __init__(self):
        super().__init__("picture", gdb.COMMAND_DATA, gdb.COMPLETE_EXPRESSION)

    def invoke(self, arg, from_tty):
        exprs = list(dict.fromkeys(gdb.string_to_argv(arg)))
        if gdb.selected_inferior().pid == 0:
            fail("no process: start the program first, with run or start")
        maps = mappings()
        program = os.path.realpath(gdb.current_progspace().filename or "")

        def check(expr, addr):
            if not any(start <= addr < end for start, end, _ in maps):
                why = ": it is a null pointer, which points at nothing" if addr == 0 else ""
                fail("%s: 0x%x lies in no mapping of the process%s" % (expr, addr, why))

        marks = {}  # address: [(name, what is there)]
        notes = []  # lines below the picture: [text, whether an arrow starts there]
        arrows = []  # (("mark", address) or ("note", index), address)

        def mark(addr, name, what):
            if (name, what) not in marks.setdefault(addr, []):
                marks[addr].append((name, what))

        # Each expression evaluated and checked, before anything is drawn.
        def add(expr):
            value = gdb.parse_and_eval(expr)
            value.fetch_lazy()
            text = shown(value)
            pointer = value.type.strip_typedefs().code == gdb.TYPE_CODE_PTR
            if value.address is not None:
                check(expr, int(value.address))
            if pointer:
                check(expr, int(value))
            source = None
            if value.address is not None:
                source = ("mark", int(value.address))
                mark(int(value.address), expr, "%s, %s" % (value.type, text))
            else:
                reg = None
                try:
                    gdb.parse_and_eval("&(%s)" % expr)
                except gdb.error as e:
                    m = re.search(r"in register \$(\w+)", str(e))
                    reg = m.group(1) if m else None
                frame = frame_of(expr) if reg else None
                slot = saved(reg, frame) if reg else None
                if isinstance(slot, int):
                    source = ("mark", slot)
                    mark(slot, "saved " + reg, "%s = %s" % (expr, text))
                    caller = frame.name()
                    notes.append(["%s keeps %s in register %s; a function that %s called"
                                  % (caller, expr, reg, caller), False])
                    notes.append(["has saved %s on the stack, to use the register itself." % reg,
                                  False])
                else:
                    if slot == "none":
                        notes.append(["in the processor, register %s: %s = %s"
                                      % (reg, expr, text), pointer])
                    elif reg:
                        notes.append(["in %s's register %s: %s = %s"
                                      % (frame.name(), reg, expr, text), pointer])
                    else:
                        notes.append(["%s = %s" % (expr, text), pointer])
                    source = ("note", len(notes) - 1)
            if pointer:
                target = int(value)
                if expr.startswith("&") and NAME.match(expr[1:]):
                    name = expr[1:]
                elif NAME.match(expr):
                    name = "*" + expr
                else:
                    name = "*(%s)" % expr
                pointee = value.type.strip_typedefs().target()
                what = None
                if pointee.strip_typedefs().code not in (gdb.TYPE_CODE_VOID, gdb.TYPE_CODE_FUNC):
                    try:
                        held = shown(value.dereference())
                    except gdb.error:
                        held = None
                    what = str(pointee) if held is None else "%s, %s" % (pointee, held)
                mark(target, name, what)
                arrows.append((source, target))
        for expr in exprs:
            try:
                add(expr)
            except gdb.error as e:
                fail("%s: %s" % (expr, e))
        print(draw(regions(maps, program), marks, notes, arrows))


def said(names):
    """One mark's text: the names that share what is there, then that."""
    parts = []
    for name, what in names:
        for k, (others, w) in enumerate(parts):
            if w == what:
                parts[k] = (others + ", " + name, w)
                break
        else:
            parts.append((name, what))
    return "; ".join(n if w is None else n + ": " + w for n, w in parts)


def draw(regs, marks, notes, arrows):
    marks = {a: said(v) for a, v in marks.items()}
    width = max([34] + [len(t) + 2 for r in regs for t in r[2]]
                + [len(t) + 4 for t in marks.values()])
    digits = max(len("%x" % r[1]) for r in regs) + 2
    indent = " " * (4 + digits)
    edge = "+" + "-" * width + "+"

    def at(addr):
        return "  " + ("0x%x" % addr).ljust(digits) + "  "

    lines = ["  " + "address".ljust(digits + 2) + "what is there"]
    row = {}  # a mark's address: its line
    for k, (start, end, label) in enumerate(regs):
        if k == 0 or regs[k - 1][1] != start:
            if k > 0:
                lines.append(indent + ":  " + "nothing".ljust(width - 2) + ":")
            lines.append(at(start) + edge)
        for text in label:
            lines.append(indent + "| " + text.ljust(width - 1) + "|")
        for addr in sorted(a for a in marks if start <= a < end):
            row[addr] = len(lines)
            lines.append(at(addr) + "|   " + marks[addr].ljust(width - 3) + "|")
        lines.append(at(end) + edge)
    right = len(indent) + width + 2  # the column after a box's right side
    first = len(lines) + 1
    if notes:
        lines.append("")
        lines += ["  " + text for text, _ in notes]
    column = max([right + 4] + [len(lines[first + i]) + 4
                                for i, (_, arrow) in enumerate(notes) if arrow])

    # Each arrow in a column of its own, from the line of the value to that
    # of what it points at. Where two cross, the one across is drawn, but
    # never over a corner.
    grid = [list(line) for line in lines]

    def put(r, c, ch):
        grid[r].extend(" " * (c + 1 - len(grid[r])))
        grid[r][c] = ch

    corners = []
    for n, (source, target) in enumerate(arrows):
        c = column + 3 * n
        s = row[source[1]] if source[0] == "mark" else first + source[1]
        t = row[target]
        for r in range(min(s, t) + 1, max(s, t)):
            if c >= len(grid[r]) or grid[r][c] == " ":
                put(r, c, "|")
        for x in range((right if source[0] == "mark" else len(lines[s])) + 1, c):
            put(s, x, "-")
        put(t, right + 1, "<")
        for x in range(right + 2, c):
            put(t, x, "-")
        corners += [(s, c), (t, c)]
    for r, c in corners:
        put(r, c, "+")
    return "\n".join("".join(g).rstrip() for g in grid)


Picture()
