/*
 * Measures how fast each codec and each peer encodes and decodes the given images, and gathers the
 * figures into a BenchRun for the table, the JSON and the plot. runBench fills in defaults and
 * checks the outputs before a long run starts, then BenchDriver takes the images one after
 * another. Each contender goes through measure, which proves the round trip before timing it.
 * Failures are recorded and the run goes on, so that the report still appears and the exit status
 * tells of them at the end.
 */
#include "Bench.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <memory>
#include <set>

#include <CLI/CLI.hpp>

#include "Batch.h"
#include "CodecNames.h"
#include "CommonOptions.h"
#include "Commands.h"
#include "Contenders.h"
#include "FileChecks.h"
#include "ImageCompare.h"
#include "ImageOutput.h"
#include "LogFolder.h"
#include "Progress.h"
#include "Text.h"
#include "common/UsableCpus.h"

namespace corval::tool {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A real camera photograph from a Debian package (libjxl-testdata).
constexpr const char* kDefaultPhoto = "/usr/share/libjxl-testdata/jxl/flower/flower.png";

constexpr int kMaxRuns = 1000;

// Empty images and threads mean that runBench picks the defaults; the parser leaves them empty
// when nothing is named.
struct BenchOptions {
    std::vector<std::string> images;
    std::vector<int> threads;
    int runs = 5;
    bool json = false;
    std::string plot;
    std::string outputDir;  // where the containers go; none written when empty
    ColorMode color = ColorMode::AsStored;
};

// Runs step once to warm caches and allocators, then runs times more and
// returns the median of those; nothing when a run fails.
template <class Step>
std::optional<double> medianSeconds(Step step, int runs) {
    if (!step())
        return std::nullopt;
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        if (!step())
            return std::nullopt;
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    // With 5 runs the middle is index 2; with 4 it is the mean of indexes 1 and 2. There must be
    // at least one run, which the range check on --runs ensures.
    const std::size_t middle = seconds.size() / 2;
    return seconds.size() % 2 == 1 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2;
}

// 36,000,000 bytes in 0.05 s give 720 MB/s.
double megabytesPerSecond(std::uint64_t bytes, double seconds) {
    return static_cast<double>(bytes) / 1e6 / seconds;
}

// The outcome has three forms: problem empty means measured, problem alone means the contender
// does not apply to this image, and problem with failed set means that it broke down. The rates
// and the size hold real values only in the first form.
Measurement measure(Contender& contender, const cv::Mat& image, int runs) {
    Measurement measurement;
    measurement.contender = contender.name();
    measurement.threads = contender.threads();
    measurement.problem = contender.inapplicable(image);
    if (!measurement.problem.empty())
        return measurement;
    const auto failure = [&measurement](std::string why) {
        measurement.problem = std::move(why);
        measurement.failed = true;
        return measurement;
    };
    // decode takes no argument: it works on what the last encode left in the contender, so the
    // order matters. This first pass is untimed, and a contender that does not give back the same
    // pixels gets no speeds at all.
    if (!contender.encode(image) || !contender.decode())
        return failure(contender.failure());
    if (!identical(contender.decoded(), image))
        return failure("round trip differs");
    measurement.encodedBytes = contender.encodedBytes();
    const auto encodeSeconds = medianSeconds([&] { return contender.encode(image); }, runs);
    if (!encodeSeconds)
        return failure(contender.failure());
    // Decodes the result of the last timed encode.
    const auto decodeSeconds = medianSeconds([&] { return contender.decode(); }, runs);
    if (!decodeSeconds)
        return failure(contender.failure());
    // Both rates count raw pixels, not compressed bytes, so contenders that compress differently
    // can be compared. A 4000 by 3000 image with three 8-bit channels has 36,000,000 raw bytes.
    const std::uint64_t rawBytes = image.total() * image.elemSize();
    measurement.encodeMBps = megabytesPerSecond(rawBytes, *encodeSeconds);
    measurement.decodeMBps = megabytesPerSecond(rawBytes, *decodeSeconds);
    measurement.encodeTeam = contender.encodeTeam();
    measurement.decodeTeam = contender.decodeTeam();
    return measurement;
}

// The stem drops both folder and extension, so a/flower.png and b/flower.jpg lead to the same
// container for one codec.
std::string containerPath(const std::string& dir, const std::string& image, char letter) {
    return (fs::path(dir) / (fs::path(image).stem().string() + containerSuffix(letter))).string();
}

// Benches one image per call and appends to run as it goes. It keeps references to the options and
// the run, so both must outlive it, and the options must not change meanwhile, since the number of
// progress steps is computed once at construction.
class BenchDriver {
public:
    BenchDriver(const BenchOptions& options, BenchRun& run)
        : options_(options), run_(run), progress_(steps(options)) {}

