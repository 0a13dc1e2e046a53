/*
 * Decodes BMP files into a Picture of RGB bytes, with optional alpha, and encodes pictures as
 * 24-bit bottom-up BMP files. decodeBmp checks the signature, then readLayout parses the headers
 * into a BmpLayout. readLayout uses readMasks for 16 and 32-bit pictures, and checks each offset
 * and size against the file length. decodePixels then walks the stored rows and turns palette
 * indices, BGR triples or masked fields into RGB. Decoding fills a local Picture and moves it into
 * the caller's only on success, so a failure leaves the output untouched. encodeBmp writes a
 * 14-byte file header, a 40-byte info header and 4-byte-padded rows.
 */
#include "codecs/bmp_codec.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

namespace kestrel {
namespace {

// Header sizes in bytes: the file header, then the core, info and OS/2 headers that follow it; 52,
// 56, 108 and 124-byte headers are matched by literal values in readLayout.
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kOs2HeaderSize = 64;

// Compression codes of the info header.
constexpr std::uint32_t kUncompressed = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitfields = 3;
constexpr std::uint32_t kEmbeddedJpeg = 4;
constexpr std::uint32_t kEmbeddedPng = 5;
constexpr std::uint32_t kAlphaBitfields = 6;

// 72 dots per inch, the customary resolution of a picture without one.
constexpr std::uint32_t kPixelsPerMetre = 2835;

// Little-endian readers; read16 widens to 32 bits so callers can mix the results.
std::uint32_t read16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }

std::uint32_t read32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

void write16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Low half first, keeping the file little-endian.
void write32(std::uint8_t* p, std::uint32_t v) {
  write16(p, v);
  write16(p + 2, v >> 16);
}

// One colour field of a 16 or 32-bit pixel: a run of contiguous bits.
struct ColourField {
  std::uint32_t mask = 0;
  // Position of the mask's lowest set bit.
  int shift = 0;
  // All-ones value of the field once shifted down; for mask 0x7C00, shift is 10 and maximum is 31,
  // so 31 maps to 255 and 16 to (4080 + 15) / 31 = 132.
  std::uint64_t maximum = 0;

