/*
 * Produces archive bytes. Free functions lay out the main, entry and end headers together with
 * their size and checksum fields, and ArchiveWriter writes them to a PackSink between begin and
 * finish. Each entry gets a placeholder header first. Its data then streams through an optional
 * entry cipher into DataSink, which cuts it into volumes when a volume size is set. Afterwards the
 * header is rewritten in place with the final sizes and CRC. Packed data that did not shrink is
 * replaced by a stored copy, and finish truncates anything left past the end block.
 */
#include "pack/archive_writer.h"

#include <limits>
#include <stdexcept>

#include "pack/entry_name.h"
#include "unpack/crc32.h"

namespace {

constexpr uint32_t kOneSecond = 10000000;  // 100 ns units
constexpr size_t kChunkSize = 1 << 20;
constexpr uint8_t kCommentName[] = {'C', 'M', 'T'};

// Packs a date into MS-DOS form, which halves the seconds and keeps the year as a 7-bit offset
// from 1980. For 10:20:31 the seconds field holds 15, so the odd second has to be kept somewhere
// else.
uint32_t dosTimeOf(int year, int month, int day, int hour, int minute, int second) {
  return uint32_t(second >> 1) | (uint32_t(minute) << 5) | (uint32_t(hour) << 11) |
         (uint32_t(day) << 16) | (uint32_t(month) << 21) | (uint32_t(year - 1980) << 25);
}

// Sits in front of DataSink, so volume splitting and the per-part CRC see encrypted bytes rather
// than the encoder's output.
class CipherSink : public PackSink {
 public:
  CipherSink(EntryCipher* cipher, PackSink& next) : cipher_(cipher), next_(next) {}
  void put(const uint8_t* data, size_t size) override { cipher_->put(data, size, next_); }

 private:
  EntryCipher* cipher_;
  PackSink& next_;
};

}  // namespace

// A year of 0 means there is no time, and the result stays absent. Years outside the MS-DOS range
// are clamped to its first or last instant; the last one adds a whole second in extra100ns to
// reach 23:59:59.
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
  // extra100ns holds what MS-DOS time drops: the odd second plus the fraction. Example: 31.5 s
  // stores 30 s in dosTime and 10000000 + 5000000 here.
  h.extra100ns = (second & 1 ? kOneSecond : 0) + fraction;
  return h;
}

bool needsLargeSizes(uint64_t packedSize, uint64_t unpackedSize) {
  // An unpacked size of exactly 0xFFFFFFFF already counts as large, while a packed size must go
  // past that value.
  return packedSize > 0xFFFFFFFFull || unpackedSize >= 0xFFFFFFFFull;
}

// Lays out the fixed part, then the name, a service block's extra data, the salt and the extended
// times, in that order. The total size is written next, and the checksum last, once every other
// byte is final.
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
  // forceLarge lets a caller fix the large layout before the sizes are known, so a header rebuilt
  // later with the real sizes keeps the same length.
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
  // A Unix mode says "folder" in its own type bits.
  const bool dosLike = f.hostSystem <= kHostLastDosLike;
  // Example: a folder from a DOS-like host gets kDosAttrDirectory added to its attributes.
  putLe32(&h[28], f.attributes | (f.directory && dosLike ? kDosAttrDirectory : 0));
  if (large) {
    // The high halves follow the fixed part only in the large layout; in that case the fields
    // above hold the low 32 bits.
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
  // The size field is 16 bits wide, so a header longer than that cannot be stored.
  if (h.size() > 0xFFFF) throw std::runtime_error("header too long for entry " + f.name);
  putLe16(&h[5], uint16_t(h.size()));
  putLe16(&h[0], headerChecksum(h.data(), h.size()));
  return h;
}

std::vector<uint8_t> buildMainHeader(uint16_t flags, uint8_t cryptVersion) {
  // One crypt-version byte is added only when kMainCryptVersion is set, and it goes at index 13.
  // Every other field past the size stays zero.
  std::vector<uint8_t> h(kMainHeaderSize + ((flags & kMainCryptVersion) ? 1 : 0), 0);
  h[2] = BlockMain;
  putLe16(&h[3], flags);
  putLe16(&h[5], uint16_t(h.size()));
  if (flags & kMainCryptVersion) h[13] = cryptVersion;
  putLe16(&h[0], headerChecksum(h.data(), h.size()));
  return h;
}

