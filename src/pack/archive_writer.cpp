#include "pack/archive_writer.h"

#include <stdexcept>

#include "pack/entry_name.h"
#include "unpack/crc32.h"

namespace {

constexpr uint32_t kOneSecond = 10000000;  // 100 ns units
constexpr size_t kChunkSize = 1 << 20;
constexpr uint8_t kCommentName[] = {'C', 'M', 'T'};

uint32_t dosTimeOf(int year, int month, int day, int hour, int minute, int second) {
  return uint32_t(second >> 1) | (uint32_t(minute) << 5) | (uint32_t(hour) << 11) |
         (uint32_t(day) << 16) | (uint32_t(month) << 21) | (uint32_t(year - 1980) << 25);
}

class CountingSink : public PackSink {
 public:
  explicit CountingSink(PackSink& next) : next_(next) {}
  void put(const uint8_t* data, size_t size) override {
    next_.put(data, size);
    count += size;
  }
  uint64_t count = 0;

 private:
  PackSink& next_;
};

class CipherSink : public PackSink {
 public:
  CipherSink(EntryCipher* cipher, PackSink& next) : cipher_(cipher), next_(next) {}
  void put(const uint8_t* data, size_t size) override { cipher_->put(data, size, next_); }

 private:
  EntryCipher* cipher_;
  PackSink& next_;
};

}  // namespace

HeaderTime headerTimeFromLocal(const LocalTime& t) {
  HeaderTime h{};
  if (t.year == 0) return h;
  h.present = true;
  if (t.year < 1980) {
    h.dosTime = dosTimeOf(1980, 1, 1, 0, 0, 0);
    return h;
  }
  if (t.year > 2107) {
    h.dosTime = dosTimeOf(2107, 12, 31, 23, 59, 58);
    h.extra100ns = kOneSecond;
    return h;
  }
  const int second = t.second > 59 ? 59 : t.second;  // a leap second has no MS-DOS form
  h.dosTime = dosTimeOf(t.year, t.month, t.day, t.hour, t.minute, second);
  const uint32_t fraction = t.fraction < kOneSecond ? t.fraction : kOneSecond - 1;
  h.extra100ns = (second & 1 ? kOneSecond : 0) + fraction;
  return h;
}

bool needsLargeSizes(uint64_t packedSize, uint64_t unpackedSize) {
  return packedSize > 0xFFFFFFFFull || unpackedSize >= 0xFFFFFFFFull;
}

std::vector<uint8_t> buildEntryHeader(const EntryFields& f) {
  EncodedName name;
  if (f.blockType == BlockFile) {
    name = encodeEntryName(f.name);
  } else {
    // Service block names are plain bytes ("CMT", "ACL", ...).
    if (f.name.empty()) throw std::runtime_error("empty service block name");
    name.bytes.assign(f.name.begin(), f.name.end());
  }
  const bool isFile = f.blockType == BlockFile;
  const bool large = f.forceLarge || needsLargeSizes(f.packedSize, f.unpackedSize);
  if (large && !isFile)
    throw std::runtime_error("service data of 4 GB or more cannot be stored");
  uint16_t flags = uint16_t(f.flags | kFlagLongBlock);
  if (f.directory) flags |= kFileDirectoryMask;
  if (large) flags |= kFileLarge;
  if (name.unicode) flags |= kFileUnicodeName;
  if (f.hasSalt) flags |= kFileSalt;
  // Readers take the bytes after a service block's name as its extra data,
  // so extended times are written for file blocks only.
  const bool extended = isFile && f.extendedTime && f.times[TimeModified].present;
  if (extended) flags |= kFileExtendedTime;

  std::vector<uint8_t> h(large ? kEntryLargeSize : kEntryFixedSize, 0);
  h[2] = f.blockType;
  putLe16(&h[3], flags);
  putLe32(&h[7], uint32_t(f.packedSize));
  putLe32(&h[11], uint32_t(f.unpackedSize));
  h[15] = f.hostSystem;
  putLe32(&h[16], f.dataCrc);
  putLe32(&h[20], f.times[TimeModified].dosTime);
  h[24] = f.formatVersion;
  h[25] = f.method;
  putLe16(&h[26], uint16_t(name.bytes.size()));
  putLe32(&h[28], f.attributes | (f.directory ? kDosAttrDirectory : 0));
  if (large) {
    putLe32(&h[32], uint32_t(f.packedSize >> 32));
    putLe32(&h[36], uint32_t(f.unpackedSize >> 32));
  }
  h.insert(h.end(), name.bytes.begin(), name.bytes.end());
  if (!isFile) h.insert(h.end(), f.extraData.begin(), f.extraData.end());
  if (f.hasSalt) h.insert(h.end(), f.salt, f.salt + kSaltSize);
  if (extended) {
    uint8_t field[32];
    const size_t n = writeExtendedTime(f.times, field);
    h.insert(h.end(), field, field + n);
  }
  if (h.size() > 0xFFFF) throw std::runtime_error("header too long for entry " + f.name);
  putLe16(&h[5], uint16_t(h.size()));
  putLe16(&h[0], headerChecksum(h.data(), h.size()));
  return h;
}