  // Scales the field to 0..255, rounding to nearest; a missing field reads 0.
  std::uint8_t byteOf(std::uint32_t pixel) const {
    // A zero mask leaves maximum at 0, so this return also prevents a division by zero.
    if (mask == 0) return 0;
    const std::uint64_t value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((value * 255 + maximum / 2) / maximum);
  }
};

// Fills field from mask and rejects masks whose set bits are not contiguous: the shifted run must
// be all ones, so run & (run + 1) is zero. 0x03E0 gives run 0x1F, which is accepted; 0x0005 gives
// run 5, and 5 & 6 is 4, so it is rejected. The field is reset first, so a zero or rejected mask
// leaves it empty. The loop ends because the mask is non-zero there.
bool makeField(std::uint32_t mask, ColourField& field) {
  field = ColourField{};
  if (mask == 0) return true;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const std::uint64_t run = mask >> shift;
  if (run & (run + 1)) return false;
  field.mask = mask;
  field.shift = shift;
  field.maximum = run;
  return true;
}

// Everything the header says about where and how the pixels are stored,
// each size and offset already checked against the file.
struct BmpLayout {
  std::uint32_t width = 0;
  // Always the absolute height; topDown keeps the sign.
  std::uint32_t rows = 0;
  bool topDown = false;
  int bitsPerPixel = 0;
  // Points into the caller's file bytes, so it is valid only while those bytes live.
  const std::uint8_t* palette = nullptr;
  std::uint32_t paletteCount = 0;
  // Bytes per palette entry: 4 (blue, green, red, spare), or 3 for core headers.
  std::size_t paletteEntry = 4;
  ColourField red, green, blue, alpha;
  const std::uint8_t* pixels = nullptr;
  // Stride of one stored row, padded to a multiple of 4 bytes.
  std::size_t rowBytes = 0;
};

// Lets callers write return fail(reason, ...) in one step.
bool fail(std::string& reason, std::string text) {
  reason = std::move(text);
  return false;
}

// Sets the red, green, blue and alpha fields. Uncompressed 16-bit pictures get 5-5-5 masks and
// uncompressed 32-bit pictures get 8-8-8, both without alpha. With a 40-byte header the masks
// follow the header, so headersEnd moves past them. Larger headers hold the masks at the same
// offset (byte 54), three for 52 bytes and four from 56 bytes on.
bool readMasks(const std::uint8_t* data, std::size_t size, std::uint32_t headerSize,
               std::uint32_t compression, int bitsPerPixel, BmpLayout& layout,
               std::size_t& headersEnd, std::string& reason) {
  std::uint32_t masks[4] = {0, 0, 0, 0};
  if (compression == kUncompressed) {
    if (bitsPerPixel == 16) {
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    } else {
      masks[0] = 0xFF0000;
      masks[1] = 0x00FF00;
      masks[2] = 0x0000FF;
    }
  } else {
    // Masks follow an info header: three of them, or four when alpha is
    // announced. Later headers hold them: the 52-byte one red, green and
    // blue, the larger ones alpha too.
    const std::size_t start = kFileHeaderSize + kInfoHeaderSize;
    std::size_t count = compression == kAlphaBitfields ? 4 : 3;
    if (headerSize == kInfoHeaderSize) {
      headersEnd += 4 * count;
      if (headersEnd > size) return fail(reason, "truncated BMP colour masks");
    } else {
      count = std::min<std::size_t>(4, (headerSize - kInfoHeaderSize) / 4);
    }
    for (std::size_t i = 0; i < count; ++i) masks[i] = read32(data + start + 4 * i);
  }
  // 0xFFFF for 16 bits and 0xFFFFFFFF for 32; the shift is done in 64 bits, so 32 is a valid
  // shift.
  const std::uint64_t pixelMask = (std::uint64_t{1} << bitsPerPixel) - 1;
  const bool fieldsValid = makeField(masks[0], layout.red) && makeField(masks[1], layout.green) &&
                           makeField(masks[2], layout.blue) && makeField(masks[3], layout.alpha);
  // OR equals the sum only when no two masks share a bit: 0xFF00 and 0x0F00 OR to 0xFF00 but sum
  // to 0x10E00, so they are rejected.
  const std::uint64_t all = std::uint64_t{masks[0]} | masks[1] | masks[2] | masks[3];
  const std::uint64_t sum = std::uint64_t{masks[0]} + masks[1] + masks[2] + masks[3];
  // Each colour needs bits of its own, inside the pixel and apart from the others.
  if (!fieldsValid || !masks[0] || !masks[1] || !masks[2] || all != sum || (all & ~pixelMask)) {
    return fail(reason, "invalid BMP colour masks");
  }
  return true;
}

bool readLayout(const std::uint8_t* data, std::size_t size, const PictureLimit& limit,
                BmpLayout& layout, std::string& reason) {
  // Four bytes past the file header are needed to read the header size.
  if (size < kFileHeaderSize + 4) return fail(reason, "truncated BMP header");
  const std::uint32_t pixelOffset = read32(data + 10);
  const std::uint32_t headerSize = read32(data + kFileHeaderSize);
  const bool core = headerSize == kCoreHeaderSize;
  if (!core && headerSize != kInfoHeaderSize && headerSize != 52 && headerSize != 56 &&
      headerSize != kOs2HeaderSize && headerSize != 108 && headerSize != 124) {
    return fail(reason, "unsupported BMP header of " + std::to_string(headerSize) + " bytes");
  }
  std::size_t headersEnd = kFileHeaderSize + headerSize;
  if (headersEnd > size) return fail(reason, "truncated BMP header");

  const std::uint8_t* header = data + kFileHeaderSize;
  std::int64_t width, height;
  int bitsPerPixel;
  std::uint32_t compression = kUncompressed, coloursUsed = 0;
  if (core) {
    // Core headers store unsigned 16-bit sizes, so their pictures are always bottom-up.
    width = read16(header + 4);
    height = read16(header + 6);
    bitsPerPixel = static_cast<int>(read16(header + 10));
  } else {
    // Info-style headers store signed 32-bit sizes; a negative height marks a top-down picture.
    width = static_cast<std::int32_t>(read32(header + 4));
    height = static_cast<std::int32_t>(read32(header + 8));
    bitsPerPixel = static_cast<int>(read16(header + 14));
    compression = read32(header + 16);
    coloursUsed = read32(header + 32);
  }
  if (width <= 0) return fail(reason, "BMP width " + std::to_string(width) + " is not positive");
  if (height == 0) return fail(reason, "BMP height is zero");
  layout.topDown = height < 0;
  // Negating in unsigned arithmetic keeps -2147483648 from overflowing; a height of -600 gives 600
  // rows, top-down.
  const std::uint64_t rows = height < 0 ? -static_cast<std::uint64_t>(height) : height;
  if (!pictureSizeAllowed(static_cast<std::uint64_t>(width), rows, limit.maxPixels, reason)) {
    return false;
  }
  layout.width = static_cast<std::uint32_t>(width);
  layout.rows = static_cast<std::uint32_t>(rows);

  if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 &&
      bitsPerPixel != 24 && bitsPerPixel != 32) {
    return fail(reason,
                "unsupported BMP depth of " + std::to_string(bitsPerPixel) + " bits per pixel");
  }
  layout.bitsPerPixel = bitsPerPixel;
  const bool masked = bitsPerPixel == 16 || bitsPerPixel == 32;
  if (compression == kRle8 || compression == kRle4) {
    return fail(reason, "run-length compressed BMP pictures are not supported");
  }
  if (compression == kEmbeddedJpeg || compression == kEmbeddedPng) {
    return fail(reason, "BMP pictures holding JPEG or PNG data are not supported");
  }
  // OS/2 headers give codes 3 and 4 other meanings (Huffman, 24-bit RLE).
  const bool maskCode = compression == kBitfields || compression == kAlphaBitfields;
  // Accepts uncompressed data at any depth. Mask codes 3 and 6 are accepted only at 16 or 32 bits
  // and not with the 64-byte header. A 24-bit picture with code 3, for example, is refused.
  if (compression != kUncompressed && !(maskCode && masked && headerSize != kOs2HeaderSize)) {
    return fail(reason, "unsupported BMP compression " + std::to_string(compression) + " for " +
                            std::to_string(bitsPerPixel) + " bits per pixel");
  }
  // readMasks may advance headersEnd, so it must run before the pixel-offset checks below.
  if (masked &&
      !readMasks(data, size, headerSize, compression, bitsPerPixel, layout, headersEnd, reason)) {
    return false;
  }

