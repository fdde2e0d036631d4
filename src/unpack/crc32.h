// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320), the only checksum of
// the format.
#pragma once
#include <cstddef>
#include <cstdint>

// The standard reflected table; built by buildCrcTable.
extern uint32_t crcTable[256];

// Fills crcTable (and the wider tables the fast loop uses) and picks the
// fastest loop the processor allows. Start-up calls it once; crc32Update
// builds the tables on first use when it has not.
void buildCrcTable();

// Continues a running CRC over length bytes. No inversion inside: the CRC of
// a buffer is ~crc32Update(0xFFFFFFFF, data, size).
uint32_t crc32Update(uint32_t crc, const void* data, size_t length);

// The two loops behind crc32Update, for tests and the benchmark: sixteen
// table lookups per sixteen bytes, and folding with carry-less multiplication
// (x86 PCLMULQDQ) where the processor has it. crc32UpdateFolded falls back
// to the sliced loop when it is not available. Both need the tables built.
uint32_t crc32UpdateSliced(uint32_t crc, const void* data, size_t length);
uint32_t crc32UpdateFolded(uint32_t crc, const void* data, size_t length);
bool crcHasCarrylessMultiply();
