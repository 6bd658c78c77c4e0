// Single-thread encode and decode speed of qoixx against the reference
// implementation, on the same pixels in one run, in megapixels per second.
//
// Images: the PNG corpus (folder from --corpus=DIR, else $CORVAL_CORPUS, else
// the build's CORVAL_BENCH_CORPUS, if any) plus generated graphics, which are
// always there. Gray images are packed as the library packs them: the gray
// bytes read as RGB pixels, `cols` wide and ceil(rows/3) high, zero-filled.
#include <benchmark/benchmark.h>
#include <qoi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <qoixx.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Pixels are packed without row padding, width x height x channels bytes. The stream stays empty
// until main fills it, which must happen before verify and the decode benchmarks use it.
struct bench_image {
  std::string image_class;
  std::string name;
  unsigned width;
  unsigned height;
  unsigned channels;
  bytes pixels;
  bytes stream;  // the reference encoder's, decoded by both sides
};

struct c_free {
  void operator()(void* p) const { std::free(p); }
};

// If the encoder fails it returns null and length stays 0, so the result is an empty vector, which
// verify then rejects.
bytes reference_encode(const bench_image& img) {
  const qoi_desc d{img.width, img.height, static_cast<unsigned char>(img.channels), QOI_SRGB};
  int length = 0;
  std::unique_ptr<void, c_free> out(qoi_encode(img.pixels.data(), &d, &length));
  const auto* p = static_cast<const std::uint8_t*>(out.get());
  return {p, p + length};
}

// Brings a loaded image into the packed 8-bit form both codecs take; anything but 1, 3 or 4
// channels gives nullopt, and load_corpus leaves that image out.
std::optional<bench_image> image_from_mat(const cv::Mat& loaded, std::string image_class, std::string name) {
  cv::Mat m = loaded;
  // The factor suits 16-bit samples: 32768 becomes 128, and 65535 gives about 255.996, which
  // rounds to 256 and saturates at 255.
  if (m.depth() != CV_8U) m.convertTo(m, CV_8U, 1.0 / 256);
  // The single copy at the end reads size bytes from one pointer, so the rows must lie back to
  // back.
  if (!m.isContinuous()) m = m.clone();
  bench_image img{std::move(image_class), std::move(name), 0, 0, 0, {}, {}};
  const auto* data = m.ptr<std::uint8_t>();
  const std::size_t size = m.total() * m.elemSize();
  if (m.channels() == 1) {
    img.width = static_cast<unsigned>(m.cols);
    // Rounding up keeps the last gray rows: 10 rows of 4 pixels are 40 bytes, the height becomes
    // 4, and the 4 x 4 x 3 = 48 bytes end in 8 zeros.
    img.height = static_cast<unsigned>((m.rows + 2) / 3);
    img.channels = 3;
    img.pixels.assign(std::size_t{img.width} * img.height * 3, 0);
  } else if (m.channels() == 3 || m.channels() == 4) {
    img.width = static_cast<unsigned>(m.cols);
    img.height = static_cast<unsigned>(m.rows);
    img.channels = static_cast<unsigned>(m.channels());
    img.pixels.resize(size);
  } else {
    return std::nullopt;
  }
  std::copy(data, data + size, img.pixels.begin());
  return img;
}

// The name of the folder that directly holds a file becomes its image class, which groups the
// summary. A missing corpus yields an empty list, not a failure, since main adds generated images.
std::vector<bench_image> load_corpus(const std::filesystem::path& dir) {
  std::vector<bench_image> images;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::fprintf(stderr, "qoixx_bench: no corpus at %s (set CORVAL_CORPUS or --corpus=DIR); generated images only\n",
                 dir.c_str());
    return images;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file() && e.path().extension() == ".png") files.push_back(e.path());
  }
  // Directory iteration has no specified order; sorting keeps the order of benchmarks and table
  // rows stable between runs.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    const cv::Mat m = cv::imread(f.string(), cv::IMREAD_UNCHANGED);
    if (m.empty()) continue;
    if (auto img = image_from_mat(m, f.parent_path().filename().string(), f.stem().string())) {
      images.push_back(std::move(*img));
    }
  }
  return images;
}

