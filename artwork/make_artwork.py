#!/usr/bin/python3
"""Generate the bitmaps and icons of the switch utility.

Run:  /usr/bin/python3 artwork/make_artwork.py
Writes into the folder this script lives in.  The output is byte-for-byte
reproducible, so re-running it on a clean checkout must leave git clean.

The status-window pictures (138, 142) are backgrounds: the window puts real
LED bitmaps, the connected mark and the OK button on top of them, so the
positions below must match the dialog layout (1 DLU = 2 px, picture origin
at DLU 4,4).
"""

import io
import os
import struct
import sys

from PIL import Image, ImageDraw, ImageFont

OUT = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------- fonts

CJK_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"
LATIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
LATIN_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def _require(path, pkg):
    if not os.path.exists(path):
        sys.exit("missing font %s (Debian package %s)" % (path, pkg))
    return path


def cjk_font(size):
    path = _require(CJK_BOLD, "fonts-noto-cjk")
    # The collection holds several regional faces; the Japanese one has the
    # right kana shapes, and its index is not guaranteed, so look it up.
    for index in range(16):
        try:
            font = ImageFont.truetype(path, size, index=index)
        except OSError:
            break
        if font.getname()[0].endswith(" JP"):
            return font
    sys.exit("no Japanese face in " + path)


def latin_font(size, bold=False):
    if bold:
        return ImageFont.truetype(_require(LATIN_BOLD, "fonts-dejavu-core"), size)
    return ImageFont.truetype(_require(LATIN, "fonts-dejavu-core"), size)


# ---------------------------------------------------------------- colours
# Mostly the classic 16-colour set, so the small bitmaps stay crisp and would
# survive a reduction to 4 bpp.

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
GREY = (128, 128, 128)
SILVER = (192, 192, 192)
DARK = (64, 64, 64)
RED = (255, 0, 0)
MAROON = (128, 0, 0)
GREEN = (0, 255, 0)
DKGREEN = (0, 128, 0)
BLUE = (0, 0, 255)
NAVY = (0, 0, 128)
CLEAR = (0, 0, 0, 0)

INK_BLUE = (20, 70, 200)   # lettering on the larger icons


def rgba(c, a=255):
    return (c[0], c[1], c[2], a)


# ---------------------------------------------------------------- helpers

class Canvas:
    """Supersampled drawing in 1x continuous pixel coordinates.

    Shapes are drawn SS times larger and box-filtered down, which gives
    smooth circles while edges that sit on whole pixels stay perfectly sharp.
    """

    SS = 8

    def __init__(self, w, h, mode="RGBA", bg=CLEAR, scale=1):
        """w x h in 1x pixels; scale 2 draws the same picture at double resolution."""
        self.w, self.h = w * scale, h * scale
        self.scale = scale
        self.mode = mode
        self.im = Image.new(mode, (self.w * self.SS, self.h * self.SS), bg)
        self.d = ImageDraw.Draw(self.im)

    def _box(self, x0, y0, x1, y1):
        s = self.SS * self.scale
        return (round(x0 * s), round(y0 * s), round(x1 * s) - 1, round(y1 * s) - 1)

    def rect(self, x0, y0, x1, y1, fill):
        self.d.rectangle(self._box(x0, y0, x1, y1), fill=fill)

    def rrect(self, x0, y0, x1, y1, r, fill):
        self.d.rounded_rectangle(self._box(x0, y0, x1, y1),
                                 radius=round(r * self.SS * self.scale), fill=fill)

    def disc(self, cx, cy, r, fill):
        self.d.ellipse(self._box(cx - r, cy - r, cx + r, cy + r), fill=fill)

    def polygon(self, pts, fill):
        s = self.SS * self.scale
        self.d.polygon([(round(x * s), round(y * s)) for x, y in pts], fill=fill)

    def result(self):
        return self.im.resize((self.w, self.h), Image.BOX)


