// The kestrel command as a user meets it: exit statuses, messages, and which
// files exist afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "app/image_io.h"
#include "app/kestrel_options.h"
#include "app/memory_budget.h"
#include "deblur/multiscale.h"
#include "parallel/parallel.h"
#include "tests/app/command_runner.h"
#include "tests/codecs/picture_builders.h"
#include "tests/support/synthetic_scene.h"

namespace kestrel {
namespace {

using testing::fileExists;
using testing::runCommand;

// Fixture giving each test its own empty directory, named after the test, where every picture is
// written and where every command line's relative names are meant to be found.
class KestrelCommand : public ::testing::Test {
 protected:
  // Each test gets the directory KESTREL_TEST_TMP/kestrel_command_<test name>, removed and
  // recreated, so outputs left by an earlier run cannot satisfy a later fileExists check.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string(std::getenv("KESTREL_TEST_TMP")) + "/kestrel_command_" + info->name();
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
  }

  // A blurred 96 x 96 colour scene written as PNG.
  void writeBlurredPicture(const std::string& name) {
    // The same blurred grey plane is repeated as three planar channels (all of channel 0, then 1,
    // then 2), giving a 96 x 96 colour picture whose channels are equal.
    const int side = 96;
    const std::vector<double> scene = testing::sharpScene(side, side);
    const std::vector<double> blurred =
        testing::circularBlur(scene, side, side, testing::shakeKernel(7), 7, 7);
    std::vector<double> planes;
    for (int c = 0; c < 3; ++c) planes.insert(planes.end(), blurred.begin(), blurred.end());
    std::string error;
    ASSERT_TRUE(saveImagePlanes(planes.data(), side, side, 3, path(name), error)) << error;
  }

  // Joins a bare name onto the test directory; the command itself is given the bare names.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// Two missing positionals is a usage error: status 2, with the banner and usage on standard output
// rather than standard error.
TEST_F(KestrelCommand, TooFewArgumentsPrintTheBannerAndUsage) {
  const auto result = runCommand("kestrel", {"in.png"}, dir_);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out,
            "Kestrel\nversion 0.8\n\n"
            "usage: kestrel input output kwidth kheight gamma wtscale wtdeconv wtderinging denoise\n"
            "example: kestrel boat.png boatout.png 31 31 2.2 0.7 2e-2 1 0\n");
}

// The help text must mention every positional argument by name, and the word default.
TEST_F(KestrelCommand, HelpAndVersionSucceed) {
  const auto help = runCommand("kestrel", {"--help"}, dir_);
  EXPECT_EQ(help.status, 0);
  for (const char* argument : {"kwidth", "kheight", "gamma", "wtscale", "wtdeconv",
                               "wtderinging", "denoise", "default"}) {
    EXPECT_NE(help.out.find(argument), std::string::npos) << argument;
  }
  const auto version = runCommand("kestrel", {"--version"}, dir_);
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("0.8"), std::string::npos);
}

// The sixth positional is wtscale; the trailing x makes it no number, so it is refused with status
// 2, and neither the output nor the kernel picture, the input's stem plus _kernel.png, is created.
TEST_F(KestrelCommand, ABadNumberIsAUsageErrorNamingTheArgument) {
  writeBlurredPicture("in.png");
  const auto result = runCommand("kestrel", {"in.png", "out.png", "7", "7", "2.2", "0.7x"}, dir_);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("kestrel: wtscale '0.7x'"), std::string::npos) << result.err;
  EXPECT_FALSE(fileExists(path("out.png")));
  EXPECT_FALSE(fileExists(path("in_kernel.png")));
}

