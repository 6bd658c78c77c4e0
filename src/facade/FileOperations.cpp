#include "CorvalCodecs.h"

// The file operations are not built yet: refuse rather than pretend to succeed.
CorvalCodecs::ErrorCode CorvalCodecs::load(const char*, CorvalBytes&) { return FileReadError; }
CorvalCodecs::ErrorCode CorvalCodecs::save(const char*, const CorvalBytes&) { return FileWriteError; }
CorvalCodecs::ErrorCode CorvalCodecs::read(const char*, cv::Mat&) { return FileReadError; }
CorvalCodecs::ErrorCode CorvalCodecs::write(const char*, const cv::Mat&) { return FileWriteError; }
