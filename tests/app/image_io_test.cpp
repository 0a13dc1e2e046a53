/*
 * Tests the image file layer from the outside: format detection by name, saving planes and loading
 * them back, kernel pictures, content-based format fallback, row order, every channel layout the
 * loader accepts, exact error sentences, 16-bit precision, sample packing, camera metadata, size
 * limits, the safety of writes, destination checks and batches. Each TEST_F gets a fresh directory
 * from the fixture. Files are built from specs by the picture builders, or made by saving planes
 * and then editing their bytes. After that, files are read with loadImagePlanes or compared byte
 * for byte, and filesInDir confirms that nothing stray is left behind.
 */
#include "app/image_io.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <set>

#include "tests/codecs/picture_builders.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// A JPEG at quality 90 of a smooth picture stays within a few levels of it
// (quantisation plus colour-conversion rounding); swapped channels or rows
// would miss by tens of levels.
constexpr double kJpegMaxError = 12.0 / 255.0;

// Non-finite values are fed to the converters and to packSamples to pin down how each one treats
// samples that are not numbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Fixture giving each test its own empty directory, so tests never see one another's files or
// leftovers.
class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv returns null when the variable is unset; the system temporary directory is used then.
    const char* root = std::getenv("KESTREL_TEST_TMP");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The suite and test names make the directory unique per test, e.g.
    // image_io_ImageFileTest_PathsOfAnyLengthWork.
    dir_ = fs::path(root ? root : fs::temp_directory_path().string()) /
           (std::string("image_io_") + info->test_suite_name() + "_" + info->name());
    // Clears whatever an earlier run that crashed before TearDown left behind, so filesInDir
    // checks start from nothing.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // remove_all deletes symlinks themselves, not their targets, so the links to /dev/full made
  // below are safe to clean up.
  void TearDown() override { fs::remove_all(dir_); }

  // Full path of a file inside this test's directory.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Lists only the top level of the directory, without recursion; tests compare it with the exact
  // set they expect, so a leftover temporary file makes them fail.
  std::set<std::string> filesInDir() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

// Binary mode keeps bytes unchanged, and the default open mode truncates, so an empty vector
// leaves an empty file.
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// istreambuf_iterator copies every byte, whitespace included; a file that cannot be opened yields
// an empty vector.
std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Uses EXPECT rather than ASSERT, so a failed load is reported with its message and the test goes
// on with whatever the loader left in the image.
LoadedPlanes loadOrFail(const std::string& path, RowOrder order = RowOrder::TopDown) {
  LoadedPlanes image;
  std::string error;
  EXPECT_TRUE(loadImagePlanes(path, image, error, order)) << error;
  return image;
}

// An RGB PNG of 16 bits a channel whose samples, in file order, run
// first, first + step, ...
testing::PngSpec deepRgbPng(int width, int height, int step, int first) {
  // Sample i is i * step + first; callers keep the largest below 65536, e.g. 3x2 with step 3851
  // and first 1 ends at 17 * 3851 + 1 = 65468.
  testing::PngSpec spec;
  spec.width = width;
  spec.height = height;
  spec.colourType = PNG_COLOR_TYPE_RGB;
  spec.depth = 16;
  for (int i = 0; i < width * height * 3; ++i) {
    spec.samples.push_back(static_cast<std::uint16_t>(i * step + first));
  }
  return spec;
}

// Planes of random bytes k / 255, so that saving is exact.
std::vector<double> randomPlanes(int width, int height, int channels, unsigned seed) {
  // A fixed seed makes each picture the same on every run; values k / 255.0 are exact 8-bit
  // levels, so lossless round trips can be compared with EXPECT_EQ.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  // Multiplying in size_t keeps large sizes from overflowing int.
  std::vector<double> planes(static_cast<std::size_t>(width) * height * channels);
  for (double& v : planes) v = byte(random) / 255.0;
  return planes;
}

// Only the last three characters count, compared with case: "png" alone and "xbmp" match, while
// upper case, "jpeg", a trailing space and names shorter than three characters give None.
TEST(FormatFromPath, ComparesTheLastThreeCharactersExactly) {
  EXPECT_EQ(formatFromPath("boat.png"), ImageFormat::Png);
  EXPECT_EQ(formatFromPath("dir/boat.jpg"), ImageFormat::Jpeg);
  EXPECT_EQ(formatFromPath("boat.bmp"), ImageFormat::Bmp);
  EXPECT_EQ(formatFromPath("png"), ImageFormat::Png);
  EXPECT_EQ(formatFromPath("xbmp"), ImageFormat::Bmp);
  EXPECT_EQ(formatFromPath("boat.PNG"), ImageFormat::None);
  EXPECT_EQ(formatFromPath("boat.jpeg"), ImageFormat::None);
  EXPECT_EQ(formatFromPath("boat.png "), ImageFormat::None);
  EXPECT_EQ(formatFromPath("ng"), ImageFormat::None);
  EXPECT_EQ(formatFromPath(""), ImageFormat::None);
}

TEST_F(ImageFileTest, SavingConvertsSamplesByClampingAndTruncating) {
  const std::vector<double> samples = {-0.1, 0,         0.5,        1,     1.7,
                                       kNaN, kInfinity, -kInfinity, 0.999, 1e-9};
  const std::vector<int> bytes = {0, 0, 127, 255, 255, 0, 255, 0, 254, 0};
  for (const char* name : {"conversion.png", "conversion.bmp"}) {
    std::string error;
    // A 10x1 grey picture, one pixel for each sample above, saved as both PNG and BMP.
    ASSERT_TRUE(saveImagePlanes(samples.data(), 10, 1, 1, path(name), error)) << error;
    const LoadedPlanes image = loadOrFail(path(name));
    ASSERT_EQ(image.channels, 3);
    for (int c = 0; c < 3; ++c) {
      // Grey is read back as three planes of 10, so pixel i of plane c is at c * 10 + i.
      for (int i = 0; i < 10; ++i) EXPECT_EQ(image.planes[c * 10 + i], bytes[i] / 255.0) << i;
    }
  }
}

