#!/usr/bin/env python3
# Draws the loader's resource artwork: res/loader.ico (32x32, 16 colours) and
# res/logo.bmp (279x108, 24-bit dialog banner). Both outputs are committed,
# so the normal build never needs Python; rerun this only to change the art:
#
#     python3 scripts/make-art.py
#
# Standard library only, and the output is byte-for-byte reproducible.

import math
import os
import struct

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
RES = os.path.join(ROOT, "res")


# ---------------------------------------------------------------------------
# Stroke font: each capital is a list of polylines on a 4 x 6 grid (x to the
# right, y downwards).  Letters are drawn as round-capped thick strokes, which
# keeps diagonals smooth at any size.
# ---------------------------------------------------------------------------

GLYPHS = {
    "A": [[(0, 6), (2, 0), (4, 6)], [(0.75, 4), (3.25, 4)]],
    "C": [[(4, 1), (3, 0), (1, 0), (0, 1), (0, 5), (1, 6), (3, 6), (4, 5)]],
    "E": [[(4, 0), (0, 0), (0, 6), (4, 6)], [(0, 3), (3, 3)]],
    "H": [[(0, 0), (0, 6)], [(4, 0), (4, 6)], [(0, 3), (4, 3)]],
    "I": [[(0, 0), (0, 6)]],
    "L": [[(0, 0), (0, 6), (4, 6)]],
    "N": [[(0, 6), (0, 0), (4, 6), (4, 0)]],
    "O": [[(1, 0), (3, 0), (4, 1), (4, 5), (3, 6), (1, 6), (0, 5), (0, 1), (1, 0)]],
    "P": [[(0, 6), (0, 0), (3, 0), (4, 1), (4, 2), (3, 3), (0, 3)]],
    "R": [[(0, 6), (0, 0), (3, 0), (4, 1), (4, 2), (3, 3), (0, 3)], [(2, 3), (4, 6)]],
    "S": [[(4, 1), (3, 0), (1, 0), (0, 1), (0, 2), (1, 3), (3, 3), (4, 4),
           (4, 5), (3, 6), (1, 6), (0, 5)]],
    "T": [[(0, 0), (4, 0)], [(2, 0), (2, 6)]],
    "V": [[(0, 0), (2, 6), (4, 0)]],
    "X": [[(0, 0), (4, 6)], [(4, 0), (0, 6)]],
    "Z": [[(0, 0), (4, 0), (0, 6), (4, 6)]],
    " ": [],
}


def glyph_width(ch):
    pts = [p for line in GLYPHS[ch] for p in line]
    return max(p[0] for p in pts) if pts else 2.0


def layout_text(text, x0, top, sx, sy, stroke, spacing, skew):
    """Returns the pen segments for `text` with its cap line at `top`.

    sx/sy: pixels per grid unit, stroke: pen width in pixels, spacing: gap
    between the ink of neighbouring letters, skew: italic slant (dx per dy).
    """
    segs = []
    x = x0 + stroke / 2.0
    base = top + 6 * sy
    for ch in text:
        for line in GLYPHS[ch]:
            pts = []
            for gx, gy in line:
                px = x + gx * sx
                py = top + gy * sy
                pts.append((px + (base - py) * skew, py))
            for a, b in zip(pts, pts[1:]):
                segs.append((a, b))
        x += glyph_width(ch) * sx + stroke + spacing
    return segs


def text_width(text, sx, stroke, spacing):
    w = sum(glyph_width(ch) * sx + stroke for ch in text)
    return w + spacing * (len(text) - 1)


def seg_dist(px, py, seg):
    (ax, ay), (bx, by) = seg
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy
    t = 0.0 if ll == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / ll))
    ex, ey = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(ex * ex + ey * ey)


def stroke_coverage(px, py, segs, half):
    """Anti-aliased coverage of round-capped strokes at a pixel centre."""
    d = min(seg_dist(px, py, s) for s in segs)
    return max(0.0, min(1.0, half - d + 0.5))


def clamp8(v):
    return max(0, min(255, int(round(v))))


