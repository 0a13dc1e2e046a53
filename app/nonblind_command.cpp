/*
 * Runs a non-blind deblurring command: takes the options out of the arguments, checks the picture
 * and kernel picture against the memory budget from their headers, loads both, deconvolves every
 * plane over a padded canvas with the command's own routine, and saves the result. run does all of
 * this and returns an exit status. runNonBlindCommand wraps it so that running out of memory, or
 * any other std::exception, becomes a printed error and status 1. The NonBlindCommand supplies the
 * name, usage and help texts, the numeric arguments, the workload for the memory estimate, the
 * optional automatic weight and the per-plane deconvolve routine.
 */
#include "app/nonblind_command.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <new>

#include "app/command_line.h"
#include "app/image_io.h"
#include "app/memory_budget.h"
#include "deblur/final_stage.h"
#include "deblur/padding.h"
#include "parallel/parallel.h"

namespace kestrel {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The picture, kernel picture and output file take argv positions 1 to 3, and numeric arguments
// start at position 4.
constexpr int kFileArguments = 3;
const char kAutoWord[] = "auto";
// Padding steps that hold closer to the picture than the blind command's:
// with true kernels on photos kept apart from those the benchmarks report
// (valid blurs of 9 to 25 pixels, noise 0.002 and 0.01), the error within
// half a kernel of the border fell from 2.1 to 1.6 times that of the same
// samples deconvolved inside a larger picture, and from 1.3 to 1.2 times
// within a kernel; from 0.02 to 0.1 and 0 to 0.01 they hardly differ.
constexpr PaddingWeights kPaddingWeights = {0.05, 0.01};

// Order matters here. --threads is taken from the raw arguments and applied first; then
// --max-memory and --depth are removed from the remaining words; argv is rebuilt from what is
// left, so positions 1 to 3 are the files wherever the options appeared.
int run(const NonBlindCommand& command, int rawArgc, const char* const* rawArgv) {
  const auto usageError = [&](const std::string& message) {
    printError(command.name, message);
    std::fputs(command.usage.c_str(), stderr);
    return kExitUsage;
  };
  std::vector<std::string> words;
  int threads = 0;
  std::string reason;
  if (!takeThreadsOption(rawArgc, rawArgv, words, threads, reason)) return usageError(reason);
  // Only a positive count from --threads changes the thread count; otherwise the current setting
  // stays.
  if (threads > 0) setThreadCount(threads);
  MemoryBudget budget;
  int depth = 0;
  if (!takeMaxMemoryOption(words, budget, reason) || !takeDepthOption(words, depth, reason)) {
    return usageError(reason);
  }
  // argv[0] keeps the program name so the files sit at indices 1 to 3. The pointers borrow from
  // words, so words must not change while argv is in use.
  std::vector<const char*> argv = {rawArgv[0]};
  for (const std::string& word : words) argv.push_back(word.c_str());
  const int argc = static_cast<int>(argv.size());

  // Help is recognised only as the first word left after the options have been taken out.
  if (!words.empty() && (words[0] == "--help" || words[0] == "-h")) {
    std::fputs(command.usage.c_str(), stdout);
    std::fputs(command.help.c_str(), stdout);
    std::fputs("\n"
               "  --threads N     threads to use, 1 to 256 (default: KESTREL_THREADS, else\n"
               "                  every core); the result does not depend on it\n"
               "  --depth 8|16    bits a channel of a PNG output (default: 16 for a 16-bit\n"
               "                  PNG input, else 8)\n"
               "  --max-memory SIZE\n"
               "                  refuse, before any work, a picture whose run would need\n"
               "                  more memory than SIZE, such as 512M or 4G (default: the\n"
               "                  memory the machine has available)\n"
               "\n"
               "Exit status: 0 on success, 2 for a usage error, 1 for any other failure.\n",
               stdout);
    return kExitSuccess;
  }
  // Fewer than three file arguments, for example only the picture and kernel (argc 3), prints the
  // short usage to stdout and exits with status 2.
  if (argc < kFileArguments + 1) {
    std::fputs(command.usage.c_str(), stdout);
    std::printf("see '%s --help'\n", command.name.c_str());
    return kExitUsage;
  }
  const std::string imageFile = argv[1];
  const std::string kernelFile = argv[2];
  const std::string outputFile = argv[3];

  std::vector<double> numbers;
  bool automaticWeight = false;
  // Each numeric argument keeps its defaultValue unless a word is given at position 4+i. Only the
  // first may be "auto", and only when the command supplies automaticWeight; in that case its
  // default is a placeholder until the picture has been loaded.
  for (std::size_t i = 0; i < command.numbers.size(); ++i) {
    const NumericArgument& argument = command.numbers[i];
    double value = argument.defaultValue;
    const int position = kFileArguments + 1 + static_cast<int>(i);
    if (position < argc) {
      const std::string text = argv[position];
      const bool mayBeAuto = i == 0 && command.automaticWeight;
      if (mayBeAuto && text == kAutoWord) {
        automaticWeight = true;
        numbers.push_back(value);
        continue;
      }
      std::string problem;
      if (!parseRealInRange(argument.name, text, argument.range, value, problem,
                            mayBeAuto ? " or auto" : "")) {
        return usageError(problem);
      }
    }
    numbers.push_back(value);
  }
  // The output name is checked before any file is read, so a bad extension fails at once.
  if (formatFromPath(outputFile) == ImageFormat::None) {
    return usageError("output '" + outputFile +
                      "' must end in png, jpg or bmp to choose the picture format");
  }
  if (!depthFitsOutput(depth, outputFile, reason)) return usageError(reason);
  // A refused destination exits with status 1, not with the usage status.
  if (!checkDestinations({outputFile}, {imageFile, kernelFile}, reason)) {
    printError(command.name, reason);
    return kExitFailure;
  }

  std::printf("read images...\n");
  // Both pictures are judged from their headers, before their pixels are
  // decoded: the picture as if its kernel were a point, the kernel picture
  // with the picture's size.
  RunShape shape;
  shape.threads = threadCount();
  // The loader calls this with the sizes from the header before decoding any pixels. The trial
  // shape still has a 1 x 1 kernel at this point.
  const auto fitsMachine = [&](int width, int height, int planes, std::string& refusal) {
    RunShape trial = shape;
    trial.width = width;
    trial.height = height;
    trial.planes = planes;
    return fitsMemory(command.workload, trial, budget, refusal);
  };
  // The trial keeps the picture's size and planes, which are filled in before the kernel picture
  // is loaded, and takes the kernel picture's size as the kernel. The plane count passed in is
  // ignored.
  const auto kernelFitsMachine = [&](int width, int height, int, std::string& refusal) {
    RunShape trial = shape;
    trial.kernelWidth = width;
    trial.kernelHeight = height;
    return fitsMemory(command.workload, trial, budget, refusal);
  };
  LoadedPlanes image;
  if (!loadImagePlanes(imageFile, image, reason, RowOrder::BottomUp, fitsMachine)) {
    std::printf("Cannot open the file %s\n", imageFile.c_str());
    printError(command.name, reason);
    return kExitFailure;
  }
  // These must be set before the kernel picture is loaded, because kernelFitsMachine reads them.
  shape.width = image.width;
  shape.height = image.height;
  shape.planes = image.channels;
  LoadedPlanes kernelPicture;
  if (!loadImagePlanes(kernelFile, kernelPicture, reason, RowOrder::BottomUp,
                       kernelFitsMachine)) {
    std::printf("Cannot open the file %s\n", kernelFile.c_str());
    printError(command.name, reason);
    return kExitFailure;
  }
  // Only the red component of the kernel picture counts, whatever its kind.
  const int kernelRows = kernelPicture.height;
  const int kernelCols = kernelPicture.width;
  // Copies the first kernelRows*kernelCols values, which are the first plane. Any other planes of
  // the kernel picture are dropped.
  std::vector<double> kernel(kernelPicture.planes.begin(),
                             kernelPicture.planes.begin() +
                                 static_cast<std::ptrdiff_t>(kernelRows) * kernelCols);
  // Divides by the sum, so a kernel of {1, 3} becomes {0.25, 0.75}. A sum of zero, a negative sum
  // or NaN is refused.
  if (!normaliseKernel(kernel)) {
    printError(command.name, "kernel picture '" + kernelFile + "' is black: its red components sum to 0");
    return kExitFailure;
  }
  // A 31 x 31 kernel passes; a 30 x 31 kernel is refused.
  if (kernelRows % 2 == 0 || kernelCols % 2 == 0) {
    printError(command.name, "kernel picture '" + kernelFile + "' is " +
                                 std::to_string(kernelCols) + "x" + std::to_string(kernelRows) +
                                 ": both sides must be odd so that the kernel has a centre");
    return kExitFailure;
  }
  // A kernel wider or taller than the picture is refused, even when its other side fits.
  if (kernelRows > image.height || kernelCols > image.width) {
    printError(command.name, "kernel picture '" + kernelFile + "' (" +
                                 std::to_string(kernelCols) + "x" + std::to_string(kernelRows) +
                                 ") is larger than the picture '" + imageFile + "' (" +
                                 std::to_string(image.width) + "x" +
                                 std::to_string(image.height) + ")");
    return kExitFailure;
  }

  if (automaticWeight) {
    // The noise is measured over every plane of the picture. The weight function sees that noise
    // and the numbers, with the placeholder still in numbers[0].
    const double noise = planeNoise(image.planes.data(), image.height, image.width, image.channels);
    numbers[0] = command.automaticWeight(noise, numbers);
    std::printf("%s auto: %g for noise %.4f\n", command.numbers[0].name, numbers[0], noise);
  }

  // The result has the same layout as the input planes, and crop writes each plane into its own
  // part of it.
  std::vector<double> result(image.planes.size());
  std::printf("start deblurring...\n");
  std::fflush(stdout);
  int status = kExitSuccess;
  const auto start = std::chrono::steady_clock::now();
  // Deconvolution is circular: padded and bridged across the wrap, the
  // picture's borders neither ring nor bleed into the opposite side.
  const PaddedPicture padded(image.planes.data(), kernel.data(), image.width, image.height,
                             image.channels, kernelCols, kernelRows, kPaddingWeights);
  // The planes are independent and run on threads of their own; failures
  // are reported afterwards, plane by plane, so the messages keep their
  // order, and an exception (memory running out) reaches the caller.
  std::vector<char> done(static_cast<std::size_t>(image.channels), 0);
  // Each plane writes only its own entries of done and thrown, so the threads need no lock. done
  // holds char because std::vector<bool> packs bits, and writes to neighbouring entries from
  // different threads would race.
  std::vector<std::exception_ptr> thrown(static_cast<std::size_t>(image.channels));
  parallelFor(0, image.channels, 1, [&](int first, int last) {
    for (int c = first; c < last; ++c) {
      try {
        // The two canvases are allocated per plane inside the worker, so peak memory grows with
        // the number of planes running at once.
        std::vector<double> wide(padded.wideCells());
        std::vector<double> deconvolved(padded.wideCells());
        padded.widen(c, wide.data());
        done[c] = command.deconvolve(wide.data(), deconvolved.data(), kernel.data(),
                                     padded.wideRows(), padded.wideCols(), kernelRows,
                                     kernelCols, numbers);
        padded.crop(deconvolved.data(), c, result.data());
      } catch (...) {
        thrown[c] = std::current_exception();
      }
    }
  });
  // Exceptions are rethrown in plane order, and only the first is rethrown; runNonBlindCommand
  // then turns it into an error message.
  for (const std::exception_ptr& error : thrown) {
    if (error) std::rethrow_exception(error);
  }
  for (int c = 0; c < image.channels; ++c) {
    // A plane whose routine returned false prints one line and sets status 1, but the picture is
    // still saved.
    if (!done[c]) {
      std::printf("error in running deblur.\n");
      status = kExitFailure;
    }
  }
  // The time covers padding and deconvolution only, not loading or saving.
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - start;
  std::fputs(nonBlindTimeCostText(elapsed.count()).c_str(), stdout);
  std::printf("save results...\n");
  std::fputs(droppedAlphaNotice(image, outputFile).c_str(), stdout);
  std::fflush(stdout);
  // The metadata and any alpha plane of the input are carried into the output; the bit depth comes
  // from --depth or from the input.
  if (!saveImagePlanes(result.data(), image.width, image.height, image.channels, outputFile, reason,
                       RowOrder::BottomUp, &image.metadata,
                       outputDepth(depth, image.bitsPerSample, outputFile),
                       image.alpha.empty() ? nullptr : image.alpha.data())) {
    printError(command.name, reason);
    return kExitFailure;
  }
  // This can be 1 even after a successful save, when some plane failed.
  return status;
}

}  // namespace

bool normaliseKernel(std::vector<double>& kernel) {
  double sum = 0.0;
  for (double v : kernel) sum += v;
  // Written as !(sum > 0.0) so that a NaN sum also fails.
  if (!(sum > 0.0)) return false;
  for (double& v : kernel) v /= sum;
  return true;
}

int runNonBlindCommand(const NonBlindCommand& command, int argc, const char* const* argv) {
  // Called before run so that it comes before the first large allocation.
  keepFreedMemoryForReuse();
  try {
    return run(command, argc, argv);
  } catch (const std::bad_alloc&) {
    printError(command.name, "out of memory");
  } catch (const std::exception& error) {
    printError(command.name, error.what());
  }
  return kExitFailure;
}

}  // namespace kestrel