// Every level k / 255 must come back as itself; a product of 255 a hair below k would truncate to
// k - 1, and this catches that for all 256 levels.
TEST_F(ImageFileTest, EveryByteSurvivesLoadingAndSavingAgain) {
  std::vector<double> planes(256);
  for (int k = 0; k < 256; ++k) planes[k] = k / 255.0;
  std::string error;
  ASSERT_TRUE(saveImagePlanes(planes.data(), 16, 16, 1, path("levels.png"), error)) << error;
  const LoadedPlanes image = loadOrFail(path("levels.png"));
  // Only the first 256 values, the red plane, are checked.
  for (int k = 0; k < 256; ++k) EXPECT_EQ(image.planes[k], k / 255.0) << k;
}

// Odd widths such as 1 and 3 give BMP rows that need padding to four bytes, and heights 1, 2 and
// 37 expose any mix-up of row order; the seed width + height changes the data for each size.
TEST_F(ImageFileTest, PngAndBmpRoundTripsKeepEveryByteAndTheRowOrder) {
  for (const char* ending : {"png", "bmp"}) {
    for (int width : {1, 3, 64}) {
      for (int height : {1, 2, 37}) {
        for (int channels : {1, 3}) {
          const std::vector<double> planes = randomPlanes(width, height, channels, width + height);
          const std::string file = path(std::string("round.") + ending);
          std::string error;
          ASSERT_TRUE(saveImagePlanes(planes.data(), width, height, channels, file, error))
              << error;
          const LoadedPlanes image = loadOrFail(file);
          ASSERT_EQ(image.width, width);
          ASSERT_EQ(image.height, height);
          // A grey picture is written as 24-bit RGB, so it reads back as
          // three equal planes.
          ASSERT_EQ(image.channels, 3);
          const std::size_t plane = static_cast<std::size_t>(width) * height;
          for (int c = 0; c < 3; ++c) {
            // A grey source has one plane, and each of the three loaded planes must equal it.
            const int source = channels == 1 ? 0 : c;
            for (std::size_t i = 0; i < plane; ++i) {
              ASSERT_EQ(image.planes[c * plane + i], planes[source * plane + i])
                  << ending << " " << width << "x" << height << " " << c << " " << i;
            }
          }
        }
      }
    }
  }
}

// Smooth sines of different frequency per channel stay within [0.1, 0.9], so nothing is clamped
// and any mismatch comes only from compression.
TEST_F(ImageFileTest, JpegRoundTripStaysWithinTheQuantisationError) {
  const int width = 40, height = 24;
  std::vector<double> planes(static_cast<std::size_t>(width) * height * 3);
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Planar layout: plane c, row y, column x lies at (c * height + y) * width + x.
        planes[(c * height + y) * width + x] = 0.5 + 0.4 * std::sin(0.1 * (c + 1) * x + 0.13 * y);
      }
    }
  }
  std::string error;
  ASSERT_TRUE(saveImagePlanes(planes.data(), width, height, 3, path("smooth.jpg"), error)) << error;
  const LoadedPlanes image = loadOrFail(path("smooth.jpg"));
  ASSERT_EQ(image.channels, 3);
  ASSERT_EQ(image.planes.size(), planes.size());
  for (std::size_t i = 0; i < planes.size(); ++i) {
    ASSERT_NEAR(image.planes[i], planes[i], kJpegMaxError) << i;
  }
}