// A missing input is a runtime failure, status 1, not a usage error; it is reported on both
// standard output and standard error.
TEST_F(KestrelCommand, AMissingInputIsReportedAndNothingIsWritten) {
  const auto result = runCommand("kestrel", {"missing.png", "out.png", "7", "7", "2.2"}, dir_);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Cannot open the file missing.png\n");
  EXPECT_NE(result.err.find("missing.png"), std::string::npos);
  EXPECT_FALSE(fileExists(path("out.png")));
  EXPECT_FALSE(fileExists(path("missing_kernel.png")));
}

// An empty standard output shows the ending was refused before any stage message, so kernel
// estimation never began.
TEST_F(KestrelCommand, AnUnknownOutputEndingIsRefusedBeforeAnyWork) {
  writeBlurredPicture("in.png");
  const auto result = runCommand("kestrel", {"in.png", "out.tiff", "7", "7", "2.2"}, dir_);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fileExists(path("in_kernel.png")));
}

// The directory nowhere does not exist; the refusal has status 1 and comes before any stage is
// printed.
TEST_F(KestrelCommand, AnUnwritableOutputDirectoryIsRefusedBeforeAnyWork) {
  writeBlurredPicture("in.png");
  const auto result = runCommand("kestrel", {"in.png", "nowhere/out.png", "7", "7", "2.2"}, dir_);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("nowhere"), std::string::npos);
  EXPECT_EQ(result.out, "");
}

// The sparse estimator's first level is 4 here, whereas the classic run on the same picture and 9
// x 9 kernel starts at Level 3.
TEST_F(KestrelCommand, TheSparseEstimatorRunsWithAnAutomaticWeightAndWritesBothPictures) {
  writeBlurredPicture("scene.png");
  const auto result =
      runCommand("kestrel", {"scene.png", "sharp.png", "9", "9", "2.2", "--estimator", "sparse"},
                 dir_);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("start kernel estimation...\nLevel 4\n"), 0u) << result.out;
  EXPECT_NE(result.out.find("start deconvolution...\n"), std::string::npos);
  EXPECT_TRUE(fileExists(path("sharp.png")));
  EXPECT_TRUE(fileExists(path("scene_kernel.png")));
}

// A region is x,y,width,height: 8,16,64,60 is announced as the 64x60 region at 8,16. For
// 40,40,64,60, 40 + 64 = 104 and 40 + 60 = 100 both pass the 96-pixel side, so it is a usage error
// and nothing is written.
TEST_F(KestrelCommand, AGivenRegionIsWhereTheKernelIsEstimated) {
  // The scene is 96 x 96.
  writeBlurredPicture("scene.png");
  const auto result =
      runCommand("kestrel", {"scene.png", "sharp.png", "9", "9", "2.2", "--region", "8,16,64,60"},
                 dir_);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("estimate the kernel in the 64x60 region at 8,16\n"
                            "start kernel estimation...\n"),
            0u)
      << result.out;
  EXPECT_TRUE(fileExists(path("sharp.png")));
  EXPECT_TRUE(fileExists(path("scene_kernel.png")));

  const auto beyond =
      runCommand("kestrel", {"scene.png", "other.png", "9", "9", "2.2", "--region", "40,40,64,60"},
                 dir_);
  EXPECT_EQ(beyond.status, 2);
  EXPECT_EQ(beyond.err,
            "kestrel: --region 40,40,64,60 reaches beyond the 96x96 picture 'scene.png'\n");
  EXPECT_FALSE(fileExists(path("other.png")));
}

// auto for both sizes adds a measuring pass before estimation; the regex captures the measured
// width and height, and the kernel picture must have exactly those sides, proving the printed size
// is the one used.
TEST_F(KestrelCommand, AnAutomaticKernelSizeIsMeasuredPrintedAndUsed) {
  writeBlurredPicture("scene.png");
  const auto result =
      runCommand("kestrel", {"scene.png", "sharp.png", "auto", "auto", "2.2"}, dir_);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::regex chosen("measure the kernel size...\n(Level \\d+\n)+kernel size (\\d+)x(\\d+) "
                          "\\(measured\\)\nstart kernel estimation...\n[^]*");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(result.out, match, chosen)) << result.out;
  LoadedPlanes kernel;
  std::string error;
  ASSERT_TRUE(loadImagePlanes(path("scene_kernel.png"), kernel, error)) << error;
  EXPECT_EQ(kernel.width, std::stoi(match[2]));
  EXPECT_EQ(kernel.height, std::stoi(match[3]));
  // Standard error is a pipe here: no progress bar is drawn on it.
  EXPECT_EQ(result.err, "");
}

