// The signals that end or stop the program: caught, recorded, and acted on at the writer's safe
// points. Nothing here knows of terminals; what to do before leaving is the caller's.
#pragma once

#include <sys/types.h>

#include <cstddef>

/// Catches SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGTSTP. The handlers only record what was
/// delivered. A signal ignored at start stays ignored. Between the writer's safe points the
/// caught signals are held back.
void catchSignals();

/// Gives every caught signal its inherited action back, then acts on any that arrived before
/// with `beforeLeaving`, as actOnSignals does; the program's inherited mask comes back last.
void releaseSignals(void (*beforeLeaving)());

/// Whether the signals are caught.
bool catchingSignals();

/// Whether a caught signal has been delivered and not yet acted on.
bool signalArrived();

/// Acts on what was delivered. For a fatal signal: calls `beforeLeaving`, then dies of the
/// signal, so that the parent sees that death. For a stop: calls `beforeLeaving`, stops by
/// SIGTSTP's default action, and returns once continued; callers must then send first whatever
/// `beforeLeaving` took back, before anything else.
void actOnSignals(void (*beforeLeaving)());

/// Lets in, for a moment, any caught signal that came while held back, so that it is recorded.
void takeHeldSignals();

/// One write through `write`, with the caught signals let in so that they interrupt it. One that
/// came just before is taken as an interruption.
ssize_t writeWithSignalsIn(ssize_t (*write)(int, const void*, std::size_t), int fd,
                           const void* data, std::size_t size);

/// Waits until `fd` can take bytes. While the signals are caught they come in during the wait
/// and are held back again as it ends, in one step, so that none can slip in between a look at
/// what arrived and the wait; a signal ends the wait early.
void waitUntilWritable(int fd);