// Mode 1 maps the kernel's minimum to 0 and maximum to 1: 0.25 sits halfway, 0.5 * 255 = 127.5,
// truncated to 127.
TEST_F(ImageFileTest, KernelModeOneSpansTheKernelsOwnRange) {
  const std::vector<double> kernel = {0, 0.25, 0.5};
  std::string error;
  ASSERT_TRUE(saveKernelImage(kernel.data(), 3, 1, path("k.png"), 1, error)) << error;
  LoadedPlanes image = loadOrFail(path("k.png"));
  const std::vector<double> expected = {0, 127 / 255.0, 1};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(image.planes[i], expected[i]) << i;

  // NaN entries are passed over when finding the range and written black.
  const std::vector<double> withNaN = {kNaN, -2, 2, 0};
  // Range -2..2 on a 2x2 picture: NaN gives 0, -2 gives 0, 2 gives 1, and 0 is halfway, so 127.
  ASSERT_TRUE(saveKernelImage(withNaN.data(), 2, 2, path("k.png"), 1, error)) << error;
  image = loadOrFail(path("k.png"));
  const std::vector<double> expectedNaN = {0, 0, 1, 127 / 255.0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(image.planes[i], expectedNaN[i]) << i;

  // The range always includes 1e6 below and -1e6 above.
  const std::vector<double> large = {2e6, 3e6};
  // The minimum stays at 1e6 because both entries lie above it, and the maximum is 3e6, so 2e6
  // maps to (2e6 - 1e6) / 2e6 = 0.5 and thus 127.
  ASSERT_TRUE(saveKernelImage(large.data(), 2, 1, path("k.png"), 1, error)) << error;
  image = loadOrFail(path("k.png"));
  EXPECT_EQ(image.planes[0], 127 / 255.0);
  EXPECT_EQ(image.planes[1], 1.0);
}

// A flat kernel has no range to stretch, and modes other than 0 and 1 draw nothing; both give an
// all-black picture.
TEST_F(ImageFileTest, KernelsWithoutRangeOrWithOtherModesAreBlack) {
  const std::vector<double> flat(12, 0.3);
  const std::vector<double> varied = {0.1, 0.9, 0.5, 0.7};
  const struct {
    const std::vector<double>* kernel;
    int mode;
  } cases[] = {{&flat, 1}, {&varied, 2}, {&varied, -1}};
  for (const auto& test : cases) {
    std::string error;
    // The width is 2 and the height is half the entry count, so flat is 2x6 and varied is 2x2.
    ASSERT_TRUE(saveKernelImage(test.kernel->data(), 2, static_cast<int>(test.kernel->size()) / 2,
                                path("black.bmp"), test.mode, error))
        << error;
    for (double v : loadOrFail(path("black.bmp")).planes) ASSERT_EQ(v, 0.0) << test.mode;
  }
}

// Mode 0 clamps and truncates like saveImagePlanes, NaN included.
TEST_F(ImageFileTest, KernelModeZeroConvertsLikeSaving) {
  const std::vector<double> kernel = {-0.1, 0, 0.5, 1, 1.7, kNaN};
  std::string error;
  ASSERT_TRUE(saveKernelImage(kernel.data(), 3, 2, path("k0.png"), 0, error)) << error;
  const LoadedPlanes image = loadOrFail(path("k0.png"));
  const std::vector<int> bytes = {0, 0, 127, 255, 255, 0};
  ASSERT_EQ(image.channels, 3);
  // A 3x2 picture has six values per plane, so index 12 + i reads the third plane, which must
  // match the grey input like the others.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(image.planes[12 + i], bytes[i] / 255.0) << i;
}

// The names lie about the contents or say nothing: upper case and a missing extension give no
// format, so the loader has to recognise each file by its bytes.
TEST_F(ImageFileTest, TheFormatFallbackReadsMisnamedPictures) {
  const std::vector<double> planes = randomPlanes(5, 4, 3, 1);
  std::string error;
  ASSERT_TRUE(saveImagePlanes(planes.data(), 5, 4, 3, path("a.jpg"), error)) << error;
  ASSERT_TRUE(saveImagePlanes(planes.data(), 5, 4, 3, path("a.png"), error)) << error;
  ASSERT_TRUE(saveImagePlanes(planes.data(), 5, 4, 3, path("a.bmp"), error)) << error;
  // The rename moves a.jpg, so only the misnamed copy remains.
  fs::rename(path("a.jpg"), path("jpeg-inside.png"));
  fs::copy_file(path("a.png"), path("upper.PNG"));
  fs::copy_file(path("a.png"), path("no-ending"));
  fs::copy_file(path("a.bmp"), path("bmp-inside.jpg"));
  const LoadedPlanes jpeg = loadOrFail(path("jpeg-inside.png"));
  EXPECT_EQ(jpeg.channels, 3);
  for (std::size_t i = 0; i < planes.size(); ++i) {
    // Random bytes are the worst case for JPEG, so only the size is checked.
    ASSERT_TRUE(jpeg.planes[i] >= 0 && jpeg.planes[i] <= 1);
  }
  EXPECT_EQ(jpeg.width, 5);
  // PNG and BMP are lossless, so the exact random planes must come back whatever the name says.
  EXPECT_EQ(loadOrFail(path("upper.PNG")).planes, planes);
  EXPECT_EQ(loadOrFail(path("no-ending")).planes, planes);
  EXPECT_EQ(loadOrFail(path("bmp-inside.jpg")).planes, planes);
}

// One white corner shows which way the rows run after loading and after saving.
TEST_F(ImageFileTest, BottomUpRowsKeepThePicturesOrientation) {
  // A 3x2 picture whose only white pixel is the top-left corner.
  const int width = 3, height = 2;
  std::vector<double> marked(width * height, 0.0);
  marked[0] = 1.0;
  std::string error;
  ASSERT_TRUE(saveImagePlanes(marked.data(), width, height, 1, path("mark.png"), error)) << error;

  const LoadedPlanes bottomUp = loadOrFail(path("mark.png"), RowOrder::BottomUp);
  // Plane row 0 is the picture's bottom row, so the mark is in the last row.
  EXPECT_EQ(bottomUp.planes[(height - 1) * width], 1.0);
  EXPECT_EQ(bottomUp.planes[0], 0.0);

  // Saving with BottomUp turns the rows back, so a normal top-down load of the BMP gives the
  // original mark in all three planes.
  ASSERT_TRUE(saveImagePlanes(bottomUp.planes.data(), width, height, bottomUp.channels,
                              path("again.bmp"), error, RowOrder::BottomUp))
      << error;
  const LoadedPlanes topDown = loadOrFail(path("again.bmp"));
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < width * height; ++i) {
      EXPECT_EQ(topDown.planes[c * width * height + i], marked[i]) << c << " " << i;
    }
  }
}

// One file of the channel table: its name (also its extension), its bytes, and the plane count the
// loader must report.
struct ChannelCase {
  std::string name;
  std::vector<std::uint8_t> file;
  int channels;
  // Expected red bytes in picture order; empty for lossy files.
  std::vector<int> red;
  // Expected alpha at 16 bits in picture order; empty for none.
  std::vector<int> alpha = {};
};

// Scales 8-bit alpha to 16 bits: 255 * 257 = 65535 and 128 * 257 = 32896. Taking the vector by
// value leaves the caller's copy alone.
std::vector<int> alphaWords(std::vector<int> bytes) {
  for (int& b : bytes) b *= 257;
  return bytes;
}