// A 40 x 2 mid-grey strip; asking for an automatic width on it is refused with status 2 before any
// output is written.
TEST_F(KestrelCommand, APictureTooSmallToMeasureAKernelSizeInIsAUsageError) {
  std::vector<double> planes(3 * 2 * 40, 0.5);
  std::string error;
  ASSERT_TRUE(saveImagePlanes(planes.data(), 40, 2, 3, path("strip.png"), error)) << error;
  const auto result = runCommand("kestrel", {"strip.png", "out.png", "auto", "3", "2.2"}, dir_);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("too small to measure a kernel size"), std::string::npos)
      << result.err;
  EXPECT_FALSE(fileExists(path("out.png")));
}

// Options may precede the positionals; an unknown estimator name is refused with nothing on
// standard output.
TEST_F(KestrelCommand, AnUnknownEstimatorIsAUsageErrorBeforeAnyWork) {
  writeBlurredPicture("in.png");
  const auto result =
      runCommand("kestrel", {"--estimator", "fancy", "in.png", "out.png", "7", "7", "2.2"}, dir_);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("--estimator 'fancy'"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fileExists(path("in_kernel.png")));
}

// A 95 x 95 kernel on the 96 x 96 picture is refused, and the message names the requested size.
TEST_F(KestrelCommand, AKernelTooLargeForThePictureIsAUsageError) {
  writeBlurredPicture("in.png");
  const auto result = runCommand("kestrel", {"in.png", "out.png", "95", "95", "2.2"}, dir_);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("95x95"), std::string::npos) << result.err;
  EXPECT_FALSE(fileExists(path("out.png")));
}

// alias.png points at the input and kernel-alias.png at in_kernel.png, the kernel picture the run
// would write, which does not exist yet. So the sameness check must cover the planned kernel
// output through a dangling link, as well as the input reached by name, by ./ or by link.
TEST_F(KestrelCommand, OutputsThatWouldDestroyAnInputOrEachOtherAreRefusedBeforeAnyWork) {
  writeBlurredPicture("in.png");
  const std::string original = testing::readWholeFile(path("in.png"));
  symlink("in.png", path("alias.png").c_str());
  symlink("in_kernel.png", path("kernel-alias.png").c_str());
  for (const char* output : {"in.png", "./in.png", "alias.png", "kernel-alias.png"}) {
    const auto result = runCommand("kestrel", {"in.png", output, "7", "7", "2.2"}, dir_);
    EXPECT_EQ(result.status, 1) << output;
    EXPECT_EQ(result.out, "") << output;
    EXPECT_NE(result.err.find("': it is the same file as"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(std::string("'") + output + "'"), std::string::npos) << result.err;
  }
  // The input's bytes are unchanged and no kernel picture appeared, so every refusal came before
  // anything was opened for writing.
  EXPECT_EQ(testing::readWholeFile(path("in.png")), original);
  EXPECT_FALSE(fileExists(path("in_kernel.png")));
}

// The input's name is 254 characters; the kernel picture's, 250 i's plus _kernel.png, is 261,
// beyond the usual 255-byte limit for one name. Failing to write it must leave no deblurred
// picture, and an empty standard output shows this is found before any stage.
TEST_F(KestrelCommand, AKernelPictureThatCannotBeWrittenLeavesNoDeblurredPicture) {
  // The kernel picture's name, the input's and a suffix, is too long for
  // the directory although the input's name fits.
  const std::string input = std::string(250, 'i') + ".png";
  writeBlurredPicture(input);
  const auto result = runCommand("kestrel", {input, "out.png", "7", "7", "2.2"}, dir_);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("_kernel.png': file name too long"), std::string::npos) << result.err;
  EXPECT_FALSE(fileExists(path("out.png")));
}

