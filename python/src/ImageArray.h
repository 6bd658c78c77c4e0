#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

namespace corval::python {

// An image argument as a cv::Mat over the array's own memory when its rows
// are evenly spaced with packed pixels (a C-contiguous array or a crop of
// one), or else over a packed copy. `array` keeps that memory alive.
struct ImageArgument {
    cv::Mat mat;
    pybind11::array array;
    bool copied = false;
};

// TypeError unless image is a numpy array of uint8; ValueError unless its
// shape is (H, W), (H, W, 1) or (H, W, 3) with no negative stride.
ImageArgument imageArgumentOf(const pybind11::handle& image);

// A numpy array that takes over image's memory: no copy.
pybind11::array arrayOwning(cv::Mat&& image);

} // namespace corval::python
