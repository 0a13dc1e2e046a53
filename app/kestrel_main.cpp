// kestrel: blind removal of camera-shake blur from one photograph.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/image_io.h"
#include "app/kestrel_options.h"
#include "app/memory_budget.h"
#include "app/progress_line.h"
#include "app/unset_vector.h"
#include "deblur/estimation_region.h"
#include "deblur/kernel_size.h"
#include "deblur/multiscale.h"
#include "deblur/noise_estimate.h"
#include "deblur/sparse_estimation.h"
#include "deblur/tiling.h"
#include "parallel/parallel.h"

namespace kestrel {
namespace {

// Exit status 2 marks a problem with how the command was called: a bad option, a parse error, a
// kernel size that cannot be measured or does not fit the picture, or a region that cannot be
// chosen. It is also returned when the bare usage text is shown. Status 1 marks a file that cannot
// be read or written, or a deconvolution that refused the kernel.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
const char kCommand[] = "kestrel";

// The final stage of both drivers below, with their result: 0, or -1 when
// the deconvolution refused the kernel.
int deconvolveWholePicture(const LoadedPlanes& image, double* output, const double* kernel,
                           const KestrelOptions& options, double wtdeconv, int deringing,
                           const DeblurProgressCallback& progress) {
  // deconvolveAnySize reports success as a bool; the drivers turn it into 0 or -1 here.
  return deconvolveAnySize(image.planes.data(), output, image.height, image.width, image.channels,
                           kernel, options.kheight, options.kwidth, wtdeconv, deringing,
                           options.denoise, progress)
             ? 0
             : -1;
}

// Estimates the kernel within region of the picture and deconvolves the
// whole picture with it; the result is the drivers'.
int deblurInRegion(const LoadedPlanes& image, double* output, double* kernel,
                   const KestrelOptions& options, const Region& region, double wtdeconv,
                   int deringing, double pictureNoise, const DeblurProgressCallback& progress) {
  announce("estimate the kernel in the " + std::to_string(region.width) + "x" +
               std::to_string(region.height) + " region at " + std::to_string(region.left) +
               "," + std::to_string(region.top) + "\n",
           progress);
  const std::vector<double> crop =
      cropPlanes(image.planes.data(), image.height, image.width, image.channels, region);
  announce("start kernel estimation...\n", progress);
  // Only the sparse estimator is given the alpha, cropped to the same region as the planes, so
  // that transparent pixels in the window are left out. With no alpha it is given a null pointer.
  if (options.estimator == KernelEstimator::Sparse) {
    const std::vector<std::uint16_t> alpha =
        image.alpha.empty() ? std::vector<std::uint16_t>()
                            : cropPlanes(image.alpha.data(), image.height, image.width, 1, region);
    estimatePictureKernelSparse(crop.data(), region.height, region.width, image.channels, kernel,
                                options.kheight, options.kwidth, pictureNoise, progress, true,
                                alpha.empty() ? nullptr : alpha.data());
  } else {
    estimateKernelMultiScale(crop.data(), region.height, region.width, image.channels, kernel,
                             options.kheight, options.kwidth, options.gamma, options.wtscale,
                             progress);
  }
  return deconvolveWholePicture(image, output, kernel, options, wtdeconv, deringing, progress);
}

// What deblurMultiScale does, with the colour planes packed as their
// samples while the kernel is estimated from the grey picture alone: the
// estimation's peak then holds a quarter of their size.
int deblurWholePicture(LoadedPlanes& image, double* output, double* kernel,
                       const KestrelOptions& options, double wtdeconv, int deringing,
                       const DeblurProgressCallback& progress) {
  announce("start kernel estimation...\n", progress);
  // The grey picture must be made before the planes are released, because packing drops
  // image.planes. The planes must also be restored before deconvolution reads them. If packSamples
  // refuses, some value is not an exact sample and the planes stay in place at full size.
  // Assigning a new vector, rather than clearing, also gives back the capacity. For example, a
  // 1000x1000 colour picture holds 3,000,000 doubles (24 MB); as samples it holds 6 MB.
  std::vector<double> grey =
      gammaGreyImage(image.planes.data(), image.height, image.width, image.channels, options.gamma);
  {
    std::vector<std::uint16_t> samples;
    const bool packed = packSamples(image, samples);
    if (packed) image.planes = std::vector<double>();
    estimateKernelFromGrey(std::move(grey), image.height, image.width, kernel, options.kheight,
                           options.kwidth, options.wtscale, progress);
    if (packed) unpackSamples(samples, image);
  }
  return deconvolveWholePicture(image, output, kernel, options, wtdeconv, deringing, progress);
}

int runKestrel(int argc, const char* const* argv) {
  std::vector<std::string> words;
  int threads = 0;
  std::string reason;
  // The thread count is taken from the raw arguments first. The memory and depth options are then
  // taken from the words that remain, and only what is left reaches the main parser.
  if (!takeThreadsOption(argc, argv, words, threads, reason)) {
    printError(kCommand, reason + " (see 'kestrel --help')");
    return kExitUsage;
  }
  if (threads > 0) setThreadCount(threads);
  MemoryBudget budget;
  int depth = 0;
  if (!takeMaxMemoryOption(words, budget, reason) || !takeDepthOption(words, depth, reason)) {
    printError(kCommand, reason + " (see 'kestrel --help')");
    return kExitUsage;
  }
  // This rebuilds an argv-style array: the program name, then pointers into words. Those pointers
  // stay valid because words lives until the function returns.
  std::vector<const char*> arguments = {argv[0]};
  for (const std::string& word : words) arguments.push_back(word.c_str());
  const ParsedArguments parsed =
      parseKestrelArguments(static_cast<int>(arguments.size()), arguments.data());
  switch (parsed.outcome) {
    case ParseOutcome::ShowUsage:
      std::fputs(kestrelBannerAndUsage().c_str(), stdout);
      return kExitUsage;
    case ParseOutcome::ShowHelp:
      std::fputs(kestrelHelp().c_str(), stdout);
      return kExitSuccess;
    case ParseOutcome::ShowVersion:
      std::fputs(kestrelVersion().c_str(), stdout);
      return kExitSuccess;
    case ParseOutcome::UsageError:
      printError(kCommand, parsed.error + " (see 'kestrel --help')");
      return kExitUsage;
    case ParseOutcome::Run:
      break;
  }
  KestrelOptions options = parsed.options;
  const bool automaticSize = options.autoKernelWidth || options.autoKernelHeight;
  const std::string kernelPath = kernelPathFor(options.input);
  // The depth is checked against the output name before any file is touched.
  if (!depthFitsOutput(depth, options.output, reason)) {
    printError(kCommand, reason + " (see 'kestrel --help')");
    return kExitUsage;
  }

  // The output and the kernel picture are both checked before the long run starts. Each must be
  // writable now, must not be the input, and must not be the same file as the other.
  if (!checkDestinations({options.output, kernelPath}, {options.input}, reason)) {
    printError(kCommand, reason);
    return kExitFailure;
  }

  // A picture too large for the machine is refused from its header, before
  // its pixels are decoded.
  const Workload workload = options.estimator == KernelEstimator::Sparse ? Workload::SparseBlind
                                                                         : Workload::ClassicBlind;
  // A classic run over the whole picture that would not fit estimates the
  // kernel within the automatic window instead, when that fits.
  bool windowForMemory = false;
  // The decoder calls this check with the header's size before decoding any pixels. The kernel
  // size may not be measured yet, so the largest possible kernel is assumed. As a side effect it
  // sets windowForMemory, which is read once loading has finished.
  const auto fitsMachine = [&](int width, int height, int planes, std::string& refusal) {
    const KernelSize largest = largestKernelSize(options, width, height);
    const RunShape shape{width,          height,        planes, largest.width,
                         largest.height, threadCount(), options.denoise >= 1};
    if (workload != Workload::ClassicBlind) return fitsMemory(workload, shape, budget, refusal);
    // With a region given or chosen automatically, only the window's pixels count towards the
    // estimation's memory: the given region's area, or kClassicRegionPixels.
    if (options.regionGiven || options.autoRegion) {
      const double window = options.regionGiven
                                ? static_cast<double>(options.region.width) * options.region.height
                                : kClassicRegionPixels;
      return fitsWindowedMemory(shape, window, budget, refusal);
    }
    // When the whole picture does not fit, the automatic window is tried instead. If that also
    // fails, the refusal reported is the whole-picture one, and the window's reason is discarded.
    if (fitsMemory(workload, shape, budget, refusal)) return true;
    std::string windowRefusal;
    windowForMemory = fitsWindowedMemory(shape, kClassicRegionPixels, budget, windowRefusal);
    return windowForMemory;
  };
  LoadedPlanes image;
  if (!loadImagePlanes(options.input, image, reason, RowOrder::TopDown, fitsMachine)) {
    std::printf("Cannot open the file %s\n", options.input.c_str());
    printError(kCommand, reason);
    return kExitFailure;
  }
  // autoRegion is set only after loading, so that estimationRegion below picks the automatic
  // window.
  if (windowForMemory) {
    options.autoRegion = true;
    std::printf(
        "too little memory to estimate the kernel over the whole picture: estimating it within "
        "the automatic window (--region auto)\n");
  }
  // Fully transparent pixels are left out of the kernel's estimation.
  const std::uint16_t* alpha = image.alpha.empty() ? nullptr : image.alpha.data();
  // The noise is measured only when size measurement or the sparse estimator will read it.
  // Otherwise 0.0 goes to calls that do not use it.
  const bool needsNoise = automaticSize || options.estimator == KernelEstimator::Sparse;
  const double pictureNoise =
      needsNoise
          ? estimatePictureNoise(image.planes.data(), image.height, image.width, image.channels)
          : 0.0;
  // The progress line is drawn only when stderr is a terminal. Its stage weights depend on the
  // estimator and on whether a measuring stage runs.
  ProgressLine progressLine(
      isatty(STDERR_FILENO) != 0,
      blindStageWeights(options.estimator == KernelEstimator::Sparse, automaticSize));
  // Timing starts after loading and noise estimation, so the reported time leaves them out.
  const auto start = std::chrono::steady_clock::now();
  if (automaticSize) {
    // The largest size the options allow is checked first, so that an impossible measurement is
    // refused before it runs.
    const KernelSize probe = largestKernelSize(options, image.width, image.height);
    if (!kernelSizeMeasurable(options, probe, image.width, image.height, reason)) {
      printError(kCommand, reason);
      return kExitUsage;
    }
    announce("measure the kernel size...\n", progressLine.callback());
    const KernelSize measured =
        measureKernelSize(image.planes.data(), image.height, image.width, image.channels,
                          {options.kwidth, options.kheight}, options.autoKernelWidth,
                          options.autoKernelHeight, pictureNoise, progressLine.callback(), alpha);
    // The measured size replaces the options. Everything after this reads it: the fit check, the
    // kernel buffer and the kernel picture.
    options.kwidth = measured.width;
    options.kheight = measured.height;
    const std::string chosen = "kernel size " + std::to_string(options.kwidth) + "x" +
                               std::to_string(options.kheight) + " (measured)\n";
    announce(chosen.c_str(), progressLine.callback());
  }
  // This runs after measurement, so an automatic size is checked too.
  if (!kernelFitsPicture(options, image.width, image.height, reason)) {
    printError(kCommand, reason);
    return kExitUsage;
  }
  Region region;
  {
    // These buffers are filled only for the classic estimator's automatic window. The block frees
    // them before the output buffer is allocated.
    std::vector<double> grey;
    std::vector<double> clipped;
    // Only the classic estimator's window is chosen here; the sparse one
    // chooses its own.
    if (options.autoRegion && options.estimator == KernelEstimator::Classic) {
      grey = gammaGreyImage(image.planes.data(), image.height, image.width, image.channels, 1.0);
      clipped =
          clippedPixels(image.planes.data(), image.height, image.width, image.channels, alpha);
    }
    if (!estimationRegion(options, image.width, image.height, grey.data(), clipped.data(), region,
                          reason)) {
      printError(kCommand, reason);
      return kExitUsage;
    }
  }
  // The region covering the whole picture selects the whole-picture drivers; any smaller region
  // crops the picture for estimation.
  const bool wholePicture = region.width == image.width && region.height == image.height;

  // Every value is written by the final stage, or cleared when it fails.
  UnsetVector<double> output(image.planes.size());
  // The kernel starts zeroed, kwidth x kheight, using the size as measured.
  std::vector<double> kernel(static_cast<std::size_t>(options.kwidth) * options.kheight, 0.0);

  // An automatic weight is derived from the noise measured in the planes themselves.
  const double wtdeconv =
      options.autoDeconvWeight
          ? blindDeconvWeight(
                planeNoise(image.planes.data(), image.height, image.width, image.channels))
          : options.wtdeconv;
  const int deringing = deringingWeight(options.wtderinging);
  int result = 0;
  if (!wholePicture) {
    result = deblurInRegion(image, output.data(), kernel.data(), options, region, wtdeconv,
                            deringing, pictureNoise, progressLine.callback());
  } else if (options.estimator == KernelEstimator::Sparse) {
    result = deblurSparse(image.planes.data(), output.data(), image.height, image.width,
                          image.channels, kernel.data(), options.kheight, options.kwidth, wtdeconv,
                          deringing, options.denoise, pictureNoise, progressLine.callback(), alpha);
  } else {
    result = deblurWholePicture(image, output.data(), kernel.data(), options, wtdeconv, deringing,
                                progressLine.callback());
  }
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - start;
  progressLine.clear();

  int status = kExitSuccess;
  // A refused deconvolution still writes both pictures: the deblurred one black, the kernel as
  // estimated. The status then becomes 1.
  if (result < 0) {
    std::printf("error in running deblur.\n");
    status = kExitFailure;
    // The pictures are still written, the deblurred one black.
    std::fill(output.begin(), output.end(), 0.0);
  }
  std::fputs(blindTimeCostText(elapsed.count()).c_str(), stdout);
  std::printf("save results...\n");
  // The notice is empty unless the picture has alpha and the output is not a PNG.
  std::fputs(droppedAlphaNotice(image, options.output).c_str(), stdout);
  // Flushed so that these lines are out before the files are written and before any error that
  // follows.
  std::fflush(stdout);

  // Both pictures or neither: a kernel picture that cannot be written must
  // not leave a deblurred picture behind, nor the reverse.
  PictureBatch results;
  // Mode 1 stretches the kernel's own range to 0..255, so even a faint kernel is visible. If any
  // add or the commit fails, the batch's destructor removes the staged files, and both
  // destinations keep their old content.
  if (!results.addPlanes(output.data(), image.width, image.height, image.channels, options.output,
                         reason, RowOrder::TopDown, &image.metadata,
                         outputDepth(depth, image.bitsPerSample, options.output), alpha) ||
      !results.addKernelImage(kernel.data(), options.kwidth, options.kheight, kernelPath, 1,
                              reason) ||
      !results.commit(reason)) {
    printError(kCommand, reason);
    return kExitFailure;
  }
  return status;
}

}  // namespace
}  // namespace kestrel

// Out-of-memory and other exceptions escaping the run are reported under the command's name and
// give exit status 1.
int main(int argc, char** argv) {
  kestrel::keepFreedMemoryForReuse();
  try {
    return kestrel::runKestrel(argc, argv);
  } catch (const std::bad_alloc&) {
    kestrel::printError(kestrel::kCommand, "out of memory");
  } catch (const std::exception& error) {
    kestrel::printError(kestrel::kCommand, error.what());
  }
  return kestrel::kExitFailure;
}
