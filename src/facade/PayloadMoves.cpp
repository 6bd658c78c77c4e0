#include "facade/PayloadMoves.h"

#include <algorithm>
#include <cstddef>

namespace corval {

namespace {

// Payloads back to back travel the same distance, so they are one stretch.
std::vector<PayloadMove> stretchesToMove(std::uint64_t first, const std::vector<std::uint64_t>& offsets,
                                         const std::vector<std::uint64_t>& sizes) {
    std::vector<PayloadMove> stretches;
    std::uint64_t place = first;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const bool joins_previous = !stretches.empty() &&
                                    stretches.back().from + stretches.back().size == offsets[i];
        if (joins_previous)
            stretches.back().size += sizes[i];
        else if (offsets[i] != place)
            stretches.push_back({offsets[i], place, sizes[i]});
        place += sizes[i];
    }
    return stretches;
}

std::vector<PayloadMove> cutIntoPieces(const std::vector<PayloadMove>& stretches, std::uint64_t piece) {
    std::vector<PayloadMove> pieces;
    for (const PayloadMove& stretch : stretches)
        for (std::uint64_t done = 0; done < stretch.size; done += piece)
            pieces.push_back({stretch.from + done, stretch.to + done, std::min(piece, stretch.size - done)});
    return pieces;
}

} // namespace

std::vector<std::vector<PayloadMove>> payloadMovesInWaves(std::uint64_t first,
                                                          const std::vector<std::uint64_t>& offsets,
                                                          const std::vector<std::uint64_t>& sizes,
                                                          std::uint64_t piece) {
    const std::vector<PayloadMove> stretches = cutIntoPieces(stretchesToMove(first, offsets, sizes), piece);
    // A piece waits for every earlier one whose old place its new place
    // covers (within its own stretch too, when that goes less far than its
    // length). Those are consecutive, and the first of them never lies before
    // the first of the previous stretch's: new places only grow.
    std::vector<std::size_t> wave_of(stretches.size(), 0);
    std::size_t waves = 0;
    std::size_t earliest = 0;
    for (std::size_t k = 0; k < stretches.size(); ++k) {
        const PayloadMove& move = stretches[k];
        while (earliest < k && stretches[earliest].from + stretches[earliest].size <= move.to)
            ++earliest;
        for (std::size_t j = earliest; j < k && stretches[j].from < move.to + move.size; ++j)
            wave_of[k] = std::max(wave_of[k], wave_of[j] + 1);
        waves = std::max(waves, wave_of[k] + 1);
    }
    std::vector<std::vector<PayloadMove>> moves(waves);
    for (std::size_t k = 0; k < stretches.size(); ++k)
        moves[wave_of[k]].push_back(stretches[k]);
    return moves;
}

} // namespace corval
