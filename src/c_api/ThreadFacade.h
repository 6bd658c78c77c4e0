#pragma once

#include "CorvalCodecs.h"
#include "corval.h"

namespace corval::c_api {

// The CorvalCodecs object a thread's C calls run on. It is kept from call to
// call, as a C++ caller keeps its object: a new object per call would end
// each call in ~CorvalCodecs, whose Journal::sync() writes the call's log
// lines on the caller's thread, about 2% of a 640 x 480 encode. A new one
// (the old one's destructor syncing) replaces it when the parameters differ,
// -1 threads meaning OpenMP's maximum of the moment. It is never destroyed:
// at a thread's end nothing runs, and the log keeps its own pace.
CorvalCodecs& facadeFor(corval_params params);

// The thread's object whatever its parameters, for load and save, which use none.
CorvalCodecs& anyFacade();

} // namespace corval::c_api
