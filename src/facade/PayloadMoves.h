#pragma once

#include <cstdint>
#include <vector>

namespace corval {

// One stretch of a buffer that moves towards its start: size bytes from
// offset `from` to offset `to` (to <= from; the two may overlap).
struct PayloadMove {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t size = 0;
};

// The moves that put payloads lying at `offsets` (ascending and disjoint,
// each at least as far as its place) back to back from offset `first`, in
// waves. Moves of one wave touch no byte that another move of that wave reads
// or writes, so they may run at once; a wave may run only after the one
// before it, because a payload's new place can cover the old place of an
// earlier one. Payloads already in place move not at all; payloads that lie
// back to back move together, in moves of at most `piece` bytes, so that a
// long stretch going far is moved by many threads at once.
std::vector<std::vector<PayloadMove>> payloadMovesInWaves(std::uint64_t first,
                                                          const std::vector<std::uint64_t>& offsets,
                                                          const std::vector<std::uint64_t>& sizes,
                                                          std::uint64_t piece);

} // namespace corval
