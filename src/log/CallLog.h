#pragma once

#include "Journal.h"

namespace corval {

// Made at the start of every operation: while it lives, the lines its thread
// logs through Journal::put(function, message) go to the log of the working
// folder the operation began in. The logging library looks the folder up
// once for the whole operation; an encode logs a line for every shard, and
// that look costs about as much as the rest of a line. Operations called by
// another operation keep the outer folder.
using CallLog = Journal::CallFolder;

} // namespace corval
