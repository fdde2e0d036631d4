/*
 * Fills a buffer from RtlGenRandom in pieces of at most 65536 bytes, keeping each length within
 * the ULONG the call takes.
 */
#include <windows.h>
#include <ntsecapi.h>

#include <stdexcept>

#include "pack/crypt_writer.h"

void fillSystemRandom(uint8_t* out, size_t size) {
  while (size > 0) {
    ULONG chunk = size > 0x10000 ? 0x10000 : ULONG(size);
    if (!RtlGenRandom(out, chunk)) throw std::runtime_error("the system's random source failed");
    out += chunk;
    size -= chunk;
  }
}
