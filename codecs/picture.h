// The decoded picture that every codec produces and consumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrel {

// width x height pixels of three bytes (red, green, blue), rows top first,
// no padding between rows, and the alpha of each pixel when the picture has
// one. The other fields describe the file the picture came from; encoders
// ignore them and write RGB (RGBA in a PNG, when alpha is set), with the
// metadata where the format holds it.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  // Bits per pixel as stored, counting 16-bit channels as 8 bits.
  int bitsPerPixel = 24;
  // False for grey pictures and for palettes whose entries are all grey:
  // their pixels hold one level, repeated in the three components of rgb.
  bool inColour = true;
  // An alpha channel, or transparency in a palette. A single transparent
  // colour key on a true-colour PNG is not counted as alpha.
  bool hasAlpha = false;
  // One sample a pixel, 0 transparent to 255 opaque, laid out as the
  // pixels of rgb, when hasAlpha; empty otherwise.
  std::vector<std::uint8_t> alpha;
  // The samples at 16 bits, laid out as rgb and alpha, when the file holds
  // 16 bits a channel (rgb and alpha then hold the nearest bytes); empty
  // otherwise. The PNG encoder writes 16 bits when deep is set.
  std::vector<std::uint16_t> deep;
  std::vector<std::uint16_t> deepAlpha;
  // The camera's Exif block (from its TIFF header on, as PNG's eXIf chunk
  // holds it) and the colour profile; empty when the file has none.
  std::vector<std::uint8_t> exif;
  std::vector<std::uint8_t> iccProfile;
};

// The byte nearest to a 16-bit sample.
inline std::uint8_t nearestByte(std::uint16_t word) {
  return static_cast<std::uint8_t>((std::uint32_t{word} * 255 + 32767) / 65535);
}

// Checks width x height against maxPixels before anything is allocated for
// the pixels. On refusal sets reason, e.g. "70000x70000 pixels exceeds the
// limit of 268435456".
bool pictureSizeAllowed(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels,
                        std::string& reason);

// Which pictures a decoder takes, judged from the header before anything is
// allocated for the pixels: at most maxPixels pixels and, when set, only
// those that accepts lets through. accepts sees the picture with every field
// filled in but rgb still empty, and sets reason when it refuses.
struct PictureLimit {
  // A bare pixel count is the limit most callers need.
  PictureLimit(std::uint64_t maxPixels) : maxPixels(maxPixels) {}

  std::uint64_t maxPixels;
  std::function<bool(const Picture& header, std::string& reason)> accepts;
};

// The header check of limit.accepts; true when it is not set.
bool headerAccepted(const Picture& header, const PictureLimit& limit, std::string& reason);

// Appends size bytes to out; false when memory runs out. Never throws, so
// library callbacks may call it.
bool appendBytes(std::vector<std::uint8_t>& out, const std::uint8_t* bytes,
                 std::size_t size) noexcept;

}  // namespace kestrel
