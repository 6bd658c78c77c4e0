#include "CorvalPreprocessor.h"

#include "Journal.h"

CorvalPreprocessor::CorvalPreprocessor(const Params& params) : params_(params) {}

CorvalPreprocessor::~CorvalPreprocessor() { Journal::sync(); }

CorvalPreprocessor& CorvalPreprocessor::operator=(const CorvalPreprocessor& other) {
    params_ = other.params_;
    return *this;
}

// Clamping is not built yet; the image is left as it is.
void CorvalPreprocessor::process(cv::Mat&) {}
void CorvalPreprocessor::truncate(cv::Mat&, const MinMaxPixel&) {}