std::vector<uint8_t> buildMainHeader(uint16_t flags, uint8_t cryptVersion) {
  std::vector<uint8_t> h(kMainHeaderSize + ((flags & kMainCryptVersion) ? 1 : 0), 0);
  h[2] = BlockMain;
  putLe16(&h[3], flags);
  putLe16(&h[5], uint16_t(h.size()));
  if (flags & kMainCryptVersion) h[13] = cryptVersion;
  putLe16(&h[0], headerChecksum(h.data(), h.size()));
  return h;
}

std::vector<uint8_t> buildEndHeader(uint16_t flags) {
  std::vector<uint8_t> h(kBlockHeadSize, 0);
  if (flags & kEndDataCrc) h.resize(h.size() + 4, 0);
  if (flags & kEndVolumeNumber) h.resize(h.size() + 2, 0);
  h[2] = BlockEnd;
  putLe16(&h[3], flags);
  putLe16(&h[5], uint16_t(h.size()));
  putLe16(&h[0], headerChecksum(h.data(), h.size()));
  return h;
}

std::vector<uint8_t> commentDataFromText(const std::string& text, bool* utf16) {
  *utf16 = false;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t n = text.size();
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    *utf16 = true;
    return std::vector<uint8_t>(p + 2, p + 2 + ((n - 2) & ~size_t(1)));
  }
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    p += 3;
    n -= 3;
  }
  bool ascii = true;
  for (size_t i = 0; i < n; i++)
    if (p[i] >= 0x80) ascii = false;
  const std::string body(reinterpret_cast<const char*>(p), n);
  if (ascii) return std::vector<uint8_t>(p, p + n);
  bool lossy = false;
  const std::u16string wide = utf8ToUtf16(body, &lossy);
  // Not UTF-8: the text is already in some 8-bit code page; keep it.
  if (lossy) return std::vector<uint8_t>(p, p + n);
  *utf16 = true;
  std::vector<uint8_t> out;
  out.reserve(wide.size() * 2);
  for (char16_t u : wide) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  }
  return out;
}

void ArchiveWriter::writeHeader(const std::vector<uint8_t>& header) {
  if (headerCipher_) {
    const std::vector<uint8_t> sealed = headerCipher_->seal(header);
    out_.put(sealed.data(), sealed.size());
  } else {
    out_.put(header.data(), header.size());
  }
}

void ArchiveWriter::begin() {
  if (begun_) throw std::logic_error("archive already begun");
  begun_ = true;
  archiveStart_ = out_.position();
  uint8_t marker[kMarkerSize];
  makeArchiveMarker(marker);
  out_.put(marker, kMarkerSize);
  uint16_t flags = 0;
  if (encoder_ && encoder_->solid()) flags |= kMainSolid;
  uint8_t cryptVersion = 0;
  if (headerCipher_) {
    flags |= kMainEncryptedHeaders | kMainCryptVersion;
    cryptVersion = headerCipher_->cryptVersion();
  }
  // The main block is never encrypted: readers need it to learn that the
  // rest is.
  const std::vector<uint8_t> main = buildMainHeader(flags, cryptVersion);
  out_.put(main.data(), main.size());
}

void ArchiveWriter::addComment(const std::vector<uint8_t>& data, bool utf16,
                               const LocalTime& time) {
  if (!begun_ || finished_) throw std::logic_error("comment outside an open archive");
  EntryFields f;
  f.blockType = BlockService;
  f.name.assign(reinterpret_cast<const char*>(kCommentName), sizeof(kCommentName));
  f.packedSize = f.unpackedSize = data.size();
  f.dataCrc = ~crc32Update(0xFFFFFFFFu, data.data(), data.size());
  f.attributes = utf16 ? kCommentUtf16 : 0;
  f.times[TimeModified] = headerTimeFromLocal(time);
  f.extendedTime = false;
  // With hidden headers the comment is hidden too; readers have the
  // password by the time they reach it. Otherwise it stays readable, so an
  // installer can show its script before anyone typed a password.
  if (headerCipher_ && entryCipher_) {
    struct VectorSink : PackSink {
      std::vector<uint8_t> bytes;
      void put(const uint8_t* p, size_t n) override { bytes.insert(bytes.end(), p, p + n); }
    } sealed;
    f.flags |= kFileEncrypted;
    f.hasSalt = entryCipher_->beginEntry(f.formatVersion, f.salt);
    entryCipher_->put(data.data(), data.size(), sealed);
    entryCipher_->endEntry(sealed);
    f.packedSize = sealed.bytes.size();
    writeHeader(buildEntryHeader(f));
    out_.put(sealed.bytes.data(), sealed.bytes.size());
    return;
  }
  writeHeader(buildEntryHeader(f));
  out_.put(data.data(), data.size());
}