// Builds 2x2 PNGs and BMPs and 16x8 JPEGs covering each colour type, bit depth and storage
// variant, each with its expected planes.
std::vector<ChannelCase> everyKindOfPicture() {
  using namespace testing;
  std::vector<ChannelCase> cases;
  // The lambda captures cases by reference and appends one built PNG per call.
  const auto png = [&](const std::string& name, int colourType, int depth, bool interlaced,
                       std::vector<std::uint16_t> samples, int channels, std::vector<int> red,
                       std::vector<int> alpha = {}, std::vector<png_color> palette = {},
                       bool transparency = false) {
    PngSpec spec;
    spec.width = 2;
    spec.height = 2;
    spec.colourType = colourType;
    spec.depth = depth;
    spec.interlaced = interlaced;
    spec.samples = std::move(samples);
    spec.palette = std::move(palette);
    // With transparency, palette entry 0 gets alpha 0 and the other entries stay opaque.
    if (transparency) spec.paletteAlpha = {0};
    cases.push_back({name, buildPng(spec), channels, std::move(red), std::move(alpha)});
  };
  // A palette whose entries all have equal red, green and blue loads as one grey plane; a coloured
  // palette loads as three.
  const std::vector<png_color> colours = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  const std::vector<png_color> greys = {{10, 10, 10}, {40, 40, 40}, {70, 70, 70}};
  png("grey.png", PNG_COLOR_TYPE_GRAY, 8, false, {1, 2, 3, 4}, 1, {1, 2, 3, 4});
  // Grey and alpha samples alternate; alpha goes to image.alpha, not to the planes, so one plane
  // remains.
  png("grey-alpha.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {1, 0, 2, 9, 3, 99, 4, 255}, 1,
      {1, 2, 3, 4}, alphaWords({0, 9, 99, 255}));
  png("palette.png", PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1, 2, 1}, 3, {10, 40, 70, 40}, {},
      colours);
  png("palette-grey.png", PNG_COLOR_TYPE_PALETTE, 2, false, {0, 1, 2, 1}, 1, {10, 40, 70, 40}, {},
      greys);
  // At 4 bits the indices 2, 1, 0, 0 select red 70, 40, 10, 10, and the two uses of entry 0 are
  // transparent.
  png("palette-trns.png", PNG_COLOR_TYPE_PALETTE, 4, false, {2, 1, 0, 0}, 3, {70, 40, 10, 10},
      alphaWords({255, 255, 0, 0}), colours, true);
  png("rgb.png", PNG_COLOR_TYPE_RGB, 8, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3,
      {1, 4, 7, 10});
  // 16-bit reds 257, 514 and 65535 equal 1, 2 and 255 over 255, since 65535 = 255 * 257, so the
  // byte comparison holds exactly.
  png("rgb16.png", PNG_COLOR_TYPE_RGB, 16, false, {257, 0, 0, 514, 0, 0, 65535, 0, 0, 0, 0, 0}, 3,
      {1, 2, 255, 0});
  // Interlacing must not change the result: the samples and expected reds match rgb.png.
  png("rgb-interlaced.png", PNG_COLOR_TYPE_RGB, 8, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3,
      {1, 4, 7, 10});
  png("rgba.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, false,
      {200, 1, 2, 0, 100, 3, 4, 255, 50, 5, 6, 128, 25, 7, 8, 9}, 3, {200, 100, 50, 25},
      alphaWords({0, 255, 128, 9}));
  // At 16 bits alpha is expected as stored, e.g. 40000 stays 40000.
  png("rgba16.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, false,
      {257, 0, 0, 1, 514, 0, 0, 65535, 65535, 0, 0, 40000, 0, 0, 0, 0}, 3, {1, 2, 255, 0},
      {1, 65535, 40000, 0});

  // Palettised BMPs get two entries by default; their red bytes are 10 and 40, which the expected
  // reds use.
  const auto bmp = [&](const std::string& name, int bits, std::uint32_t compression,
                       std::vector<std::uint32_t> masks, std::vector<std::uint32_t> pixels,
                       int channels, std::vector<int> red, std::vector<int> alpha = {},
                       std::vector<std::uint32_t> palette = {0x0A1424, 0x28323C}) {
    BmpSpec spec;
    spec.width = 2;
    spec.height = 2;
    spec.bitsPerPixel = bits;
    spec.compression = compression;
    spec.masks = std::move(masks);
    if (bits <= 8) spec.palette = std::move(palette);
    spec.coloursUsed = bits <= 8 ? 2 : 0;
    spec.pixels = std::move(pixels);
    cases.push_back({name, buildBmp(spec), channels, std::move(red), std::move(alpha)});
  };
  // At 8 bits or fewer, pixels are palette indices.
  bmp("1bit.bmp", 1, 0, {}, {0, 1, 1, 0}, 3, {10, 40, 40, 10});
  bmp("4bit.bmp", 4, 0, {}, {1, 1, 0, 1}, 3, {40, 40, 10, 40});
  bmp("8bit.bmp", 8, 0, {}, {0, 0, 1, 0}, 3, {10, 10, 40, 10});
  // A palette of equal-channel entries gives one grey plane, as with PNG.
  bmp("8bit-grey.bmp", 8, 0, {}, {0, 0, 1, 0}, 1, {10, 10, 40, 10}, {}, {0x0A0A0A, 0x282828});
  // Without masks 16-bit pixels are 5-5-5: 0x7C00 has full red, 0x7FFF is white, and 0x03FF has no
  // red, giving 255, 0, 255, 0.
  bmp("16bit.bmp", 16, 0, {}, {0x7C00, 0, 0x7FFF, 0x03FF}, 3, {255, 0, 255, 0});
  bmp("24bit.bmp", 24, 0, {}, {0x010203, 0x040506, 0x070809, 0x0A0B0C}, 3, {1, 4, 7, 10});
  // Without compression 6 the top byte is ignored, so 0xFF in it adds no alpha.
  bmp("32bit.bmp", 32, 0, {}, {0xFF010203, 0x040506, 0x070809, 0x0A0B0C}, 3, {1, 4, 7, 10});
  // Compression 6 with an alpha mask reads the top byte as alpha.
  bmp("32bit-alpha.bmp", 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
      {0xFF010203, 0x040506, 0x070809, 0x0A0B0C}, 3, {1, 4, 7, 10}, alphaWords({255, 0, 0, 0}));
  // The same masks with every alpha byte zero give no alpha at all.
  bmp("32bit-alpha-unset.bmp", 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
      {0x010203, 0x040506, 0x070809, 0x0A0B0C}, 3, {1, 4, 7, 10});

  // JPEG is lossy, so red is left empty and only channel counts and sizes are checked;
  // four-component files are expected as three planes.
  const auto jpeg = [&](const std::string& name, int components, bool progressive, int channels,
                        J_COLOR_SPACE stored = JCS_UNKNOWN) {
    JpegSpec spec;
    spec.width = 16;
    spec.height = 8;
    spec.components = components;
    spec.input = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    spec.stored = stored;
    spec.progressive = progressive;
    spec.samples.assign(16 * 8 * components, 90);
    cases.push_back({name, buildJpeg(spec), channels, {}});
  };
  jpeg("grey.jpg", 1, false, 1);
  jpeg("colour.jpg", 3, false, 3);
  jpeg("progressive.jpg", 3, true, 3);
  jpeg("cmyk.jpg", 4, false, 3, JCS_CMYK);
  jpeg("ycck.jpg", 4, false, 3, JCS_YCCK);
  return cases;
}

// Runs the whole table: plane count, total size, exact red bytes where lossless, and alpha.
TEST_F(ImageFileTest, ThreePlanesForColourOneForGreyWithAlphaApart) {
  for (const ChannelCase& test : everyKindOfPicture()) {
    writeBytes(path(test.name), test.file);
    const LoadedPlanes image = loadOrFail(path(test.name));
    EXPECT_EQ(image.channels, test.channels) << test.name;
    ASSERT_EQ(image.planes.size(),
              static_cast<std::size_t>(image.width) * image.height * test.channels);
    for (std::size_t i = 0; i < test.red.size(); ++i) {
      EXPECT_EQ(image.planes[i], test.red[i] / 255.0) << test.name << " " << i;
    }
    // Alpha is copied into ints to compare with the expected words; files without alpha must give
    // an empty alpha.
    EXPECT_EQ(std::vector<int>(image.alpha.begin(), image.alpha.end()), test.alpha) << test.name;
  }
}

