#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ImageInput.h"

namespace CLI {
class App;
class Option;
}

namespace corval::tool {

// The most threads one image is coded with: a container holds at most this
// many shards and every thread codes at least one.
int maxThreads();

// --gray / --color.
void addColorFlags(CLI::App& command, ColorMode& mode);

// FILES: the paths a command works on, at least one.
CLI::Option* addFiles(CLI::App& command, std::vector<std::string>& paths,
                      const std::string& description);

// A command's options, which what runs it shares, with their FILES added.
template <class Options>
std::shared_ptr<Options> optionsWithFiles(CLI::App& command, const std::string& description) {
    auto options = std::make_shared<Options>();
    addFiles(command, options->paths, description);
    return options;
}

// The threads the library runs -1 on: every usable CPU, or OMP_NUM_THREADS.
int everyCpuThreads();

// --threads N: -1 (every usable CPU) or 1 to maxThreads(); the help says
// what -1 gives here after description.
CLI::Option* addThreads(CLI::App& command, int& threads, const std::string& description);

// --codec NAME: a codec's letter or name; letter keeps the letter, 0 when not given.
CLI::Option* addCodec(CLI::App& command, char& letter, const std::string& description);

// --jobs N: images coded at once; 0 leaves the choice to chooseJobs().
CLI::Option* addJobs(CLI::App& command, int& jobs);

// -n, --no-clobber and -f, --force, which exclude each other.
void addOverwriteFlags(CLI::App& command, bool& keep, bool& replace);

// --json.
CLI::Option* addJson(CLI::App& command, bool& json);

// Why count is no thread count of one image, or empty. 
std::string threadCountProblem(long long count, bool everyCoreAllowed);

} // namespace corval::tool
