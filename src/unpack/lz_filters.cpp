// The LZ decoder's side of filters: reading filter records from the bit
// stream (symbol 257) or from PPMd symbols, and flushing the window through
// the pending filters.
#include <cstring>

#include "unpack/lz_decoder.h"
#include "util/strings.h"

bool LzDecoder::addFilterRecord(uint8_t firstByte, const uint8_t* record, uint32_t length) {
  const bool ok = filters.addFilter(firstByte, record, length, writePos & kLzWindowMask, flushedPos);
  // Memory that ran out for the filter lists, the machine or a program is
  // the fatal out-of-memory error, as for the window and the PPMd model; a
  // damaged record only ends this file.
  if (filters.outOfMemory) reportOutOfMemory();
  return ok;
}

bool LzDecoder::readFilterFromBits() {
  uint8_t* record = filters.recordBuffer();
  if (record == nullptr) reportOutOfMemory();
  if (inPos >= readTop - 1 && !refill()) return false;
  uint8_t firstByte = uint8_t(readBits(8));
  uint32_t length = (firstByte & 7) + 1u;
  if (length == 7) {
    length = readBits(8) + 7;
  } else if (length == 8) {
    if (inPos >= readTop - 2 && !refill()) return false;
    length = readBits(16);
  }
  for (uint32_t i = 0; i < length; i++) {
    // The record may be longer than the refill buffer; a record cut short
    // by the end of the input is dropped.
    if (inPos >= readTop - 1 && (!refill() || inPos >= readTop)) return false;
    uint8_t b = uint8_t(readBits(8));
    if (i < FilterSet::kMaxRecordBytes) record[i] = b;
  }
  return addFilterRecord(firstByte, record, length);
}

bool LzDecoder::readFilterRecord(int (*next)(void* ctx), void* ctx) {
  uint8_t* record = filters.recordBuffer();
  if (record == nullptr) reportOutOfMemory();
  int firstByte = next(ctx);
  if (firstByte < 0) return false;
  uint32_t length = (uint32_t(firstByte) & 7) + 1u;
  if (length == 7) {
    int b = next(ctx);
    if (b < 0) return false;
    length = uint32_t(b) + 7;
  } else if (length == 8) {
    int high = next(ctx);
    if (high < 0) return false;
    int low = next(ctx);
    if (low < 0) return false;
    length = uint32_t(high) << 8 | uint32_t(low);
  }
  for (uint32_t i = 0; i < length; i++) {
    int b = next(ctx);
    if (b < 0) return false;
    if (i < FilterSet::kMaxRecordBytes) record[i] = uint8_t(b);
  }
  return addFilterRecord(uint8_t(firstByte), record, length);
}

bool LzDecoder::readFilterFromPpm() {
  return readFilterRecord(
      [](void* ctx) {
        int c = static_cast<LzDecoder*>(ctx)->decodePpmSymbol();
        return c < 0 ? -1 : (c & 0xFF);
      },
      this);
}

void LzDecoder::flushWithFilters() {
  struct Output : FilterOutput {
    LzDecoder& d;
    explicit Output(LzDecoder& decoder) : d(decoder) {}
    void writePlain(uint32_t start, uint32_t end) override { d.writeArea(start, end); }
    // Filtered output is cut at the file's size like everything else, so a
    // damaged stream cannot write more than the file's size.
    void writeFiltered(const uint8_t* bytes, uint32_t size) override { d.writeBounded(bytes, size); }
    uint64_t produced() const override { return d.writtenSize; }
  } out(*this);
  flushedPos = filters.flush(window, kLzWindowMask, flushedPos, writePos, out);
  if (filters.outOfMemory) reportOutOfMemory();
}