// A loader failure: false, the file named in the message, the image untouched.
std::string loadFailure(const std::string& path) {
  // Sentinel values make any write to the image on failure visible.
  LoadedPlanes image;
  image.planes = {0.25};
  image.width = 1;
  image.height = 1;
  image.channels = 1;
  std::string error;
  EXPECT_FALSE(loadImagePlanes(path, image, error)) << path;
  EXPECT_EQ(image.planes, std::vector<double>{0.25});
  EXPECT_EQ(image.width, 1);
  EXPECT_EQ(image.channels, 1);
  return error;
}

TEST_F(ImageFileTest, UnreadableFilesFailWithASentenceNamingTheFile) {
  const std::string missing = path("missing.png");
  EXPECT_EQ(loadFailure(missing), "cannot read '" + missing + "': no such file or directory");
  // The test directory itself is passed as a file to read.
  EXPECT_EQ(loadFailure(dir_.string()), "cannot read '" + dir_.string() + "': is a directory");
  writeBytes(path("empty.png"), {});
  EXPECT_EQ(loadFailure(path("empty.png")),
            "cannot read '" + path("empty.png") + "': the file is empty");
  writeBytes(path("text.png"), {'h', 'e', 'l', 'l', 'o', '\n'});
  EXPECT_EQ(loadFailure(path("text.png")),
            "cannot read '" + path("text.png") + "': not a PNG, JPEG or BMP picture");
}

// Valid pictures are damaged in chosen ways, and each failure must give the reason of the format
// found in the bytes, not the one the name suggests.
TEST_F(ImageFileTest, DamagedPicturesFailWithTheReasonOfTheirOwnFormat) {
  const std::vector<double> planes = randomPlanes(16, 16, 3, 8);
  std::string error;
  for (const char* name : {"d.png", "d.jpg", "d.bmp"}) {
    ASSERT_TRUE(saveImagePlanes(planes.data(), 16, 16, 3, path(name), error)) << error;
  }
  std::vector<std::uint8_t> png = readBytes(path("d.png"));
  std::vector<std::uint8_t> jpeg = readBytes(path("d.jpg"));
  std::vector<std::uint8_t> bmp = readBytes(path("d.bmp"));
  // Keeps the first half, so the header survives, the format is still recognised, and the pixel
  // data runs out.
  const auto cut = [](const std::vector<std::uint8_t>& file) {
    return std::vector<std::uint8_t>(file.begin(), file.begin() + file.size() / 2);
  };
  const struct {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string reason;
  } cases[] = {
      {"cut.png", cut(png), "truncated PNG data"},
      // Misnamed, the reason still comes from the codec that recognises it.
      {"cut-png.jpg", cut(png), "truncated PNG data"},
      {"cut.jpg", cut(jpeg), "truncated JPEG data"},
      {"cut.bmp", cut(bmp), "truncated BMP pixel data"},
      {"cut-bmp.png", cut(bmp), "truncated BMP pixel data"},
  };
  for (const auto& test : cases) {
    writeBytes(path(test.name), test.bytes);
    EXPECT_EQ(loadFailure(path(test.name)),
              "cannot read '" + path(test.name) + "': " + test.reason);
  }

  // Past the 8-byte PNG signature, IHDR's 4-byte length and 4-byte type, and its 13 bytes of data,
  // index 29 is the first CRC byte; flipping one bit breaks the check.
  png[8 + 8 + 13] ^= 1;
  writeBytes(path("crc.png"), png);
  EXPECT_EQ(loadFailure(path("crc.png")),
            "cannot read '" + path("crc.png") + "': corrupt PNG data (IHDR: CRC error)");

  // Offset 10 of a BMP holds the 4-byte pixel data offset; it is pointed 100 bytes past the end of
  // the file.
  testing::putLittleEndian(bmp, 10, static_cast<std::uint32_t>(bmp.size() + 100), 4);
  writeBytes(path("offset.bmp"), bmp);
  EXPECT_EQ(loadFailure(path("offset.bmp")),
            "cannot read '" + path("offset.bmp") + "': BMP pixel data offset " +
                std::to_string(bmp.size() + 100) + " lies beyond the end of the file");
}

TEST_F(ImageFileTest, SixteenBitPngsAreReadAndWrittenAtFullPrecision) {
  const testing::PngSpec spec = deepRgbPng(3, 2, 3851, 1);
  writeBytes(path("deep.png"), testing::buildPng(spec));
  LoadedPlanes deep;
  std::string error;
  ASSERT_TRUE(loadImagePlanes(path("deep.png"), deep, error)) << error;
  // The loader records the file's depth, 16 here.
  EXPECT_EQ(deep.bitsPerSample, 16);
  // Plane c holds channel c of each pixel in turn.
  for (int i = 0; i < 18; ++i) {
    // Sample i is channel i % 3 of pixel i / 3, and each plane holds six pixels.
    EXPECT_EQ(deep.planes[(i % 3) * 6 + i / 3], spec.samples[i] / 65535.0) << i;
  }
  // The last argument asks for 16-bit output, so reading the file back gives the same planes and
  // depth.
  ASSERT_TRUE(saveImagePlanes(deep.planes.data(), 3, 2, 3, path("again.png"), error,
                              RowOrder::TopDown, nullptr, 16))
      << error;
  LoadedPlanes again;
  ASSERT_TRUE(loadImagePlanes(path("again.png"), again, error)) << error;
  EXPECT_EQ(again.planes, deep.planes);
  EXPECT_EQ(again.bitsPerSample, 16);
  // Without the depth argument the file is written at 8 bits.
  ASSERT_TRUE(saveImagePlanes(deep.planes.data(), 3, 2, 3, path("bytes.png"), error));
  ASSERT_TRUE(loadImagePlanes(path("bytes.png"), again, error)) << error;
  EXPECT_EQ(again.bitsPerSample, 8);
}

// packSamples and unpackSamples are inverses at both depths: a 16-bit file and an 8-bit one both
// come back to the same planes.
TEST_F(ImageFileTest, PackedSamplesGiveBackTheSamePlanesAtEitherDepth) {
  writeBytes(path("deep.png"), testing::buildPng(deepRgbPng(4, 3, 1871, 7)));
  const std::vector<double> shallow = randomPlanes(5, 4, 3, 9u);
  std::string error;
  ASSERT_TRUE(saveImagePlanes(shallow.data(), 5, 4, 3, path("bytes.png"), error)) << error;
  for (const char* name : {"deep.png", "bytes.png"}) {
    LoadedPlanes image = loadOrFail(path(name));
    const std::vector<double> read = image.planes;
    std::vector<std::uint16_t> samples;
    ASSERT_TRUE(packSamples(image, samples)) << name;
    EXPECT_EQ(samples.size(), read.size());
    // The planes are cleared so that unpackSamples must rebuild them entirely from the samples.
    image.planes.clear();
    unpackSamples(samples, image);
    EXPECT_EQ(image.planes, read) << name;
  }
}

