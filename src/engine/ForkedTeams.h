#pragma once

namespace corval {

// A child of fork() has only the thread that forked. The OpenMP runtime keeps
// that thread's team waiting between parallel loops and, in the child, would
// wait at the next loop for threads that the child does not have, forever.
// From the first call of this on, every fork of the process first ends the
// forking thread's idle team through the runtime's own pause, so the parent
// and the child each start a new team at their next loop: a forked child
// runs its shards on as many threads as its parent would. A fork from inside
// a parallel loop keeps its team; the child's loops are then nested ones,
// which never wait for it. Nothing to do where there is no fork.
void endIdleTeamAtEveryFork();

} // namespace corval