// Opening a FIFO for reading blocks until a writer appears, so the command must check the file
// type before opening it or this test would hang.
TEST_F(KestrelCommand, APipeGivenAsThePictureIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(path("pipe.png").c_str(), 0600), 0);
  const auto result = runCommand("kestrel", {"pipe.png", "out.png", "7", "7", "2.2"}, dir_);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot read 'pipe.png': is not a regular file"), std::string::npos)
      << result.err;
  EXPECT_FALSE(fileExists(path("out.png")));
}

TEST_F(KestrelCommand, APictureTooLargeForTheMemoryIsRefusedFromItsHeader) {
  // A few hundred bytes that announce 2^28 colour pixels.
  writeBlurredPicture("bomb.png");
  testing::announcePngFileSize(path("bomb.png"), 16384, 16384);
  writeBlurredPicture("scene.png");
  struct Refusal {
    std::vector<std::string> arguments;
    std::string expected;  // the message, as a pattern
  };
  // Only the size and unit of the need are left open, since they follow from the estimate.
  const std::string need = " pixels would need about [0-9.]+ [MG]iB of memory, more than the ";
  const std::vector<Refusal> refusals = {
      {{"--max-memory", "16G", "bomb.png", "out.png", "31", "31", "2.2"},
       "cannot read 'bomb.png': 16384x16384" + need + "16 GiB that --max-memory allows"},
      {{"bomb.png", "out.png", "31", "31", "2.2", "--max-memory=8G", "--estimator", "sparse"},
       "cannot read 'bomb.png': 16384x16384" + need + "8\\.0 GiB that --max-memory allows"},
      {{"scene.png", "out.png", "9", "9", "1", "--max-memory", "1M"},
       "cannot read 'scene.png': 96x96" + need + "1\\.0 MiB that --max-memory allows"},
  };
  for (const Refusal& refusal : refusals) {
    const auto result = runCommand("kestrel", refusal.arguments, dir_);
    EXPECT_EQ(result.status, 1) << refusal.expected;
    // regex_match must cover the whole of standard error: one line, prefixed kestrel: and ended by
    // a newline.
    EXPECT_TRUE(std::regex_match(result.err, std::regex("kestrel: " + refusal.expected + "\\n")))
        << result.err;
    EXPECT_FALSE(fileExists(path("out.png")));
    EXPECT_FALSE(fileExists(path("bomb_kernel.png")));
  }
  // A 1G budget is enough for the small scene, so the budget is only a ceiling, not a refusal of
  // every run.
  const auto small =
      runCommand("kestrel", {"--max-memory", "1G", "scene.png", "out.png", "9", "9", "1"}, dir_);
  EXPECT_EQ(small.status, 0) << small.err;
  // Without the option the budget is what the machine has available.
  const RunShape bomb{16384, 16384, 3, 31, 31, threadCount(), false};
  if (availableMemoryBytes() > estimatedPeakBytes(Workload::ClassicBlind, bomb)) {
    GTEST_SKIP() << "a machine with the memory for 2^28 pixels";
  }
  const auto result = runCommand("kestrel", {"bomb.png", "out.png", "31", "31", "2.2"}, dir_);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("available (see --max-memory)"), std::string::npos) << result.err;
}

