// Replays the picture-reader fuzzer's corpus as ordinary tests: the seed
// pictures (made by scripts/make-test-pictures.py) and any input that once
// broke the reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/image_io.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// The corpus is found through the KESTREL_SOURCE_DIR macro, so the tests read the files in the
// source tree wherever the build runs.
const fs::path kCorpus = fs::path(KESTREL_SOURCE_DIR) / "tests" / "fuzz" / "corpus";

// The seeds are 8x8 pictures of one pattern: a ramp r = (32 x + 4 y) mod
// 256 in red, 255 - r in green and 4 x y mod 256 in blue; palette and grey
// variants hold r mod 16, r mod 2^depth, or a palette entry i = r mod 16 of
// colour (16 i, 255 - 16 i, 8 i) or grey 16 i; alpha is r, 255 - r or a
// constant.
constexpr int kSide = 8;

// On the 8x8 seeds the largest value is ramp(7, 7) = 224 + 28 = 252, so the mod never wraps here;
// ramp(1, 0) = 32 gives green 223.
int ramp(int x, int y) { return (32 * x + 4 * y) % 256; }

// The EXPECT checks record a failure but let the test go on, so the caller still gets whatever the
// reader left in image.
LoadedPlanes loadSeed(const std::string& name) {
  LoadedPlanes image;
  std::string error;
  EXPECT_TRUE(loadImagePlanes((kCorpus / name).string(), image, error)) << error;
  EXPECT_EQ(image.width, kSide);
  EXPECT_EQ(image.height, kSide);
  return image;
}

// Every entry in the directory, seed or fuzzer find, must either load into 1 or 3 planes of values
// in [0, 1] or fail with the standard prefix and empty planes.
TEST(FuzzCorpus, EveryFileLoadsOrFailsWithASentence) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    ++files;
    const std::string path = entry.path().string();
    LoadedPlanes image;
    std::string error;
    if (loadImagePlanes(path, image, error)) {
      ASSERT_GT(image.width, 0) << path;
      ASSERT_GT(image.height, 0) << path;
      // A grey seed with alpha still loads as one channel, since alpha is kept apart from the
      // planes.
      ASSERT_TRUE(image.channels == 1 || image.channels == 3) << path;
      ASSERT_EQ(image.planes.size(),
                static_cast<std::size_t>(image.width) * image.height * image.channels);
      for (double v : image.planes) ASSERT_TRUE(v >= 0.0 && v <= 1.0) << path;
    } else {
      // rfind with start position 0 can only match at the start, so this is a starts-with test on
      // the error text.
      EXPECT_EQ(error.rfind("cannot read '" + path + "': ", 0), 0u) << error;
      EXPECT_TRUE(image.planes.empty());
    }
  }
  // Without this count an empty or misplaced corpus directory would pass the loop without testing
  // anything.
  EXPECT_GE(files, 30);
}

TEST(FuzzCorpus, SeedsLoadWithTheirChannelCountOrAreRefusedForTheirReason) {
  // Alpha never adds a channel, while palettes and BMPs with grey entries load as 1 channel and
  // coloured ones as 3.
  const std::map<std::string, int> channels = {
      {"grey1.png", 1},
      {"grey2.png", 1},
      {"grey4.png", 1},
      {"grey8.png", 1},
      {"grey16.png", 1},
      {"grey-alpha.png", 1},
      {"grey-alpha16.png", 1},
      {"grey-interlaced16.png", 1},
      {"palette4.png", 3},
      {"palette4-grey.png", 1},
      {"palette8-trns.png", 3},
      {"rgb.png", 3},
      {"rgb16.png", 3},
      {"rgb-key.png", 3},
      {"rgb-interlaced.png", 3},
      {"rgba.png", 3},
      {"rgba16.png", 3},
      {"baseline.jpg", 3},
      {"progressive.jpg", 3},
      {"grey.jpg", 1},
      {"cmyk.jpg", 3},
      {"1bit.bmp", 3},
      {"4bit.bmp", 3},
      {"8bit-top-down.bmp", 3},
      {"8bit-core.bmp", 3},
      {"8bit-grey.bmp", 1},
      {"16bit-565.bmp", 3},
      {"24bit.bmp", 3},
      {"24bit-top-down.bmp", 3},
      {"32bit.bmp", 3},
      {"32bit-alpha-v5.bmp", 3},
  };
  for (const auto& [name, count] : channels) {
    EXPECT_EQ(loadSeed(name).channels, count) << name;
  }
  const std::map<std::string, std::string> refusals = {
      {"rle8.bmp", "run-length compressed BMP pictures are not supported"},
      {"truncated.png", "truncated PNG data"},
      {"truncated.jpg", "truncated JPEG data"},
      {"truncated-padding.bmp", "truncated BMP pixel data"},
      {"offset-past-end.bmp", "BMP pixel data offset 1048576 lies beyond the end of the file"},
      {"text.txt", "not a PNG, JPEG or BMP picture"},
  };
  for (const auto& [name, reason] : refusals) {
    const std::string path = (kCorpus / name).string();
    LoadedPlanes image;
    std::string error;
    EXPECT_FALSE(loadImagePlanes(path, image, error)) << name;
    // The whole error text must match, including the quoted path and the prefix.
    EXPECT_EQ(error, "cannot read '" + path + "': " + reason);
  }
}