def mix(c1, c2, t):
    return tuple(a + (b - a) * t for a, b in zip(c1, c2))


# ---------------------------------------------------------------------------
# Banner bitmap
# ---------------------------------------------------------------------------

LOGO_W, LOGO_H = 279, 108


def draw_logo():
    W, H = LOGO_W, LOGO_H
    img = [[(0.0, 0.0, 0.0)] * W for _ in range(H)]

    # Background: deep blue on the left brightening to the right, with a
    # slight darkening towards the bottom edge.
    left, right = (6, 20, 58), (34, 98, 178)
    for y in range(H):
        shade = 1.0 - 0.22 * (y / (H - 1)) ** 2
        for x in range(W):
            c = mix(left, right, x / (W - 1))
            img[y][x] = tuple(v * shade for v in c)

    # Thin orbit ellipse sweeping behind the lettering.
    ocx, ocy, ora, orb = 139.5, 54.0, 168.0, 47.0
    ang = math.radians(5.0)
    ca, sa = math.cos(ang), math.sin(ang)
    orbit_col = (150, 210, 255)
    for y in range(H):
        for x in range(W):
            dx, dy = x + 0.5 - ocx, y + 0.5 - ocy
            u = dx * ca + dy * sa
            v = -dx * sa + dy * ca
            g = u * u / (ora * ora) + v * v / (orb * orb) - 1.0
            grad = 2.0 * math.sqrt(u * u / ora ** 4 + v * v / orb ** 4)
            d = abs(g) / grad if grad else 1e9
            cov = max(0.0, min(1.0, 0.6 - d + 0.5))
            if cov > 0.0:
                # fade the orbit out towards the left, where it leaves the frame
                fade = 0.25 + 0.45 * (x / (W - 1))
                img[y][x] = mix(img[y][x], orbit_col, cov * fade)

    # Satellite on the orbit: a small bright dot with a soft halo.
    sat_t = math.radians(48.0)
    su, sv = ora * math.cos(sat_t), orb * math.sin(sat_t)
    sx_, sy_ = ocx + su * ca - sv * sa, ocy + su * sa + sv * ca
    for y in range(H):
        for x in range(W):
            d = math.hypot(x + 0.5 - sx_, y + 0.5 - sy_)
            halo = max(0.0, 1.0 - d / 7.0) ** 2 * 0.55
            core = max(0.0, min(1.0, 2.2 - d + 0.5))
            if halo > 0.0:
                img[y][x] = mix(img[y][x], (120, 200, 255), halo)
            if core > 0.0:
                img[y][x] = mix(img[y][x], (255, 255, 255), core)

    # Brand name.
    title = "ZEPHIRONIX"
    t_sx, t_sy, t_stroke, t_gap, t_skew = 4.6, 5.5, 6.4, 4.0, 0.16
    t_w = text_width(title, t_sx, t_stroke, t_gap)
    t_h = 6 * t_sy + t_stroke
    sub = "SATELLITE RECEIVERS"
    s_sx, s_sy, s_stroke, s_gap = 1.5, 1.5, 1.4, 3.6
    s_w = text_width(sub, s_sx, s_stroke, s_gap)
    s_h = 6 * s_sy + s_stroke
    gap = 10.0
    block = t_h + gap + s_h
    t_top = (H - block) / 2.0 + t_stroke / 2.0 - 1.0
    t_x = (W - t_w - 6 * t_sy * t_skew) / 2.0
    t_segs = layout_text(title, t_x, t_top, t_sx, t_sy, t_stroke, t_gap, t_skew)
    s_top = t_top - t_stroke / 2.0 + t_h + gap + s_stroke / 2.0
    s_x = (W - s_w) / 2.0
    s_segs = layout_text(sub, s_x, s_top, s_sx, s_sy, s_stroke, s_gap, 0.0)

    def bbox(segs, pad):
        xs = [p[0] for s in segs for p in s]
        ys = [p[1] for s in segs for p in s]
        return (max(0, int(min(xs) - pad)), min(W, int(max(xs) + pad) + 1),
                max(0, int(min(ys) - pad)), min(H, int(max(ys) + pad) + 1))

    # Soft drop shadow under the name.
    shadow = [((a[0] + 2.0, a[1] + 2.5), (b[0] + 2.0, b[1] + 2.5)) for a, b in t_segs]
    x0, x1, y0, y1 = bbox(shadow, t_stroke)
    for y in range(y0, y1):
        for x in range(x0, x1):
            d = min(seg_dist(x + 0.5, y + 0.5, s) for s in shadow)
            cov = max(0.0, min(1.0, (t_stroke / 2.0 + 1.5 - d) / 3.0))
            if cov > 0.0:
                img[y][x] = mix(img[y][x], (0, 6, 22), cov * 0.7)

    # The name itself: white at the top fading to a cool light blue.
    x0, x1, y0, y1 = bbox(t_segs, t_stroke)
    for y in range(y0, y1):
        ty = max(0.0, min(1.0, (y + 0.5 - (t_top - t_stroke / 2)) / t_h))
        col = mix((255, 255, 255), (176, 218, 255), ty)
        for x in range(x0, x1):
            cov = stroke_coverage(x + 0.5, y + 0.5, t_segs, t_stroke / 2.0)
            if cov > 0.0:
                img[y][x] = mix(img[y][x], col, cov)

    # Subtitle.
    x0, x1, y0, y1 = bbox(s_segs, s_stroke + 1)
    for y in range(y0, y1):
        for x in range(x0, x1):
            cov = stroke_coverage(x + 0.5, y + 0.5, s_segs, s_stroke / 2.0)
            if cov > 0.0:
                img[y][x] = mix(img[y][x], (200, 226, 250), cov)

    return img