// When flagged, the data CRC slot is added as zeros, and the volume number fills the last two
// bytes. With both flags set the block is kBlockHeadSize + 6 bytes.
std::vector<uint8_t> buildEndHeader(uint16_t flags, uint16_t volumeNumber) {
  std::vector<uint8_t> h(kBlockHeadSize, 0);
  if (flags & kEndDataCrc) h.resize(h.size() + 4, 0);
  if (flags & kEndVolumeNumber) {
    h.resize(h.size() + 2, 0);
    putLe16(&h[h.size() - 2], volumeNumber);
  }
  h[2] = BlockEnd;
  putLe16(&h[3], flags);
  putLe16(&h[5], uint16_t(h.size()));
  putLe16(&h[0], headerChecksum(h.data(), h.size()));
  return h;
}

// Chooses the stored form of comment text and reports through utf16 whether that form is UTF-16LE.
// A UTF-16LE byte order mark is dropped, together with any odd last byte. A UTF-8 mark is dropped
// too. Pure ASCII, and text that is not valid UTF-8, stay as bytes; any other UTF-8 is converted
// to UTF-16LE.
std::vector<uint8_t> commentDataFromText(const std::string& text, bool* utf16) {
  *utf16 = false;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t n = text.size();
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    *utf16 = true;
    // Example: 7 bytes with the mark leave 5 after it, and the mask keeps 4 of them, which is two
    // whole units.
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
    // Low byte first, as little-endian UTF-16 requires.
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  }
  return out;
}

// Every header except the main block is written through here, so the header cipher, when set,
// hides all of them.
void ArchiveWriter::writeHeader(const std::vector<uint8_t>& header) {
  if (headerCipher_) {
    const std::vector<uint8_t> sealed = headerCipher_->seal(header);
    out_->put(sealed.data(), sealed.size());
  } else {
    out_->put(header.data(), header.size());
  }
}

// Room checks use this value so they count the bytes writeHeader will really emit, sealed form
// included.
size_t ArchiveWriter::storedHeaderSize(size_t headerSize) const {
  return headerCipher_ ? HeaderCipher::sealedSize(headerSize) : headerSize;
}

// Opens each volume with the marker and the main block. Volume flags are set only when a volume
// size is given, and kMainFirstVolume only on volume 0.
void ArchiveWriter::writeVolumeStart() {
  uint8_t marker[kMarkerSize];
  makeArchiveMarker(marker);
  out_->put(marker, kMarkerSize);
  uint16_t flags = 0;
  if (encoder_ && encoder_->solid()) flags |= kMainSolid;
  uint8_t cryptVersion = 0;
  if (headerCipher_) {
    flags |= kMainEncryptedHeaders | kMainCryptVersion;
    cryptVersion = headerCipher_->cryptVersion();
  }
  if (volumes_.size != 0) {
    flags |= kMainVolume;
    if (volumes_.newNumbering) flags |= kMainNewNumbering;
    if (volumeIndex_ == 0) flags |= kMainFirstVolume;
  }
  // The main block is never encrypted: readers need it to learn that the
  // rest is.
  const std::vector<uint8_t> main = buildMainHeader(flags, cryptVersion);
  out_->put(main.data(), main.size());
}

// Returns the bytes still free in the current volume, or no limit when volumes are off. The
// reserve is sized for the end block startNextVolume writes. Example: a 1000-byte volume at
// position 900 with a 20-byte end block has 80 bytes of room; at or past the limit the room is 0.
uint64_t ArchiveWriter::room() const {
  if (volumes_.size == 0) return std::numeric_limits<uint64_t>::max();
  // Every volume keeps room for the end block that closes it.
  const uint64_t reserve =
      storedHeaderSize(buildEndHeader(uint16_t(endFlags_ | kEndNextVolume | kEndVolumeNumber)).size());
  const uint64_t used = out_->position() + reserve;
  return volumes_.size > used ? volumes_.size - used : 0;
}

