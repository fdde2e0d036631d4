/*
 * Fills a buffer from getrandom, looping because a call may return fewer bytes and retrying calls
 * a signal interrupted.
 */
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "pack/crypt_writer.h"

void fillSystemRandom(uint8_t* out, size_t size) {
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random source failed");
    }
    out += got;
    size -= size_t(got);
  }
}