// Synthetic graphics: a UI-like RGB screen (flat panels, borders, text-like
// dots, a gradient bar) and an RGBA icon sheet with soft alpha edges.
bench_image make_ui_screen() {
  constexpr unsigned w = 1920, h = 1080;
  bench_image img{"graphics", "ui_screen_1920x1080", w, h, 3, bytes(std::size_t{w} * h * 3), {}};
  // The seed is fixed and the output of mt19937 is set by the standard, so each run measures the
  // same screen.
  std::mt19937 rng(5);
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) {
      std::uint8_t* px = &img.pixels[(std::size_t{y} * w + x) * 3];
      std::uint8_t r = 240, g = 240, b = 242;                     // window background
      // Later conditions overwrite earlier ones, so the order is the stacking: the title bar
      // covers the side bar, and borders cover both.
      if (x < 280) r = 45, g = 50, b = 60;                        // side bar
      if (y < 40) r = 30, g = 90, b = 160;                        // title bar
      if ((x % 300) == 299 || (y % 120) == 119) r = g = b = 200;  // panel borders
      if (y >= 60 && y < 80) {                                    // progress gradient
        // The comma runs left to right, so b uses the new r: at x = 960, r is 960 * 255 / 1920 =
        // 127 and b is 128.
        r = static_cast<std::uint8_t>(x * 255 / w), g = 128, b = static_cast<std::uint8_t>(255 - r);
      }
      const bool text_line = (y % 24) >= 6 && (y % 24) < 18 && (x % 300) > 20 && (x % 300) < 260;
      // About two in five pixels of a text area turn dark, with gray values from 0 to 89. The
      // generator is drawn from just inside those areas, so changing their bounds shifts all later
      // dots.
      if (text_line && y > 100 && (rng() % 5) < 2) r = g = b = static_cast<std::uint8_t>(rng() % 90);
      px[0] = r, px[1] = g, px[2] = b;
    }
  }
  return img;
}

bench_image make_icon_sheet() {
  constexpr unsigned w = 1024, h = 1024, cell = 64;
  bench_image img{"graphics", "icons_rgba_1024x1024", w, h, 4, bytes(std::size_t{w} * h * 4), {}};
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) {
      std::uint8_t* px = &img.pixels[(std::size_t{y} * w + x) * 4];
      // Cells are numbered row by row, 16 to a row: x = 130, y = 70 lies in cell 1 * 16 + 2 = 18.
      const unsigned icon = (y / cell) * (w / cell) + x / cell;
      const double dx = double(x % cell) - 31.5, dy = double(y % cell) - 31.5;
      // Distance from the disc's rim, positive inside. Clamping makes the rim one pixel wide: 25
      // pixels from the centre is opaque, 25.5 gives alpha 0.5, stored as 127, and 26 or more is
      // transparent.
      const double edge = 26.0 - std::sqrt(dx * dx + dy * dy);
      const double alpha = std::clamp(edge, 0.0, 1.0);
      // The cast keeps the value modulo 256, so icon 18 gets 18 * 37 = 666, stored as 154.
      px[0] = static_cast<std::uint8_t>(icon * 37);
      px[1] = static_cast<std::uint8_t>(icon * 91 + (y % cell) * 2);
      px[2] = static_cast<std::uint8_t>(icon * 53);
      px[3] = static_cast<std::uint8_t>(alpha * 255);
      // Clearing the colour makes transparent pixels identical across icons, so they can form runs
      // in the stream.
      if (px[3] == 0) px[0] = px[1] = px[2] = 0;
    }
  }
  return img;
}