TEST(PackSamples, RefusesPlanesThatAreNotSamplesOfTheirDepth) {
  LoadedPlanes image;
  image.width = 2;
  image.height = 1;
  image.channels = 1;
  std::vector<std::uint16_t> samples;
  image.planes = {0.0, 1.0};
  // At the default depth here, 0 and 1 pack to 0 and 255.
  EXPECT_TRUE(packSamples(image, samples));
  EXPECT_EQ(samples, (std::vector<std::uint16_t>{0, 255}));
  // 0.5 lies between two 8-bit samples, but is nearly one of 16 bits; the
  // rest are no samples at all.
  for (double v : {0.5, -1.0 / 255, 256.0 / 255, kNaN, kInfinity}) {
    // The first value, 1 / 255, is a valid sample, so each refusal comes from v, and the output
    // must be left empty.
    image.planes = {1.0 / 255, v};
    EXPECT_FALSE(packSamples(image, samples)) << v;
    EXPECT_TRUE(samples.empty()) << v;
  }
  image.bitsPerSample = 16;
  // At 16 bits 32768 / 65535 is a sample, but 0.5 = 32767.5 / 65535 is not.
  image.planes = {32768.0 / 65535, 1.0};
  EXPECT_TRUE(packSamples(image, samples));
  EXPECT_EQ(samples, (std::vector<std::uint16_t>{32768, 65535}));
  image.planes = {0.5, 1.0};
  EXPECT_FALSE(packSamples(image, samples));
}

// EXIF and an RGB ICC profile read from a JPEG must be kept in memory and written into JPEG and
// PNG output; BMP output with metadata still succeeds.
TEST_F(ImageFileTest, CameraMetadataIsCarriedIntoJpegAndPngOutputs) {
  testing::JpegSpec spec;
  spec.width = 4;
  spec.height = 2;
  spec.samples.assign(4 * 2 * 3, 128);
  spec.exif = testing::orientationExif(6);
  spec.iccProfile = testing::minimalIccProfile("RGB ");
  writeBytes(path("camera.jpg"), testing::buildJpeg(spec));
  LoadedPlanes photo;
  std::string error;
  ASSERT_TRUE(loadImagePlanes(path("camera.jpg"), photo, error)) << error;
  EXPECT_EQ(photo.metadata.exif, spec.exif);
  EXPECT_EQ(photo.metadata.iccProfile, spec.iccProfile);

  // What the picture written holds, read with the libraries alone.
  const auto written = [&](const std::string& name) {
    EXPECT_TRUE(saveImagePlanes(photo.planes.data(), 4, 2, 3, path(name), error,
                                RowOrder::TopDown, &photo.metadata))
        << error;
    const std::vector<std::uint8_t> file = readBytes(path(name));
    // The file is checked with the test helpers, not with loadImagePlanes, so a loader bug cannot
    // hide a writer bug.
    return name == "out.jpg" ? testing::jpegMetadata(file) : testing::pngMetadata(file);
  };
  for (const char* name : {"out.jpg", "out.png"}) {
    const testing::FileMetadata found = written(name);
    EXPECT_EQ(found.exif, spec.exif) << name;
    EXPECT_EQ(found.iccProfile, spec.iccProfile) << name;
    LoadedPlanes again;
    ASSERT_TRUE(loadImagePlanes(path(name), again, error)) << error;
    EXPECT_EQ(again.metadata.exif, spec.exif) << name;
  }
  ASSERT_TRUE(saveImagePlanes(photo.planes.data(), 4, 2, 3, path("out.bmp"), error,
                              RowOrder::TopDown, &photo.metadata))
      << error;

  // The pictures written are RGB, so a grey profile is left out of both.
  spec.iccProfile = testing::minimalIccProfile("GRAY");
  writeBytes(path("grey-profile.jpg"), testing::buildJpeg(spec));
  // Loading into the used image replaces its metadata, as the check that follows confirms.
  ASSERT_TRUE(loadImagePlanes(path("grey-profile.jpg"), photo, error)) << error;
  EXPECT_EQ(photo.metadata.iccProfile, spec.iccProfile);
  for (const char* name : {"out.jpg", "out.png"}) {
    const testing::FileMetadata found = written(name);
    EXPECT_TRUE(found.iccProfile.empty()) << name;
    EXPECT_EQ(found.exif, spec.exif) << name;
  }
}

// 70000 * 70000 = 4.9e9 pixels, far above the limit, so both files must be refused from their
// headers alone.
TEST_F(ImageFileTest, EnormousAnnouncedPicturesAreRefused) {
  const std::vector<double> planes = randomPlanes(4, 4, 3, 2);
  std::string error;
  ASSERT_TRUE(saveImagePlanes(planes.data(), 4, 4, 3, path("big.png"), error)) << error;
  ASSERT_TRUE(saveImagePlanes(planes.data(), 4, 4, 3, path("big.bmp"), error)) << error;
  std::vector<std::uint8_t> png = readBytes(path("big.png"));
  testing::announcePngSize(png, 70000, 70000);
  writeBytes(path("big.png"), png);
  std::vector<std::uint8_t> bmp = readBytes(path("big.bmp"));
  // BMP offsets 18 and 22 hold width and height; a negative height marks top-down rows, and the
  // message still shows 70000.
  testing::putLittleEndian(bmp, 18, 70000, 4);
  testing::putLittleEndian(bmp, 22, static_cast<std::uint32_t>(-70000), 4);
  writeBytes(path("big.bmp"), bmp);
  for (const char* name : {"big.png", "big.bmp"}) {
    EXPECT_EQ(loadFailure(path(name)), "cannot read '" + path(name) +
                                           "': 70000x70000 pixels exceeds the limit of 268435456");
  }
}

