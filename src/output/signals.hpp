// The signals that end or stop the program: caught, recorded, and acted on at the writer's safe
// points. Nothing here knows of terminals; what to do before leaving is the caller's.
#pragma once

/// Catches the signals that end a program by default and that a user, a timer or a limit sends
/// (SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU), and SIGTSTP and
/// SIGTTOU, which stop it from the terminal. The handlers only record what was
/// delivered. A signal ignored at start stays ignored, and one blocked at start stays blocked.
/// SIGCONT is watched as well, so that a stop a continue has already answered is never raised.
void catchSignals();

/// Gives every caught signal its inherited action, and the program its inherited mask, back.
/// Signals that arrived before are acted on first, with `beforeLeaving` as actOnSignals does;
/// any that arrive after take their inherited actions.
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

/// Waits until `fd` can take bytes. Returns false, early, when a caught signal was delivered
/// before or during the wait: none can slip in between the look at what arrived and the wait.
bool waitUntilWritable(int fd);
