#include "Bench.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Text.h"

namespace corval::tool {

namespace {

constexpr int kPanelWidth = 560;
constexpr int kPanelHeight = 360;
constexpr int kLegendHeight = 56;
constexpr int kLeft = 78;
constexpr int kRight = 110;  // room for the peers' labels
constexpr int kTop = 36;
constexpr int kBottom = 46;
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
const cv::Scalar kInk(40, 40, 40);
const cv::Scalar kGrid(225, 225, 225);

// Blue, orange, green for the library's codecs; grey, purple, black for the peers.
const cv::Scalar kPalette[] = {{189, 114, 0}, {25, 83, 217}, {48, 172, 119},
                               {140, 140, 140}, {142, 47, 126}, {0, 0, 0}};

enum class Direction { Encode, Decode };

double speed(const Measurement& result, Direction direction) {
    return direction == Direction::Encode ? result.encodeMBps : result.decodeMBps;
}

bool isLibrary(const std::string& contender) { return contender.rfind("corval ", 0) == 0; }

void text(cv::Mat& canvas, const std::string& line, cv::Point at, double scale = 0.45,
          const cv::Scalar& colour = kInk) {
    cv::putText(canvas, line, at, kFont, scale, colour, 1, cv::LINE_AA);
}

void dashedLine(cv::Mat& canvas, cv::Point from, cv::Point to, const cv::Scalar& colour) {
    const double length = std::hypot(to.x - from.x, to.y - from.y);
    for (double at = 0; at < length; at += 12) {
        const double end = std::min(at + 7, length);
        const auto point = [&](double t) {
            return cv::Point(cvRound(from.x + (to.x - from.x) * t / length),
                             cvRound(from.y + (to.y - from.y) * t / length));
        };
        cv::line(canvas, point(at), point(end), colour, 2, cv::LINE_AA);
    }
}

// Maps thread counts (linear) and MB/s (logarithmic, whole decades) into a panel.
class PanelScale {
public:
    PanelScale(cv::Rect area, int maxThreads, double slowest, double fastest)
        : area_(area), maxThreads_(std::max(2, maxThreads)),
          lowDecade_(std::floor(std::log10(slowest))),
          highDecade_(std::max(lowDecade_ + 1, std::ceil(std::log10(fastest)))) {}

    cv::Point at(int threads, double mbps) const {
        const double x = static_cast<double>(threads - 1) / (maxThreads_ - 1);
        const double y = (std::log10(mbps) - lowDecade_) / (highDecade_ - lowDecade_);
        return {area_.x + cvRound(x * area_.width), area_.y + area_.height - cvRound(y * area_.height)};
    }

    void drawAxes(cv::Mat& canvas, const std::vector<int>& threadTicks) const {
        for (double decade = lowDecade_; decade <= highDecade_; ++decade) {
            const int y = at(1, std::pow(10.0, decade)).y;
            cv::line(canvas, {area_.x, y}, {area_.x + area_.width, y}, kGrid, 1);
            text(canvas, formatted("%g", std::pow(10.0, decade)), {area_.x - 62, y + 5});
        }
        for (const int threads : threadTicks) {
            const int x = at(threads, 1).x;
            cv::line(canvas, {x, area_.y}, {x, area_.y + area_.height}, kGrid, 1);
            text(canvas, std::to_string(threads), {x - 6, area_.y + area_.height + 18});
        }
        cv::rectangle(canvas, area_, kInk, 1);
        text(canvas, "threads", {area_.x + area_.width / 2 - 25, area_.y + area_.height + 38});
    }

