// The code the maker puts into filter records for the standard filters.
// Each program is written for the filter machine and does what the native
// routine does for every block the maker filters; it is laid out so that its
// length and CRC-32 are those by which readers recognise the standard
// program, so a reader runs its native routine and an interpreter would get
// the same bytes.
#pragma once
#include <cstdint>
#include <vector>

#include "unpack/standard_filters.h"

// The code for type, or an empty vector when the maker has none for it.
const std::vector<uint8_t>& standardProgramCode(StandardFilterType type);

// The same programs before their length and CRC are fixed: what the
// interpreter runs when tests compare it with the native routines.
std::vector<uint8_t> plainStandardProgram(StandardFilterType type);