// Closes the current volume with an end block numbered by its index, then opens the next volume
// from the provider. The 16-bit volume number field limits how many volumes there can be.
void ArchiveWriter::startNextVolume() {
  if (volumes_.provider == nullptr) throw std::logic_error("no provider for further volumes");
  if (volumeIndex_ == 0xFFFF) throw std::runtime_error("more than 65536 volumes");
  writeHeader(buildEndHeader(uint16_t(endFlags_ | kEndNextVolume | kEndVolumeNumber),
                             uint16_t(volumeIndex_)));
  // A store fallback may have left bytes of longer packed data behind.
  out_->truncateHere();
  out_ = &volumes_.provider->nextVolume();
  volumeIndex_++;
  writeVolumeStart();
}

// Tries one fresh volume only. If even an empty volume lacks the room, the request can never fit,
// so this throws instead of looping.
void ArchiveWriter::makeRoom(uint64_t needed, const std::string& what) {
  if (room() >= needed) return;
  startNextVolume();
  if (room() < needed)
    throw std::runtime_error("the volume size " + std::to_string(volumes_.size) +
                             " is too small to hold " + what);
}

// Must be called once, before any entry. It records the sink's current position, which need not be
// zero, as the start of the archive.
void ArchiveWriter::begin() {
  if (begun_) throw std::logic_error("archive already begun");
  if (volumes_.size != 0 && volumes_.provider == nullptr)
    throw std::logic_error("volumes without a provider");
  begun_ = true;
  archiveStart_ = out_->position();
  writeVolumeStart();
  // A volume too small for anything beyond its own start would make every later makeRoom fail.
  if (room() == 0)
    throw std::runtime_error("the volume size " + std::to_string(volumes_.size) +
                             " is too small for the first volume");
}

// Writes the archive comment as a CMT service block, stored without packing. The CRC is taken over
// the plain bytes, the attributes mark UTF-16 text, and the block is not counted in entries_.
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
  // The installer reads its script from the first volume alone.
  auto checkRoom = [&](size_t dataSize) {
    // Unlike makeRoom, this never opens a new volume: the comment must fit in the current one.
    if (room() < storedHeaderSize(buildEntryHeader(f).size()) + dataSize)
      throw std::runtime_error("the comment does not fit in the first volume");
  };
  // Encryption runs into memory first, so the packed size, padding included, is known before the
  // header is built.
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
    checkRoom(sealed.bytes.size());
    writeHeader(buildEntryHeader(f));
    out_->put(sealed.bytes.data(), sealed.bytes.size());
    return;
  }
  checkRoom(data.size());
  writeHeader(buildEntryHeader(f));
  out_->put(data.data(), data.size());
}

// Only the name, host, attributes and three times come from meta; every other field keeps the
// EntryFields defaults.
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

// A folder is a header with no data. buildEntryHeader adds the directory flag and, on DOS-like
// hosts, the directory attribute.
void ArchiveWriter::addDirectory(const EntryMeta& meta) {
  if (!begun_ || finished_) throw std::logic_error("entry outside an open archive");
  EntryFields f = fieldsFor(meta);
  f.directory = true;
  const std::vector<uint8_t> header = buildEntryHeader(f);
  makeRoom(storedHeaderSize(header.size()), meta.name);
  writeHeader(header);
  entries_++;
}

// Writes caller-built fields and data exactly as given, with no splitting. Header and data must
// fit together in one volume, and the fields must already match the data.
void ArchiveWriter::addRaw(const EntryFields& fields, const uint8_t* data, size_t size) {
  if (!begun_ || finished_) throw std::logic_error("entry outside an open archive");
  const std::vector<uint8_t> header = buildEntryHeader(fields);
  makeRoom(storedHeaderSize(header.size()) + size, fields.name);
  writeHeader(header);
  if (size) out_->put(data, size);
  entries_++;
}

// Receives the packed, and possibly encrypted, bytes of one entry and writes as many as the
// current volume can hold, splitting the entry when the volume fills. partPacked and partCrc_
// cover only the current part; totalPacked covers all parts.
class ArchiveWriter::DataSink : public PackSink {
 public:
  DataSink(ArchiveWriter& writer, EntryFields& fields, uint64_t headerPos, size_t headerSize)
      : w_(writer), f_(fields), headerPos_(headerPos), headerSize_(headerSize) {}

