// Huffman codes for the maker: length-limited code lengths from symbol
// counts, and the canonical codes the module's tables decode.
#pragma once
#include <cstdint>

// Code lengths of count symbols, none longer than maxLength; unused symbols
// get 0, a single used symbol gets 1.
void buildCodeLengths(const uint32_t* freq, int count, int maxLength, uint8_t* lengths);
// Canonical codes in the order the decoder's tables expect: shorter codes
// first, and by symbol within one length.
void buildCodes(const uint8_t* lengths, int count, uint16_t* codes);
