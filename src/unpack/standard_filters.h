// The standard filters: the seven programs that occur so often in packed data
// that the filter machine runs them natively instead of interpreting them.
// Each has its own file with the decoding routine the machine runs and,
// beside it, the forward transform the maker applies, so both directions
// share their arithmetic.
//
// Decoding routines work on the machine's memory (at least kVmMemorySize +
// kVmMemorySlack bytes) with the block at address 0, exactly as the
// interpreted programs would; the limits that keep them inside that memory
// are applied by runStandardFilter. Forward transforms work on plain buffers.
#pragma once
#include <cstddef>
#include <cstdint>

enum StandardFilterType : uint32_t {
  FilterNone = 0,
  FilterE8 = 1,
  FilterE8E9 = 2,
  FilterItanium = 3,
  FilterRgb = 4,
  FilterAudio = 5,
  FilterDelta = 6,
  FilterUpcase = 7,
};

// The type of the standard program with this code (length and CRC-32 of
// the whole code, check byte included), or FilterNone.
StandardFilterType recognizeStandardFilter(uint32_t length, const uint8_t* code);

// Runs a standard filter on machine memory with the machine's registers
// (R4 block size, R6 file position, R0/R1 parameters). Sets the output
// fields of the global area where the filter moves its output. Never fails;
// a block outside a filter's limits is left alone.
void runStandardFilter(uint32_t type, uint8_t* memory, const uint32_t* R);

// x86 call/jump targets (filter_x86.cpp). Decoding turns the absolute
// targets back into relative ones in place; encoding does the opposite.
// position is the file position of data[0].
void x86Decode(uint8_t* data, uint32_t size, uint32_t position, bool alsoE9);
void x86Encode(uint8_t* data, uint32_t size, uint32_t position, bool alsoE9);

// Itanium branch targets in 16-byte bundles (filter_itanium.cpp);
// position is the file position of data[0] divided by 16.
void itaniumDecode(uint8_t* data, uint32_t size, uint32_t position);
void itaniumEncode(uint8_t* data, uint32_t size, uint32_t position);

// Interleaved byte channels stored one channel after the other as deltas
// (filter_delta.cpp). Decoding reads memory[0..size) and writes
// memory[size..2 size).
void deltaDecode(uint8_t* memory, uint32_t size, uint32_t channels);
void deltaEncode(const uint8_t* in, uint8_t* out, uint32_t size, uint32_t channels);

// 24-bit pixels predicted from their left, upper and upper-left neighbours
// (filter_rgb.cpp). stride is the distance to the pixel above (the register
// value minus 3), redOffset where the first red byte lies (0..2).
void rgbDecode(uint8_t* memory, uint32_t size, int32_t stride, uint32_t redOffset);
void rgbEncode(const uint8_t* in, uint8_t* out, uint32_t size, uint32_t stride, uint32_t redOffset);

// PCM audio with an adaptive linear predictor per channel (filter_audio.cpp).
void audioDecode(uint8_t* memory, uint32_t size, int32_t channels);
void audioEncode(const uint8_t* in, uint8_t* out, uint32_t size, uint32_t channels);

// Text with capital letters escaped (filter_upcase.cpp). Decoding returns the
// output size; the output lies at memory[size].
uint32_t upcaseDecode(uint8_t* memory, uint32_t size);
// Encoding writes at most 2 * size bytes and returns how many.
size_t upcaseEncode(const uint8_t* in, size_t size, uint8_t* out);
