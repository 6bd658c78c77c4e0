// corval._corval: the library's operations over numpy arrays. Every call into
// the library runs without the GIL, so Python threads encode in parallel.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "Arguments.h"
#include "CodecLines.h"
#include "ContainerInfo.h"
#include "ContainerObject.h"
#include "CorvalCodecs.h"
#include "CorvalPreprocessor.h"
#include "Errors.h"
#include "ImageArray.h"
#include "corval.h"
#include "engine/EncodeRefusal.h"
#include "engine/ShardDecoder.h"

namespace py = pybind11;

namespace corval::python {

namespace {

using ErrorCode = CorvalCodecs::ErrorCode;

// Columns come first here, as in Container::summary(), not in the order of a numpy shape.
std::string geometryOf(const cv::Mat& image) {
    return std::to_string(image.cols) + " x " + std::to_string(image.rows) + " x " +
           std::to_string(image.channels());
}

// With the reason of a refused shard plan, which the library logs only.
std::string encodeFailure(const cv::Mat& image, char letter, int threads) {
    // The empty image is answered first, so that no shard plan is asked for without pixels.
    if (image.empty())
        return "cannot encode an empty image";
    // The thread count is read back from a CorvalCodecs built with the same arguments, so the plan
    // is questioned with the count the codec holds rather than the caller's raw value, such as -1.
    const std::string refusal =
        shardPlanRefusal(image, letter, CorvalCodecs({letter, threads}).params().threads);
    return std::string(toString(ErrorCode::EncodeError)) + " (" +
           std::string(codecLabelOf(letter)) + ", " + geometryOf(image) + ")" +
           (refusal.empty() ? "" : " " + refusal);
}

// The header's own fault when it has one, since the library's reason is in its log only.
std::string decodeFailure(const CorvalBytes& bytes) {
    // Reads the header a second time, which costs little on this failure path. If it is sound, the
    // fault must lie beyond it, and the general sentence about payloads is the closest answer.
    std::string problem;
    layoutOf(bytes, problem);
    if (!problem.empty())
        return problem;
    return "a shard's payload is damaged or does not hold the rows the header gives it";
}

// Puts the quoted path in front of the library's own text for the code; the more specific messages
// below fall back on it.
std::string fileFailure(const std::string& path, ErrorCode code) {
    return "'" + path + "': " + toString(code);
}

std::string saveFailure(const std::string& path, ErrorCode code) {
    if (code == ErrorCode::FileOpenError)
        return "'" + path + "': the file cannot be created there (a missing or read-only "
               "folder, or a folder of that name)";
    return fileFailure(path, code);
}

// Adds the suffix that would have been accepted. A letter of 0 means neither the path nor the
// caller named a codec, so all three are listed; 'p' gives " (PNG containers end in .prvl)".
std::string writeFailure(const std::string& path, ErrorCode code, char letter) {
    std::string reason = saveFailure(path, code);
    if (code == ErrorCode::ExtensionMismatch)
        reason += letter == 0 ? std::string(" (containers end in .qrvl, .prvl or .brvl)")
                                : " (" + std::string(codecLabelOf(letter)) +
                                      " containers end in ." + letter + "rvl)";
    return reason;
}

Container encode(const py::handle& image, const py::handle& codec, int threads) {
    const char letter = codecLetterOf(codec);
    // The argument outlives the block below, which keeps the pixel memory alive while other Python
    // threads run. Both arguments are converted before the GIL is released, since that touches
    // Python objects.
    const ImageArgument argument = imageArgumentOf(image);
    CorvalBytes bytes;
    ErrorCode code;
    {
        py::gil_scoped_release release;
        code = CorvalCodecs({letter, threads}).encode(argument.mat, bytes);
    }
    // Raising needs the GIL, so the code is carried out of the block and examined after the lock
    // is back.
    if (code != ErrorCode::Ok)
        raiseError(code, encodeFailure(argument.mat, letter, threads));
    // The constructor reads the header of the fresh container, so the returned object has its
    // layout ready; the buffer is moved, not copied.
    return Container(std::move(bytes));
}

// rows as a slice of the image's rows: a slice, or a (first, end) pair read
// as slice(first, end). Python's rules: None ends, negative indices count
// from the end, out-of-range ends are clipped; a step other than 1 is refused.
RowRange rowRangeOf(const py::handle& rows, std::int32_t image_rows) {
    py::object slice;
    // The references differ: the caller's slice is borrowed and gets its own count, while
    // PySlice_New returns a new reference that is taken over. Only a tuple counts as a pair, so
    // the list [0, 10] is refused.
    if (PySlice_Check(rows.ptr())) {
        slice = py::reinterpret_borrow<py::object>(rows);
    } else if (py::isinstance<py::tuple>(rows) && py::len(rows) == 2) {
        const auto pair = py::reinterpret_borrow<py::tuple>(rows);
        slice = py::reinterpret_steal<py::object>(PySlice_New(pair[0].ptr(), pair[1].ptr(), nullptr));
        if (!slice)
            throw py::error_already_set();
    } else {
        raiseTypeError("rows must be a slice or a (first, end) pair, got " + typeNameOf(rows));
    }
    Py_ssize_t first = 0;
    Py_ssize_t end = 0;
    Py_ssize_t step = 0;
    // None ends become extreme values here and are clipped below. A step of 0 already fails in
    // this call with Python's own ValueError, before the test for steps other than 1.
    if (PySlice_Unpack(slice.ptr(), &first, &end, &step) < 0)
        throw py::error_already_set();
    if (step != 1)
        raiseValueError("rows must be a slice with step 1, got step " + std::to_string(step));
    // Clips both ends to 0..image_rows, which also makes the casts to 32 bits lossless. With 480
    // rows, slice(-10, None) becomes 470 and 480.
    PySlice_AdjustIndices(image_rows, &first, &end, step);
    // A reversed slice becomes an empty range instead of one with a negative length: slice(20, 10)
    // gives {20, 20}, which decode recognises by its equal ends.
    return {static_cast<std::int32_t>(first), static_cast<std::int32_t>(std::max(first, end))};
}

// Keeps the number of dimensions a full decode would have: (0, 640) for one channel, (0, 640, 3)
// for colour, so that callers can treat an empty band like any other.
py::array emptyBand(const ContainerLayout& layout) {
    std::vector<py::ssize_t> shape{0, layout.cols};
    if (layout.channels != 1)
        shape.push_back(layout.channels);
    return py::array_t<std::uint8_t>(shape);
}

py::array decode(const py::handle& data, int threads, const py::handle& rows) {
    // Declared outside the block that drops the GIL for two reasons: the buffer must stay held
    // while the library reads it, and the view must be released with the GIL held.
    const BytesArgument argument(data);
    std::optional<RowRange> band;
    if (!rows.is_none()) {
        std::string problem;
        // Negative and open ends depend on the image's height, so the header is read before rows
        // can be resolved. An unsound header is therefore reported ahead of a bad rows argument.
        const ContainerLayout layout = layoutOf(argument.bytes(), problem);
        if (!problem.empty())
            raiseError(ErrorCode::DecodeError, problem);
        band = rowRangeOf(rows, layout.rows);
        // The range is half open, so equal ends mean no rows. Returning here means no payload is
        // looked at, and damage in the shards goes unreported.
        if (band->first == band->end)  // nothing to read, as in an empty slice of the image
            return emptyBand(layout);
    }
    cv::Mat image;
    ErrorCode code;
    {
        py::gil_scoped_release release;
        // The letter only fills the constructor's parameter; decoding follows the codec named in
        // the container.
        CorvalCodecs codecs({'q', threads});
        code = band ? codecs.decodeRows(image, argument.bytes(), band->first, band->end)
                    : codecs.decode(image, argument.bytes());
    }
    if (code != ErrorCode::Ok)
        raiseError(code, decodeFailure(argument.bytes()));
    // The array takes over the Mat's memory, which is why image is declared outside the block and
    // moved here.
    return arrayOwning(std::move(image));
}

Container load(const py::handle& path) {
    const std::string file = pathOf(path);
    CorvalBytes bytes;
    ErrorCode code;
    {
        py::gil_scoped_release release;
        code = CorvalCodecs({'q', 1}).load(file.c_str(), bytes);
    }
    if (code != ErrorCode::Ok)
        raiseError(code, fileFailure(file, code));
    std::string problem;
    // The Container constructor would make the same check, but its message could not name the
    // file. Checking here first puts the path in front of the reason.
    layoutOf(bytes, problem);
    if (!problem.empty())
        raiseError(ErrorCode::DecodeError, "'" + file + "': " + problem);
    return Container(std::move(bytes));
}

void save(const py::handle& path, const py::handle& data) {
    const std::string file = pathOf(path);
    // The data's header is not examined here, so bytes that are no container are passed to the
    // library as they are.
    const BytesArgument argument(data);
    ErrorCode code;
    {
        py::gil_scoped_release release;
        code = CorvalCodecs({'q', 1}).save(file.c_str(), argument.bytes());
    }
    // Empty data has a message of its own, because the general one for a failed write would point
    // at the file rather than at the argument.
    if (code == ErrorCode::FileWriteError && argument.bytes().size == 0)
        raiseError(code, "'" + file + "': nothing to write, the data is empty");
    if (code != ErrorCode::Ok)
        raiseError(code, saveFailure(file, code));
}

py::array readImage(const py::handle& path, int threads) {
    const std::string file = pathOf(path);
    CorvalBytes bytes;
    cv::Mat image;
    ErrorCode code;
    {
        py::gil_scoped_release release;
        CorvalCodecs codecs({'q', threads});
        code = codecs.load(file.c_str(), bytes);
        // Decoding runs only after a successful load, so code keeps the first failure. Both steps
        // share one release of the GIL, as no Python object is needed between them.
        if (code == ErrorCode::Ok)
            code = codecs.decode(image, bytes);
    }
    // bytes is declared outside the block because decodeFailure reads its header again to find the
    // reason.
    if (code == ErrorCode::DecodeError)
        raiseError(code, "'" + file + "': " + decodeFailure(bytes));
    if (code != ErrorCode::Ok)
        raiseError(code, fileFailure(file, code));
    return arrayOwning(std::move(image));
}

void writeImage(const py::handle& path, const py::handle& image, int threads, const py::handle& codec) {
    const std::string file = pathOf(path);
    // Without a codec suffix the library is still asked, and refuses the path.
    const char letter = codec.is_none() ? codecLetterOfPath(file) : codecLetterOf(codec);
    const ImageArgument argument = imageArgumentOf(image);
    ErrorCode code;
    {
        py::gil_scoped_release release;
        // A letter of 0 is replaced by 'q' just to construct the codec; the variable itself stays
        // 0, so that writeFailure can still tell that no codec was named.
        code = CorvalCodecs({letter ? letter : 'q', threads}).write(file.c_str(), argument.mat);
    }
    // An encoding failure concerns the image, so its message gives codec and geometry; the other
    // codes concern the path.
    if (code == ErrorCode::EncodeError)
        raiseError(code, encodeFailure(argument.mat, letter, threads));
    if (code != ErrorCode::Ok)
        raiseError(code, writeFailure(file, code, letter));
}

py::dict info(const py::handle& data) {
    // A str is caught before BytesArgument sees it, so that someone who passes a path is told to
    // load it first.
    if (py::isinstance<py::str>(data))
        raiseTypeError("info takes a container's bytes, not a path: corval.info(corval.load(path))");
    const BytesArgument argument(data);
    std::string problem;
    const ContainerLayout layout = layoutOf(argument.bytes(), problem);
    if (!problem.empty())
        raiseError(ErrorCode::DecodeError, problem);
    // The total is the size of the whole buffer, so any trailing bytes count towards total_bytes
    // and the ratio to raw.
    return layoutDict(layout, argument.bytes().size);
}

// One bound for every channel, or one per channel in the image's order
// (blue, green, red for a colour image); outside int32 it is pinned, which the
// preprocessor treats as 0 or 255 all the same.
std::vector<std::int32_t> boundsOf(const py::handle& bounds, int channels, const char* name) {
    const auto pinned = [name](const py::handle& value) {
        // A Python bool is an int and passes, so True acts as 1. A numpy integer such as
        // numpy.int64(5) is not a Python int and is refused.
        if (!py::isinstance<py::int_>(value))
            raiseTypeError(std::string(name) + " must be an int or a sequence of ints, got " +
                           typeNameOf(value));
        int overflow = 0;
        // A number too large for long long is signalled through overflow instead of an exception:
        // 10**30 gives INT32_MAX at once. 3,000,000,000 fits in long long and is brought down to
        // 2,147,483,647 by the clamp below.
        const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (overflow != 0)
            return overflow < 0 ? INT32_MIN : INT32_MAX;
        return static_cast<std::int32_t>(std::clamp<long long>(number, INT32_MIN, INT32_MAX));
    };
    if (py::isinstance<py::int_>(bounds))
        return std::vector<std::int32_t>(static_cast<std::size_t>(channels), pinned(bounds));
    // A str is itself a sequence, so it is excluded by name; otherwise "abc" would pass the length
    // test for a colour image and fail later with a less fitting message.
    if (!py::isinstance<py::sequence>(bounds) || py::isinstance<py::str>(bounds))
        raiseTypeError(std::string(name) + " must be an int or a sequence of ints, got " +
                       typeNameOf(bounds));
    const auto sequence = py::reinterpret_borrow<py::sequence>(bounds);
    // limitsOf indexes the result without a check of its own, so the exact length matters: an
    // image of shape (H, W, 1) takes one bound, not three.
    if (static_cast<int>(sequence.size()) != channels)
        raiseValueError(std::string(name) + " must hold one bound per channel (" +
                        std::to_string(channels) + (channels == 3 ? ": blue, green, red" : "") +
                        "), got " + std::to_string(sequence.size()));
    std::vector<std::int32_t> values;
    // An object, not a handle: a sequence that makes its items (range) holds no reference to them.
    for (const py::object value : sequence)
        values.push_back(pinned(value));
    return values;
}

// Expects channels to be 1 or 3, which imageArgumentOf ensures: any value but 1 reads three
// entries. low is converted before high, so when both are bad the error names low.
CorvalPreprocessor::MinMaxPixel limitsOf(const py::handle& low, const py::handle& high,
                                         int channels) {
    const std::vector<std::int32_t> lows = boundsOf(low, channels, "low");
    const std::vector<std::int32_t> highs = boundsOf(high, channels, "high");
    CorvalPreprocessor::MinMaxPixel limits;
    if (channels == 1) {
        limits.minGray = lows[0];
        limits.maxGray = highs[0];
    } else {
        // Index 0 is blue and index 2 is red, matching OpenCV's channel order: low=(10, 20, 30)
        // sets minBlue 10, minGreen 20 and minRed 30.
        limits.minBlue = lows[0];
        limits.maxBlue = highs[0];
        limits.minGreen = lows[1];
        limits.maxGreen = highs[1];
        limits.minRed = lows[2];
        limits.maxRed = highs[2];
    }
    return limits;
}

void clamp(const py::handle& image, const py::handle& low, const py::handle& high) {
    ImageArgument argument = imageArgumentOf(image);
    // argument.array may be a packed copy, so the caller's own array is kept apart for the write
    // check, the shape and the copy back. The borrow relies on imageArgumentOf having refused
    // whatever is not a numpy array.
    const auto original = py::reinterpret_borrow<py::array>(image);
    // The preprocessor writes through a plain pointer that knows nothing of numpy's read-only
    // flag, so the flag must be tested before any pixel changes.
    if (!original.writeable())
        raiseValueError("image is read-only; clamp changes it in place");
    const CorvalPreprocessor::MinMaxPixel limits =
        limitsOf(low, high, original.ndim() == 3 ? static_cast<int>(original.shape(2)) : 1);
    {
        py::gil_scoped_release release;
        CorvalPreprocessor({limits}).process(argument.mat);
    }
    // Assigning through the ellipsis fills the existing elements, so the caller's array keeps its
    // memory and strides. Without a copy the Mat already lay over that memory and nothing is left
    // to do. This needs the GIL, hence its place after the block.
    if (argument.copied)  // the preprocessor worked on a packed copy: bring it home
        original[py::ellipsis()] = argument.array;
}

} // namespace

} // namespace corval::python

