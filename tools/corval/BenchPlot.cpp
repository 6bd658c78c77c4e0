/*
 * Draws a BenchRun as one picture: a legend on top, then a row for each image with an encode panel
 * and a decode panel. drawBenchPlot fixes one colour per contender for the whole picture and calls
 * drawPanel twice per image. Each panel builds its own PanelScale from the speeds it shows, so
 * heights in two panels are not directly comparable. Library codecs become lines over the thread
 * count, peers level dashed lines. Results with a problem are left out.
 */
#include "Bench.h"
#include "LogFolder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Text.h"

namespace corval::tool {

namespace {

// A panel is 560 x 360 pixels with its margins; the area inside the axes is 560 - 84 - 110 = 366
// wide and 360 - 36 - 46 = 278 high.
constexpr int kPanelWidth = 560;
constexpr int kPanelHeight = 360;
constexpr int kLegendHeight = 56;
constexpr int kLeft = 84;
constexpr int kRight = 110;  // room for the peers' labels
constexpr int kTop = 36;
constexpr int kBottom = 46;
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
// Channels run blue, green, red, the order in which imwrite takes the canvas, so {189, 114, 0} in
// the palette is a blue.
const cv::Scalar kInk(40, 40, 40);
const cv::Scalar kGrid(225, 225, 225);

// Blue, orange, green for the library's codecs; grey, purple, black for the peers.
const cv::Scalar kPalette[] = {{189, 114, 0}, {25, 83, 217}, {48, 172, 119},
                               {140, 140, 140}, {142, 47, 126}, {0, 0, 0}};

enum class Direction { Encode, Decode };

double speed(const Measurement& result, Direction direction) {
    return direction == Direction::Encode ? result.encodeMBps : result.decodeMBps;
}

// rfind from position 0 can match only at the start, so this is a prefix test. The drawing style
// hangs on it: a contender whose name lacks the prefix is drawn as a peer.
bool isLibrary(const std::string& contender) { return contender.rfind("corval ", 0) == 0; }

constexpr double kLabelScale = 0.45;
constexpr int kLeastTickGap = 10;  // pixels between two thread labels

// The point is the left end of the baseline, not the top corner, so callers add a few pixels to y
// to centre text on a line.
void text(cv::Mat& canvas, const std::string& line, cv::Point at, double scale = kLabelScale,
          const cv::Scalar& colour = kInk) {
    cv::putText(canvas, line, at, kFont, scale, colour, 1, cv::LINE_AA);
}

// Uses the font and thickness of text(), so the width matches what is drawn as long as both get
// the same scale.
int textWidth(const std::string& line, double scale = kLabelScale) {
    int baseline = 0;
    return cv::getTextSize(line, kFont, scale, 1, &baseline).width;
}

// Text read from bottom to top, its baseline at x, centred on y.
void verticalText(cv::Mat& canvas, const std::string& line, int x, int y) {
    int baseline = 0;
    const cv::Size size = cv::getTextSize(line, kFont, kLabelScale, 1, &baseline);
    // putText cannot write upwards, so the line is drawn on a small white strip that is then
    // turned and copied over the canvas.
    cv::Mat strip(size.height + baseline + 2, size.width + 2, CV_8UC3, cv::Scalar(255, 255, 255));
    text(strip, line, {1, size.height + 1});
    cv::Mat turned;
    cv::rotate(strip, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    // The quarter turn makes the strip's rows into columns, so its baseline lands about
    // size.height from the left edge; moving left by that much brings it to x.
    const cv::Rect place(x - size.height, y - turned.rows / 2, turned.cols, turned.rows);
    // A label that would stick out of the canvas is left out, since taking a region beyond the
    // edge throws.
    if ((place & cv::Rect(0, 0, canvas.cols, canvas.rows)) == place)
        turned.copyTo(canvas(place));
}

// "0.1", "1", "10", "100", "1k", ... "1M": one style for every decade.
std::string decadeLabel(double decade) {
    // The argument is the exponent, not the speed: -1 gives "0.1", and 4 falls in group 1 and
    // gives "10k". The group stops at 3, so 13 gives "10000G".
    const int power = static_cast<int>(decade);
    if (power < 0)
        return formatted("%.*f", -power, std::pow(10.0, power));
    const char* suffixes[] = {"", "k", "M", "G"};
    const int group = std::min(power / 3, 3);
    return formatted("%.0f%s", std::pow(10.0, power - 3 * group), suffixes[group]);
}

// Dashes of 7 pixels start every 12, the last one cut at the end: a 28 pixel line has dashes at
// 0-7, 12-19 and 24-28. A line of length zero never enters the loop, so nothing is divided by
// zero.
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
    // Speeds from 85 to 1200 give an axis from 10 to 10,000. At least two threads and one whole
    // decade are spanned, so that at() never divides by zero when there is one thread count or a
    // single speed. The slowest speed must be above zero for its logarithm.
    PanelScale(cv::Rect area, int maxThreads, double slowest, double fastest)
        : area_(area), maxThreads_(std::max(2, maxThreads)),
          lowDecade_(std::floor(std::log10(slowest))),
          highDecade_(std::max(lowDecade_ + 1, std::ceil(std::log10(fastest)))) {}

    // One thread lies on the left edge and maxThreads_ on the right; y is turned over because
    // image rows grow downwards. In an area 366 wide, 2 threads out of 8 lie 366 / 7, rounded to
    // 52 pixels, from the left.
    cv::Point at(int threads, double mbps) const {
        const double x = static_cast<double>(threads - 1) / (maxThreads_ - 1);
        const double y = (std::log10(mbps) - lowDecade_) / (highDecade_ - lowDecade_);
        return {area_.x + cvRound(x * area_.width), area_.y + area_.height - cvRound(y * area_.height)};
    }

    void drawAxes(cv::Mat& canvas, const std::vector<int>& threadTicks) const {
        // Both ends are whole numbers, which a double steps through exactly, so the top decade
        // gets its line too.
        for (double decade = lowDecade_; decade <= highDecade_; ++decade) {
            const int y = at(1, std::pow(10.0, decade)).y;
            cv::line(canvas, {area_.x, y}, {area_.x + area_.width, y}, kGrid, 1);
            const std::string label = decadeLabel(decade);
            text(canvas, label, {area_.x - 8 - textWidth(label), y + 5});
        }
        for (const int threads : labelledTicks(threadTicks)) {
            // Only x is used here, so the speed passed can be any positive number.
            const int x = at(threads, 1).x;
            cv::line(canvas, {x, area_.y}, {x, area_.y + area_.height}, kGrid, 1);
            const std::string label = std::to_string(threads);
            text(canvas, label, {x - textWidth(label) / 2, area_.y + area_.height + 18});
        }
        // Drawn after the grid, so that the frame covers the ends of the grid lines.
        cv::rectangle(canvas, area_, kInk, 1);
        text(canvas, "threads", {area_.x + area_.width / 2 - textWidth("threads") / 2,
                                 area_.y + area_.height + 38});
        verticalText(canvas, "MB/s (log scale)", area_.x - 52, area_.y + area_.height / 2);
    }

    int right() const { return area_.x + area_.width; }

private:
    // The thread counts whose labels fit side by side: the first and the
    // last always, those between only where they leave a gap to both sides.
    std::vector<int> labelledTicks(const std::vector<int>& ticks) const {
        std::vector<int> kept;
        // The pixels a label covers from left to right, centred under its tick.
        const auto span = [this](int threads) {
            const int half = textWidth(std::to_string(threads)) / 2;
            const int x = at(threads, 1).x;
            return std::pair(x - half, x + half);
        };
        // A count in the middle is kept only when it clears both the label kept before it and the
        // last one. On an axis from 1 to 64, the ticks for 1 and 2 lie 6 pixels apart, less than
        // the gap alone, so 2 loses its label and grid line; its measured points are still drawn.
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            const bool last = i + 1 == ticks.size();
            const auto [left, right] = span(ticks[i]);
            const bool clearOfPrevious =
                kept.empty() || left - span(kept.back()).second >= kLeastTickGap;
            const bool clearOfLast = last || span(ticks.back()).first - right >= kLeastTickGap;
            if (last && !clearOfPrevious && kept.size() > 1)
                kept.pop_back();  // the largest count is the one to read
            if (last || (clearOfPrevious && clearOfLast))
                kept.push_back(ticks[i]);
        }
        return kept;
    }