  if (pixelOffset >= size) {
    return fail(reason, "BMP pixel data offset " + std::to_string(pixelOffset) +
                            " lies beyond the end of the file");
  }
  // This check also keeps pixelOffset - headersEnd from underflowing in the palette room below.
  if (pixelOffset < headersEnd) {
    return fail(reason,
                "BMP pixel data offset " + std::to_string(pixelOffset) + " lies inside the header");
  }
  if (bitsPerPixel <= 8) {
    const std::uint32_t capacity = std::uint32_t{1} << bitsPerPixel;
    if (coloursUsed > capacity) {
      return fail(reason, "BMP palette of " + std::to_string(coloursUsed) +
                              " colours is too large for " + std::to_string(bitsPerPixel) +
                              " bits per pixel");
    }
    // The palette is what lies between the headers and the pixels, up to
    // its announced count: core headers announce none, and some writers
    // store fewer entries than the depth allows.
    layout.paletteEntry = core ? 3 : 4;
    // Whole entries that fit in the gap. With a 40-byte header, 8 bits per pixel and offset 1078,
    // the headers end at 54, so (1078 - 54) / 4 gives 256 entries.
    const std::size_t room = (pixelOffset - headersEnd) / layout.paletteEntry;
    const std::uint32_t announced = coloursUsed == 0 ? capacity : coloursUsed;
    layout.paletteCount = static_cast<std::uint32_t>(std::min<std::size_t>(announced, room));
    layout.palette = data + headersEnd;
    // Reached when the gap holds less than one entry or a count of zero is announced.
    if (layout.paletteCount == 0) return fail(reason, "the BMP palette is missing");
  }

