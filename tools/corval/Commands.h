#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ImageInput.h"

namespace corval::tool {

enum ExitStatus : int {
    kSuccess = 0,
    kUsageError = 1,
    kOperationFailed = 2,
};

// Thrown for arguments that parse but make no sense together; main turns it
// into the same message and exit status as a parser error.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct EncodeOptions {
    std::vector<std::string> paths;  // IN OUT, or the inputs of a batch
    std::string outputDir;           // a batch when not empty
    std::string codec;               // empty: from OUT's suffix ('q' for a batch)
    int threads = -1;
    ColorMode color = ColorMode::AsStored;
};

struct DecodeOptions {
    std::string input;
    std::string output;
    int threads = -1;
};

struct InfoOptions {
    std::string input;
    bool json = false;
};

struct VerifyOptions {
    std::string input;
    std::string original;  // empty: only check that it decodes
    int threads = -1;
    ColorMode color = ColorMode::AsStored;
};

struct BenchOptions {
    std::vector<std::string> images;
    std::vector<int> threads;
    int runs = 5;
    bool json = false;
    std::string plot;
    std::string outputDir;  // where the containers go; none written when empty
    ColorMode color = ColorMode::AsStored;
};

// Each command writes its results to out and its complaints, prefixed with
// "corval: ", to standard error, and returns the process exit status.
ExitStatus runEncode(const EncodeOptions& options, std::ostream& out);
ExitStatus runDecode(const DecodeOptions& options, std::ostream& out);
ExitStatus runInfo(const InfoOptions& options, std::ostream& out);
ExitStatus runVerify(const VerifyOptions& options, std::ostream& out);
ExitStatus runBench(const BenchOptions& options, std::ostream& out);

} // namespace corval::tool
