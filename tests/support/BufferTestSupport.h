/*
 * Compares images exactly and copies bytes between vectors and the library's shared buffers, so
 * that a test's data never aliases a buffer.
 */
#pragma once

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "CorvalCodecs.h"

namespace corval::test {

inline bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    // Size and type go first because cv::norm throws on a mismatch.
    return a.size() == b.size() && a.type() == b.type() &&
           (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

template <class Byte = char>
std::vector<Byte> bytesOf(const CorvalBytes& bytes) {
    const auto* first = reinterpret_cast<const Byte*>(bytes.data.get());
    return {first, first + bytes.size};
}

// An owning buffer, as the library makes them, holding a copy of bytes.
template <class Byte>
CorvalBytes ownedCopy(const std::vector<Byte>& bytes) {
    // The array deleter is needed because a plain shared_ptr<char> would call delete on new[]
    // memory.
    CorvalBytes copy{std::shared_ptr<char>(new char[bytes.size()], std::default_delete<char[]>()),
                     bytes.size()};
    std::copy(bytes.begin(), bytes.end(), copy.data.get());
    return copy;
}

inline CorvalBytes ownedCopy(std::initializer_list<char> bytes) {
    return ownedCopy(std::vector<char>(bytes));
}

} // namespace corval::test
