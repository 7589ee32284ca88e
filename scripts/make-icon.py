#!/usr/bin/python3
"""Draws Velmarin's icon: a photo (sky, sun, hills) in a white frame with a smaller copy
of its corner stepping out of it, the way the program shrinks photos.

Writes, from one description of the shapes on a 32 x 32 grid:
  res/velmarin-32.png, res/velmarin-16.png  the window icon (resource 128), 16 colours,
                                            hard edges, as the icon resource holds them;
  res/velmarin-48.png, -128.png, -256.png   the desktop's larger sizes, full colour, smooth
                                            edges (drawn 8 times larger and reduced);
  res/velmarin.svg                          the same shapes as a scalable drawing.
Needs python3-pil."""
import os
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.join(HERE, "..", "res")

INK = (40, 40, 48)
PAPER = (255, 255, 255)
SKY = (96, 160, 224)
SUN = (255, 208, 64)
HILLS = (48, 136, 72)

# (kind, geometry on the 32-unit grid, fill, outlined). Rectangles and ellipses are given by
# their outer corners; polygons by their points.
SHAPES = [
    # The large photo: frame, sky, sun, hills.
    ("rect", (1, 3, 27, 25), PAPER, True),
    ("rect", (3, 5, 25, 23), SKY, False),
    ("ellipse", (17, 7, 22, 12), SUN, False),
    ("polygon", [(3, 23), (10, 13), (16, 19), (20, 15), (25, 21), (25, 23)], HILLS, False),
    # The small copy stepping out at the lower right.
    ("rect", (17, 17, 31, 31), PAPER, True),
    ("rect", (19, 19, 29, 29), SKY, False),
    ("polygon", [(19, 29), (23, 24), (26, 27), (29, 25), (29, 29)], HILLS, False),
]


def draw(size, scale_up=1):
    """The shapes at `size` pixels. With scale_up > 1 they are drawn that many times larger
    and reduced, which smooths their edges."""
    big = size * scale_up
    s = big / 32.0
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)

    def box(x0, y0, x1, y1):
        return [round(x0 * s), round(y0 * s), round(x1 * s) - 1, round(y1 * s) - 1]

    skies = [g for kind, g, fill, outlined in SHAPES if kind == "rect" and not outlined]
    far_x = {g[2] for g in skies}
    far_y = {g[3] for g in skies}
    for kind, geometry, fill, outlined in SHAPES:
        colour = fill + (255,)
        if kind == "rect":
            outline = INK + (255,) if outlined else None
            d.rectangle(box(*geometry), fill=colour, outline=outline, width=max(1, round(s)) if outlined else 0)
        elif kind == "ellipse":
            d.ellipse(box(*geometry), fill=colour)
        else:
            # A point on a sky's right or bottom edge is drawn in its last pixel, where box()
            # ends the sky.
            d.polygon([(x * s - (1 if x in far_x else 0), y * s - (1 if y in far_y else 0)) for x, y in geometry],
                      fill=colour)
    if scale_up > 1:
        img = img.resize((size, size), Image.LANCZOS)
    return img


def sixteen_colours(img):
    """Reduces to 16 colours with hard transparency, as the icon resource holds them."""
    rgb = img.convert("RGB").quantize(colors=15)
    out = rgb.convert("RGBA")
    out.putalpha(img.getchannel("A").point(lambda a: 255 if a >= 128 else 0))
    return out


def svg():
    def hexcolour(c):
        return "#%02x%02x%02x" % c

    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 32 32">',
             '  <title>Velmarin</title>']
    for kind, geometry, fill, outlined in SHAPES:
        if kind == "rect":
            x0, y0, x1, y1 = geometry
            if outlined:
                # The outline is one unit wide, inside the shape's corners.
                lines.append('  <rect x="%g" y="%g" width="%g" height="%g" fill="%s" stroke="%s" stroke-width="1"/>'
                             % (x0 + 0.5, y0 + 0.5, x1 - x0 - 1, y1 - y0 - 1, hexcolour(fill), hexcolour(INK)))
            else:
                lines.append('  <rect x="%g" y="%g" width="%g" height="%g" fill="%s"/>'
                             % (x0, y0, x1 - x0, y1 - y0, hexcolour(fill)))
        elif kind == "ellipse":
            x0, y0, x1, y1 = geometry
            lines.append('  <ellipse cx="%g" cy="%g" rx="%g" ry="%g" fill="%s"/>'
                         % ((x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2, hexcolour(fill)))
        else:
            points = " ".join("%g,%g" % p for p in geometry)
            lines.append('  <polygon points="%s" fill="%s"/>' % (points, hexcolour(fill)))
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    for size in (32, 16):
        sixteen_colours(draw(size)).save(os.path.join(RES, "velmarin-%d.png" % size))
    for size in (48, 128, 256):
        draw(size, scale_up=8).save(os.path.join(RES, "velmarin-%d.png" % size))
    with open(os.path.join(RES, "velmarin.svg"), "w") as f:
        f.write(svg())