def text_centered(draw, cx, cy, s, font, fill):
    """Centre the ink of s on (cx, cy); rounds to whole pixels to keep hinting."""
    x0, y0, x1, y1 = draw.textbbox((0, 0), s, font=font)
    x = round(cx - (x0 + x1) / 2)
    y = round(cy - (y0 + y1) / 2)
    draw.text((x, y), s, font=font, fill=fill)


def pixel_disc(w, h, cx, cy, bands, bg, scale=1):
    """Paint concentric bands by pixel-centre distance: [(radius, colour), ...]
    from the outside in.  Returns an RGB(A) image with hard edges; scale 2
    paints the same disc at double resolution."""
    w, h, cx, cy = w * scale, h * scale, cx * scale, cy * scale
    bands = [(r * scale, c) for r, c in bands]
    mode = "RGBA" if len(bg) == 4 else "RGB"
    im = Image.new(mode, (w, h), bg)
    px = im.load()
    for y in range(h):
        for x in range(w):
            d2 = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
            colour = None
            for r, c in bands:
                if d2 <= r * r:
                    colour = c
            if colour is not None:
                px[x, y] = colour if mode == "RGB" else rgba(colour)
    return im


# Tiny pixel font for the 16 px icons, where an outline font turns to mush.
GLYPHS_3x5 = {
    "U": ["#.#", "#.#", "#.#", "#.#", "###"],
    "S": [".##", "#..", ".#.", "..#", "##."],
    "B": ["##.", "#.#", "##.", "#.#", "##."],
}


def pixel_text(im, x, y, s, colour):
    px = im.load()
    for ch in s:
        rows = GLYPHS_3x5[ch]
        for dy, row in enumerate(rows):
            for dx, bit in enumerate(row):
                if bit == "#":
                    px[x + dx, y + dy] = colour
        x += len(rows[0]) + 1


def hline(px, x0, x1, y, c):
    for x in range(x0, x1 + 1):
        px[x, y] = c


def vline(px, x, y0, y1, c):
    for y in range(y0, y1 + 1):
        px[x, y] = c


def outline(px, x0, y0, x1, y1, c, rounded=False, dotted=None):
    """1 px rectangle outline.  rounded drops the corner pixels; dotted gives
    the colour used for every other pixel."""
    pts = []
    for x in range(x0, x1 + 1):
        pts += [(x, y0), (x, y1)]
    for y in range(y0 + 1, y1):
        pts += [(x0, y), (x1, y)]
    corners = {(x0, y0), (x1, y0), (x0, y1), (x1, y1)}
    for (x, y) in pts:
        if rounded and (x, y) in corners:
            continue
        if dotted is not None and (x + y) % 2:
            px[x, y] = dotted
        else:
            px[x, y] = c


