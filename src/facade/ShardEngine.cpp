#include "CorvalCodecs.h"

// The shard engine is not built yet: refuse rather than pretend to succeed.
CorvalCodecs::ErrorCode CorvalCodecs::encode(const cv::Mat&, CorvalBytes&) { return EncodeError; }
CorvalCodecs::ErrorCode CorvalCodecs::decode(cv::Mat&, const CorvalBytes&) { return DecodeError; }