// A classic run over the whole picture that the budget cannot hold, but
// whose estimate within the automatic window it can, estimates there.
TEST_F(KestrelCommand, TooLittleMemoryForTheWholePictureEstimatesWithinTheAutomaticWindow) {
  // A grey picture just large enough to be deconvolved in tiles: below
  // them the final stage is the peak, window or not.
  const int width = 2400, height = 1700;
  // 2400 x 1700 is about 4.08 million pixels, just above the 2000 x 2000 = 4,000,000 at which the
  // memory tests switch to tiled deconvolution.
  const std::vector<double> blurred = testing::circularBlur(
      testing::sharpScene(height, width), height, width, testing::shakeKernel(7), 7, 7);
  testing::PngSpec grey;
  grey.width = width;
  grey.height = height;
  grey.colourType = PNG_COLOR_TYPE_GRAY;
  // Samples in 0..1 become 8-bit grey values, for example 0.5 becomes lround(127.5) = 128; PngSpec
  // holds them as 16-bit integers.
  for (double v : blurred) grey.samples.push_back(static_cast<std::uint16_t>(std::lround(255 * v)));
  const std::vector<std::uint8_t> file = testing::buildPng(grey);
  std::FILE* out = std::fopen(path("wide.png").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
  std::fclose(out);

  // Matches the command line below: one grey plane, a 9 x 9 kernel, two threads and no robust
  // deconvolution, so the test's estimates agree with the command's.
  const RunShape shape{width, height, 1, 9, 9, 2, false};
  const std::uint64_t whole = estimatedPeakBytes(Workload::ClassicBlind, shape);
  const std::uint64_t windowed = estimatedWindowedPeakBytes(shape, kClassicRegionPixels);
  ASSERT_LT(windowed, whole);
  // A budget midway between the two estimates, in whole MiB; for example 900 and 700 MiB give
  // 800M. It holds the windowed run but not the whole-picture one, so the command must fall back
  // to --region auto instead of refusing.
  const std::string between = std::to_string((whole + windowed) / 2 / (1u << 20)) + "M";
  const auto result = runCommand(
      "kestrel",
      {"--threads", "2", "--max-memory", between, "wide.png", "sharp.png", "9", "9", "1"}, dir_);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("too little memory to estimate the kernel over the whole picture: "
                            "estimating it within the automatic window (--region auto)\n"
                            "estimate the kernel in the "),
            0u)
      << result.out;
  EXPECT_TRUE(fileExists(path("sharp.png")));
  EXPECT_TRUE(fileExists(path("wide_kernel.png")));
}

