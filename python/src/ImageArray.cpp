/*
 * Passes images between numpy and OpenCV, avoiding copies where the memory layout allows. Incoming
 * arrays are checked for type, dtype, shape, strides and size, in that order, then wrapped as a
 * cv::Mat directly or after packing into a new array. Outgoing Mats are moved to the heap and kept
 * alive by the numpy array that views them.
 */
#include "ImageArray.h"

#include <limits>
#include <memory>
#include <string>

#include "Errors.h"

namespace py = pybind11;

namespace corval::python {

namespace {

std::string describeShape(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis)
        text += (axis ? ", " : "") + std::to_string(array.shape(axis));
    // A single axis is written as Python writes a one-element tuple, for example (5,).
    return text + (array.ndim() == 1 ? ",)" : ")");
}

std::string describeStrides(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis)
        text += (axis ? ", " : "") + std::to_string(array.strides(axis));
    return text + ")";
}

py::array checkedImageArray(const py::handle& image) {
    if (!py::isinstance<py::array>(image))
        raiseTypeError("image must be a numpy.ndarray of uint8 (as cv2.imread returns), got " +
                       typeNameOf(image));
    auto array = py::reinterpret_borrow<py::array>(image);
    const py::dtype dtype = array.dtype();
    if (dtype.kind() != 'u' || dtype.itemsize() != 1)  // any uint8 dtype object, not just numpy's own
        raiseTypeError("image must have dtype uint8, got " +
                       py::str(array.dtype()).cast<std::string>());
    // ndim is tested before shape(2) is read, because a two-dimensional array has no third axis.
    const bool gray = array.ndim() == 2 || (array.ndim() == 3 && array.shape(2) == 1);
    const bool colour = array.ndim() == 3 && array.shape(2) == 3;
    if (!gray && !colour) {
        std::string message = "image must have shape (H, W) or (H, W, 3), got " + describeShape(array);
        if (array.ndim() == 3 && array.shape(2) == 4)
            message += "; four channels are not stored: drop alpha with "
                       "cv2.cvtColor(image, cv2.COLOR_BGRA2BGR)";
        raiseValueError(message);
    }
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis)
        if (array.strides(axis) < 0)
            raiseValueError("image has negative strides " + describeStrides(array) +
                            " (a flipped view); pass numpy.ascontiguousarray(image)");
    // cv::Mat counts rows and columns in int, so this limit keeps the casts in matOver exact.
    constexpr auto kMaxSide = std::numeric_limits<int>::max();
    if (array.shape(0) > kMaxSide || array.shape(1) > kMaxSide)
        raiseValueError("image of shape " + describeShape(array) + " is too large");
    return array;
}

// Rows evenly spaced, each row's pixels packed and rows apart by at least a row.
bool wrapsAsMat(const py::array& array, py::ssize_t channels) {
    // A 100-column crop of a 640-column colour image has rowBytes 300 and row stride 1920, so it
    // wraps. Taking every second column makes the pixel stride 6 instead of 3, and a broadcast row
    // has stride 0; both need a copy. The stride of an axis with at most one entry is ignored, as
    // nothing is stepped over.
    const py::ssize_t rowBytes = array.shape(1) * channels;
    const bool packedPixels =
        array.shape(1) <= 1 || array.strides(1) == channels;
    const bool packedChannels = channels == 1 || array.strides(2) == 1;
    const bool spacedRows = array.shape(0) <= 1 || array.strides(0) >= rowBytes;
    return packedPixels && packedChannels && spacedRows;
}

cv::Mat matOver(const py::array& array, py::ssize_t channels) {
    const int rows = static_cast<int>(array.shape(0));
    const int cols = static_cast<int>(array.shape(1));
    if (rows == 0 || cols == 0)
        return {};
    // With a single row the array's stride may be arbitrary, so the packed row length is used
    // instead.
    const auto step = static_cast<std::size_t>(rows > 1 ? array.strides(0) : cols * channels);
    // The library never writes through an encode's image; clamp checks writeability itself.
    return cv::Mat(rows, cols, CV_MAKETYPE(CV_8U, static_cast<int>(channels)),
                   const_cast<void*>(array.data()), step);
}

} // namespace

ImageArgument imageArgumentOf(const py::handle& image) {
    ImageArgument argument;
    argument.array = checkedImageArray(image);
    const py::ssize_t channels = argument.array.ndim() == 3 ? argument.array.shape(2) : 1;
    if (!wrapsAsMat(argument.array, channels)) {
        // The packed array must replace argument.array before matOver runs, so that the Mat points
        // into the memory the argument keeps alive.
        argument.array = py::module_::import("numpy").attr("ascontiguousarray")(argument.array);
        argument.copied = true;
    }
    argument.mat = matOver(argument.array, channels);
    return argument;
}

py::array arrayOwning(cv::Mat&& image) {
    auto owned = std::make_unique<cv::Mat>(std::move(image));
    const cv::Mat& mat = *owned;
    std::vector<py::ssize_t> shape{mat.rows, mat.cols};
    // Using the Mat's own row step lets rows with padding, such as those of a submatrix, be viewed
    // without packing.
    std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(mat.step[0]),
                                     static_cast<py::ssize_t>(mat.elemSize())};
    if (mat.channels() > 1) {
        shape.push_back(mat.channels());
        strides.push_back(1);
    }
    // The unique_ptr lets go only after the capsule exists, so the Mat is freed if creating the
    // capsule throws. Passing the capsule as the array's base makes numpy view the pixels instead
    // of copying them.
    py::capsule keeper(owned.get(), [](void* pointer) { delete static_cast<cv::Mat*>(pointer); });
    owned.release();
    return py::array(py::dtype::of<std::uint8_t>(), shape, strides, mat.data, keeper);
}

} // namespace corval::python