  void put(const uint8_t* data, size_t size) override {
    while (size > 0) {
      const uint64_t room = w_.room();
      if (room == 0) {
        splitHere();
        continue;
      }
      // Example: with 80 bytes of room and 250 to write, 80 go out and the room drops to 0. The
      // entry then splits, and the remaining 170 go on in the next volume.
      const size_t n = room < size ? size_t(room) : size;
      w_.out_->put(data, n);
      partCrc_ = crc32Update(partCrc_, data, n);
      partPacked += n;
      totalPacked += n;
      data += n;
      size -= n;
    }
  }

  uint64_t partPacked = 0;
  uint64_t totalPacked = 0;
  bool split = false;
  uint64_t headerPos() const { return headerPos_; }

 private:
  // The volume is full: this part's header gets its packed size and the CRC
  // of its packed bytes, and the entry goes on under a new header in the
  // next volume.
  void splitHere() {
    // The whole entry's packed size and CRC are saved, so only this part's header gets the part's
    // own values. The next part's header carries the saved values again, and addEntry patches it
    // when the last part ends.
    const uint64_t end = w_.out_->position();
    const uint64_t packed = f_.packedSize;
    const uint32_t crc = f_.dataCrc;
    f_.flags |= kFileSplitAfter;
    f_.packedSize = partPacked;
    f_.dataCrc = ~partCrc_;
    rewriteHeader();
    w_.out_->seek(end);
    w_.startNextVolume();
    f_.flags = uint16_t((f_.flags & ~kFileSplitAfter) | kFileSplitBefore);
    f_.packedSize = packed;
    f_.dataCrc = crc;
    // headerPos() hands this position back, so the final rewrite in addEntry lands on the last
    // part's header.
    headerPos_ = w_.out_->position();
    w_.writeHeader(buildEntryHeader(f_));  // completed when this part ends
    // A fresh volume that cannot take even one data byte would make the entry split forever.
    if (w_.room() == 0)
      throw std::runtime_error("the volume size " + std::to_string(w_.volumes_.size) +
                               " is too small to hold " + f_.name);
    partPacked = 0;
    partCrc_ = 0xFFFFFFFFu;
    split = true;
  }

  // The header is overwritten in place, so the rebuilt header must be exactly as long as the
  // placeholder. A change of layout, such as a switch to large sizes, would overrun the data that
  // follows.
  void rewriteHeader() {
    const std::vector<uint8_t> header = buildEntryHeader(f_);
    if (header.size() != headerSize_)
      throw std::runtime_error("file changed size while it was read: " + f_.name);
    w_.out_->seek(headerPos_);
    w_.writeHeader(header);
  }

  ArchiveWriter& w_;
  EntryFields& f_;
  uint64_t headerPos_;
  size_t headerSize_;
  uint32_t partCrc_ = 0xFFFFFFFFu;
};