    // False when the image could not be read.
    bool benchImage(const std::string& path) {
        const InputImage input = readInputImage(path, options_.color);
        if (input.image.empty()) {
            progress_.complain(path + ": " + input.problem);
            // Recorded as well as complained about, so that the JSON report can list it. The image
            // gets no entry in run_.images.
            run_.failures.push_back({path, input.error, input.problem});
            return false;
        }
        const cv::Mat& image = input.image;
        ImageBench bench{path, image.cols, image.rows, image.channels(),
                         image.total() * image.elemSize(), {}};
        // This nesting sets the order of the rows in the reports: the thread counts of one codec
        // stay together, and the peers follow.
        for (const CodecEntry& codec : codecTable())
            for (const int threads : options_.threads)
                bench.results.push_back(
                    benchCorval(path, image, static_cast<char>(codec.letter), threads));
        // Peers are timed once per image, at the thread count they report themselves, not once per
        // requested count.
        for (const ContenderFactory makePeer : kPeers) {
            const auto peer = makePeer();
            bench.results.push_back(timed(path, *peer, image));
        }
        run_.images.push_back(std::move(bench));
        return true;
    }

    bool containersSaved() const { return containersSaved_; }
    bool saveFailed() const { return saveFailed_; }

private:
    // Must equal the number of timed() calls benchImage makes over readable images, so a change to
    // its loops belongs here too. For 2 images, 3 codecs, 2 thread counts and 4 peers it is 2 * (3
    // * 2 + 4) = 20.
    static std::size_t steps(const BenchOptions& options) {
        return options.images.size() *
               (codecTable().size() * options.threads.size() + std::size(kPeers));
    }

    Measurement timed(const std::string& path, Contender& contender, const cv::Mat& image) {
        progress_.start(formatted("%s: %s, %s", fs::path(path).filename().string().c_str(),
                                  contender.name().c_str(),
                                  counted(static_cast<std::uint64_t>(contender.threads()),
                                          "thread", "threads").c_str()));
        Measurement measurement = measure(contender, image, options_.runs);
        progress_.finish();
        return measurement;
    }

    Measurement benchCorval(const std::string& path, const cv::Mat& image, char letter,
                            int threads) {
        CorvalContender contender(letter, threads);
        Measurement measurement = timed(path, contender, image);
        // Only the last thread count in the list saves, so 1,2,8 keeps the container made with 8.
        // runBench reports that same last entry as containerThreads. Saving happens after the
        // timing, while the contender still holds its encoding.
        if (measurement.problem.empty() && !options_.outputDir.empty() &&
            threads == options_.threads.back())
            saveContainer(contender, containerPath(options_.outputDir, path, letter));
        return measurement;
    }

    // A failed save leaves the measurement as it is and only raises a flag for the exit status.
    // Both flags can end up true when some saves work and others fail.
    void saveContainer(CorvalContender& contender, const std::string& path) {
        if (const auto code = contender.save(path); code != CorvalCodecs::Ok) {
            progress_.complain("save " + path + ": " + toString(code));
            saveFailed_ = true;
        } else {
            containersSaved_ = true;
        }
    }

