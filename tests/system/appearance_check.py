# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

"""Measures a screenshot of the dialog against where its controls stand.

Usage: appearance_check.py SHOT.png LAYOUT WAVES.bmp RESOURCE.h [--default NAME]
                           [--scheme light|dark]
                           [--checks scheme,default,frames,picture,edges,contrast]

SHOT.png is the dialog's client area at the layout's scale; LAYOUT is what the
program wrote with TAVREK_DIALOG_LAYOUT (its controls' rectangles in the
dialog's own pixels); NAME is the control (by its resource.h name, or IDOK)
that must look like the default button. Prints one "ok NAME: ..." or
"FAIL NAME: ..." line per check and exits with 1 if any failed.

  scheme    the dialog's background is light (relative luminance above 0.4)
            or dark (below 0.1), as the desktop asks (--scheme);
  default   the default button's outline stands out from a plain button's
            and no other button's does;
  frames    no group frame line (a row or column of the group where the
            colour changes across most of its free width) runs through a
            control inside the group;
  picture   every pixel of the bitmap is a SCALE x SCALE block of exactly its
            colour (whole scales only);
  edges     each control with a sunken edge has all four edge lines standing
            out from the background outside and the control inside;
  contrast  each text has a WCAG 2.x contrast of at least 4.5:1 against the
            background it is drawn on.
"""

import re
import subprocess
import sys

EDGE_VISIBLE = 1.25  # contrast ratio that a sunken edge's line needs to be seen at all
# A frame line: a row (or column) that differs from both its neighbours by at
# least this much; Fusion's soft panel border is about 1.2:1.
FRAME_LINE = 1.1
TEXT_CONTRAST = 4.5  # WCAG 2.x AA for normal text
OUTLINE_APART = 24  # sum of |R|+|G|+|B| between outline means that tells them apart


class Picture:
    def __init__(self, path):
        ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                             capture_output=True).stdout
        fields = []
        pos = 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        pos += 1
        assert fields[0] == b"P6" and fields[3] == b"255", "not an 8-bit picture"
        self.width = int(fields[1])
        self.height = int(fields[2])
        self.data = ppm[pos:]

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return (self.data[i], self.data[i + 1], self.data[i + 2])