// A --corpus argument beats the environment variable, which beats the built-in folder; an empty
// variable is ignored and the last --corpus wins. argc is changed for the caller, so this must run
// before benchmark::Initialize, or the option would be reported as unrecognized.
std::filesystem::path corpus_dir(int& argc, char** argv) {
  std::filesystem::path dir = QOIXX_BENCH_CORPUS_DIR;
  if (const char* env = std::getenv("CORVAL_CORPUS"); env && *env) dir = env;
  // Take --corpus=DIR out of the arguments before the benchmark library sees them.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--corpus=", 9) == 0) {
      dir = argv[i] + 9;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return dir;
}

using Container = std::vector<char>;

// The output is allocated and released within each timed iteration, as in encode_reference, so
// both sides carry that cost.
void encode_ours(benchmark::State& state, const bench_image& img) {
  const qoixx::qoi::desc d{img.width, img.height, static_cast<std::uint8_t>(img.channels),
                           qoixx::qoi::colorspace::srgb};
  for (auto _ : state) {
    auto stream = qoixx::qoi::encode<Container>(img.pixels.data(), img.pixels.size(), d);
    benchmark::DoNotOptimize(stream.data());
  }
}

void encode_reference(benchmark::State& state, const bench_image& img) {
  const qoi_desc d{img.width, img.height, static_cast<unsigned char>(img.channels), QOI_SRGB};
  for (auto _ : state) {
    int length = 0;
    std::unique_ptr<void, c_free> stream(qoi_encode(img.pixels.data(), &d, &length));
    benchmark::DoNotOptimize(stream.get());
  }
}

void decode_ours(benchmark::State& state, const bench_image& img) {
  for (auto _ : state) {
    auto pixels = qoixx::qoi::decode<Container>(img.stream).first;
    benchmark::DoNotOptimize(pixels.data());
  }
}

void decode_reference(benchmark::State& state, const bench_image& img) {
  for (auto _ : state) {
    qoi_desc d;
    // The final 0 asks for as many channels as the stream's header names, which matches the kit's
    // call without a channel count.
    std::unique_ptr<void, c_free> pixels(qoi_decode(img.stream.data(), static_cast<int>(img.stream.size()), &d, 0));
    benchmark::DoNotOptimize(pixels.get());
  }
}

// Our results must be right before their speed means anything.
bool verify(const bench_image& img) {
  const qoixx::qoi::desc d{img.width, img.height, static_cast<std::uint8_t>(img.channels),
                           qoixx::qoi::colorspace::srgb};
  const auto ours = qoixx::qoi::encode<bytes>(img.pixels.data(), img.pixels.size(), d);
  // The streams need not be equal: ours may be smaller but not larger than the reference's, and
  // both must decode to the original pixels.
  return ours.size() <= img.stream.size() && qoixx::qoi::decode<bytes>(ours).first == img.pixels &&
         qoixx::qoi::decode<bytes>(img.stream).first == img.pixels;
}