def fill_rect(px, x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            px[x, y] = c


def set_pixels(im, points, c, scale):
    """Set 1x pixels (as scale x scale blocks) on an image drawn at scale."""
    px = im.load()
    for x, y in points:
        fill_rect(px, x * scale, y * scale, x * scale + scale - 1, y * scale + scale - 1, c)


# ---------------------------------------------------------------- layout
# Picture-relative positions of the controls the status window lays over
# the picture. The panel is laid out in dialog units of a 12-point
# "MS UI Gothic" dialog, whose base units are 9 x 16 pixels: one unit is
# 2.25 pixels across and 2 down (which is also why the 244 x 216 picture
# fills its 108 x 108 unit frame). Dialog managers round like MulDiv.

BASE_UNIT_X, BASE_UNIT_Y = 9, 16


def dlu_x(units):
    return int(units * BASE_UNIT_X / 4 + 0.5)


def dlu_y(units):
    return int(units * BASE_UNIT_Y / 8 + 0.5)


PICTURE_ORIGIN = (dlu_x(4), dlu_y(4))


def at(x_units, y_units):
    return dlu_x(x_units) - PICTURE_ORIGIN[0], dlu_y(y_units) - PICTURE_ORIGIN[1]


LED_SIZE = (22, 20)
LED_POS = [at(x, 72) for x in (24, 39, 53, 68, 83)]
MARK_SIZE = (10, 10)
MARK_POS = at(99, 14)
_OK = at(37, 88)
OK_RECT = (_OK[0], _OK[1], _OK[0] + dlu_x(42), _OK[1] + dlu_y(15))  # x0, y0, x1, y1 (exclusive)
PICTURE_SIZE = (244, 216)


def lamp_centre(pos):
    return pos[0] + LED_SIZE[0] / 2, pos[1] + LED_SIZE[1] / 2


# ---------------------------------------------------------------- pictures

def logo_mark(c, x, y, h):
    """The maker's mark: three stacked bars fanning out of a stem, i.e. one
    line switched to several, in a navy tile.  Drawn on a Canvas."""
    c.rrect(x, y, x + h, y + h, h * 0.18, NAVY)
    u = h / 16.0
    c.rect(x + 3 * u, y + 7 * u, x + 7 * u, y + 9 * u, WHITE)        # stem
    c.rect(x + 6 * u, y + 3 * u, x + 8 * u, y + 13 * u, WHITE)       # bus
    for yy in (3, 7, 11):
        c.rect(x + 8 * u, y + yy * u, x + 11 * u, y + (yy + 2) * u, WHITE)
        c.disc(x + 12 * u, y + (yy + 1) * u, 1.8 * u, (120, 200, 255) if yy == 3 else WHITE)


def picture_base(c):
    w, h = PICTURE_SIZE
    c.rect(0, 0, w, h, GREY)                 # frame
    c.rect(1, 1, w - 1, h - 1, (208, 208, 208))
    c.rect(2, 2, w - 2, h - 2, WHITE)
    # Placeholder for the connected mark; the real mark covers it.
    cx, cy = MARK_POS[0] + MARK_SIZE[0] / 2, MARK_POS[1] + MARK_SIZE[1] / 2
    c.disc(cx, cy, 4, (176, 176, 176))
    # Unlit lamps; each lit LED bitmap (20 px disc) hides one completely.
    for pos in LED_POS:
        lx, ly = lamp_centre(pos)
        c.disc(lx, ly, 9, GREY)
        c.disc(lx, ly, 8, SILVER)
        c.disc(lx - 2, ly - 2.5, 2.5, (224, 224, 224))
    # Drawn OK button: the real one sits on it, but the picture alone must
    # still read as a finished panel.
    x0, y0, x1, y1 = OK_RECT
    c.rect(x0, y0, x1, y1, BLACK)
    c.rect(x0, y0, x1 - 1, y1 - 1, WHITE)
    c.rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, GREY)
    c.rect(x0 + 1, y0 + 1, x1 - 2, y1 - 2, (240, 240, 240))


def picture_finish(im, k):
    d = ImageDraw.Draw(im)
    x0, y0, x1, y1 = OK_RECT
    text_centered(d, ((x0 + x1) / 2 - 0.5) * k, ((y0 + y1) / 2 - 0.5) * k, "OK",
                  latin_font(12 * k), BLACK)
    return d


def fit_font(d, s, max_w, start, k):
    """The largest CJK size from start down whose ink of s fits max_w (1x pixels);
    chosen at 1x so that the 2x picture has the same layout."""
    size = start
    while True:
        f = cjk_font(size)
        x0, _, x1, _ = d.textbbox((0, 0), s, font=f)
        if x1 - x0 <= max_w:
            return cjk_font(size * k)
        size -= 1


