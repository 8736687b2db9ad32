"""Page images, line by line, and the frames that carry a page.

Two images:

- "ramp": octet k of page p (line = k // bpl, column = k % bpl) is
  (31 p + 7 line + column) mod 256, so that a test can check every octet.
- "chart": a test chart a person can check at a glance, for 24-bit colour
  (3 octets a pixel, R G B) and 8-bit grey (1 octet). Other depths get the ramp.
  With W pixels a line and H lines, pixel (x, y) is:
    y < 3H/8:          eight colour bars, bar x*8//W of white, yellow, cyan,
                       green, magenta, red, blue, black;
    3H/8 <= y < 5H/8:  a grey ramp, level x*255 // (W-1) (0 when W is 1);
    y >= 5H/8:         fine lines in three columns x*3//W: 1-pixel vertical
                       lines (white on even x), 2-pixel vertical lines (white
                       where (x // 2) is even), 1-pixel horizontal lines
                       (white on even y); the rest black.
  In grey, a colour is (299 R + 587 G + 114 B) // 1000. Divisions truncate.
"""

from . import cdr, idl

BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]

# Frames are pushed in writes of at least this many octets (whole frames each).
WRITE_OCTETS = 1 << 20
# Pages up to this size are encoded whole ahead of their StartPage; larger ones as they are sent.
WHOLE_PAGE_OCTETS = 64 * 1024 * 1024


def ramp_line(page_index, line, bpl):
    return ramp_octets(page_index, line, 0, bpl)


_RAMP = bytes(range(256)) * 2


def ramp_octets(page_index, line, column, size):
    """`size` octets of a ramp line from `column`, made without the rest of the line."""
    start = (31 * page_index + 7 * line + column) & 0xFF
    if size <= 256:
        return _RAMP[start : start + size]
    return (_RAMP * (size // 512 + 2))[start : start + size]


def grey(rgb):
    r, g, b = rgb
    return (299 * r + 587 * g + 114 * b) // 1000


class Image:
    """The lines of one page; lines are made once and kept while they repeat."""

    def __init__(self, kind, page_index, width, height, bpl, bit_depth):
        self.page_index = page_index
        self.width = width
        self.height = height
        self.bpl = bpl
        self.pixel = {24: 3, 8: 1}.get(bit_depth) if kind == "chart" else None
        if self.pixel is not None and bpl != width * self.pixel:
            self.pixel = None
        self.cache = {}

    def _band(self, y):
        h = self.height
        if 8 * y < 3 * h:
            return "bars"
        if 8 * y < 5 * h:
            return "ramp"
        return "lines-even" if y % 2 == 0 else "lines-odd"

    def _make(self, band):
        w = self.width
        colours = []
        for x in range(w):
            if band == "bars":
                c = BARS[x * 8 // w]
            elif band == "ramp":
                v = x * 255 // (w - 1) if w > 1 else 0
                c = (v, v, v)
            else:
                column = x * 3 // w
                if column == 0:
                    on = x % 2 == 0
                elif column == 1:
                    on = (x // 2) % 2 == 0
                else:
                    on = band == "lines-even"
                c = (255, 255, 255) if on else (0, 0, 0)
            colours.append(c)
        if self.pixel == 1:
            return bytes(grey(c) for c in colours)
        return bytes(v for c in colours for v in c)

    def line(self, y):
        if self.pixel is None:
            return ramp_line(self.page_index, y, self.bpl)
        band = self._band(y)
        data = self.cache.get(band)
        if data is None:
            data = self._make(band)
            self.cache[band] = data
        return data

    def octets(self, start, size):
        """`size` octets of the page from offset `start`."""
        out = bytearray()
        while size > 0:
            y, column = divmod(start, self.bpl)
            chunk = min(size, self.bpl - column)
            if self.pixel is None:
                out += ramp_octets(self.page_index, y, column, chunk)
            else:
                out += self.line(y)[column : column + chunk]
            start += chunk
            size -= chunk
        return bytes(out)


def realignment_entry(config, column):
    """The device's offset of pixel column `column`, in sixteenths of a line."""
    r = config["realignment"]
    spread = r["max_offset"] if r["spread"] is None else r["spread"]
    return (5 * column) % (spread + 1)


class ShiftedImage:
    """An image as a device that needs realignment scans it: pixel column c of line y is the
    column of line y - (offset(c) >> 4) of the image, white above the image's first line.

    Columns past the device's table are not shifted. Only whole lines are shifted: the
    sixteenths of an offset are left to the plug-in's blend."""

    def __init__(self, image, config, pixel_octets):
        self.image = image
        self.bpl = image.bpl
        self.pixel = pixel_octets
        columns = image.bpl // pixel_octets
        table = config["realignment"]["columns"]
        self.shifts = [realignment_entry(config, c) >> 4 if c < table else 0 for c in range(columns)]
        self.cache = {}

    def line(self, y):
        data = self.cache.get(y)
        if data is not None:
            return data
        out = bytearray(self.image.line(y))
        p = self.pixel
        sources = {}
        for c, w in enumerate(self.shifts):
            if w == 0:
                continue
            if w not in sources:
                sources[w] = self.image.line(y - w) if y >= w else b"\xff" * self.bpl
            out[c * p : (c + 1) * p] = sources[w][c * p : (c + 1) * p]
        data = bytes(out)
        if len(self.cache) > 64:
            self.cache.clear()
        self.cache[y] = data
        return data

    octets = Image.octets


def frame(order, packet, index):
    """Four varying octets, the byte-order octet, then the packet aligned from the frame start."""
    enc = cdr.Encoder(order)
    enc.raw(bytes((0x50, 0x4B, (index >> 8) & 0xFF, index & 0xFF)))
    enc.octet(order)
    cdr.encode(enc, idl.ScanPacket, packet)
    return enc.getvalue()


def group_writes(frames):
    """The frames joined into writes of at least WRITE_OCTETS octets, each of whole frames:
    (octets, whether it is the last write), made as they are asked for."""
    current, size = [], 0
    pending = None
    for f in frames:
        current.append(f)
        size += len(f)
        if size >= WRITE_OCTETS:
            if pending is not None:
                yield pending, False
            pending = b"".join(current)
            current, size = [], 0
    if current:
        if pending is not None:
            yield pending, False
        pending = b"".join(current)
    if pending is not None:
        yield pending, True