def read_bmp(path):
    data = open(path, "rb").read()
    offset = int.from_bytes(data[10:14], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    height = int.from_bytes(data[22:26], "little", signed=True)
    bits = int.from_bytes(data[28:30], "little")
    assert bits == 24, "only 24-bit bitmaps"
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(abs(height)):
        row_y = abs(height) - 1 - y if height > 0 else y
        base = offset + row_y * stride
        rows.append([(data[base + 3 * x + 2], data[base + 3 * x + 1], data[base + 3 * x])
                     for x in range(width)])
    return width, abs(height), rows


def read_ids(path):
    ids = {"IDOK": 1, "IDCANCEL": 2}
    for line in open(path, encoding="utf-8"):
        m = re.match(r"#define\s+(IDC_\w+|IDB_\w+)\s+(\d+)", line)
        if m:
            ids[m.group(1)] = int(m.group(2))
    return ids


class Control:
    def __init__(self, fields, scale):
        self.id = int(fields[0])
        self.kind = fields[1]
        x, y, w, h = (int(v) for v in fields[2:6])
        # Device pixels: the rectangle's edges scaled, as Qt scales them.
        self.x0, self.y0 = round(x * scale), round(y * scale)
        self.x1, self.y1 = round((x + w) * scale), round((y + h) * scale)
        self.default = fields[6] == "default"
        self.focus = fields[7] == "focus"
        self.visible = fields[8] == "1"

    def contains(self, other):
        return (self.x0 <= other.x0 and self.y0 <= other.y0 and other.x1 <= self.x1 and
                other.y1 <= self.y1)


def read_layout(path):
    scale = 1.0
    controls = []
    for line in open(path, encoding="utf-8"):
        words = line.split()
        if words and words[0] == "scale":
            scale = float(words[1])
        elif words and words[0] == "control":
            controls.append(words[1:])
    return scale, [Control(c, scale) for c in controls]


def luminance(rgb):
    def channel(v):
        c = v / 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def distance(a, b):
    return sum(abs(p - q) for p, q in zip(a, b))


def mean(pixels):
    n = max(1, len(pixels))
    return tuple(round(sum(p[i] for p in pixels) / n) for i in range(3))


def most_common(pixels):
    counts = {}
    for p in pixels:
        counts[p] = counts.get(p, 0) + 1
    return max(counts, key=counts.get)


def outline(shot, c, band):
    pixels = []
    for y in range(c.y0, c.y1):
        for x in range(c.x0, c.x1):
            if (x - c.x0 < band or c.x1 - 1 - x < band or y - c.y0 < band or
                    c.y1 - 1 - y < band):
                pixels.append(shot.at(x, y))
    return mean(pixels)


class Checks:
    def __init__(self):
        self.failed = 0

    def report(self, ok, name, text):
        print("%s %s: %s" % ("ok  " if ok else "FAIL", name, text))
        if not ok:
            self.failed += 1


def check_default(out, shot, scale, controls, ids, default_name):
    band = max(2, round(2 * scale))
    buttons = [c for c in controls if c.kind == "button" and c.visible]
    want = ids[default_name]
    outlines = {c.id: outline(shot, c, band) for c in buttons}
    # The plain look: the outline most buttons share.
    plain = most_common(list(outlines.values()))
    names = {v: k for k, v in ids.items()}
    apart = {c.id: distance(outlines[c.id], plain) for c in buttons}
    standing = [names.get(i, str(i)) for i, d in apart.items() if d >= OUTLINE_APART]
    ok = apart.get(want, 0) >= OUTLINE_APART and standing == [default_name]
    out.report(ok, "default look on %s" % default_name,
               "outline %s against the plain %s (apart by %d, at least %d needed); buttons that "
               "stand out: %s" % (outlines.get(want), plain, apart.get(want, 0), OUTLINE_APART,
                                  ", ".join(standing) or "none"))


def is_line_pixel(shot, x, y, step):
    here = shot.at(x, y)
    above = shot.at(x, max(0, y - step))
    below = shot.at(x, min(shot.height - 1, y + step))
    return contrast(here, above) >= FRAME_LINE and contrast(here, below) >= FRAME_LINE


def is_column_line_pixel(shot, x, y, step):
    here = shot.at(x, y)
    left = shot.at(max(0, x - step), y)
    right = shot.at(min(shot.width - 1, x + step), y)
    return contrast(here, left) >= FRAME_LINE and contrast(here, right) >= FRAME_LINE


def check_frames(out, shot, scale, controls):
    step = max(2, round(2 * scale))
    groups = [c for c in controls if c.kind == "group"]
    crossings = []
    for g in groups:
        inside = [c for c in controls if c is not g and c.visible and g.contains(c)]
        for c in inside:
            # Rows through the control: is there a line across the group's
            # free columns (those no control of the group covers)?
            for y in range(c.y0, c.y1):
                free = [x for x in range(g.x0 + step, g.x1 - step)
                        if not any(o.x0 <= x < o.x1 and o.y0 <= y < o.y1 for o in inside)]
                if len(free) < 4:
                    continue
                on = sum(1 for x in free if is_line_pixel(shot, x, y, step))
                if on >= 0.6 * len(free):
                    crossings.append("row %d through %s %d (%d of %d free pixels on a line)" %
                                     (y, c.kind, c.id, on, len(free)))
                    break
            for x in range(c.x0, c.x1):
                free = [y for y in range(g.y0 + step, g.y1 - step)
                        if not any(o.x0 <= x < o.x1 and o.y0 <= y < o.y1 for o in inside)]
                if len(free) < 4:
                    continue
                on = sum(1 for y in free if is_column_line_pixel(shot, x, y, step))
                if on >= 0.6 * len(free):
                    crossings.append("column %d through %s %d" % (x, c.kind, c.id))
                    break
    out.report(not crossings, "no frame line through a control",
               "; ".join(crossings) if crossings else
               "%d groups, every control clear of their lines" % len(groups))


def check_picture(out, shot, scale, controls, bmp):
    width, height, rows = bmp
    pictures = [c for c in controls if c.kind == "picture"]
    if not pictures or abs(scale - round(scale)) > 1e-6:
        out.report(False, "picture", "no picture, or scale %g is not whole" % scale)
        return
    p = pictures[0]
    k = round(scale)
    wrong = 0
    first = None
    for y in range(height * k):
        for x in range(width * k):
            seen = shot.at(p.x0 + x, p.y0 + y)
            want = rows[y // k][x // k]
            if seen != want:
                wrong += 1
                if first is None:
                    first = "(%d,%d) %s, bitmap %s" % (x, y, seen, want)
    out.report(wrong == 0, "picture pixel for pixel at scale %d" % k,
               "%d of %d pixels differ from their bitmap pixel%s" %
               (wrong, width * height * k * k, "; first " + first if first else ""))


def check_edges(out, shot, scale, controls, ids):
    edged = [c for c in controls
             if c.visible and (c.kind == "edit" or c.id == ids.get("IDC_STATUS"))]
    t = max(1, round(scale))
    problems = []
    worst = None
    for c in edged:
        mx, my = (c.x0 + c.x1) // 2, (c.y0 + c.y1) // 2
        sides = {
            "top": ((mx, c.y0), (mx, c.y0 - t), (mx, c.y0 + t)),
            "bottom": ((mx, c.y1 - 1), (mx, c.y1 - 1 + t), (mx, c.y1 - 1 - t)),
            "left": ((c.x0, my), (c.x0 - t, my), (c.x0 + t, my)),
            "right": ((c.x1 - 1, my), (c.x1 - 1 + t, my), (c.x1 - 1 - t, my)),
        }
        for side, (line, outside, inside) in sides.items():
            lp, op, ip = shot.at(*line), shot.at(*outside), shot.at(*inside)
            weaker = min(contrast(lp, op), contrast(lp, ip))
            if worst is None or weaker < worst[0]:
                worst = (weaker, "%d %s" % (c.id, side))
            if weaker < EDGE_VISIBLE:
                problems.append("%d %s: line %s, outside %s, inside %s" % (c.id, side, lp, op, ip))
    out.report(not problems and edged, "sunken edges on four sides",
               "; ".join(problems) if problems else
               "%d controls; the faintest line %s at %.2f:1 (%.2f needed)" %
               (len(edged), worst[1], worst[0], EDGE_VISIBLE))


def check_contrast(out, shot, scale, controls):
    inset = max(3, round(3 * scale))
    results = []
    low = []
    for c in controls:
        if not c.visible or c.kind not in ("button", "edit", "text", "group"):
            continue
        y0, y1 = c.y0 + inset, c.y1 - inset
        x0, x1 = c.x0 + inset, c.x1 - inset
        if c.kind == "group":
            # The title: the first line of the box, between its frame's corners.
            y0, y1 = c.y0, c.y0 + round(13 * scale)
        if c.kind == "text":
            y0, x0 = c.y0 + t_edge(scale), c.x0 + t_edge(scale)
        pixels = [shot.at(x, y) for y in range(y0, y1) for x in range(x0, x1)]
        if not pixels:
            continue
        background = most_common(pixels)
        text = max(pixels, key=lambda p: contrast(p, background))
        ratio = contrast(text, background)
        results.append(ratio)
        if ratio < TEXT_CONTRAST:
            low.append("%s %d: text %s on %s, %.2f:1" % (c.kind, c.id, text, background, ratio))
    out.report(not low and results, "text contrast at least %.1f:1" % TEXT_CONTRAST,
               "; ".join(low) if low else "%d texts, the lowest %.2f:1" %
               (len(results), min(results)))


def check_scheme(out, shot, scheme):
    background = most_common([shot.at(x, y) for y in range(0, shot.height, 2)
                              for x in range(0, shot.width, 2)])
    lum = luminance(background)
    ok = lum > 0.4 if scheme == "light" else lum < 0.1
    out.report(ok, "%s scheme followed" % scheme,
               "window background %s, relative luminance %.3f (%s needed)" %
               (background, lum, "above 0.4" if scheme == "light" else "below 0.1"))


def t_edge(scale):
    return max(1, round(scale))


def main(argv):
    if len(argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    shot = Picture(argv[1])
    scale, controls = read_layout(argv[2])
    bmp = read_bmp(argv[3])
    ids = read_ids(argv[4])
    default_name = "IDOK"
    scheme = "light"
    checks = "scheme,default,frames,picture,edges,contrast"
    rest = argv[5:]
    while rest:
        if rest[0] == "--default" and len(rest) > 1:
            default_name = rest[1]
        elif rest[0] == "--scheme" and len(rest) > 1 and rest[1] in ("light", "dark"):
            scheme = rest[1]
        elif rest[0] == "--checks" and len(rest) > 1:
            checks = rest[1]
        else:
            print("unknown argument %s" % rest[0], file=sys.stderr)
            return 2
        rest = rest[2:]
    out = Checks()
    for name in checks.split(","):
        if name == "scheme":
            check_scheme(out, shot, scheme)
        elif name == "default":
            check_default(out, shot, scale, controls, ids, default_name)
        elif name == "frames":
            check_frames(out, shot, scale, controls)
        elif name == "picture":
            check_picture(out, shot, scale, controls, bmp)
        elif name == "edges":
            check_edges(out, shot, scale, controls, ids)
        elif name == "contrast":
            check_contrast(out, shot, scale, controls)
        else:
            print("unknown check %s" % name, file=sys.stderr)
            return 2
    return 1 if out.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