// Every refused write must leave existing targets byte for byte and create no new file, temporary
// or final.
TEST_F(ImageFileTest, RefusedWritesLeaveNoFileAndKeepAnExistingTarget) {
  const std::vector<double> planes = randomPlanes(4, 3, 3, 5);
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  writeBytes(path("kept.tif"), old);
  writeBytes(path("kept.png"), old);
  writeBytes(path("plain-file"), old);
  std::string error;
  EXPECT_FALSE(saveImagePlanes(planes.data(), 4, 3, 3, path("kept.tif"), error));
  EXPECT_EQ(error, "cannot write '" + path("kept.tif") +
                       "': unknown picture format (the name must end in png, jpg or bmp)");
  // A ".jpeg" name has no format, so kernels are refused the same way.
  EXPECT_FALSE(saveKernelImage(planes.data(), 4, 3, path("new.jpeg"), 1, error));
  EXPECT_FALSE(saveImagePlanes(planes.data(), 0, 3, 3, path("kept.png"), error));
  EXPECT_EQ(error,
            "cannot write '" + path("kept.png") + "': a picture of 0x3 pixels has no pixels");
  EXPECT_FALSE(saveKernelImage(planes.data(), 3, -1, path("kept.png"), 1, error));
  EXPECT_FALSE(saveImagePlanes(planes.data(), 4, 3, 2, path("kept.png"), error));
  EXPECT_EQ(error, "cannot write '" + path("kept.png") + "': 2 planes given, 1 or 3 expected");
  EXPECT_FALSE(saveImagePlanes(planes.data(), 70000, 70000, 1, path("kept.png"), error));
  EXPECT_EQ(error, "cannot write '" + path("kept.png") +
                       "': 70000x70000 pixels exceeds the limit of 268435456");
  // JPEG cannot hold more than 65500 pixels a side; the encoder refuses.
  const std::vector<double> wide(70000, 0.5);
  EXPECT_FALSE(saveImagePlanes(wide.data(), 70000, 1, 1, path("kept.jpg"), error));
  EXPECT_EQ(error.rfind("cannot write '" + path("kept.jpg") + "': JPEG encoding failed (", 0), 0u);

  const std::string missingDir = path("no-such-dir/out.png");
  EXPECT_FALSE(saveImagePlanes(planes.data(), 4, 3, 3, missingDir, error));
  EXPECT_EQ(error, "cannot write '" + missingDir + "': no such file or directory");
  const std::string throughFile = path("plain-file/out.bmp");
  EXPECT_FALSE(saveImagePlanes(planes.data(), 4, 3, 3, throughFile, error));
  EXPECT_EQ(error, "cannot write '" + throughFile + "': not a directory");

  EXPECT_EQ(readBytes(path("kept.tif")), old);
  EXPECT_EQ(readBytes(path("kept.png")), old);
  EXPECT_EQ(filesInDir(), (std::set<std::string>{"kept.tif", "kept.png", "plain-file"}));
}

// A directory with the picture's name must be reported and kept, not removed to make room.
TEST_F(ImageFileTest, ADirectoryInTheWayIsNotReplaced) {
  fs::create_directory(path("taken.png"));
  const std::vector<double> planes = randomPlanes(2, 2, 1, 1);
  std::string error;
  EXPECT_FALSE(saveImagePlanes(planes.data(), 2, 2, 1, path("taken.png"), error));
  EXPECT_EQ(error, "cannot write '" + path("taken.png") + "': is a directory");
  EXPECT_TRUE(fs::is_directory(path("taken.png")));
  EXPECT_EQ(filesInDir(), std::set<std::string>{"taken.png"});
}

// The write must fail partway, leave the old target intact, and remove its temporary file.
TEST_F(ImageFileTest, AWriteThatFailsHalfwayRemovesItsTemporaryAndKeepsTheTarget) {
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  writeBytes(path("full.bmp"), old);
  // A file size limit makes the write fail part of the way through.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes an oversized write fail with an error instead of killing the test
  // process.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // 1000 bytes is well below a 64x64 RGB BMP, whose pixel data alone is 12288 bytes.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::vector<double> planes = randomPlanes(64, 64, 3, 4);
  std::string error;
  const bool saved64 = saveImagePlanes(planes.data(), 64, 64, 3, path("full.bmp"), error);
  // Limit and handler are restored before any check, so a failed expectation cannot leave the
  // process limited.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(saved64);
  EXPECT_EQ(error, "cannot write '" + path("full.bmp") + "': file too large");
  EXPECT_EQ(readBytes(path("full.bmp")), old);
  EXPECT_EQ(filesInDir(), std::set<std::string>{"full.bmp"});
}

// A 100000-byte old file must not leave a tail after a much smaller picture, and no temporary may
// remain.
TEST_F(ImageFileTest, WritingReplacesAnExistingFileWhole) {
  writeBytes(path("replace.png"), std::vector<std::uint8_t>(100000, 7));
  const std::vector<double> planes = randomPlanes(3, 3, 3, 6);
  std::string error;
  ASSERT_TRUE(saveImagePlanes(planes.data(), 3, 3, 3, path("replace.png"), error)) << error;
  EXPECT_EQ(loadOrFail(path("replace.png")).planes, planes);
  EXPECT_EQ(filesInDir(), std::set<std::string>{"replace.png"});
}