    const BenchOptions& options_;
    BenchRun& run_;
    Progress progress_;
    bool containersSaved_ = false;
    bool saveFailed_ = false;
};

std::vector<int> validThreadCounts(const std::vector<int>& requested) {
    // On a single CPU the two defaults would be the same count, so only one is kept.
    if (requested.empty())
        return usableCpus() == 1 ? std::vector<int>{1} : std::vector<int>{1, usableCpus()};
    for (const int threads : requested)
        if (const std::string problem = threadCountProblem(threads, false); !problem.empty())
            throw UsageError("--threads " + problem + ", such as 1,2,8");
    // The order is kept as given, because the last entry decides which containers are saved.
    return requested;
}

std::vector<std::string> imagesOrDefault(const std::vector<std::string>& images) {
    if (!images.empty())
        return images;
    if (fs::exists(kDefaultPhoto))
        return {kDefaultPhoto};
    throw UsageError(std::string("name the images to measure (the default, ") + kDefaultPhoto +
                     ", comes with Debian's libjxl-testdata)");
}

// Containers are named after their image; two images of one stem would
// overwrite each other's.
void requireDistinctStems(const std::vector<std::string>& images) {
    std::set<std::string> stems;
    for (const std::string& image : images)
        if (!stems.insert(fs::path(image).stem().string()).second)
            throw UsageError("with --out, images need distinct names; " +
                             fs::path(image).stem().string() + " appears twice");
}

// The plot is drawn after the run, over whatever file it names.
void requirePlotApartFromImages(const std::string& plot, const std::vector<std::string>& images) {
    for (const std::string& image : images)
        if (isSameFile(image, plot))
            throw UsageError(plot + ": the plot would overwrite " + image + ", an image measured");
}

// In a folder that ignores letter case, stems apart by case alone name one
// container too.
void requireStemsApartInCase(const std::vector<std::string>& images, const std::string& dir) {
    std::vector<std::string> stems;
    for (const std::string& image : images)
        stems.push_back(fs::path(image).stem().string());
    if (const auto clash = namesOneInFolder(stems, dir))
        throw UsageError("with --out, images need distinct names; " + stems[clash->first] + " and " +
                         stems[clash->second] + " are one name in " + dir + ", which ignores letter case");
}

// Counts contenders that broke down, not those that do not apply. Images that could not be read
// have no entry here; runBench tracks them in allRead.
bool anyFailed(const BenchRun& run) {
    return std::any_of(run.images.begin(), run.images.end(), [](const ImageBench& image) {
        return std::any_of(image.results.begin(), image.results.end(),
                           [](const Measurement& result) { return result.failed; });
    });
}

// The folder of the containers and the plot, checked before the run, which
// may take minutes; false after saying why one cannot be written. The folder
// is made first, so that the plot may go into it.
bool outputsWritable(const BenchOptions& options) {
    // OpenCV picks the format from the suffix, so an unsuitable one can be turned down before
    // anything is measured.
    if (!options.plot.empty() && !haveImageWriter(fs::path(options.plot).extension().string()))
        throw UsageError(options.plot + ": OpenCV writes no image format with this suffix");
    requirePlotApartFromImages(options.plot, options.images);
    if (!options.outputDir.empty()) {
        // Needs only the names, so it runs before the folder is made and a usage error here leaves
        // no new folder behind. The check on letter case has to wait until the folder is there.
        requireDistinctStems(options.images);
        if (const std::string problem = unusableOutputFolder(options.outputDir); !problem.empty()) {
            complain(problem);
            return false;
        }
        requireStemsApartInCase(options.images, options.outputDir);
    }
    if (options.plot.empty())
        return true;
    const Failure problem = unwritableOutput(options.plot);
    if (problem.failed())
        complain(problem);
    return !problem.failed();
}

// Normalizing works on the text alone: /a/b/../c becomes /a/c without asking the file system, so
// symbolic links are not followed.
std::string absolute(const std::string& path) {
    return fs::path(onDisk(path)).lexically_normal().string();
}

ExitStatus runBench(const BenchOptions& requested, std::ostream& out) {
    // A copy, because the defaults are written into it. The driver refers to this copy, not to the
    // parsed options.
    BenchOptions options = requested;
    options.threads = validThreadCounts(requested.threads);
    options.images = imagesOrDefault(requested.images);
    if (!outputsWritable(options))
        return kOperationFailed;

    BenchRun run;
    run.runs = options.runs;
    run.usableCpus = usableCpus();
    bool allRead = true;
    bool allSaved = true;
    {
        // The scope ends the driver, and with it the progress display, before the report is
        // printed.
        BenchDriver driver(options, run);
        // benchImage stands first in the condition so that it runs even after an earlier image
        // failed; with allRead first, the remaining images would be skipped.
        for (const std::string& image : options.images)
            allRead = driver.benchImage(image) && allRead;
        allSaved = !driver.saveFailed();
        // Set only when at least one container was written, so the reports do not point to a
        // folder without any.
        if (driver.containersSaved()) {
            run.containersDir = absolute(options.outputDir);
            run.containerThreads = options.threads.back();
        }
    }

    bool plotted = true;
    if (!options.plot.empty()) {
        // The assignment inside the condition is intended: plotted is needed again for the exit
        // status. On failure plotPath stays empty and the reports leave the plot out.
        if ((plotted = drawBenchPlot(run, options.plot)))
            run.plotPath = absolute(options.plot);
        else
            complain(options.plot + ": the plot cannot be written");
    }
    if (options.json)
        printBenchJson(run, out);
    else
        printBenchTable(run, out);
    // One unread image, failed save, missing plot or failed contender is enough for a failing
    // status, although the report has been printed by then.
    return allRead && allSaved && plotted && !anyFailed(run) ? kSuccess : kOperationFailed;
}

} // namespace

CommandRun setupBench(CLI::App& command) {
    // The parser writes into these options after this function has returned. The returned command
    // holds a share of them, which keeps them alive until it runs.
    auto options = std::make_shared<BenchOptions>();
    command.add_option("IMAGES", options->images,
                       "Images to measure; by default Debian's libjxl-testdata flower.png");
    command
        .add_option("--threads", options->threads,
                    "Comma-separated thread counts, each 1 to " + std::to_string(maxThreads()) +
                        " (default 1 and every usable CPU: " + std::to_string(usableCpus()) +
                        " here)")
        ->type_name("LIST")
        ->delimiter(',')
        ->allow_extra_args(false);  // so that the images after it stay images
    command.add_option("--runs", options->runs, "Timed runs per measurement; the median is shown")
        ->check(CLI::Range(1, kMaxRuns))
        ->capture_default_str();
    command.add_flag("--json", options->json, "Print JSON for scripts");
    command.add_option("--plot", options->plot,
                       "Also draw throughput against threads into FILE.png")
        ->type_name("FILE");
    command.add_option("--out", options->outputDir,
                       "Save each codec's container of every image into DIR")
        ->type_name("DIR");
    addColorFlags(command, options->color);
    return [options](std::ostream& out) { return runBench(*options, out); };
}

} // namespace corval::tool