    cv::Rect area_;
    int maxThreads_;
    // Must stay declared before highDecade_, whose initialiser reads it: members are initialised
    // in the order of their declaration.
    double lowDecade_;
    double highDecade_;
};

// Gives the ticks in rising order without repeats; 8,1,2,8 becomes 1,2,8. 1 is added because the
// axis starts there, which also means the list is never empty and back() is the largest count.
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
    // A speed of zero has no logarithm, so such a result is left out along with those that have a
    // problem.
    for (const Measurement& result : image.results)
        if (result.problem.empty() && speed(result, direction) > 0)
            measured.push_back(&result);
    const std::string title = std::filesystem::path(image.path).filename().string() +
                              (direction == Direction::Encode ? ": encode" : ": decode") +
                              ", MB/s of raw pixels";
    // Drawn before the early return, so an image with nothing measured still shows its name above
    // an empty panel.
    text(canvas, title, origin + cv::Point(kLeft, 22), 0.5);
    if (measured.empty())
        return;
    // The elements are pointers and the results are iterators to them, hence the double
    // dereference below.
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
        // at() throws on an unknown name, but every result here has no problem, and coloursOf
        // gives each such contender a colour.
        const cv::Scalar& colour = colours.at(result->contender);
        if (isLibrary(result->contender)) {
            series[result->contender].push_back(point);
            cv::circle(canvas, point, 4, colour, cv::FILLED, cv::LINE_AA);
        } else {
            // A peer's speed is drawn as a level line from the left edge to the right, whatever
            // its thread count, with its name in the right margin.
            const cv::Point left = scale.at(1, speed(*result, direction));
            dashedLine(canvas, left, {scale.right(), left.y}, colour);
            text(canvas, result->contender, {scale.right() + 6, left.y + 4}, 0.4, colour);
        }
    }
    // Lines are drawn once all the points are gathered; a contender with a single point shows as
    // its circle.
    for (const auto& [contender, points] : series)
        cv::polylines(canvas, points, false, colours.at(contender), 2, cv::LINE_AA);
}