  // Rows are padded to whole 32-bit words; the last row's padding may be
  // missing. The comparison divides rather than multiplies, so no product of
  // header fields can overflow whatever the pixel limit.
  const std::uint64_t rowBits = static_cast<std::uint64_t>(width) * bitsPerPixel;
  // Width 5 at 24 bits gives 120 bits, so rows take 16 bytes and the last row needs only 15.
  // Because width is positive, rowBytes is at least 4 and the division below is safe.
  const std::uint64_t rowBytes = (rowBits + 31) / 32 * 4;
  const std::uint64_t lastRowBytes = (rowBits + 7) / 8;
  const std::uint64_t available = size - pixelOffset;
  // Tests (rows - 1) * rowBytes + lastRowBytes <= available. available is at least 1 because the
  // offset lies inside the file.
  if (lastRowBytes > available || rows - 1 > (available - lastRowBytes) / rowBytes) {
    return fail(reason, "truncated BMP pixel data");
  }
  // Only the headers can tell a missing last padding from a lost end: a file
  // shorter than the sizes they declare lost its end.
  const std::uint64_t declaredFileBytes = read32(data + 2);
  // The info header's image-size field at offset 20; core headers have none, so 0 makes the test
  // pass.
  const std::uint64_t declaredPixelBytes = core ? 0 : read32(header + 20);
  if (size < declaredFileBytes || available < declaredPixelBytes) {
    return fail(reason, "truncated BMP pixel data");
  }
  layout.pixels = data + pixelOffset;
  layout.rowBytes = static_cast<std::size_t>(rowBytes);
  return true;
}

// True when a palette holds an entry whose components differ.
bool paletteHoldsColour(const BmpLayout& layout) {
  for (std::uint32_t i = 0; i < layout.paletteCount; ++i) {
    const std::uint8_t* colour = layout.palette + i * layout.paletteEntry;
    if (colour[0] != colour[1] || colour[1] != colour[2]) return true;
  }
  return false;
}

