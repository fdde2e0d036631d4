/*
 * Loads a translation table from the module's own file and answers lookups in it.
 * loadMessageTableFile scans the file in overlapping reads for the block marker, giving up if the
 * archive marker comes first. setMessageTable unescapes the block in place and installs it in
 * g_messageTable, freeing any earlier one. lookupMessage hashes kind, prefix and key with CRC-32,
 * writes the hash as eight lowercase hex digits and walks the 0x0C-separated lines for the entry
 * with those digits, falling back to the key. decideLayoutDirection, dialogScale and tableText are
 * lookups of particular kinds.
 */
#include "ui/message_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/block_format.h"
#include "ui/messages.h"

MessageTable g_messageTable;

namespace {

// Raw CR and LF become this byte while an escaped \n becomes a real newline, so a value can hold
// line breaks without ending its entry.
constexpr char kSeparator = 0x0C;
constexpr size_t kSearchRead = 8192;
constexpr int kSearchReads = 64;
// The search covers at most 64 reads of 8192 bytes, and each read starts 16 bytes before the end
// of the last one, so a marker that straddles two reads is still found.
constexpr size_t kOverlap = 16;
constexpr long kMinScale = 1;
constexpr long kMaxScale = 1000;

// The block marker and the archive marker are put together at run time: the
// module searches its own file for both and must not find them in its code.
void blockMarker(char out[14]) {
  static const char word[] = "messages";
  out[0] = out[1] = out[2] = '*';
  std::memcpy(out + 3, word, 8);
  out[11] = out[12] = '*';
  out[13] = 0;
}

// Keys are short texts looked up once per dialog; a bitwise CRC-32 does.
uint32_t keyCrc(uint32_t crc, const void* bytes, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    crc ^= p[i];
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the reflected
    // polynomial is XORed in without a branch.
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// One percentage of a scale entry, kept within 1..1000: the dialogs
// multiply pixel sizes by it, and a table's number must not take that
// product out of range (or read past what an int holds).
int scalePercent(const char* text) {
  // strtol stops at the first non-digit, so for "150*120" this gives 150 for x, and y's text
  // starts after the '*'.
  long v = std::strtol(text, nullptr, 10);
  if (v < kMinScale) return kMinScale;
  if (v > kMaxScale) return kMaxScale;
  return static_cast<int>(v);
}

}  // namespace

size_t unescapeMessageBlock(char* text, size_t length) {
  // Each step reads at least one byte and writes exactly one, so out never passes in and the
  // rewrite in place never overwrites unread input.
  size_t in = 0, out = 0;
  while (in < length && text[in]) {
    char c = text[in++];
    if (c == '\r' || c == '\n') {
      text[out++] = kSeparator;
      continue;
    }
    // A backslash before any other character, or as the last byte, is kept as it is, and the byte
    // after it is handled on its own.
    if (c == '\\' && in < length) {
      char e = text[in];
      char r = 0;
      switch (e) {
        case 'n': r = '\n'; break;
        case 'r': r = '\r'; break;
        case 't': r = '\t'; break;
        case '"': r = '"'; break;
        case '\\': r = '\\'; break;
        default: break;
      }
      if (r) {
        text[out++] = r;
        ++in;
        continue;
      }
    }
    text[out++] = c;
  }
  text[out] = 0;
  return out;
}

void setMessageTable(char* raw, size_t length) {
  // The old table is freed and the direction reset first, so a null raw leaves no table at all.
  std::free(g_messageTable.text);
  g_messageTable.text = nullptr;
  g_messageTable.size = 0;
  g_messageTable.rightToLeft = false;
  if (!raw) return;
  // This writes one byte past length, hence the caller's extra byte.
  raw[length] = 0;
  g_messageTable.size = static_cast<int>(unescapeMessageBlock(raw, length));
  g_messageTable.text = raw;
}

bool loadMessageTableFile(const char* modulePath) {
  std::FILE* f = std::fopen(modulePath, "rb");
  if (!f) return false;
  char marker[14];
  blockMarker(marker);
  uint8_t archive[kMarkerSize];
  makeArchiveMarker(archive);

  static unsigned char buffer[kSearchRead];
  long blockPos = -1;
  bool archiveFirst = false;
  for (int read = 0; read < kSearchReads && blockPos < 0 && !archiveFirst; ++read) {
    long position = std::ftell(f);
    size_t n = std::fread(buffer, 1, kSearchRead, f);
    if (n < kOverlap) break;
    for (size_t i = 0; i <= n - kOverlap; ++i) {
      if (std::memcmp(buffer + i, marker, 13) == 0) {
        blockPos = position + static_cast<long>(i);
        break;
      }
      // Whichever marker comes first decides: the archive marker found before any block means the
      // module carries no table.
      if (std::memcmp(buffer + i, archive, 6) == 0) {
        archiveFirst = true;
        break;
      }
    }
    // Seeking to 16 bytes before the end of this read makes the next read overlap it.
    if (blockPos < 0 && !archiveFirst &&
        std::fseek(f, position + static_cast<long>(n - kOverlap), SEEK_SET) != 0)
      break;
  }
  bool loaded = false;
  if (blockPos >= 0 && std::fseek(f, blockPos, SEEK_SET) == 0) {
    // The extra room past kMessageBlockBytes covers the terminator that setMessageTable writes at
    // text[n].
    char* text = static_cast<char*>(std::malloc(kMessageBlockBytes + 1024));
    if (text) {
      size_t n = std::fread(text, 1, kMessageBlockBytes, f);
      setMessageTable(text, n);
      loaded = true;
    }
  }
  std::fclose(f);
  return loaded;
}

void decideLayoutDirection(bool moduleForcesRtl) {
  if (moduleForcesRtl) {
    g_messageTable.rightToLeft = true;
    return;
  }
  char layout[1024];
  // The key "LTR" under prefix "LTR" with kind '$' names the layout entry. With no entry the key
  // is copied back, so layout reads "LTR" and rightToLeft stays false.
  lookupMessage("LTR", layout, sizeof layout, "LTR", '$');
  g_messageTable.rightToLeft = std::strcmp(layout, "RTL") == 0;
}

void lookupMessage(const char* key, char* out, size_t outSize, const char* prefix, char kind) {
  if (outSize == 0) return;
  auto copyKey = [&] {
    // When out is key, the key already sits in place.
    if (out == key) return;
    size_t n = std::strlen(key);
    if (n > outSize - 1) n = outSize - 1;
    std::memmove(out, key, n);
    out[n] = 0;
  };
  const char* table = g_messageTable.text;
  if (!table) {
    copyKey();
    return;
  }
  // Kind, prefix and key are hashed as one byte stream: kind 's', no prefix and key "Close" hash
  // the bytes "sClose".
  uint32_t crc = 0xFFFFFFFFu;
  crc = keyCrc(crc, &kind, 1);
  if (prefix) crc = keyCrc(crc, prefix, std::strlen(prefix));
  crc = keyCrc(crc, key, std::strlen(key));
  char digits[9];
  crc = ~crc;
  // The hash is complemented and then written most significant nibble first, so 0x1234abcd gives
  // "1234abcd".
  for (int i = 0; i < 8; ++i) digits[i] = "0123456789abcdef"[(crc >> (28 - 4 * i)) & 15];
  digits[8] = 0;

  const char* p = table;
  while (*p) {
    while (*p == kSeparator) ++p;
    if (!*p) break;
    // A line matches only in the exact form of eight digits, '=' and '"'; any other line is
    // skipped up to its separator.
    if (std::strncmp(p, digits, 8) == 0 && p[8] == '=' && p[9] == '"') {
      const char* start = p + 10;
      const char* sep = std::strchr(start, kSeparator);
      // The copy runs through the separator (the +1) when there is one, and the last entry is
      // capped at 255 bytes. Cutting at the last '"' copied then drops the closing quote together
      // with everything after it.
      size_t n = sep ? static_cast<size_t>(sep - start) + 1 : std::strlen(start);
      if (!sep && n > 255) n = 255;
      if (n > outSize - 1) n = outSize - 1;
      std::memmove(out, start, n);  // out may be the key's own buffer
      out[n] = 0;
      char* quote = std::strrchr(out, '"');
      if (quote) *quote = 0;
      return;
    }
    const char* sep = std::strchr(p, kSeparator);
    if (!sep) break;
    p = sep;
  }
  copyKey();
}

void dialogScale(const char* dialogName, int* x, int* y) {
  char scale[512];
  // The scale entry has an empty key and the dialog's name as prefix. Without one, scale comes
  // back empty, holds no '*', and x and y stay 100.
  lookupMessage("", scale, sizeof scale, dialogName, '$');
  *x = *y = 100;
  const char* star = std::strchr(scale, '*');
  if (!star) return;
  *x = scalePercent(scale);
  *y = scalePercent(star + 1);
}

const char* tableText(int id) {
  constexpr int kSlots = 8;
  static char ring[kSlots][256];
  static int next = 0;
  // Returning null here makes loadText keep the English text.
  if (!g_messageTable.text) return nullptr;
  char* text = ring[next];
  next = (next + 1) % kSlots;
  // The English text itself is the key, so an id without a built-in text is looked up under "".
  lookupMessage(builtInText(id), text, sizeof ring[0], nullptr, 's');
  return text;
}
