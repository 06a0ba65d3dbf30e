// The signals that end or stop the program: caught or blocked, and acted on at the writer's
// safe points. Nothing here knows of terminals; what to do before leaving is the caller's.
#pragma once

/// Catches the signals that end a program by default and that a user, a timer, a limit or
/// another program sends, and SIGTTOU; the man page's SIGNALS section lists them. The handlers
/// only record what was delivered. SIGTSTP is blocked instead, and left pending until a safe
/// point. A signal ignored at start stays ignored, and one blocked at start stays blocked.
void catchSignals();

/// Gives every caught signal its inherited action, and the program its inherited mask, back.
/// Signals that arrived before are acted on first, with `beforeLeaving` as actOnSignals does;
/// any that arrive after take their inherited actions.
void releaseSignals(void (*beforeLeaving)());

/// Whether the signals are caught.
bool catchingSignals();

/// Acts on what was delivered or is pending, calling `beforeLeaving` first. A fatal signal: the
/// program dies of it, so that the parent sees that death. A pending SIGTSTP: it is unblocked,
/// so that the kernel stops the program, and returns once continued (at once where a SIGCONT
/// has answered the stop meanwhile). A SIGTTOU: the next write to the terminal is made with
/// its default action (restoreStopHandler() ends that), so that the kernel stops the program
/// there if the terminal still refuses it. Callers must send first whatever `beforeLeaving`
/// took back, before anything else.
void actOnSignals(void (*beforeLeaving)());

/// Catches SIGTTOU again after the write that actOnSignals left to its default action.
void restoreStopHandler();

/// Waits until `fd` can take bytes. Returns false, early, when a caught signal was delivered
/// or a stop is pending, before or during the wait: none can slip in between the look at what
/// arrived and the wait.
bool waitUntilWritable(int fd);
