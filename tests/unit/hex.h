// Bytes written as hexadecimal text in tests ("00ff10" -> 00 FF 10).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> fromHex(const char* text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; text[i] && text[i + 1]; i += 2) {
    out.push_back(uint8_t(std::stoi(std::string(text + i, 2), nullptr, 16)));
  }
  return out;
}