// The signatures are written into the docstrings, in the names a Python user
// knows (pybind11 would show its own handle types).
PYBIND11_MODULE(_corval, m) {
    using namespace corval::python;
    using py::arg;
    // The setting lasts as long as this object does, so it is created before the first def and
    // also covers the methods bound in bindContainer.
    py::options options;
    options.disable_function_signatures();
    m.doc() = "CorvalCodecs over numpy arrays (the corval package re-exports this module).";
    m.attr("__version__") = corval_version();
    // Runs during import, before any function of the module can be called, so even the first
    // encode is covered.
    keepCodecLinesOffStandardOutput();
    // Registers the type that encode and load return; pybind11 cannot convert a C++ class to
    // Python until it is registered.
    bindContainer(m);
    m.def("encode", &encode, arg("image"), arg("codec") = "q", arg("threads") = -1,
          R"doc(encode(image, codec='q', threads=-1) -> Container

Encodes an image into a Container.

image: a uint8 array of shape (H, W) or (H, W, 3), channels in OpenCV's BGR
order, C-contiguous or a view of one (a crop encodes to the same bytes as its
copy). codec: 'qoi' ('q'), 'png' ('p') or 'bmp' ('b'). threads: -1 uses every
core (OpenMP's maximum); values below 1 use one.)doc");
    // The None default reaches decode as a handle and selects the full decode there; a slice or
    // pair takes the path through the header.
    m.def("decode", &decode, arg("data"), arg("threads") = -1, arg("rows") = py::none(),
          R"doc(decode(data, threads=-1, rows=None) -> numpy.ndarray

Decodes a container into a new uint8 array of shape (H, W) or (H, W, 3).

data: a Container or any bytes-like object (bytes, bytearray, memoryview, mmap,
numpy array), read without a copy. The container names its own codec and
decodes with any thread count. The array owns the decoded memory.

rows: a slice of the image's rows, or a (first, end) pair taken as
slice(first, end); the result equals decode(data)[rows], but only the shards
holding those rows are decoded, and only they are checked (a damaged shard
elsewhere goes unnoticed). Python's rules apply: None ends, negative indices,
clipping; a step other than 1 is a ValueError.)doc");
    m.def("load", &load, arg("path"), R"doc(load(path) -> Container

Reads a container file; DecodeError when it holds no sound container.)doc");
    m.def("save", &save, arg("path"), arg("data"), R"doc(save(path, data) -> None

Writes a Container, or any bytes-like object, to a file byte for byte. The
file appears whole or not at all.)doc");
    m.def("read", &readImage, arg("path"), arg("threads") = -1,
          R"doc(read(path, threads=-1) -> numpy.ndarray

Reads a container file and decodes it: load and decode in one.)doc");
    // pybind11 matches these names to the C++ parameters by position. threads stands before codec
    // here, the reverse of encode, so both lists must change together.
    m.def("write", &writeImage, arg("path"), arg("image"), arg("threads") = -1,
          arg("codec") = py::none(),
          R"doc(write(path, image, threads=-1, codec=None) -> None

Encodes an image and saves it to a container file. The codec is the one the
path's suffix names: .qrvl QOI, .prvl PNG, .brvl BMP; a codec given as well
must agree with it, else ExtensionMismatch.)doc");
    m.def("info", &info, arg("data"), R"doc(info(data) -> dict

The layout of a container, without decoding it, as `corval info --json` prints
it: codec, codec_name, cols, rows, channels, header_bytes, total_bytes,
raw_bytes, ratio_to_raw and shards, a list of dicts with first_row, rows and
payload_bytes. DecodeError when data is no sound container.)doc");
    // The C++ function returns nothing, so Python gets None; the result is found in the array that
    // was passed in.
    m.def("clamp", &clamp, arg("image"), arg("low"), arg("high"),
          R"doc(clamp(image, low, high) -> None

Clamps an image's values in place. low and high: inclusive bounds on the
0..255 scale, one int for every channel or one per channel in the image's
order (blue, green, red for colour). Bounds below 0 act as 0, above 255 as
255. A view clamps the array it looks into.)doc");
}
