#pragma once

#include <cstddef>
#include <filesystem>

// Saver processes writing one file in place (it has a second name) while
// threads of this process load it.
namespace corval::test {

struct InPlaceRace {
    int savers;
    long saves_each;
    int readers;
    long loads_each;  // at least, and on until the savers are done
    std::size_t content_base;
    int truncate_delay;  // microseconds before each ftruncate of the savers
};

struct InPlaceRaceFigures {
    bool savers_completed = false;
    long saves = 0;
    long failed_saves = 0;  // reported as failures
    long loads = 0;
    long failed_loads = 0;  // reported as failures
    long torn_loads = 0;    // Ok, yet none of the savers' contents whole
    bool file_whole = false;  // the file ends as one saver's content, under both names
};

InPlaceRaceFigures raceInPlaceSaves(const std::filesystem::path& folder, const InPlaceRace& race);

} // namespace corval::test
