#include "unpack/bit_input.h"

#include <cstdlib>

BitInput::BitInput() {
  // calloc: the slack must read as zeros, and a fresh buffer must never hand
  // stale heap bytes to a decoder that runs ahead of its data.
  buffer = static_cast<uint8_t*>(std::calloc(kBufferSize + kBufferSlack, 1));
}

BitInput::~BitInput() { std::free(buffer); }
