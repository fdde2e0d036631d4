/*
 * Recognizes the filter programs the machine runs natively, by length and CRC-32, and runs them
 * directly on machine memory. recognizeStandardFilter looks up the table in row order.
 * runStandardFilter takes the block size from R[4] and the parameters from R[6], R[0] and R[1]. It
 * leaves any block alone that would reach past the area a filter may use. Filters that write after
 * their input set the global area's output fields.
 */
#include "unpack/standard_filters.h"

#include "unpack/crc32.h"
#include "unpack/filter_machine.h"

namespace {

struct KnownProgram {
  uint32_t length;
  uint32_t crc;
  StandardFilterType type;
};

// Checked in this order; the first row whose length and CRC match wins.
const KnownProgram kKnownPrograms[] = {
    {53, 0xAD576887u, FilterE8},     {57, 0x3CD7E57Eu, FilterE8E9},
    {120, 0x3769893Fu, FilterItanium}, {29, 0x0E06077Du, FilterDelta},
    {149, 0x1C2C5DC8u, FilterRgb},   {216, 0xBC85E701u, FilterAudio},
    {40, 0x46B9C560u, FilterUpcase},
};

// Output address and size in the global area's fixed fields.
void setOutput(uint8_t* memory, uint32_t field, uint32_t value) {
  // Stored little-endian: 0x12345678 becomes the bytes 78 56 34 12.
  uint8_t* p = memory + kVmGlobalAddress + field;
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  p[2] = uint8_t(value >> 16);
  p[3] = uint8_t(value >> 24);
}

// Filters that write their output after the input need both below the
// global area; filters that work in place need the block below it.
constexpr uint32_t kInPlaceLimit = kVmGlobalAddress;
// These filters read [0, size) and write [size, 2 size), so size must stay below half the global
// address.
constexpr uint32_t kTwoAreaLimit = kVmGlobalAddress / 2;

}  // namespace

StandardFilterType recognizeStandardFilter(uint32_t length, const uint8_t* code) {
  bool lengthKnown = false;
  // A length that matches no row returns at once, without computing a CRC.
  for (const KnownProgram& p : kKnownPrograms) lengthKnown |= p.length == length;
  if (!lengthKnown) return FilterNone;
  // Seeded with all ones and complemented at the end, the same way the table's CRCs were taken.
  uint32_t crc = ~crc32Update(0xFFFFFFFFu, code, length);
  for (const KnownProgram& p : kKnownPrograms) {
    if (p.length == length && p.crc == crc) return p.type;
  }
  return FilterNone;
}

void runStandardFilter(uint32_t type, uint8_t* memory, const uint32_t* R) {
  const uint32_t size = R[4];
  switch (type) {
    case FilterE8:
    case FilterE8E9:
      if (size >= 4 && size < kInPlaceLimit) x86Decode(memory, size, R[6], type == FilterE8E9);
      break;
    case FilterItanium:
      // Bundle position, as itaniumDecode expects: file position 0x130 becomes 0x13.
      if (size >= 21 && size < kInPlaceLimit) itaniumDecode(memory, size, R[6] >> 4);
      break;
    case FilterDelta:
      // The output follows the input, at address size.
      setOutput(memory, kVmGlobalOutputAddress, size);
      if (size < kTwoAreaLimit) deltaDecode(memory, size, R[0]);
      break;
    case FilterRgb:
      setOutput(memory, kVmGlobalOutputAddress, size);
      if (size < kTwoAreaLimit && int32_t(R[1]) >= 0) {
        // Register R0 holds the stride plus 3: R0 = 1923 gives a stride of 1920.
        rgbDecode(memory, size, int32_t(R[0] - 3), R[1]);
      }
      break;
    case FilterAudio:
      setOutput(memory, kVmGlobalOutputAddress, size);
      if (size < kTwoAreaLimit) audioDecode(memory, size, int32_t(R[0]));
      break;
    case FilterUpcase:
      if (size < kTwoAreaLimit) {
        // Output length may differ from input length, so the block length field receives the
        // produced count.
        uint32_t produced = upcaseDecode(memory, size);
        setOutput(memory, kVmGlobalBlockLength, produced);
        setOutput(memory, kVmGlobalOutputAddress, size);
      }
      break;
    default:
      break;
  }
}