def korvelanix_picture(k=1):
    c = Canvas(*PICTURE_SIZE, mode="RGB", bg=WHITE, scale=k)
    picture_base(c)
    logo_mark(c, 10, 10, 18)
    im = c.result()
    d = picture_finish(im, k)
    d.text((33 * k, 9 * k), "SUP", font=latin_font(11 * k, bold=True), fill=NAVY)
    d.text((33 * k, 21 * k), "Switch Utility Project", font=latin_font(8 * k), fill=GREY)

    name = "ポルカリンクスUSB"
    f = fit_font(d, name, PICTURE_SIZE[0] - 24, 28, k)
    text_centered(d, PICTURE_SIZE[0] / 2 * k, 72 * k, name, f, NAVY)
    d.rectangle([(20 * k, 96 * k), ((PICTURE_SIZE[0] - 20) * k - 1, 97 * k - 1)], fill=SILVER)

    num = latin_font(11 * k, bold=True)
    for i, pos in enumerate(LED_POS):
        lx, _ = lamp_centre(pos)
        text_centered(d, (lx - 0.5) * k, 124 * k, str(i + 1), num, DARK)
    return im


def dravmino_picture(k=1):
    c = Canvas(*PICTURE_SIZE, mode="RGB", bg=WHITE, scale=k)
    picture_base(c)
    im = c.result()
    d = picture_finish(im, k)
    d.text((12 * k, 14 * k), "Switch Utility Project", font=latin_font(11 * k, bold=True),
           fill=NAVY)
    d.rectangle([(12 * k, 30 * k), (151 * k - 1, 31 * k - 1)], fill=SILVER)

    lines = ["ルミストライダ用", "スイッチコネクタ USB"]
    f = fit_font(d, lines[1], PICTURE_SIZE[0] - 28, 26, k)
    text_centered(d, PICTURE_SIZE[0] / 2 * k, 62 * k, lines[0], f, BLACK)
    text_centered(d, PICTURE_SIZE[0] / 2 * k, 94 * k, lines[1], f, BLACK)
    return im


# ---------------------------------------------------------------- small bitmaps

def led_on(k=1):
    cx, cy = LED_SIZE[0] / 2, LED_SIZE[1] / 2
    im = pixel_disc(LED_SIZE[0], LED_SIZE[1], cx, cy,
                    [(10.0, BLACK), (8.6, WHITE), (7.2, DKGREEN), (6.4, GREEN)], WHITE, k)
    set_pixels(im, [(7, 6), (8, 6), (7, 7), (6, 7), (6, 8)], WHITE, k)
    return im


def korvelanix_mark(k=1):
    im = pixel_disc(10, 10, 5, 5, [(5.0, NAVY), (4.1, BLUE)], WHITE, k)
    set_pixels(im, [(3, 3), (4, 3), (3, 4)], WHITE, k)
    return im


def dravmino_mark(k=1):
    return pixel_disc(10, 10, 5, 5, [(5.0, MAROON), (4.1, RED)], WHITE, k)


# ---------------------------------------------------------------- 16 px icons

def dravmino_tray16(connected):
    im = Image.new("RGBA", (16, 16), CLEAR)
    px = im.load()
    fill_rect(px, 1, 2, 14, 11, rgba(WHITE))
    outline(px, 0, 1, 14, 11, rgba(GREY))
    pixel_text(im, 2, 4, "USB", rgba(NAVY if connected else SILVER))
    for i in range(5):
        fill_rect(px, 1 + 3 * i, 13, 2 + 3 * i, 14, rgba(BLACK))
    if connected:
        fill_rect(px, 12, 0, 15, 3, rgba(RED))
        px[12, 0] = px[15, 3] = rgba(MAROON)
    return im


def korvelanix_tray16(connected):
    im = Image.new("RGBA", (16, 16), CLEAR)
    px = im.load()
    fill_rect(px, 1, 2, 13, 10, rgba(WHITE))
    if connected:
        outline(px, 0, 1, 14, 11, rgba(GREY), rounded=True)
    else:
        outline(px, 0, 1, 14, 11, rgba(GREY), rounded=True, dotted=rgba(WHITE))
    pixel_text(im, 2, 4, "USB", rgba(BLUE if connected else GREY))
    # Round lamp on the corner: a 4x4 whose corners are half transparent,
    # which reads as a disc; knocking them out fully reads as a cross.
    lamp, rim = (RED, MAROON) if connected else (SILVER, GREY)
    fill_rect(px, 12, 0, 15, 3, rgba(lamp))
    px[12, 0] = rgba(lamp, 110)
    px[15, 0] = px[12, 3] = rgba(rim, 110)
    px[15, 3] = rgba(rim, 140)
    px[15, 2] = px[14, 3] = rgba(rim)
    for i in range(5):
        x = 1 + 3 * i
        if connected:
            fill_rect(px, x, 13, x + 1, 14, rgba(GREEN))
            px[x + 1, 14] = rgba(DKGREEN)
        else:
            fill_rect(px, x, 13, x + 1, 14, rgba(DARK))
    return im