    int right() const { return area_.x + area_.width; }

private:
    cv::Rect area_;
    int maxThreads_;
    double lowDecade_;
    double highDecade_;
};

std::vector<int> threadCountsOf(const ImageBench& image) {
    std::vector<int> counts;
    for (const Measurement& result : image.results)
        if (isLibrary(result.contender))
            counts.push_back(result.threads);
    counts.push_back(1);
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

void drawPanel(cv::Mat& canvas, cv::Point origin, const ImageBench& image, Direction direction,
               const std::map<std::string, cv::Scalar>& colours) {
    std::vector<const Measurement*> measured;
    for (const Measurement& result : image.results)
        if (result.problem.empty() && speed(result, direction) > 0)
            measured.push_back(&result);
    const std::string title = std::filesystem::path(image.path).filename().string() +
                              (direction == Direction::Encode ? ": encode" : ": decode") +
                              ", MB/s of raw pixels";
    text(canvas, title, origin + cv::Point(kLeft, 22), 0.5);
    if (measured.empty())
        return;
    const auto [slowest, fastest] = std::minmax_element(
        measured.begin(), measured.end(), [direction](const Measurement* a, const Measurement* b) {
            return speed(*a, direction) < speed(*b, direction);
        });
    const std::vector<int> ticks = threadCountsOf(image);
    const cv::Rect area(origin.x + kLeft, origin.y + kTop, kPanelWidth - kLeft - kRight,
                        kPanelHeight - kTop - kBottom);
    const PanelScale scale(area, ticks.back(), speed(**slowest, direction), speed(**fastest, direction));
    scale.drawAxes(canvas, ticks);

    std::map<std::string, std::vector<cv::Point>> series;
    for (const Measurement* result : measured) {
        const cv::Point point = scale.at(result->threads, speed(*result, direction));
        const cv::Scalar& colour = colours.at(result->contender);
        if (isLibrary(result->contender)) {
            series[result->contender].push_back(point);
            cv::circle(canvas, point, 4, colour, cv::FILLED, cv::LINE_AA);
        } else {
            const cv::Point left = scale.at(1, speed(*result, direction));
            dashedLine(canvas, left, {scale.right(), left.y}, colour);
            text(canvas, result->contender, {scale.right() + 6, left.y + 4}, 0.4, colour);
        }
    }
    for (const auto& [contender, points] : series)
        cv::polylines(canvas, points, false, colours.at(contender), 2, cv::LINE_AA);
}

std::map<std::string, cv::Scalar> coloursOf(const BenchRun& run) {
    std::map<std::string, cv::Scalar> colours;
    std::size_t next = 0;
    for (const ImageBench& image : run.images)
        for (const Measurement& result : image.results)
            if (!colours.count(result.contender))
                colours[result.contender] = kPalette[next++ % std::size(kPalette)];
    return colours;
}

std::vector<std::string> contendersInOrder(const BenchRun& run) {
    std::vector<std::string> names;
    for (const ImageBench& image : run.images)
        for (const Measurement& result : image.results)
            if (std::find(names.begin(), names.end(), result.contender) == names.end())
                names.push_back(result.contender);
    return names;
}

void drawLegend(cv::Mat& canvas, const BenchRun& run,
                const std::map<std::string, cv::Scalar>& colours) {
    int x = kLeft;
    for (const std::string& contender : contendersInOrder(run)) {
        const cv::Scalar& colour = colours.at(contender);
        if (isLibrary(contender))
            cv::line(canvas, {x, 28}, {x + 28, 28}, colour, 2, cv::LINE_AA);
        else
            dashedLine(canvas, {x, 28}, {x + 28, 28}, colour);
        text(canvas, contender, {x + 34, 33});
        int baseline = 0;
        x += 34 + cv::getTextSize(contender, kFont, 0.45, 1, &baseline).width + 26;
    }
    text(canvas, "lines: the library by thread count; dashes: peers, one thread", {kLeft, 50},
         0.4);
}

} // namespace

bool drawBenchPlot(const BenchRun& run, const std::string& path) {
    const int rows = std::max<int>(1, static_cast<int>(run.images.size()));
    cv::Mat canvas(kLegendHeight + rows * kPanelHeight, 2 * kPanelWidth, CV_8UC3,
                   cv::Scalar(255, 255, 255));
    const auto colours = coloursOf(run);
    drawLegend(canvas, run, colours);
    for (std::size_t i = 0; i < run.images.size(); ++i) {
        const int top = kLegendHeight + static_cast<int>(i) * kPanelHeight;
        drawPanel(canvas, {0, top}, run.images[i], Direction::Encode, colours);
        drawPanel(canvas, {kPanelWidth, top}, run.images[i], Direction::Decode, colours);
    }
    try {
        return cv::imwrite(path, canvas);
    } catch (const cv::Exception&) {
        return false;  // no writer for the suffix, for one
    }
}

} // namespace corval::tool
