#!/usr/bin/python3
"""Draws Velmarin's window icon (resource 128) at 32 x 32 and 16 x 16 in 16 colours:
a photo (sky, sun, hills) in a white frame with a smaller copy of its corner stepping
out of it, the way the program shrinks photos. Writes res/velmarin-32.png and
res/velmarin-16.png. Needs python3-pil."""
import os
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.join(HERE, "..", "res")


def draw(size):
    s = size / 32.0
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)

    def box(x0, y0, x1, y1):
        return [round(x0 * s), round(y0 * s), round(x1 * s) - 1, round(y1 * s) - 1]

    # The large photo: frame, sky, sun, hills.
    d.rectangle(box(1, 3, 27, 25), fill=(255, 255, 255, 255), outline=(40, 40, 48, 255))
    d.rectangle(box(3, 5, 25, 23), fill=(96, 160, 224, 255))
    d.ellipse(box(17, 7, 22, 12), fill=(255, 208, 64, 255))
    d.polygon([(3 * s, 23 * s - 1), (10 * s, 13 * s), (16 * s, 19 * s), (20 * s, 15 * s), (25 * s - 1, 21 * s),
               (25 * s - 1, 23 * s - 1)], fill=(48, 136, 72, 255))
    # The small copy stepping out at the lower right.
    d.rectangle(box(17, 17, 31, 31), fill=(255, 255, 255, 255), outline=(40, 40, 48, 255))
    d.rectangle(box(19, 19, 29, 29), fill=(96, 160, 224, 255))
    d.polygon([(19 * s, 29 * s - 1), (23 * s, 24 * s), (26 * s, 27 * s), (29 * s - 1, 25 * s), (29 * s - 1, 29 * s - 1)],
              fill=(48, 136, 72, 255))
    # Reduce to 16 colours, as the icon resource holds them.
    rgb = img.convert("RGB").quantize(colors=15)
    out = rgb.convert("RGBA")
    out.putalpha(img.getchannel("A").point(lambda a: 255 if a >= 128 else 0))
    return out


if __name__ == "__main__":
    for size in (32, 16):
        draw(size).save(os.path.join(RES, "velmarin-%d.png" % size))
