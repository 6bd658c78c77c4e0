/*
 * Runs processes that write one file against threads that load it, and counts the loads that
 * report success with bytes no saver wrote. The target holds a whole content and has its second
 * name before the savers start, and the readers follow. The main thread polls the savers, then
 * releases and joins the readers, and only then collects the figures. The readers share contents
 * without a lock, as it no longer changes once they run.
 */
#include "InPlaceRace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CorvalCodecs.h"
#include "FaultTestSupport.h"
#include "StressContents.h"
#include "support/BufferTestSupport.h"
#include "support/FileTestSupport.h"

namespace corval::test {
namespace {

// Compares size and every byte, so the beginning of a content does not count as that content.
bool isOneOf(const std::vector<std::vector<char>>& contents, const std::vector<char>& bytes) {
    return std::find(contents.begin(), contents.end(), bytes) != contents.end();
}

bool isOneOf(const std::vector<std::vector<char>>& contents, const std::string& text) {
    return isOneOf(contents, std::vector<char>(text.begin(), text.end()));
}

} // namespace

InPlaceRaceFigures raceInPlaceSaves(const fs::path& folder, const InPlaceRace& race) {
    std::vector<std::vector<char>> contents;
    for (int which = 0; which < race.savers; ++which)
        contents.push_back(stressContent(which, race.content_base));
    const fs::path target = folder / "c.qrvl";
    const fs::path second_name = folder / "second-name";
    // Even a load that comes before the first save finds a whole content. This needs at least one
    // saver.
    writeFile(target, std::string(contents[0].begin(), contents[0].end()));
    fs::create_hard_link(target, second_name);

    std::vector<std::unique_ptr<SaveRounds>> savers;
    for (int which = 0; which < race.savers; ++which)
        savers.push_back(std::make_unique<SaveRounds>(target, race.saves_each, which, race.content_base,
                                                      std::nullopt, race.truncate_delay));
    std::atomic<bool> savers_done{false};
    std::atomic<long> loads{0};
    std::atomic<long> failed_loads{0};
    std::atomic<long> torn_loads{0};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < race.readers; ++reader)
        readers.emplace_back([&] {
            CorvalCodecs codecs({'q', 1});
            // With loads_each at 10, a reader goes on past 10 while savers run, and still makes
            // its 10 loads if they end early.
            for (long load = 0; load < race.loads_each || !savers_done; ++load) {
                ++loads;
                CorvalBytes bytes;
                if (codecs.load(target.c_str(), bytes) != CorvalCodecs::Ok)
                    ++failed_loads;
                else if (!isOneOf(contents, bytesOf(bytes)))
                    ++torn_loads;
            }
        });
    const auto anyRunning = [&] {
        bool running = false;
        // running() stands first so that || cannot skip it, and each pass polls every saver.
        for (const auto& saver : savers)
            running = saver->running() || running;
        return running;
    };
    while (anyRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Has to come before the joins, as the readers loop until they see it.
    savers_done = true;
    for (std::thread& reader : readers)
        reader.join();

    InPlaceRaceFigures figures;
    figures.savers_completed = true;
    for (const auto& saver : savers) {
        const SaveRounds::Figures saved = saver->finish();
        figures.savers_completed = figures.savers_completed && saved.completed;
        // Savers reporting 9 saved, 1 refused and 0 failed add 10 to saves and 1 to failed_saves.
        figures.saves += saved.saved + saved.refused + saved.failed;
        figures.failed_saves += saved.refused + saved.failed;
    }
    figures.loads = loads;
    figures.failed_loads = failed_loads;
    figures.torn_loads = torn_loads;
    const std::string final_content = fileContent(target);
    // A saver that replaced the file instead of writing into it would leave the second name on the
    // older file.
    figures.file_whole = isOneOf(contents, final_content) && fileContent(second_name) == final_content;
    return figures;
}

} // namespace corval::test