// The contenders measured on at least one image, in the order of the table;
// one that applied to none has nothing drawn and stays out of the legend.
std::vector<std::string> contendersInOrder(const BenchRun& run) {
    // A vector with a linear search rather than a set, because the order of first appearance
    // decides the colours and the legend.
    std::vector<std::string> names;
    for (const ImageBench& image : run.images)
        for (const Measurement& result : image.results)
            if (result.problem.empty() &&
                std::find(names.begin(), names.end(), result.contender) == names.end())
                names.push_back(result.contender);
    return names;
}

// Colours follow the contenders' order, not the map's sorting by name. The palette has six
// entries, so a seventh contender would share the first one's colour.
std::map<std::string, cv::Scalar> coloursOf(const BenchRun& run) {
    std::map<std::string, cv::Scalar> colours;
    std::size_t next = 0;
    for (const std::string& contender : contendersInOrder(run))
        colours[contender] = kPalette[next++ % std::size(kPalette)];
    return colours;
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
        // Moves past the 28 pixel sample and its gap, the name, and 26 pixels of space before the
        // next entry.
        x += 34 + textWidth(contender) + 26;
    }
    text(canvas, "lines: the library by thread count; dashes: peers, one thread", {kLeft, 50},
         0.4);
}

} // namespace

bool drawBenchPlot(const BenchRun& run, const std::string& path) {
    // At least one row, so a run in which no image could be read still gives a valid picture. Two
    // images make a canvas 1120 wide and 56 + 2 * 360 = 776 high.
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
        // imwrite can fail by returning false or by throwing; both reach the caller as false.
        return cv::imwrite(onDisk(path), canvas);
    } catch (const cv::Exception&) {
        return false;  // no writer for the suffix, for one
    }
}

} // namespace corval::tool