// These true-colour seeds must yield identical doubles, so a 16-bit seed has to scale back to
// exactly r / 255.0 and bottom-up BMPs must match top-down ones.
TEST(FuzzCorpus, TrueColourVariantsOfThePatternAgreeExactly) {
  for (const char* name : {"rgb.png", "rgb16.png", "rgb-key.png", "rgb-interlaced.png", "24bit.bmp",
                           "24bit-top-down.bmp", "32bit.bmp"}) {
    const LoadedPlanes image = loadSeed(name);
    ASSERT_EQ(image.channels, 3) << name;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        // Planes lie one after another, 64 values each: red at i, green at 64 + i, blue at 128 +
        // i.
        const int i = y * kSide + x;
        const int r = ramp(x, y);
        EXPECT_EQ(image.planes[i], r / 255.0) << name << " " << i;
        EXPECT_EQ(image.planes[64 + i], (255 - r) / 255.0) << name << " " << i;
        EXPECT_EQ(image.planes[128 + i], (4 * x * y % 256) / 255.0) << name << " " << i;
      }
    }
  }
}

// For grey seeds the only plane plays the part of red; each case gives the expected 8-bit red and
// alpha as functions of the ramp value r.
TEST(FuzzCorpus, PaletteGreyAndAlphaVariantsHoldTheirRedComponentAndAlpha) {
  const auto opaque = [](int) { return 255; };
  const struct {
    const char* name;
    int (*red)(int r);
    int (*alpha)(int r);
  } cases[] = {
      {"palette4.png", [](int r) { return 16 * (r % 16); }, opaque},
      {"palette4-grey.png", [](int r) { return 16 * (r % 16); }, opaque},
      {"palette8-trns.png", [](int r) { return 16 * (r % 16); },
       [](int r) { return r % 16 == 0 ? 0 : r % 16 == 1 ? 128 : 255; }},
      {"4bit.bmp", [](int r) { return 16 * (r % 16); }, opaque},
      {"8bit-top-down.bmp", [](int r) { return 16 * (r % 16); }, opaque},
      {"8bit-core.bmp", [](int r) { return 16 * (r % 16); }, opaque},
      {"8bit-grey.bmp", [](int r) { return 16 * (r % 16); }, opaque},
      {"1bit.bmp", [](int r) { return 16 * (r % 2); }, opaque},
      {"grey8.png", [](int r) { return r; }, opaque},
      {"grey4.png", [](int r) { return 17 * (r % 16); }, opaque},
      {"grey2.png", [](int r) { return 85 * (r % 4); }, opaque},
      {"grey1.png", [](int r) { return 255 * (r % 2); }, opaque},
      {"grey-alpha.png", [](int r) { return r; }, [](int r) { return 255 - r; }},
      {"grey-alpha16.png", [](int r) { return r; }, [](int r) { return 255 - r; }},
      {"rgba.png", [](int r) { return r; }, [](int r) { return r; }},
      {"rgba16.png", [](int r) { return r; }, [](int r) { return r; }},
      {"32bit-alpha-v5.bmp", [](int r) { return r; }, [](int) { return 128; }},
  };
  for (const auto& test : cases) {
    const LoadedPlanes image = loadSeed(test.name);
    // The unary plus turns the captureless lambda into a function pointer, and each case without
    // alpha carries that very pointer, so this comparison tells which seeds must have an alpha
    // plane.
    const bool hasAlpha = test.alpha != +opaque;
    // A seed with alpha keeps 64 alpha values, one per pixel; any other seed must leave alpha
    // empty.
    ASSERT_EQ(image.alpha.size(), hasAlpha ? std::size_t{kSide * kSide} : 0u) << test.name;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const int r = ramp(x, y);
        EXPECT_EQ(image.planes[y * kSide + x], test.red(r) / 255.0)
            << test.name << " " << x << "," << y;
        if (hasAlpha) {
          // Alpha is compared on a 16-bit scale, where an 8-bit alpha a reads a * 257; for
          // example, a constant 128 must read 32896.
          EXPECT_EQ(image.alpha[y * kSide + x], test.alpha(r) * 257) << test.name;
        }
      }
    }
  }
}

// A check made from the header must see the size and the plane count that
// the whole decode yields, in every format and colour type.
TEST(FuzzCorpus, AHeaderCheckSeesWhatTheDecodeYields) {
  for (const char* name : {"rgb.png", "rgba.png", "grey8.png", "palette8-trns.png", "palette4.png",
                           "baseline.jpg", "grey.jpg", "24bit.bmp", "8bit-core.bmp",
                           "32bit-alpha-v5.bmp", "16bit-565.bmp", "palette4-grey.png",
                           "cmyk.jpg", "8bit-grey.bmp"}) {
    const std::string path = (kCorpus / name).string();
    LoadedPlanes whole;
    std::string error;
    ASSERT_TRUE(loadImagePlanes(path, whole, error)) << error;
    std::vector<int> seen;
    // The check records the size and plane count it is shown, then refuses with its own reason.
    const HeaderCheck refuse = [&seen](int width, int height, int planes, std::string& reason) {
      seen = {width, height, planes};
      reason = "refused by the check";
      return false;
    };
    LoadedPlanes refused;
    EXPECT_FALSE(loadImagePlanes(path, refused, error, RowOrder::TopDown, refuse));
    // The check must be shown the width, height and channel count of the full decode, so cmyk.jpg
    // must be announced with 3 planes and palette4-grey.png with 1.
    EXPECT_EQ(seen, (std::vector<int>{whole.width, whole.height, whole.channels})) << name;
    EXPECT_EQ(error, "cannot read '" + path + "': refused by the check");
    // A refusal by the check must leave no planes behind, just like a failed decode.
    EXPECT_TRUE(refused.planes.empty()) << name;
  }
}

}  // namespace
}  // namespace kestrel