// The EXIF orientation and ICC profile written into camera.jpg must reach the deblurred PNG byte
// for byte, while the kernel picture carries neither.
TEST_F(KestrelCommand, TheDeblurredPictureKeepsTheCamerasMetadata) {
  writeBlurredPicture("scene.png");
  LoadedPlanes scene;
  std::string error;
  ASSERT_TRUE(loadImagePlanes(path("scene.png"), scene, error)) << error;
  scene.metadata.exif = testing::orientationExif(8);
  scene.metadata.iccProfile = testing::minimalIccProfile("RGB ");
  // The trailing arguments are the row order and the metadata to embed.
  ASSERT_TRUE(saveImagePlanes(scene.planes.data(), scene.width, scene.height, 3,
                              path("camera.jpg"), error, RowOrder::TopDown, &scene.metadata))
      << error;
  const auto result = runCommand("kestrel", {"camera.jpg", "sharp.png", "9", "9", "1"}, dir_);
  ASSERT_EQ(result.status, 0) << result.err;
  // Reads a file whole and turns its characters into bytes for pngMetadata.
  const auto bytes = [this](const std::string& name) {
    const std::string text = testing::readWholeFile(path(name));
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  const testing::FileMetadata sharp = testing::pngMetadata(bytes("sharp.png"));
  EXPECT_EQ(sharp.exif, scene.metadata.exif);
  EXPECT_EQ(sharp.iccProfile, scene.metadata.iccProfile);
  // The kernel picture is no photograph of the camera's.
  const testing::FileMetadata kernel = testing::pngMetadata(bytes("camera_kernel.png"));
  EXPECT_TRUE(kernel.exif.empty());
  EXPECT_TRUE(kernel.iccProfile.empty());
}

TEST_F(KestrelCommand, ASixteenBitPngGivesASixteenBitPngUnlessToldOtherwise) {
  writeBlurredPicture("scene.png");
  LoadedPlanes scene;
  std::string error;
  ASSERT_TRUE(loadImagePlanes(path("scene.png"), scene, error)) << error;
  ASSERT_TRUE(saveImagePlanes(scene.planes.data(), scene.width, scene.height, 3,
                              path("deep.png"), error, RowOrder::TopDown, nullptr, 16))
      << error;
  // Byte 24 of a PNG is the IHDR bit depth: an 8-byte signature, then 4 each of chunk length,
  // type, width and height. A file too short, or missing, gives 0.
  const auto depthOf = [this](const std::string& name) {
    const std::string file = testing::readWholeFile(path(name));
    return file.size() > 24 ? static_cast<int>(static_cast<unsigned char>(file[24])) : 0;
  };
  // Without --depth the output follows the input: 16 bits in gives 16 bits out. --depth 8
  // overrides that, and --depth=16 raises an 8-bit input.
  ASSERT_EQ(runCommand("kestrel", {"deep.png", "sharp.png", "9", "9", "1"}, dir_).status, 0);
  EXPECT_EQ(depthOf("sharp.png"), 16);
  ASSERT_EQ(runCommand("kestrel", {"deep.png", "eight.png", "9", "9", "1", "--depth", "8"}, dir_)
                .status,
            0);
  EXPECT_EQ(depthOf("eight.png"), 8);
  ASSERT_EQ(runCommand("kestrel", {"scene.png", "wide.png", "9", "9", "1", "--depth=16"}, dir_)
                .status,
            0);
  EXPECT_EQ(depthOf("wide.png"), 16);
  // A 16-bit JPEG and a depth of 12 are both usage errors naming --depth, and neither output is
  // created.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"deep.png", "sharp.jpg", "9", "9", "1", "--depth", "16"},
        std::vector<std::string>{"deep.png", "out.png", "9", "9", "1", "--depth", "12"}}) {
    const auto refused = runCommand("kestrel", bad, dir_);
    EXPECT_EQ(refused.status, 2) << bad.back();
    EXPECT_NE(refused.err.find("--depth"), std::string::npos) << refused.err;
    EXPECT_FALSE(fileExists(path("sharp.jpg")));
    EXPECT_FALSE(fileExists(path("out.png")));
  }
}