TEST_F(ImageFileTest, PathsOfAnyLengthWork) {
  fs::path deep = dir_;
  // Five 100-character directories plus a 204-character name make a path of over 700 characters,
  // each component within the usual 255.
  for (int i = 0; i < 5; ++i) deep /= std::string(100, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const std::string file = (deep / (std::string(200, 'p') + ".bmp")).string();
  ASSERT_GT(file.size(), 700u);
  const std::vector<double> planes = randomPlanes(2, 3, 3, 7);
  std::string error;
  ASSERT_TRUE(saveImagePlanes(planes.data(), 2, 3, 3, file, error)) << error;
  EXPECT_EQ(loadOrFail(file).planes, planes);
}

// Output must depend only on the planes, so two saves give identical bytes in every format.
TEST_F(ImageFileTest, SavingTheSamePlanesTwiceGivesTheSameBytes) {
  const std::vector<double> planes = randomPlanes(17, 9, 3, 12);
  for (const char* ending : {"png", "jpg", "bmp"}) {
    const std::string first = path(std::string("first.") + ending);
    const std::string second = path(std::string("second.") + ending);
    std::string error;
    ASSERT_TRUE(saveImagePlanes(planes.data(), 17, 9, 3, first, error)) << error;
    ASSERT_TRUE(saveImagePlanes(planes.data(), 17, 9, 3, second, error)) << error;
    EXPECT_EQ(readBytes(first), readBytes(second)) << ending;
  }
}

// A FIFO and a character device must be refused as not regular files.
TEST_F(ImageFileTest, OnlyRegularFilesAreRead) {
  // A pipe with no writer would block the open forever.
  ASSERT_EQ(mkfifo(path("pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(loadFailure(path("pipe.png")),
            "cannot read '" + path("pipe.png") + "': is not a regular file");
  EXPECT_EQ(loadFailure("/dev/zero"), "cannot read '/dev/zero': is not a regular file");
}

TEST_F(ImageFileTest, WritesGoThroughLinksAndLeaveThemInPlace) {
  fs::create_directory(path("elsewhere"));
  // A relative link target is resolved from the link's own directory, so link-to-link.png leads
  // through link.png to elsewhere/target.png.
  fs::create_symlink("elsewhere/target.png", path("link.png"));
  fs::create_symlink("link.png", path("link-to-link.png"));
  const std::vector<double> planes = randomPlanes(5, 4, 3, 13);
  std::string error;
  ASSERT_TRUE(saveImagePlanes(planes.data(), 5, 4, 3, path("link-to-link.png"), error)) << error;
  EXPECT_TRUE(fs::is_symlink(path("link.png")));
  EXPECT_TRUE(fs::is_symlink(path("link-to-link.png")));
  EXPECT_EQ(loadOrFail(path("elsewhere/target.png")).planes, planes);
  EXPECT_EQ(filesInDir(),
            (std::set<std::string>{"elsewhere", "link.png", "link-to-link.png"}));

  // A device behind a link is refused rather than replaced or written into.
  fs::create_symlink("/dev/full", path("full.png"));
  EXPECT_FALSE(saveImagePlanes(planes.data(), 5, 4, 3, path("full.png"), error));
  EXPECT_EQ(error, "cannot write '" + path("full.png") + "': is not a regular file");
  EXPECT_TRUE(fs::is_symlink(path("full.png")));
  // A link to itself can never resolve, so the write fails with the system's loop error.
  fs::create_symlink("loop.png", path("loop.png"));
  EXPECT_FALSE(saveImagePlanes(planes.data(), 5, 4, 3, path("loop.png"), error));
  EXPECT_EQ(error, "cannot write '" + path("loop.png") + "': too many levels of symbolic links");
}

// checkDestinations takes outputs and then inputs, and must catch an output that is an input under
// another spelling: the same path, a ".." detour, a symlink or a hard link.
TEST_F(ImageFileTest, DestinationsThatWouldDestroyAnInputAreRefused) {
  const std::vector<double> planes = randomPlanes(3, 3, 3, 14);
  std::string error;
  ASSERT_TRUE(saveImagePlanes(planes.data(), 3, 3, 3, path("in.png"), error)) << error;
  const std::vector<std::uint8_t> original = readBytes(path("in.png"));
  fs::create_directory(path("sub"));
  fs::create_symlink("in.png", path("alias.png"));
  fs::create_hard_link(path("in.png"), path("hard.png"));
  const std::string in = path("in.png");
  for (const std::string& spelling :
       {in, path("sub/../in.png"), path("alias.png"), path("hard.png")}) {
    EXPECT_FALSE(checkDestinations({path("out.png"), spelling}, {path("k.png"), in}, error));
    // The message names the output as spelled and the input as given, here in.
    EXPECT_EQ(error, "cannot write '" + spelling + "': it is the same file as the input '" + in +
                         "'");
  }
  // Two outputs that are the same file are also refused, naming the earlier one.
  EXPECT_FALSE(checkDestinations({path("out.png"), path("sub/../out.png")}, {in}, error));
  EXPECT_EQ(error, "cannot write '" + path("sub/../out.png") +
                       "': it is the same file as the output '" + path("out.png") + "'");
  // A 304-character file name is a single component beyond the usual limit, so the check reports
  // it.
  const std::string longName = path(std::string(300, 'n') + ".png");
  EXPECT_FALSE(checkDestinations({path("out.png"), longName}, {in}, error));
  EXPECT_EQ(error, "cannot write '" + longName + "': file name too long");
  EXPECT_FALSE(checkDestinations({path("none/out.png")}, {in}, error));
  EXPECT_EQ(error, "cannot write '" + path("none/out.png") + "': no such file or directory");

  // A valid set passes, and checking creates nothing and changes no input.
  EXPECT_TRUE(checkDestinations({path("out.png"), path("sub/out.png")}, {in}, error)) << error;
  EXPECT_EQ(readBytes(in), original);
  EXPECT_EQ(filesInDir(), (std::set<std::string>{"in.png", "sub", "alias.png", "hard.png"}));
}

// A batch writes nothing until commit: a failed add, then destruction without commit, leave the
// target as it was.
TEST_F(ImageFileTest, ABatchWritesAllItsPicturesOrNone) {
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  writeBytes(path("first.png"), old);
  const std::vector<double> planes = randomPlanes(4, 4, 1, 15);
  std::string error;
  {
    PictureBatch batch;
    ASSERT_TRUE(batch.addPlanes(planes.data(), 4, 4, 1, path("first.png"), error)) << error;
    EXPECT_FALSE(batch.addKernelImage(planes.data(), 4, 4, path("none/k.png"), 1, error));
    EXPECT_EQ(readBytes(path("first.png")), old);
  }
  EXPECT_EQ(filesInDir(), std::set<std::string>{"first.png"});
  EXPECT_EQ(readBytes(path("first.png")), old);

  PictureBatch batch;
  ASSERT_TRUE(batch.addPlanes(planes.data(), 4, 4, 1, path("first.png"), error)) << error;
  ASSERT_TRUE(batch.addKernelImage(planes.data(), 4, 4, path("second.png"), 0, error)) << error;
  // Before commit the new file does not exist.
  EXPECT_FALSE(fs::exists(path("second.png")));
  ASSERT_TRUE(batch.commit(error)) << error;
  // Grey planes are written as grey true-colour pictures: red is the plane.
  for (const char* name : {"first.png", "second.png"}) {
    const std::vector<double> red = loadOrFail(path(name)).planes;
    // The first 16 values are the red plane, which for grey input equals the plane given.
    EXPECT_EQ(std::vector<double>(red.begin(), red.begin() + 16), planes) << name;
  }
  EXPECT_EQ(filesInDir(), (std::set<std::string>{"first.png", "second.png"}));
}

}  // namespace
}  // namespace kestrel