// Reads stored rows in file order; in a bottom-up file, stored row 0 becomes the picture's last
// row y. Palette and 24-bit data are stored BGR and written out as RGB.
bool decodePixels(const BmpLayout& layout, Picture& picture, std::string& reason) {
  const std::size_t width = layout.width;
  const int bits = layout.bitsPerPixel;
  for (std::size_t row = 0; row < layout.rows; ++row) {
    const std::uint8_t* source = layout.pixels + row * layout.rowBytes;
    const std::size_t y = layout.topDown ? row : layout.rows - 1 - row;
    std::uint8_t* target = picture.rgb.data() + y * width * 3;
    for (std::size_t x = 0; x < width; ++x, target += 3) {
      if (bits <= 8) {
        // Pixels are packed from the most significant bits of each byte.
        const std::size_t bit = x * bits;
        // For 4 bits at x = 3 the bit offset is 12, so byte 1 is read with shift 8 - 4 - 4 = 0,
        // giving its low nibble; for 1 bit at x = 0 the shift is 7, giving the top bit.
        const std::uint32_t index = (source[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // The palette may hold fewer entries than the depth can index. A failure here leaves only
        // the local Picture half-filled.
        if (index >= layout.paletteCount) {
          return fail(reason, "BMP pixel index " + std::to_string(index) +
                                  " lies outside the palette of " +
                                  std::to_string(layout.paletteCount) + " colours");
        }
        const std::uint8_t* colour = layout.palette + index * layout.paletteEntry;
        target[0] = colour[2];
        target[1] = colour[1];
        target[2] = colour[0];
      } else if (bits == 24) {
        const std::uint8_t* pixel = source + 3 * x;
        target[0] = pixel[2];
        target[1] = pixel[1];
        target[2] = pixel[0];
      } else {
        const std::uint32_t pixel = bits == 16 ? read16(source + 2 * x) : read32(source + 4 * x);
        target[0] = layout.red.byteOf(pixel);
        target[1] = layout.green.byteOf(pixel);
        target[2] = layout.blue.byteOf(pixel);
        // Written only when decodeBmp sized the alpha buffer, that is when an alpha mask exists.
        if (!picture.alpha.empty()) picture.alpha[y * width + x] = layout.alpha.byteOf(pixel);
      }
    }
  }
  return true;
}

}  // namespace

bool isBmp(const std::uint8_t* data, std::size_t size) {
  return size >= 2 && data[0] == 'B' && data[1] == 'M';
}

bool decodeBmp(const std::uint8_t* data, std::size_t size, const PictureLimit& limit,
               Picture& picture, std::string& reason) {
  if (!isBmp(data, size)) return fail(reason, "not a BMP picture");
  BmpLayout layout;
  if (!readLayout(data, size, limit, layout, reason)) return false;
  Picture decoded;
  decoded.width = static_cast<int>(layout.width);
  decoded.height = static_cast<int>(layout.rows);
  decoded.bitsPerPixel = layout.bitsPerPixel;
  // Depths above 8 count as colour whatever the pixels hold; palettes count as colour only when an
  // entry is not grey.
  decoded.inColour = layout.bitsPerPixel > 8 || paletteHoldsColour(layout);
  decoded.hasAlpha = layout.alpha.mask != 0;
  // Runs before the RGB and alpha buffers are allocated.
  if (!headerAccepted(decoded, limit, reason)) return false;
  const std::size_t pixels = std::size_t{layout.width} * layout.rows;
  decoded.rgb.resize(pixels * 3);
  if (decoded.hasAlpha) decoded.alpha.resize(pixels);
  if (!decodePixels(layout, decoded, reason)) return false;
  // Writers that leave the alpha bits zero throughout mean no transparency.
  if (std::all_of(decoded.alpha.begin(), decoded.alpha.end(),
                  [](std::uint8_t a) { return a == 0; })) {
    decoded.hasAlpha = false;
    decoded.alpha.clear();
  }
  picture = std::move(decoded);
  return true;
}

bool encodeBmp(const Picture& picture, std::vector<std::uint8_t>& file, std::string& reason) {
  assert(picture.width > 0 && picture.height > 0);
  assert(picture.rgb.size() == static_cast<std::size_t>(picture.width) * picture.height * 3);
  const std::uint64_t width = static_cast<std::uint64_t>(picture.width);
  const std::uint64_t height = static_cast<std::uint64_t>(picture.height);
  // Rows padded to 4 bytes: width 5 needs 15 bytes and gets 16.
  const std::uint64_t rowBytes = (width * 3 + 3) / 4 * 4;
  const std::uint64_t headers = kFileHeaderSize + kInfoHeaderSize;
  const std::uint64_t total = headers + rowBytes * height;
  // The file-size field is 32 bits, so the whole file must fit in it.
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    return fail(reason, "the picture is too large for a BMP file");
  }
  // Zero fill supplies the row padding and the header fields left unwritten, such as the
  // colours-used count.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(total), 0);
  std::uint8_t* p = bytes.data();
  p[0] = 'B';
  p[1] = 'M';
  write32(p + 2, static_cast<std::uint32_t>(total));
  write32(p + 10, static_cast<std::uint32_t>(headers));
  std::uint8_t* info = p + kFileHeaderSize;
  write32(info, kInfoHeaderSize);
  write32(info + 4, static_cast<std::uint32_t>(width));
  // A positive height marks the file as bottom-up.
  write32(info + 8, static_cast<std::uint32_t>(height));
  // Plane count, which is 1.
  write16(info + 12, 1);
  write16(info + 14, 24);
  write32(info + 16, kUncompressed);
  write32(info + 20, static_cast<std::uint32_t>(rowBytes * height));
  write32(info + 24, kPixelsPerMetre);
  write32(info + 28, kPixelsPerMetre);
  // Bottom-up: the file's first row is the picture's last.
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint8_t* source = picture.rgb.data() + (height - 1 - y) * width * 3;
    std::uint8_t* target = p + headers + y * rowBytes;
    for (std::uint64_t x = 0; x < width; ++x) {
      // Picture RGB stored as BGR.
      target[3 * x] = source[3 * x + 2];
      target[3 * x + 1] = source[3 * x + 1];
      target[3 * x + 2] = source[3 * x];
    }
  }
  // The output is replaced only here, after every step has succeeded.
  file = std::move(bytes);
  return true;
}

}  // namespace kestrel