def dravmino_app16():
    im = Image.new("RGBA", (16, 16), CLEAR)
    px = im.load()
    # Three cards, each one pixel up and right of the one in front.
    for k, (x, y) in enumerate([(2, 0), (1, 1), (0, 2)]):
        fill_rect(px, x, y, x + 13, y + 13, rgba(WHITE if k == 2 else (232, 232, 232)))
        outline(px, x, y, x + 13, y + 13, rgba(GREY if k < 2 else DARK))
    pixel_text(im, 2, 5, "USB", rgba(NAVY))
    for i in range(4):
        fill_rect(px, 2 + 3 * i, 12, 3 + 3 * i, 13, rgba(BLACK))
    return im


# ---------------------------------------------------------------- scalable icons
# These are drawn from geometry at their final size (32 or 64 px) rather than
# being enlarged from the 16 px pixel art.

def snap(v):
    """A coordinate on the pixel grid: rectangles drawn between whole pixels keep sharp
    edges at sizes whose unit is not a whole number of pixels (22, 24, 44 px)."""
    return float(round(v))


def dravmino_tray_big(size, connected):
    u = size / 16.0
    q = snap
    c = Canvas(size, size)
    c.rect(0, q(1 * u), q(15 * u), q(12 * u), rgba(GREY))
    c.rect(1, q(1 * u) + 1, q(15 * u) - 1, q(12 * u) - 1, rgba(WHITE))
    step, w = q(3 * u), q(2 * u)   # an even step: evenly spaced lamps at every size
    for i in range(5):
        x = q(0.5 * u) + i * step
        c.rect(x, q(13 * u), x + w, q(13 * u) + w, rgba(BLACK))
        c.rect(x + 1, q(13 * u) + 1, x + w - 1, q(13 * u) + 2, rgba((96, 96, 96)))
    if connected:
        c.rect(q(11.5 * u), 0, size, q(4.5 * u), rgba(MAROON))
        c.rect(q(11.5 * u), 0, size - 1, q(4.5 * u) - 1, rgba(RED))
    im = c.result()
    d = ImageDraw.Draw(im)
    text_centered(d, 7.5 * u, 6.75 * u, "USB", latin_font(round(5.5 * u), bold=True),
                  rgba(NAVY if connected else SILVER))
    return im


def korvelanix_tray_big(size, connected):
    u = size / 16.0
    q = snap
    c = Canvas(size, size)
    c.rrect(0, q(1 * u), q(15 * u), q(12 * u), 1.2 * u, rgba(GREY))
    c.rrect(1, q(1 * u) + 1, q(15 * u) - 1, q(12 * u) - 1, 1.2 * u - 1, rgba(WHITE))
    lamp, rim = (RED, MAROON) if connected else (SILVER, GREY)
    c.disc(13.75 * u, 2.25 * u, 2.25 * u, rgba(rim))
    c.disc(13.65 * u, 2.15 * u, 2.25 * u - 1.2, rgba(lamp))
    if connected:
        c.disc(13.0 * u, 1.5 * u, 0.6 * u, rgba(WHITE, 220))
    for i in range(5):
        x = (1.5 + 3 * i) * u
        if connected:
            c.disc(x, 14 * u, 1.1 * u, rgba(DKGREEN))
            c.disc(x - 0.1 * u, 13.9 * u, 1.1 * u - 1, rgba(GREEN))
        else:
            c.disc(x, 14 * u, 1.1 * u, rgba(DARK))
    im = c.result()
    if not connected:
        # Dotted outline: knock every other outline pixel back to white.
        px = im.load()
        for y in range(size):
            for x in range(size):
                r, g, b, a = px[x, y]
                if a > 200 and r < 160 and (x + y) % 2 and y < 12 * u and \
                        not (x > 11 * u and y < 4.5 * u):
                    px[x, y] = (255, 255, 255, a)
    d = ImageDraw.Draw(im)
    text_centered(d, 7.5 * u, 6.75 * u, "USB", latin_font(round(5.5 * u), bold=True),
                  rgba(INK_BLUE if connected else GREY))
    return im