def write_bmp(path, img):
    H, W = len(img), len(img[0])
    stride = (W * 3 + 3) & ~3
    pad = b"\0" * (stride - W * 3)
    rows = []
    for y in range(H - 1, -1, -1):
        row = bytearray()
        for r, g, b in img[y]:
            row += bytes((clamp8(b), clamp8(g), clamp8(r)))
        rows.append(bytes(row) + pad)
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(head + info + pixels)


# ---------------------------------------------------------------------------
# Application icon: a satellite dish with a signal arc, 32x32, 16 colours.
# ---------------------------------------------------------------------------

ICON_PALETTE = [
    (0, 0, 0),        # 0  black (used under transparent pixels)
    (14, 28, 64),     # 1  navy outline
    (30, 62, 124),    # 2  dark blue
    (52, 106, 186),   # 3  blue
    (100, 154, 218),  # 4  light blue
    (170, 202, 236),  # 5  pale blue
    (226, 236, 248),  # 6  near white
    (196, 204, 216),  # 7  light grey
    (138, 148, 164),  # 8  grey
    (84, 94, 112),    # 9  dark grey
    (40, 46, 58),     # 10 charcoal
    (246, 132, 16),   # 11 orange
    (255, 196, 40),   # 12 yellow
    (190, 78, 10),    # 13 dark orange
    (255, 232, 150),  # 14 pale yellow
    (255, 255, 255),  # 15 white
]

ICON_SIZE = 32
SS = 8  # supersampling per axis

# Dish geometry (icon pixel units, y downwards).
_N = (math.sqrt(0.5), -math.sqrt(0.5))  # direction the dish faces
_U = (math.sqrt(0.5), math.sqrt(0.5))   # along the rim's long axis
_C = (12.0, 16.5)                       # rim centre
_A, _B, _DEPTH = 10.5, 4.2, 6.5         # rim half-axes, bowl depth
_F = (_C[0] + 8.8 * _N[0], _C[1] + 8.8 * _N[1])  # feed horn position


def _frame(x, y):
    dx, dy = x - _C[0], y - _C[1]
    return dx * _U[0] + dy * _U[1], dx * _N[0] + dy * _N[1]


def _in_ellipse(u, v, a, b):
    return (u / a) ** 2 + (v / b) ** 2 <= 1.0


