// What the terminal holds, followed from the bytes sent to it. No system calls: a pure record.
#pragma once

#include <cstddef>
#include <string_view>

/// Room for the longest sequence the picture sends, "\033[48;2;255;255;255m", and to spare. A
/// longer run after an ESC is none of ours and is not followed.
inline constexpr std::size_t sequenceRoom = 32;

struct Sequence {
  char bytes[sequenceRoom];
  std::size_t size = 0;

  std::string_view view() const { return {bytes, size}; }
};

/// The colour the terminal's last SGR sequence set (empty after a reset), and an escape sequence
/// begun but not yet finished.
struct TerminalState {
  Sequence colour;
  Sequence unfinished;

  bool clean() const { return colour.size == 0 && unfinished.size == 0; }
};

/// Follows `state` through `bytes`, sent to the terminal after what it has seen so far. CAN and
/// SUB abandon an unfinished sequence, and so does another ESC, as they do in a terminal.
void follow(TerminalState& state, std::string_view bytes);

/// What the terminal must be sent again before the rest of the picture, once a clean-up has
/// reset its colour and cancelled the head of a cut sequence.
struct Resend {
  char bytes[3 * sequenceRoom];
  std::size_t size = 0;

  std::string_view view() const { return {bytes, size}; }
};

/// Queues what `state` holds for resending, ahead of anything still queued: a stop in the
/// middle of a resend leaves the rest of it to be sent too.
void queueResend(Resend& resend, const TerminalState& state);

/// Takes the first `count` bytes off the queue, which have been sent.
void markResent(Resend& resend, std::size_t count);