def korvelanix_app(size):
    u = size / 32.0
    c = Canvas(size, size)
    c.rrect(2 * u + 1, 4 * u + 1, 30 * u + 1, 23 * u + 1, 3 * u, (0, 0, 0, 70))   # shadow
    c.rrect(1 * u, 4 * u, 30 * u, 23 * u, 3 * u, rgba(GREY))
    c.rrect(1 * u + 1, 4 * u + 1, 30 * u - 1, 23 * u - 1, 3 * u - 1, rgba(WHITE))
    c.rect(4 * u, 18 * u, 22 * u, 18 * u + max(1, u), rgba((170, 190, 235)))
    # Corner lamp
    c.disc(26.5 * u, 5 * u, 4.5 * u, rgba(MAROON))
    c.disc(26.3 * u, 4.8 * u, 4.5 * u - 1.2 * u, rgba(RED))
    c.disc(25.0 * u, 3.6 * u, 1.2 * u, rgba(WHITE, 230))
    # Port lamps
    for i in range(5):
        x = 5.5 + 5 * i
        c.disc(x * u, 28 * u, 2.4 * u, rgba(DKGREEN))
        c.disc(x * u - 0.2 * u, 27.8 * u, 2.4 * u - max(1, u), rgba(GREEN))
        c.disc(x * u - 0.9 * u, 27.1 * u, 0.7 * u, rgba(WHITE, 200))
    im = c.result()
    d = ImageDraw.Draw(im)
    text_centered(d, 14 * u, 12.5 * u, "USB", latin_font(round(11 * u), bold=True), rgba(INK_BLUE))
    return im


def dravmino_app(size):
    u = size / 32.0
    c = Canvas(size, size)
    cards = [(6, 1), (3.5, 4), (1, 7)]
    for k, (x, y) in enumerate(cards):
        edge = GREY if k < 2 else DARK
        face = (236, 236, 236) if k < 2 else WHITE
        c.rect(x * u, y * u, (x + 25) * u, (y + 21) * u, rgba(edge))
        c.rect(x * u + 1, y * u + 1, (x + 25) * u - 1, (y + 21) * u - 1, rgba(face))
    # Red corner mark folded over the front card's top-right corner.
    fx, fy = cards[-1]
    c.polygon([((fx + 17) * u, fy * u), ((fx + 25) * u, fy * u), ((fx + 25) * u, (fy + 8) * u)],
              rgba(RED))
    c.polygon([((fx + 17) * u, fy * u), ((fx + 25) * u, (fy + 8) * u), ((fx + 22) * u, (fy + 2.5) * u)],
              rgba(MAROON))
    for i in range(5):
        x = fx + 3 + 4 * i
        c.rect(x * u, (fy + 15) * u, (x + 3) * u, (fy + 17) * u, rgba(BLACK))
    im = c.result()
    d = ImageDraw.Draw(im)
    text_centered(d, (fx + 11) * u, (fy + 9) * u, "USB", latin_font(round(9 * u), bold=True),
                  rgba(NAVY))
    return im


# ---------------------------------------------------------------- writers

def save_png(im, name):
    im.save(os.path.join(OUT, name), format="PNG", optimize=False)