// The command's output must equal, sample for sample, what calling deblurMultiScale directly
// produces with the same positionals and the same output depth.
TEST_F(KestrelCommand, AWholePictureRunGivesTheDriversPictureAtEitherDepth) {
  writeBlurredPicture("scene.png");
  LoadedPlanes scene;
  std::string error;
  ASSERT_TRUE(loadImagePlanes(path("scene.png"), scene, error)) << error;
  // Samples of 16 bits that are not 8-bit ones.
  for (double& v : scene.planes) v = std::min(1.0, v + 97.0 / 65535);
  ASSERT_TRUE(saveImagePlanes(scene.planes.data(), scene.width, scene.height, 3, path("deep.png"),
                              error, RowOrder::TopDown, nullptr, 16))
      << error;
  for (const int depth : {8, 16}) {
    const std::string name = depth == 8 ? "scene.png" : "deep.png";
    const auto run =
        runCommand("kestrel", {name, "sharp.png", "9", "9", "1.5", "0.7", "0.02", "10", "0"}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    LoadedPlanes input;
    // The input is reloaded from its file so the direct call sees the same quantised samples as
    // the command did.
    ASSERT_TRUE(loadImagePlanes(path(name), input, error)) << error;
    std::vector<double> output(input.planes.size());
    std::vector<double> kernel(81);
    // deblurMultiScale takes height before width; the 81 entries hold the 9 x 9 kernel, deringing
    // 10 passes through deringingWeight as the command is expected to, and 0 means success.
    ASSERT_EQ(deblurMultiScale(input.planes.data(), output.data(), input.height, input.width, 3,
                               kernel.data(), 9, 9, 1.5, 0.7, 0.02, deringingWeight(10), 0),
              0);
    ASSERT_TRUE(saveImagePlanes(output.data(), input.width, input.height, 3, path("driver.png"),
                                error, RowOrder::TopDown, nullptr, depth))
        << error;
    LoadedPlanes command, driver;
    ASSERT_TRUE(loadImagePlanes(path("sharp.png"), command, error)) << error;
    ASSERT_TRUE(loadImagePlanes(path("driver.png"), driver, error)) << error;
    EXPECT_EQ(command.bitsPerSample, depth);
    EXPECT_EQ(command.planes, driver.planes) << depth;
  }
}

// A classic 9 x 9 run prints exactly these stages, with nothing on standard error, writing a
// 96-wide colour JPEG and a 9 x 9 kernel picture.
TEST_F(KestrelCommand, ACompleteRunPrintsItsStagesAndWritesBothPictures) {
  writeBlurredPicture("scene.png");
  const auto result = runCommand("kestrel", {"scene.png", "sharp.jpg", "9", "9", "1"}, dir_);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The run takes a few seconds at most, however slow the build.
  EXPECT_TRUE(std::regex_match(result.out,
                               std::regex("start kernel estimation...\nLevel 3\nLevel 2\nLevel 1\n"
                                          "Level 0\nstart padding image...\n"
                                          "start deconvolution...\ntime cost : [0-9]+\\(s\\)\n"
                                          "save results...\n")))
      << result.out;
  LoadedPlanes sharp;
  LoadedPlanes kernel;
  std::string error;
  ASSERT_TRUE(loadImagePlanes(path("sharp.jpg"), sharp, error)) << error;
  EXPECT_EQ(sharp.width, 96);
  EXPECT_EQ(sharp.channels, 3);
  ASSERT_TRUE(loadImagePlanes(path("scene_kernel.png"), kernel, error)) << error;
  EXPECT_EQ(kernel.width, 9);
  EXPECT_EQ(kernel.height, 9);
  // Min-max normalised: the largest entry is white, the smallest black.
  double lowest = 1.0, highest = 0.0;
  for (double v : kernel.planes) {
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  EXPECT_EQ(lowest, 0.0);
  EXPECT_EQ(highest, 1.0);
}

// One thread and three must give byte-identical pictures and kernels. The first kernel picture is
// renamed because the second run writes scene_kernel.png again; --threads 0 is a usage error.
TEST_F(KestrelCommand, TheResultDoesNotDependOnTheThreadCount) {
  writeBlurredPicture("scene.png");
  const auto one = runCommand("kestrel", {"--threads", "1", "scene.png", "one.png", "9", "9", "1"},
                              dir_);
  ASSERT_EQ(one.status, 0) << one.err;
  std::rename(path("scene_kernel.png").c_str(), path("one_kernel.png").c_str());
  const auto three = runCommand("kestrel", {"scene.png", "three.png", "9", "9", "1",
                                            "--threads=3"}, dir_);
  ASSERT_EQ(three.status, 0) << three.err;
  EXPECT_EQ(testing::readWholeFile(path("one.png")), testing::readWholeFile(path("three.png")));
  EXPECT_EQ(testing::readWholeFile(path("one_kernel.png")),
            testing::readWholeFile(path("scene_kernel.png")));
  const auto bad = runCommand("kestrel", {"--threads", "0", "scene.png", "x.png", "9", "9", "1"},
                              dir_);
  EXPECT_EQ(bad.status, 2);
  EXPECT_FALSE(fileExists(path("x.png")));
}

}  // namespace
}  // namespace kestrel
