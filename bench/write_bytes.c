// Writes the bytes of the file named by BYTES (built in, so that nothing is read at run time) to
// standard output with write(2) and nothing else: the least any program can do to put the same
// picture on the same terminal.
#include <errno.h>
#include <unistd.h>

__asm__(
    ".section .rodata\n"
    "picture: .incbin \"" BYTES
    "\"\n"
    "pictureEnd:\n"
    ".previous\n");
extern const char picture[];
extern const char pictureEnd[];

int main(void) {
  for (const char* next = picture; next < pictureEnd;) {
    const ssize_t written = write(1, next, (size_t)(pictureEnd - next));
    if (written < 0 && errno != EINTR) return 1;
    if (written > 0) next += written;
  }
  return 0;
}