def save_bmp(im, name):
    im.convert("RGB").save(os.path.join(OUT, name), format="BMP")


def save_ico(images, name):
    """Write an .ico with 32-bit DIB entries (alpha plus AND mask), the form
    every resource compiler and every Windows version reads."""
    images = sorted(images, key=lambda im: im.size[0])
    blobs = []
    for im in images:
        im = im.convert("RGBA")
        w, h = im.size
        header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        px = im.load()
        xor = bytearray()
        for y in range(h - 1, -1, -1):
            for x in range(w):
                r, g, b, a = px[x, y]
                xor += bytes((b, g, r, a))
        stride = ((w + 31) // 32) * 4
        mask = bytearray()
        for y in range(h - 1, -1, -1):
            row = bytearray(stride)
            for x in range(w):
                if px[x, y][3] == 0:
                    row[x // 8] |= 0x80 >> (x % 8)
            mask += row
        blobs.append((w, h, header + bytes(xor) + bytes(mask)))
    out = io.BytesIO()
    out.write(struct.pack("<HHH", 0, 1, len(blobs)))
    offset = 6 + 16 * len(blobs)
    for w, h, data in blobs:
        out.write(struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset))
        offset += len(data)
    for _, _, data in blobs:
        out.write(data)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(out.getvalue())


# ---------------------------------------------------------------- main

# Pixel sizes of the tray icons: the panel sizes desktops use, and each at double scale.
TRAY_SIZES = (16, 22, 24, 32, 48)
# Launcher sizes of the window icons, besides their 32 (and the 16 of 143) for the window.
APP_SIZES = (16, 22, 24, 48, 128, 256)


def scaled_sizes(sizes):
    return sorted(set(sizes) | {2 * n for n in sizes})


def main():
    bitmaps = {
        131: led_on,
        133: korvelanix_mark,
        138: korvelanix_picture,
        139: dravmino_mark,
        142: dravmino_picture,
    }
    for rid, draw in bitmaps.items():
        im = draw()
        save_png(im, "bitmap_%d.png" % rid)
        save_bmp(im, "bitmap_%d.bmp" % rid)
        # For HiDPI screens: the same picture drawn at twice the resolution.
        save_png(draw(2), "bitmap_%d@2x.png" % rid)

    icons = {
        # id: (base images, 2x image)
        134: ([dravmino_tray16(True)], dravmino_tray_big(32, True)),
        141: ([dravmino_tray16(False)], dravmino_tray_big(32, False)),
        136: ([korvelanix_tray16(True)], korvelanix_tray_big(32, True)),
        140: ([korvelanix_tray16(False)], korvelanix_tray_big(32, False)),
        135: ([korvelanix_app(32)], korvelanix_app(64)),
        143: ([dravmino_app(32), dravmino_app16()], dravmino_app(64)),
    }
    for rid, (base, big) in icons.items():
        save_png(base[0], "icon_%d.png" % rid)
        for extra in base[1:]:
            save_png(extra, "icon_%d_%d.png" % (rid, extra.size[0]))
        save_png(big, "icon_%d@2x.png" % rid)
        save_ico(base + [big], "icon_%d.ico" % rid)

    # Every further size, drawn at that size (for the Qt program and the icon theme):
    # icon_<id>_<pixels>.png. Sizes the files above already hold are not repeated.
    trays = {134: (dravmino_tray_big, True), 141: (dravmino_tray_big, False),
             136: (korvelanix_tray_big, True), 140: (korvelanix_tray_big, False)}
    for rid, (draw, connected) in trays.items():
        for n in scaled_sizes(TRAY_SIZES):
            if n not in (16, 32):
                save_png(draw(n, connected), "icon_%d_%d.png" % (rid, n))
    apps = {135: korvelanix_app, 143: dravmino_app}
    for rid, draw in apps.items():
        for n in APP_SIZES:
            if (rid, n) != (143, 16):
                save_png(draw(n), "icon_%d_%d.png" % (rid, n))


if __name__ == "__main__":
    main()
