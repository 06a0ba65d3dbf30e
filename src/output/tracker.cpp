#include "output/tracker.hpp"

#include <algorithm>
#include <cstring>

namespace {

constexpr char escape = '\033';
constexpr char cancel = '\030';      // CAN
constexpr char substitute = '\032';  // SUB

bool isFinalByte(char c) {
  return c >= 0x40 && c <= 0x7E;
}

// Whether the sequence is complete: a CSI (ESC [) runs to its final byte, any other escape is
// two bytes.
bool finished(const Sequence& sequence) {
  if (sequence.size < 2) return false;
  if (sequence.bytes[1] != '[') return true;
  return sequence.size > 2 && isFinalByte(sequence.bytes[sequence.size - 1]);
}

// What a sequence leaves the terminal holding, once read.
enum class Left {
  nothing,  // no SGR, or one abandoned: the colour is what came before
  colour,   // an SGR that sets the colour
  reset,    // an SGR with no parameters or the single parameter 0
  open,     // not finished yet
};

// What a finished sequence leaves: each SGR of the picture sets the whole colour, so the last
// one is all the terminal holds.
Left left(const Sequence& sequence) {
  const std::string_view bytes = sequence.view();
  if (bytes.size() < 3 || bytes[1] != '[' || bytes.back() != 'm') return Left::nothing;
  const std::string_view parameters = bytes.substr(2, bytes.size() - 3);
  return parameters.empty() || parameters == "0" ? Left::reset : Left::colour;
}

// Reads `bytes`, which hold no ESC, on into `sequence`: up to its end, where it is finished or
// abandoned (by CAN or SUB, or for running past the room), or to the end of `bytes`. What
// follows a finished sequence is text.
Left readOn(Sequence& sequence, std::string_view bytes) {
  for (const char c : bytes) {
    if (c == cancel || c == substitute) return Left::nothing;
    sequence.bytes[sequence.size++] = c;
    if (finished(sequence)) return left(sequence);
    if (sequence.size == sequenceRoom) return Left::nothing;  // none of the picture's
  }
  return Left::open;
}

// Takes the colour `sequence` left into `state`; true where that decides it. One left open
// decides nothing: before another ESC, that ESC abandoned it.
bool decides(TerminalState& state, const Sequence& sequence, Left what) {
  if (what == Left::colour) state.colour = sequence;
  if (what == Left::reset) state.colour.size = 0;
  return what == Left::colour || what == Left::reset;
}

}  // namespace

// Read from the end: the last ESC begins the sequence that may be left open, and the last SGR
// decides the colour, so a write of many rows is read back only as far as its last row's
// sequence. Each ESC abandons any sequence before it, so the stretch from one ESC to the next
// is one sequence and then text; the bytes before the first ESC go on with the sequence the
// last write left open, if any.
void follow(TerminalState& state, std::string_view bytes) {
  Sequence before = state.unfinished;
  std::size_t end = bytes.size();
  bool last = true;
  while (const void* found = end == 0 ? nullptr : memrchr(bytes.data(), escape, end)) {
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    Sequence sequence;
    sequence.bytes[0] = escape;
    sequence.size = 1;
    const Left what = readOn(sequence, bytes.substr(at + 1, end - at - 1));
    if (last) state.unfinished = what == Left::open ? sequence : Sequence{};
    last = false;
    if (decides(state, sequence, what)) return;
    end = at;
  }
  if (before.size == 0) return;
  const Left what = readOn(before, bytes.substr(0, end));
  if (last) state.unfinished = what == Left::open ? before : Sequence{};
  decides(state, before, what);
}

void queueResend(Resend& resend, const TerminalState& state) {
  char again[sizeof resend.bytes];
  std::memcpy(again, state.colour.bytes, state.colour.size);
  std::size_t size = state.colour.size;
  std::memcpy(again + size, state.unfinished.bytes, state.unfinished.size);
  size += state.unfinished.size;
  const std::size_t kept = std::min(resend.size, sizeof again - size);
  std::memcpy(again + size, resend.bytes, kept);
  resend.size = size + kept;
  std::memcpy(resend.bytes, again, resend.size);
}

void markResent(Resend& resend, std::size_t count) {
  resend.size -= count;
  std::memmove(resend.bytes, resend.bytes + count, resend.size);
}
