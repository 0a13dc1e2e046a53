#!/usr/bin/python3
"""Every kind of colour file through the built commands, read back by Pillow.

Usage: colour_kinds_test.py KESTREL MARLIN OSPREY

marlin and osprey deconvolve with the point kernel, so their results must
hold the input's colours; kestrel runs blind. Pillow, not our reader, checks
the colour type, depth, alpha and colours of what the commands write.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

from PIL import Image

SIDE = 40
KESTREL, MARLIN, OSPREY = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)


def colour_at(x, y):
    """A smooth colour pattern whose three components differ."""
    return ((x * 5 + y * 2) % 200 + 30, (x * 2 + y * 5) % 180 + 40, (x * y) % 150 + 60)


def alpha_at(x, y):
    return 0 if x < 4 else (x * 13 + y * 7) % 256


def colour_picture():
    picture = Image.new("RGB", (SIDE, SIDE))
    picture.putdata([colour_at(x, y) for y in range(SIDE) for x in range(SIDE)])
    return picture


def alpha_plane():
    plane = Image.new("L", (SIDE, SIDE))
    plane.putdata([alpha_at(x, y) for y in range(SIDE) for x in range(SIDE)])
    return plane


def read_picture(path):
    with Image.open(path) as picture:
        return picture.copy()


def png_header(path):
    """(bit depth, colour type) from the IHDR chunk."""
    with open(path, "rb") as f:
        data = f.read(26)
    return data[24], data[25]


def alpha16_at(x, y):
    """Alpha whose low byte matters."""
    return alpha_at(x, y) * 256 + (x * 3 + y) % 256


def write_rgba16(path):
    """An RGBA PNG of 16 bits a channel (Pillow writes none)."""
    rows = b""
    for y in range(SIDE):
        row = b"\0"
        for x in range(SIDE):
            r, g, b = colour_at(x, y)
            row += struct.pack(">HHHH", r * 257, g * 257, b * 257, alpha16_at(x, y))
        rows += row

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIDE, SIDE, 16, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def read_png_samples(path, channels, sample_bytes):
    """The pixels of a non-interlaced PNG as tuples of samples, undoing the
    row filters here so that no reader of ours is involved."""
    with open(path, "rb") as f:
        data = f.read()
    position, compressed = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        if kind == b"IDAT":
            compressed += data[position + 8:position + 8 + length]
        position += 12 + length
    raw = zlib.decompress(compressed)
    stride = SIDE * channels * sample_bytes
    step = channels * sample_bytes
    previous = bytearray(stride)
    pixels = []
    for y in range(SIDE):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - step] if i >= step else 0
            up = previous[i]
            upper_left = previous[i - step] if i >= step else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                estimate = left + up - upper_left
                nearest = min((abs(estimate - left), 0, left), (abs(estimate - up), 1, up),
                              (abs(estimate - upper_left), 2, upper_left))[2]
                row[i] = (row[i] + nearest) & 255
        previous = row
        for x in range(SIDE):
            at = x * step
            pixels.append(tuple(int.from_bytes(row[at + c * sample_bytes:at + (c + 1) * sample_bytes],
                                               "big") for c in range(channels)))
    return pixels


class ColourKinds(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.dir = self.scratch.name
        kernel = Image.new("L", (3, 3))
        kernel.putpixel((1, 1), 255)
        kernel.save(self.path("point.png"))

    def tearDown(self):
        self.scratch.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_command(self, *arguments):
        done = subprocess.run(list(arguments), capture_output=True, text=True,
                              env=dict(os.environ, KESTREL_THREADS="2"))
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def point_deconvolution(self, name, output="out.png", command=None):
        stdout = self.run_command(command or MARLIN, self.path(name), self.path("point.png"),
                                  self.path(output))
        return read_picture(self.path(output)), stdout

    def assert_colours_near(self, result, expected, tolerance):
        worst = max(abs(a - b) for p, q in zip(result.getdata(), expected.getdata())
                    for a, b in zip(p, q))
        self.assertLessEqual(worst, tolerance)

    def test_rgba_keeps_its_colours_and_its_alpha_unchanged(self):
        source = colour_picture()
        source.putalpha(alpha_plane())
        source.save(self.path("rgba.png"))
        for command in (MARLIN, OSPREY):
            result, _ = self.point_deconvolution("rgba.png", command=command)
            self.assertEqual(png_header(self.path("out.png")), (8, 6))
            self.assertEqual(result.mode, "RGBA")
            self.assertEqual(list(result.getchannel("A").getdata()), list(alpha_plane().getdata()))
            self.assert_colours_near(result.convert("RGB"), colour_picture(), 12)

    def test_sixteen_bit_alpha_stays_sixteen_bits(self):
        write_rgba16(self.path("rgba16.png"))
        self.point_deconvolution("rgba16.png")
        self.assertEqual(png_header(self.path("out.png")), (16, 6))
        samples = read_png_samples(self.path("out.png"), 4, 2)
        self.assertEqual([pixel[3] for pixel in samples], [alpha16_at(x, y) for y in range(SIDE)
                                                            for x in range(SIDE)])

    def test_grey_with_alpha_stays_grey_and_keeps_alpha(self):
        grey = colour_picture().convert("L")
        Image.merge("LA", (grey, alpha_plane())).save(self.path("la.png"))
        result, _ = self.point_deconvolution("la.png")
        self.assertEqual(png_header(self.path("out.png")), (8, 6))
        self.assertTrue(all(r == g == b for r, g, b, _ in result.getdata()))
        self.assertEqual(list(result.getchannel("A").getdata()), list(alpha_plane().getdata()))
        self.assert_colours_near(result.convert("RGB"), grey.convert("RGB"), 12)

    def test_a_colour_palette_comes_out_in_colour(self):
        paletted = colour_picture().quantize(64)
        paletted.save(self.path("palette.png"))
        result, _ = self.point_deconvolution("palette.png")
        self.assertEqual(png_header(self.path("out.png")), (8, 2))
        self.assert_colours_near(result, paletted.convert("RGB"), 12)

    def test_a_grey_palette_comes_out_grey(self):
        paletted = colour_picture().convert("L").convert("P")
        self.assertTrue(all(r == g == b for r, g, b in paletted.convert("RGB").getdata()))
        paletted.save(self.path("grey-palette.png"))
        result, _ = self.point_deconvolution("grey-palette.png")
        self.assertEqual(png_header(self.path("out.png")), (8, 2))
        self.assertTrue(all(r == g == b for r, g, b in result.getdata()))

    def test_palette_transparency_becomes_an_alpha_channel(self):
        paletted = colour_picture().quantize(64)
        paletted.save(self.path("palette-trns.png"), transparency=0)
        result, _ = self.point_deconvolution("palette-trns.png")
        self.assertEqual(result.mode, "RGBA")
        expected = [0 if index == 0 else 255 for index in paletted.getdata()]
        self.assertEqual(list(result.getchannel("A").getdata()), expected)

    def test_a_cmyk_jpeg_reads_in_its_colours(self):
        # Pillow writes Adobe's inverted CMYK, as Photoshop does.
        colour_picture().convert("CMYK").save(self.path("cmyk.jpg"), quality=95)
        result, _ = self.point_deconvolution("cmyk.jpg")
        self.assertEqual(png_header(self.path("out.png")), (8, 2))
        self.assert_colours_near(result, colour_picture(), 20)

    def test_alpha_dropped_by_a_jpeg_output_is_said_in_one_line(self):
        source = colour_picture()
        source.putalpha(alpha_plane())
        source.save(self.path("rgba.png"))
        result, stdout = self.point_deconvolution("rgba.png", output="out.jpg")
        self.assertEqual(result.mode, "RGB")
        notices = [line for line in stdout.splitlines() if "alpha" in line]
        self.assertEqual(len(notices), 1, stdout)
        self.assertIn("out.jpg", notices[0])
        _, stdout = self.point_deconvolution("rgba.png", output="out.png")
        self.assertNotIn("alpha", stdout)

    def test_kestrel_keeps_colour_and_alpha_blind(self):
        source = colour_picture()
        source.putalpha(alpha_plane())
        source.save(self.path("rgba.png"))
        for estimator in ("classic", "sparse"):
            self.run_command(KESTREL, "--estimator", estimator, self.path("rgba.png"),
                             self.path("blind.png"), "5", "5", "2.2")
            result = read_picture(self.path("blind.png"))
            self.assertEqual(result.mode, "RGBA")
            self.assertEqual(list(result.getchannel("A").getdata()), list(alpha_plane().getdata()))
            self.assertTrue(any(r != g for r, g, _, _ in result.getdata()))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
