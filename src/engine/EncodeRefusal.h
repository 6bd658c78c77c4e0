#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace corval {

// Why encode refuses to cut image into shards for this codec and thread
// count (already normalised), in the words of the line it logs; empty when
// the plan holds or encode refuses the image earlier. For the callers that
// get only EncodeError back: the tool and the Python module.
std::string shardPlanRefusal(const cv::Mat& image, std::int32_t codec_letter, std::int32_t threads);

} // namespace corval
