#pragma once

namespace corval::python {

// The QOI shard codec reports every shard on std::cout, which in Python is
// the process's standard output: a notebook's cell or a pipe. Unless the
// environment variable CORVAL_CODEC_LINES is 1, the module sends those lines
// nowhere, as the corval tool does.
void keepCodecLinesOffStandardOutput();

} // namespace corval::python
