// Entry names as the maker stores them: ASCII names go in as they are; any
// other name gets an 8-bit (OEM, code page 437) form for readers that only
// use 8-bit names, followed by a zero and the exact UTF-16 name packed
// against that 8-bit form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Longest name a reader keeps whole (in UTF-16 units and 8-bit bytes).
constexpr size_t kMaxEntryNameUnits = 1023;

// UTF-8 to UTF-16. Bytes that are not valid UTF-8 are taken as Latin-1
// characters (so an odd name still arrives as something readable); *lossy
// (when given) reports that this happened.
std::u16string utf8ToUtf16(const std::string& text, bool* lossy = nullptr);
std::string utf16ToUtf8(const std::u16string& text);

// The code page 437 byte for a UTF-16 unit, or 0 when it has none.
uint8_t unicodeToCp437(char16_t unit);

struct EncodedName {
  std::vector<uint8_t> bytes;  // the header's name field
  bool unicode = false;        // the Unicode-name flag must be set
};

// Encodes a '\'-separated archive name (UTF-8). Throws std::runtime_error
// when the name is empty or longer than a reader keeps.
EncodedName encodeEntryName(const std::string& utf8Name);

// The packed form of `wide` against the 8-bit name `oem` (the part after the
// zero byte). Exposed for tests.
std::vector<uint8_t> packUnicodeName(const std::vector<uint8_t>& oem, const std::u16string& wide);