def _near_seg(x, y, a, b, half):
    return seg_dist(x, y, (a, b)) <= half


def icon_sample(x, y):
    """Colour index at a sub-pixel position, or None where transparent."""
    col = None
    u, v = _frame(x, y)

    # Stand and foot.
    post_top = (_C[0] - 4.0 * _N[0], _C[1] - 4.0 * _N[1])
    foot = (post_top[0], 27.5)
    if 3.5 <= x <= 15.0 and 27.0 <= y <= 30.0:
        col = 10
    if 4.5 <= x <= 14.0 and 27.0 <= y <= 27.9:
        col = 9
    if _near_seg(x, y, post_top, foot, 1.9):
        col = 10
    if _near_seg(x, y, post_top, foot, 0.9):
        col = 8

    # Back of the bowl: half ellipse behind the rim.
    if v <= 0 and _in_ellipse(u, v, _A + 0.9, _DEPTH + 0.9):
        col = 1
    if v <= 0 and _in_ellipse(u, v, _A, _DEPTH):
        # light falls from the upper right
        t = (u / _A + 1.0) / 2.0
        col = 9 if t > 0.55 else 8
        if t < 0.2:
            col = 7

    # Rim and the face of the dish.
    if _in_ellipse(u, v, _A + 0.9, _B + 0.9):
        col = 1
    if _in_ellipse(u, v, _A, _B):
        r = math.hypot(u / _A, v / _B)
        s = u / _A - v / _B * 0.3
        if r > 0.78:
            col = 5 if s < 0.25 else 4
        else:
            col = 15 if s < -0.2 else 6

    # Feed arm and horn.
    if _near_seg(x, y, _C, _F, 1.2):
        col = 1
    if _near_seg(x, y, _C, _F, 0.6):
        col = 9
    if math.hypot(x - _F[0], y - _F[1]) <= 2.7:
        col = 1
    if math.hypot(x - _F[0], y - _F[1]) <= 1.8:
        col = 11 if (x - _F[0]) + (y - _F[1]) > 0.4 else 12

    # Signal arcs going out from the horn.
    dx, dy = x - _F[0], y - _F[1]
    dist = math.hypot(dx, dy)
    if dist > 0:
        cosang = (dx * _N[0] + dy * _N[1]) / dist
        if cosang >= math.cos(math.radians(44)):
            for radius, c in ((5.0, 11), (8.6, 12)):
                if abs(dist - radius) <= 1.0:
                    col = c
    return col


def draw_icon():
    size = ICON_SIZE
    idx = [[0] * size for _ in range(size)]
    mask = [[1] * size for _ in range(size)]
    for py in range(size):
        for px in range(size):
            counts = {}
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    c = icon_sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if c is not None:
                        hits += 1
                        counts[c] = counts.get(c, 0) + 1
            if hits * 2 >= SS * SS:
                # pick the most common colour; ties go to the lower index
                best = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[0][0]
                idx[py][px] = best
                mask[py][px] = 0
    return idx, mask


def write_ico(path, idx, mask):
    size = len(idx)
    xor_stride = ((size * 4 + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    for y in range(size - 1, -1, -1):
        row = bytearray(xor_stride)
        for x in range(size):
            v = 0 if mask[y][x] else idx[y][x]
            if x % 2 == 0:
                row[x // 2] |= v << 4
            else:
                row[x // 2] |= v
        xor += row
    andm = bytearray()
    for y in range(size - 1, -1, -1):
        row = bytearray(and_stride)
        for x in range(size):
            if mask[y][x]:
                row[x // 8] |= 0x80 >> (x % 8)
        andm += row
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in ICON_PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                       len(xor) + len(andm), 0, 0, 0, 0)
    image = info + palette + bytes(xor) + bytes(andm)
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(header + entry + image)


def main():
    os.makedirs(RES, exist_ok=True)
    idx, mask = draw_icon()
    write_ico(os.path.join(RES, "loader.ico"), idx, mask)
    write_bmp(os.path.join(RES, "logo.bmp"), draw_logo())


if __name__ == "__main__":
    main()
