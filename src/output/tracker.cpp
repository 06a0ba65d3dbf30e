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

// What a finished sequence leaves: an SGR sets the colour, or resets it when it has no
// parameters or the single parameter 0. Each SGR of the picture sets the whole colour, so the
// last one is all the terminal holds.
void apply(TerminalState& state, const Sequence& sequence) {
  const std::string_view bytes = sequence.view();
  if (bytes.size() < 3 || bytes[1] != '[' || bytes.back() != 'm') return;
  const std::string_view parameters = bytes.substr(2, bytes.size() - 3);
  if (parameters.empty() || parameters == "0")
    state.colour.size = 0;
  else
    state.colour = sequence;
}

}  // namespace

void follow(TerminalState& state, std::string_view bytes) {
  Sequence& open = state.unfinished;
  for (std::size_t i = 0; i < bytes.size();) {
    if (open.size == 0) {
      // Between sequences only an ESC matters, and most of the picture is fill.
      const void* found = std::memchr(bytes.data() + i, escape, bytes.size() - i);
      if (found == nullptr) return;
      i = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1;
      open.bytes[0] = escape;
      open.size = 1;
      continue;
    }
    const char c = bytes[i];
    if (c == escape) {  // abandons the open one, and begins the next
      open.size = 0;
      continue;
    }
    ++i;
    if (c == cancel || c == substitute) {
      open.size = 0;
      continue;
    }
    open.bytes[open.size++] = c;
    if (finished(open)) {
      apply(state, open);
      open.size = 0;
    } else if (open.size == sequenceRoom) {
      open.size = 0;  // none of the picture's
    }
  }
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