EntryFields ArchiveWriter::fieldsFor(const EntryMeta& meta) const {
  EntryFields f;
  f.name = meta.name;
  f.hostSystem = meta.hostSystem;
  f.attributes = meta.attributes;
  f.times[TimeModified] = headerTimeFromLocal(meta.modified);
  f.times[TimeCreated] = headerTimeFromLocal(meta.created);
  f.times[TimeAccessed] = headerTimeFromLocal(meta.accessed);
  return f;
}

void ArchiveWriter::addDirectory(const EntryMeta& meta) {
  if (!begun_ || finished_) throw std::logic_error("entry outside an open archive");
  EntryFields f = fieldsFor(meta);
  f.directory = true;
  writeHeader(buildEntryHeader(f));
  entries_++;
}

void ArchiveWriter::addRaw(const EntryFields& fields, const uint8_t* data, size_t size) {
  if (!begun_ || finished_) throw std::logic_error("entry outside an open archive");
  writeHeader(buildEntryHeader(fields));
  if (size) out_.put(data, size);
  entries_++;
}

uint64_t ArchiveWriter::streamData(EntryFields& f, PackInput& input, PackEncoder* encoder) {
  CountingSink counter(out_);
  PackSink* sink = &counter;
  CipherSink cipherSink(entryCipher_, counter);
  if (entryCipher_) sink = &cipherSink;

  std::vector<uint8_t> buffer(kChunkSize);
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t total = 0;
  if (encoder && encoder->beginEntry(f.unpackedSize, *sink)) f.flags |= kFileSolid;
  for (;;) {
    const size_t n = input.read(buffer.data(), buffer.size());
    if (n == 0) break;
    crc = crc32Update(crc, buffer.data(), n);
    total += n;
    if (encoder)
      encoder->consume(buffer.data(), n, *sink);
    else
      sink->put(buffer.data(), n);
    if (progress_) progress_(n);
  }
  if (encoder) encoder->endEntry(*sink);
  if (entryCipher_) entryCipher_->endEntry(counter);
  f.dataCrc = ~crc;
  f.packedSize = counter.count;
  return total;
}

void ArchiveWriter::addFile(const EntryMeta& meta, PackInput& input, uint64_t expectedSize) {
  if (!begun_ || finished_) throw std::logic_error("entry outside an open archive");
  EntryFields f = fieldsFor(meta);
  f.unpackedSize = expectedSize;
  f.packedSize = expectedSize;
  // Empty files are stored: nothing to gain, and the encoder's state in a
  // solid archive stays untouched.
  PackEncoder* encoder = expectedSize > 0 ? encoder_ : nullptr;
  if (encoder) {
    f.method = encoder->method();
    f.formatVersion = encoder->formatVersion();
  }
  // The header's layout is fixed before the data goes out; leave room for
  // packed data somewhat larger than the input (encoder overhead, padding).
  uint64_t packedEstimate = expectedSize + (entryCipher_ ? 16 : 0);
  if (encoder) packedEstimate += expectedSize / 16 + 4096;
  f.forceLarge = needsLargeSizes(packedEstimate, expectedSize);
  if (entryCipher_) {
    f.flags |= kFileEncrypted;
    f.hasSalt = entryCipher_->beginEntry(f.formatVersion, f.salt);
  }

  const uint64_t headerPos = out_.position();
  const std::vector<uint8_t> placeholder = buildEntryHeader(f);
  writeHeader(placeholder);
  const uint64_t dataPos = out_.position();

  uint64_t total = streamData(f, input, encoder);
  if (encoder && !encoder->solid() && f.packedSize >= total) {
    // Compression did not pay: store instead, so packed never exceeds
    // unpacked and readers copy instead of decoding.
    out_.seek(dataPos);
    input.rewind();
    f.flags &= uint16_t(~kFileSolid);
    f.method = kMethodStore;
    f.formatVersion = kStoredFormatVersion;
    if (entryCipher_) {
      const bool salt = entryCipher_->beginEntry(f.formatVersion, f.salt);
      if (salt != f.hasSalt) throw std::logic_error("cipher changed its salt use");
    }
    total = streamData(f, input, nullptr);
  }
  f.unpackedSize = total;
  const uint64_t endPos = out_.position();

  const std::vector<uint8_t> header = buildEntryHeader(f);
  if (header.size() != placeholder.size())
    throw std::runtime_error("file changed size while it was read: " + meta.name);
  out_.seek(headerPos);
  writeHeader(header);
  out_.seek(endPos);
  entries_++;
}

void ArchiveWriter::finish() {
  if (!begun_ || finished_) throw std::logic_error("archive not open");
  writeHeader(buildEndHeader(endFlags_));
  // A store fallback may have left bytes of longer packed data behind.
  out_.truncateHere();
  finished_ = true;
}
