#include "output/writer.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "output/signals.hpp"
#include "output/terminal.hpp"

ssize_t (*writeCall)(int, const void*, std::size_t) = ::write;

namespace {

int firstError = 0;

// writeAll without keeping the failure: returns 0 or the errno of the failed write.
int writeBytes(int fd, std::string_view bytes) {
  const bool terminal = isTerminal(fd);
  const int out = terminal ? terminalOut() : fd;
  // A write that may block is waited for first while signals are caught, so that one that
  // arrives just before it is not left unseen while the write waits.
  const bool mayBlock = !(terminal && terminalNeverWaits());
  bool full = false;  // the last write met a full non-blocking descriptor
  for (;;) {
    actOnSignals(leaveTerminalClean);
    const std::string_view owed = terminal ? owedToTerminal() : std::string_view{};
    const std::string_view next = owed.empty() ? bytes : owed;
    if (next.empty()) return 0;
    if (mayBlock && catchingSignals() && !waitUntilWritable(out)) continue;
    const ssize_t written = writeCall(out, next.data(), next.size());
    const bool wasFull = full;
    full = false;
    if (written > 0) {
      const auto count = static_cast<std::size_t>(written);
      if (terminal) sentToTerminal(next.substr(0, count), owed.empty() ? 0 : count);
      if (owed.empty()) bytes.remove_prefix(count);
    } else if (written < 0 && errno == EINTR) {
      // Nothing went out; whatever signal came is acted on at the top of the loop.
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Said to be ready, yet full again: a moment's pause, so that the loop never spins.
      if (wasFull) poll(nullptr, 0, 10);
      waitUntilWritable(out);
      full = true;
    } else {
      // A write that takes nothing and gives no reason will take nothing next time either.
      const int error = written < 0 ? errno : ENOSPC;
      if (terminal) giveUpOnTerminal();
      return error;
    }
  }
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
  const int error = writeBytes(fd, bytes);
  if (error == 0) return true;
  noteWriteError(error);
  return false;
}

void writeMessage(std::FILE* stream, std::string_view text) {
  std::fflush(stream);
  writeBytes(fileno(stream), text);
}

int writeError() {
  return firstError;
}

void noteWriteError(int error) {
  if (firstError == 0) firstError = error != 0 ? error : EIO;
}

void clearWriteError() {
  firstError = 0;
}

bool flushOutput(std::FILE* stream) {
  if (std::fflush(stream) == 0 && !std::ferror(stream)) return true;
  noteWriteError(errno);
  return false;
}