// Streams one entry's data and returns its unpacked size. The CRC is taken over unpacked bytes,
// while packed bytes go through the optional cipher into DataSink. On return, f holds the last
// part's packed size and the whole entry's CRC, and headerPos points at the last part's header.
uint64_t ArchiveWriter::streamData(EntryFields& f, uint64_t& headerPos, size_t headerSize,
                                   PackInput& input, PackEncoder* encoder, bool& split,
                                   const PreparedData* prepared) {
  DataSink data(*this, f, headerPos, headerSize);
  PackSink* sink = &data;
  CipherSink cipherSink(entryCipher_, data);
  if (entryCipher_) sink = &cipherSink;

  uint32_t crc = 0xFFFFFFFFu;
  uint64_t total = 0;
  if (prepared) {
    sink->put(prepared->packed.data(), prepared->packed.size());
    crc = prepared->crcState;
    total = prepared->unpackedSize;
    if (progress_ && total) progress_(total);
    // Prepared data is already encoded, so no encoder runs over it.
    encoder = nullptr;
  }
  std::vector<uint8_t> buffer(prepared ? 0 : kChunkSize);
  // An encoder that returns true from beginEntry is continuing a solid stream, so the entry is
  // flagged solid.
  if (encoder && encoder->beginEntry(f.unpackedSize, *sink)) f.flags |= kFileSolid;
  while (!prepared) {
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
  // The order matters: the encoder flushes its tail into the cipher before the cipher pads and
  // flushes its last block.
  if (encoder) encoder->endEntry(*sink);
  if (entryCipher_) entryCipher_->endEntry(data);
  f.dataCrc = ~crc;
  f.packedSize = data.partPacked;
  split = data.split;
  headerPos = data.headerPos();
  totalPacked_ = data.totalPacked;
  return total;
}

void ArchiveWriter::addFile(const EntryMeta& meta, PackInput& input, uint64_t expectedSize) {
  if (!begun_ || finished_) throw std::logic_error("entry outside an open archive");
  EntryFields f = fieldsFor(meta);
  // Empty files are stored: nothing to gain, and the encoder's state in a
  // solid archive stays untouched.
  addEntry(f, input, expectedSize, expectedSize > 0 ? encoder_ : nullptr);
  entries_++;
}

void ArchiveWriter::addPreparedFile(const EntryMeta& meta, const PreparedData& data,
                                    uint64_t expectedSize) {
  if (!begun_ || finished_) throw std::logic_error("entry outside an open archive");
  // Prepared data always counts as packed, and empty files are never packed, so this combination
  // is refused.
  if (expectedSize == 0) throw std::logic_error("prepared data for an empty file");
  EntryFields f = fieldsFor(meta);
  // No input is read for prepared data; the store fallback reads data.raw instead.
  MemoryInput none({});
  addEntry(f, none, expectedSize, nullptr, &data);
  entries_++;
}

// Encodes a whole input into memory ahead of writing, keeping the same CRC state and unpacked size
// that streamData would. The raw input is kept alongside so addEntry can still store it.
PreparedData prepareData(PackEncoder& encoder, PackInput& input, uint64_t expectedSize) {
  struct VectorSink : PackSink {
    std::vector<uint8_t>* bytes;
    void put(const uint8_t* p, size_t n) override { bytes->insert(bytes->end(), p, p + n); }
  };
  PreparedData d;
  d.method = encoder.method();
  d.formatVersion = encoder.formatVersion();
  VectorSink sink;
  sink.bytes = &d.packed;
  std::vector<uint8_t> buffer(kChunkSize);
  if (encoder.beginEntry(expectedSize, sink)) throw std::logic_error("prepared data must not be solid");
  for (;;) {
    const size_t n = input.read(buffer.data(), buffer.size());
    if (n == 0) break;
    d.crcState = crc32Update(d.crcState, buffer.data(), n);
    d.unpackedSize += n;
    encoder.consume(buffer.data(), n, sink);
    // Held until the packed size shows whether storing can win.
    d.raw.insert(d.raw.end(), buffer.data(), buffer.data() + n);
  }
  encoder.endEntry(sink);
  // A cipher adds at most one block of padding.
  if (d.packed.size() + 32 < d.unpackedSize) std::vector<uint8_t>().swap(d.raw);
  return d;
}

// Service data is stored unpacked, without extended times, and is not counted in entries_.
// buildEntryHeader refuses service data of 4 GB or more.
void ArchiveWriter::addService(const char* name, const std::vector<uint8_t>& extra,
                               PackInput& input, uint64_t expectedSize) {
  if (!begun_ || finished_) throw std::logic_error("service block outside an open archive");
  EntryFields f;
  f.blockType = BlockService;
  f.name = name;
  f.extraData = extra;
  f.extendedTime = false;
  addEntry(f, input, expectedSize, nullptr);
}

// Writes one entry: a placeholder header, the data, an optional store fallback, and finally the
// real header over the placeholder. The placeholder fixes the header's length, which is why the
// large layout is decided from an estimate.
void ArchiveWriter::addEntry(EntryFields& f, PackInput& input, uint64_t expectedSize,
                             PackEncoder* encoder, const PreparedData* prepared) {
  f.unpackedSize = expectedSize;
  f.packedSize = expectedSize;
  if (encoder) {
    f.method = encoder->method();
    f.formatVersion = encoder->formatVersion();
  }
  if (prepared) {
    f.method = prepared->method;
    f.formatVersion = prepared->formatVersion;
  }
  const bool packs = encoder != nullptr || prepared != nullptr;
  // The header's layout is fixed before the data goes out; leave room for
  // packed data somewhat larger than the input (encoder overhead, padding).
  uint64_t packedEstimate = expectedSize + (entryCipher_ ? 16 : 0);
  // Example: 0xF8000000 bytes to pack give 0xF8000000 + 0x0F800000 + 4096 = 0x107801000, which is
  // past 32 bits. The large layout is forced even though the real packed size may come out
  // smaller.
  if (packs) packedEstimate += expectedSize / 16 + 4096;
  // Service blocks never get forceLarge, because buildEntryHeader refuses large service data.
  f.forceLarge = f.blockType == BlockFile && needsLargeSizes(packedEstimate, expectedSize);
  if (entryCipher_) {
    f.flags |= kFileEncrypted;
    // The salt goes into the placeholder, so the header's length is final from this point on.
    f.hasSalt = entryCipher_->beginEntry(f.formatVersion, f.salt);
  }

  const std::vector<uint8_t> placeholder = buildEntryHeader(f);
  // A header never ends a volume: at least one byte of data goes with it.
  makeRoom(storedHeaderSize(placeholder.size()) + (expectedSize > 0 ? 1 : 0), f.name);
  // When the entry splits, streamData moves headerPos to the last part's header.
  uint64_t headerPos = out_->position();
  writeHeader(placeholder);
  const uint64_t dataPos = out_->position();

  bool split = false;
  uint64_t total = streamData(f, headerPos, placeholder.size(), input, encoder, split, prepared);
  // Storing is redone only when the encoder is not solid, since its state has already taken in
  // this data, and only when nothing has gone into an earlier volume. totalPacked_ includes cipher
  // padding.
  if (packs && !(encoder && encoder->solid()) && !split && totalPacked_ >= total) {
    // Compression did not pay: store instead, so packed never exceeds
    // unpacked and readers copy instead of decoding. (Once the packed data
    // has gone on into another volume it stays as it is.)
    out_->seek(dataPos);
    if (prepared && prepared->raw.size() != total)
      throw std::logic_error("prepared data without its input");
    MemoryInput kept(prepared ? prepared->raw : std::vector<uint8_t>());
    PackInput& again = prepared ? static_cast<PackInput&>(kept) : input;
    // The same input is read again from its start, so it must be a PackInput that can be rewound.
    again.rewind();
    f.flags &= uint16_t(~kFileSolid);
    f.method = kMethodStore;
    f.formatVersion = kStoredFormatVersion;
    f.packedSize = expectedSize;
    f.dataCrc = 0;
    // A new salt is drawn. Whether a salt is present must not change, or the final header would
    // differ in length from the placeholder.
    if (entryCipher_) {
      const bool salt = entryCipher_->beginEntry(f.formatVersion, f.salt);
      if (salt != f.hasSalt) throw std::logic_error("cipher changed its salt use");
    }
    total = streamData(f, headerPos, placeholder.size(), again, nullptr, split);
  }
  // Every part's header carries the whole entry's size, written before the
  // last part was known.
  if (split && total != expectedSize)
    throw std::runtime_error("file changed size while it was read: " + f.name);
  // The size actually read replaces the expected one. Without a split, a changed size is accepted
  // as long as the header keeps its length.
  f.unpackedSize = total;
  const uint64_t endPos = out_->position();

  const std::vector<uint8_t> header = buildEntryHeader(f);
  if (header.size() != placeholder.size())
    throw std::runtime_error("file changed size while it was read: " + f.name);
  // Seeks back to patch the header, then returns to the end of the data so the next entry follows
  // it.
  out_->seek(headerPos);
  writeHeader(header);
  out_->seek(endPos);
}

// Writes the last end block, numbered only when volumes are on, and marks the archive closed; no
// entry can be added after this.
void ArchiveWriter::finish() {
  if (!begun_ || finished_) throw std::logic_error("archive not open");
  writeHeader(buildEndHeader(
      uint16_t(endFlags_ | (volumes_.size != 0 ? kEndVolumeNumber : 0)), uint16_t(volumeIndex_)));
  // A store fallback may have left bytes of longer packed data behind.
  out_->truncateHere();
  finished_ = true;
}
