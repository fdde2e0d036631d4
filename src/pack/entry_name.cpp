/*
 * Turns a UTF-8 entry name into the bytes of a header's name field. An all-ASCII name is stored
 * unchanged. Any other name is converted to UTF-16 by utf8ToUtf16 and given a code page 437 form,
 * built unit by unit through unicodeToCp437. That 8-bit form is followed by a zero byte and by
 * packUnicodeName's output, which describes each UTF-16 unit against its 8-bit byte.
 */
#include "pack/entry_name.h"

#include <array>
#include <stdexcept>

namespace {

// Upper half of code page 437, the 8-bit code page names are stored in.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

// Units below 0x80 map to themselves, so unit 0 also yields 0. encodeEntryName rejects zero bytes
// first, so there a 0 result means only that the unit has no 8-bit form. For other units, a match
// at table index i gives byte 0x80 + i.
uint8_t unicodeToCp437(char16_t unit) {
  if (unit < 0x80) return uint8_t(unit);
  for (int i = 0; i < 128; i++)
    if (kCp437High[i] == unit) return uint8_t(0x80 + i);
  return 0;
}

std::u16string utf8ToUtf16(const std::string& text, bool* lossy) {
  std::u16string out;
  if (lossy) *lossy = false;
  size_t i = 0;
  const size_t n = text.size();
  // A sequence cut off by the end of the text fails this bounds check and drops to the one-byte
  // fallback instead of reading past the end.
  auto cont = [&](size_t k) { return k < n && (uint8_t(text[k]) & 0xC0) == 0x80; };
  while (i < n) {
    uint8_t b = uint8_t(text[i]);
    uint32_t cp = 0;
    size_t len = 0;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0 && cont(i + 1)) {
      // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. A zero length refuses overlong forms here,
      // and the longer cases also refuse encoded surrogates and values above 0x10FFFF.
      cp = ((b & 0x1Fu) << 6) | (uint8_t(text[i + 1]) & 0x3Fu);
      len = cp >= 0x80 ? 2 : 0;
    } else if ((b & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
      cp = ((b & 0x0Fu) << 12) | ((uint8_t(text[i + 1]) & 0x3Fu) << 6) |
           (uint8_t(text[i + 2]) & 0x3Fu);
      len = (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ? 3 : 0;
    } else if ((b & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      cp = ((b & 0x07u) << 18) | ((uint8_t(text[i + 1]) & 0x3Fu) << 12) |
           ((uint8_t(text[i + 2]) & 0x3Fu) << 6) | (uint8_t(text[i + 3]) & 0x3Fu);
      len = (cp >= 0x10000 && cp <= 0x10FFFF) ? 4 : 0;
    }
    // A refused byte becomes the code point of its own value, and only that byte is consumed. A
    // lone E9 before ASCII yields U+00E9.
    if (len == 0) {
      if (lossy) *lossy = true;
      cp = b;
      len = 1;
    }
    // U+1F600 leaves 0xF600, giving the pair 0xD83D, 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

std::string utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      i++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::vector<uint8_t> packUnicodeName(const std::vector<uint8_t>& oem, const std::u16string& wide) {
  // The high byte most units share is sent once; units with it cost one byte.
  std::array<size_t, 256> highCount{};
  // High byte 0 is never counted, so the scan picks the most frequent non-zero high byte, the
  // lowest on ties, or keeps 0. Units 0x0411, 0x0412 and 0x00E9 give high = 4.
  for (char16_t u : wide)
    if (u >> 8) highCount[u >> 8]++;
  uint8_t high = 0;
  for (int h = 1; h < 256; h++)
    if (highCount[h] > highCount[high]) high = uint8_t(h);

  std::vector<uint8_t> out;
  out.push_back(high);
  size_t flagPos = 0;
  int bitsUsed = 8;  // a new flag byte is needed before the first operation
  // Modes are 2-bit pairs, packed most significant first, four to a flag byte. Each flag byte sits
  // ahead of the data of its operations. Modes 0, 1, 2, 3 give 0x1B.
  auto operation = [&](uint8_t mode) {
    if (bitsUsed == 8) {
      flagPos = out.size();
      out.push_back(0);
      bitsUsed = 0;
    }
    out[flagPos] |= uint8_t(mode << (6 - bitsUsed));
    bitsUsed += 2;
  };
  // Lengths go out as k - 2 in seven bits, so 129 units is the longest run.
  constexpr size_t kMaxRun = 0x7F + 2;

  const size_t m = wide.size();
  size_t j = 0;
  while (j < m) {
    // A run of units equal to the 8-bit name's bytes.
    size_t k = 0;
    while (j + k < m && j + k < oem.size() && k < kMaxRun && wide[j + k] == oem[j + k]) k++;
    if (k >= 2) {
      operation(3);
      out.push_back(uint8_t(k - 2));
      j += k;
      continue;
    }
    // A run in the common high byte whose low bytes sit at a fixed distance
    // from the 8-bit name's bytes (a script whose 8-bit form is shifted).
    if (j < oem.size() && (wide[j] >> 8) == high) {
      // The delta wraps modulo 256: a low byte of 0x30 against 0xA0 gives 0x90. The run's length
      // byte carries 0x80 and is followed by the delta byte.
      const uint8_t delta = uint8_t((wide[j] & 0xFF) - oem[j]);
      k = 0;
      while (j + k < m && j + k < oem.size() && k < kMaxRun && (wide[j + k] >> 8) == high &&
             uint8_t((wide[j + k] & 0xFF) - oem[j + k]) == delta)
        k++;
      if (k >= 3) {
        operation(3);
        out.push_back(uint8_t(0x80 | (k - 2)));
        out.push_back(delta);
        j += k;
        continue;
      }
    }
    const char16_t u = wide[j];
    const uint8_t hi = uint8_t(u >> 8), lo = uint8_t(u & 0xFF);
    // Mode 0 sends the low byte of a unit whose high byte is zero. Mode 1 does the same for the
    // common high byte. Mode 2 sends low then high.
    if (hi == 0) {
      operation(0);
      out.push_back(lo);
    } else if (hi == high) {
      operation(1);
      out.push_back(lo);
    } else {
      operation(2);
      out.push_back(lo);
      out.push_back(hi);
    }
    j++;
  }
  return out;
}

EncodedName encodeEntryName(const std::string& utf8Name) {
  // A zero inside the name would blur the zero byte that separates the two forms.
  if (utf8Name.empty()) throw std::runtime_error("empty entry name");
  if (utf8Name.find('\0') != std::string::npos)
    throw std::runtime_error("entry name holds a zero byte");
  EncodedName result;
  bool ascii = true;
  for (char c : utf8Name)
    if (uint8_t(c) >= 0x80) ascii = false;
  if (ascii) {
    if (utf8Name.size() > kMaxEntryNameUnits)
      throw std::runtime_error("entry name longer than " + std::to_string(kMaxEntryNameUnits) +
                               " characters: " + utf8Name.substr(0, 60) + "...");
    result.bytes.assign(utf8Name.begin(), utf8Name.end());
    return result;
  }
  const std::u16string wide = utf8ToUtf16(utf8Name);
  if (wide.size() > kMaxEntryNameUnits)
    throw std::runtime_error("entry name longer than " + std::to_string(kMaxEntryNameUnits) +
                             " characters: " + utf8Name.substr(0, 60) + "...");
  std::vector<uint8_t> oem;
  oem.reserve(wide.size());
  // Each unit gets exactly one 8-bit byte, so wide[j] pairs with oem[j] when packing.
  for (char16_t u : wide) {
    uint8_t b = unicodeToCp437(u);
    // No 8-bit form: '_' keeps the 8-bit name a valid file name.
    oem.push_back(b ? b : uint8_t('_'));
  }
  result.unicode = true;
  result.bytes = oem;
  result.bytes.push_back(0);
  const std::vector<uint8_t> packed = packUnicodeName(oem, wide);
  result.bytes.insert(result.bytes.end(), packed.begin(), packed.end());
  return result;
}
