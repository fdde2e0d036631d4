#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "crypt/secure_wipe.h"
#include "pack/password_prompt.h"

bool readHiddenLine(const char* prompt, char* out, size_t outSize) {
  if (outSize == 0) return false;
  out[0] = 0;
  // The controlling terminal, not stdin: input may be redirected while the
  // person is still at the keyboard.
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // Echo goes off before the prompt shows, so nothing typed in answer to
  // it can ever be echoed.
  termios saved;
  bool restore = tcgetattr(fd, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= tcflag_t(~ECHO);
    quiet.c_lflag |= ICANON;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  (void)!write(fd, prompt, strlen(prompt));
  size_t length = 0;
  bool gotLine = false;
  char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n' || c == '\r') {
      gotLine = true;
      break;
    }
    // Keep reading past the buffer so the rest of the line is consumed;
    // an over-long answer is then caught by the caller's length check.
    if (length + 1 < outSize) out[length++] = c;
  }
  out[length] = 0;
  c = 0;
  if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
  (void)!write(fd, "\n", 1);
  close(fd);
  if (!gotLine && length == 0) {
    secureWipe(out, outSize);
    return false;
  }
  return true;
}