// Keeps every run's MP/s so a ratio table can follow the usual output.
class summary_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const auto it = r.counters.find("MP/s");
      if (it == r.counters.end() || r.error_occurred) continue;
      // With repetitions, the median aggregate replaces the single runs: on a
      // shared machine it shrugs off the odd disturbed repetition.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      // The function name is the full name given at registration, without suffixes such as the
      // repetition count, so print_summary can rebuild it as a key. A later run of the same name
      // overwrites the earlier one.
      rates[r.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

// Averages ratios through their logarithms, so that 2.0 and 0.5 cancel to 1.0 where a plain mean
// would say 1.25. With nothing added the mean would divide zero by zero, so callers check count
// first.
struct ratio_sums {
  double log_sum = 0;
  int count = 0;
  void add(double ratio) { log_sum += std::log(ratio), ++count; }
  double geometric_mean() const { return std::exp(log_sum / count); }
};

// One table row per image and a per-class summary; operations filtered out
// of the run are left blank.
void print_summary(const std::vector<bench_image>& images, const std::map<std::string, double>& rates) {
  // A rate of 0 stands for an operation that has no recorded result; a ratio is formed when both
  // sides are above 0.
  auto rate = [&](const std::string& key) {
    const auto it = rates.find(key);
    return it == rates.end() ? 0.0 : it->second;
  };
  // The first of each pair sums encode ratios, the second decode ratios.
  std::map<std::string, std::pair<ratio_sums, ratio_sums>> by_class;
  std::printf("\n%-12s %-26s %9s %9s %6s   %9s %9s %6s\n", "class", "image", "enc ours", "enc ref", "ratio",
              "dec ours", "dec ref", "ratio");
  for (const bench_image& img : images) {
    const std::string id = img.image_class + "/" + img.name;
    std::string row;
    bool any = false;
    for (const char* op : {"encode", "decode"}) {
      const double ours = rate(op + std::string("/ours/") + id);
      const double ref = rate(op + std::string("/reference/") + id);
      // The placeholder is 26 characters wide, like the formatted cell (9 + 1 + 9 + 1 + 6), so the
      // decode columns stay aligned.
      char cell[64] = "        -         -      -";
      if (ours > 0 && ref > 0) {
        std::snprintf(cell, sizeof cell, "%9.1f %9.1f %6.2f", ours, ref, ours / ref);
        auto& sums = by_class[img.image_class];
        (op[0] == 'e' ? sums.first : sums.second).add(ours / ref);
        any = true;
      }
      row += row.empty() ? cell : std::string("   ") + cell;
    }
    if (any) std::printf("%-12s %-26s %s\n", img.image_class.c_str(), img.name.c_str(), row.c_str());
  }
  std::printf("\nours/reference per class (geometric mean of MP/s ratios)\n%-12s %8s %8s\n", "class", "encode",
              "decode");
  for (const auto& [name, sums] : by_class) {
    // A class with results for one operation shows 0.00 for the other.
    auto cell = [](const ratio_sums& r) { return r.count ? r.geometric_mean() : 0.0; };
    std::printf("%-12s %8.2f %8.2f\n", name.c_str(), cell(sums.first), cell(sums.second));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = corpus_dir(argc, argv);
  std::vector<bench_image> images = load_corpus(dir);
  images.push_back(make_ui_screen());
  images.push_back(make_icon_sheet());
  // From here on the vector must not grow or move its elements: the registered benchmarks keep
  // references to them until the run ends.
  for (bench_image& img : images) img.stream = reference_encode(img);
  for (const bench_image& img : images) {
    if (!verify(img)) {
      std::fprintf(stderr, "qoixx_bench: wrong result on %s/%s\n", img.image_class.c_str(), img.name.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "qoixx_bench: encoder path %s\n",
               qoixx::detail::fastest_encoder_path() == qoixx::detail::encoder_path::avx2 ? "avx2" : "scalar");

  using bench_fn = void (*)(benchmark::State&, const bench_image&);
  const std::pair<const char*, bench_fn> variants[] = {{"encode/ours/", encode_ours},
                                                       {"encode/reference/", encode_reference},
                                                       {"decode/ours/", decode_ours},
                                                       {"decode/reference/", decode_reference}};
  for (const bench_image& img : images) {
    // A 1920 x 1080 screen is 2.0736 megapixels, so 100 iterations in one second report 207.36
    // MP/s. For packed gray images this counts the RGB pixels, about a third of the gray ones.
    const double megapixels = double(img.width) * img.height / 1e6;
    for (const auto& [prefix, fn] : variants) {
      // print_summary builds its lookup keys from the same pieces, so a change to this name or the
      // prefixes must be made there too.
      const std::string name = prefix + img.image_class + "/" + img.name;
      // The function pointer is copied under its own name because a structured binding cannot be
      // captured directly in C++17; img refers to the element in images, not to the loop variable.
      benchmark::RegisterBenchmark(name.c_str(), [fn = fn, &img, megapixels](benchmark::State& state) {
        fn(state, img);
        state.counters["MP/s"] =
            benchmark::Counter(megapixels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
      })->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  summary_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The rates are complete once the run has returned, so the table comes after it.
  print_summary(images, reporter.rates);
  benchmark::Shutdown();
  return 0;
}
