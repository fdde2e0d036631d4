// The archive writer: marker, main block, file and folder blocks with their
// data, the comment service block and the end block.
//
// Data is streamed: a file block's header goes out first with the sizes the
// file system reported, the data follows in chunks (CRC computed on the
// way), and the header is then rewritten in place with the final sizes and
// CRC. Files of 4 GB and more never sit in memory.
//
// Multi-volume archives: with a volume size set, the writer keeps every
// volume file within it. Each volume is a whole archive (marker, main block,
// blocks, end block); a file whose packed data does not fit goes on in the
// next volume under a header of its own, the parts flagged as continued
// before/after and each part but the last carrying its packed bytes' CRC.
// Headers are never split.
//
// Compression and encryption plug in per entry: a PackEncoder turns a file's
// bytes into packed bytes (no encoder: stored), an EntryCipher encrypts the
// packed bytes, a HeaderCipher encrypts every header after the main block.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/block_format.h"
#include "pack/pack_io.h"

// Host system recorded for entries: attributes are Windows attribute bits
// (the maker translates POSIX modes into them).
constexpr uint8_t kHostWin32 = 2;
// Format version written for stored data and folders.
constexpr uint8_t kStoredFormatVersion = kFormatVersion29;

// A broken-down local time with 100 ns precision; year 0 means no time.
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  uint32_t fraction = 0;  // 0 .. 9 999 999
};

// The header form of a time: MS-DOS date/time plus the odd second and the
// fraction for the extended-time field. Times outside what an MS-DOS time
// can hold (before 1980, after 2107) are clamped to its range.
HeaderTime headerTimeFromLocal(const LocalTime& time);

// Everything a file or service block header holds. The writer fills this
// from an entry; tests fill it directly to check layouts.
struct EntryFields {
  uint8_t blockType = BlockFile;
  uint16_t flags = 0;  // extra flags (solid, encrypted, ...); the writer adds the rest
  std::string name;    // UTF-8, '\' separated; service blocks: stored as given
  bool directory = false;
  uint64_t packedSize = 0;
  uint64_t unpackedSize = 0;
  uint8_t hostSystem = kHostWin32;
  uint32_t dataCrc = 0;
  uint8_t formatVersion = kStoredFormatVersion;
  uint8_t method = kMethodStore;
  uint32_t attributes = 0;
  HeaderTime times[4] = {};  // modified (also the header's dosTime), created, accessed, archived
  bool extendedTime = true;  // write the extended-time field (file blocks)
  bool forceLarge = false;   // write the high size halves even for small sizes
  std::vector<uint8_t> extraData;  // service blocks: bytes after the name
  bool hasSalt = false;
  uint8_t salt[kSaltSize] = {};
};

// Complete headers, checksum included (before any header encryption).
// Throw std::runtime_error when a field cannot be stored.
std::vector<uint8_t> buildEntryHeader(const EntryFields& fields);
std::vector<uint8_t> buildMainHeader(uint16_t flags, uint8_t cryptVersion);
std::vector<uint8_t> buildEndHeader(uint16_t flags, uint16_t volumeNumber = 0);

// Whether sizes need the high halves: an unpacked size of 0xFFFFFFFF
// without them would read as "unknown".
bool needsLargeSizes(uint64_t packedSize, uint64_t unpackedSize);

// Turns the text of a script file into the comment block's data: BOMs are
// dropped, ASCII and non-UTF-8 bytes stay as they are, UTF-8 text with
// other characters becomes UTF-16LE (*utf16 set) so that every reader gets
// the characters whatever its code page.
std::vector<uint8_t> commentDataFromText(const std::string& text, bool* utf16);

class PackEncoder {
 public:
  virtual ~PackEncoder() = default;
  virtual uint8_t method() const = 0;         // '1' .. '5'
  virtual uint8_t formatVersion() const = 0;  // the version readers need to decode
  // Entries share one encoder state (main block's solid flag). Then a
  // not-smaller result cannot fall back to storing.
  virtual bool solid() const { return false; }
  // Starts one non-empty entry; returns true when it continues the state
  // left by the previous entry (the entry's solid flag).
  virtual bool beginEntry(uint64_t unpackedSize, PackSink& out) = 0;
  virtual void consume(const uint8_t* data, size_t size, PackSink& out) = 0;
  virtual void endEntry(PackSink& out) = 0;
};

// Encrypts one entry's packed bytes.
class EntryCipher {
 public:
  virtual ~EntryCipher() = default;
  // Sets up the key for one entry; fills salt and returns true when the
  // entry carries one.
  virtual bool beginEntry(uint8_t formatVersion, uint8_t salt[kSaltSize]) = 0;
  virtual void put(const uint8_t* data, size_t size, PackSink& out) = 0;
  virtual void endEntry(PackSink& out) = 0;  // pads and flushes the last block
};

// Encrypts headers after the main block.
class HeaderCipher {
 public:
  virtual ~HeaderCipher() = default;
  virtual uint8_t cryptVersion() const = 0;
  // The stored form of a finished header: salt, then the header encrypted
  // and padded to a multiple of 16 bytes. Its size depends only on the
  // header's size (headers are rewritten in place).
  virtual std::vector<uint8_t> seal(const std::vector<uint8_t>& header) = 0;
  // The size seal() gives a header of headerSize bytes.
  static size_t sealedSize(size_t headerSize) { return kSaltSize + ((headerSize + 15) & ~size_t(15)); }
};

// Where the volumes after the first go. The writer asks for the next one when
// the current volume is full, after it has finished that volume (end block
// written, output cut there); the provider closes it and opens the next.
class VolumeProvider {
 public:
  virtual ~VolumeProvider() = default;
  virtual PackOutput& nextVolume() = 0;
};

struct VolumeSettings {
  uint64_t size = 0;        // bytes per volume file, the first one's module included
  bool newNumbering = true; // main block flag: the set's names count "partN"
  VolumeProvider* provider = nullptr;
};

// What the maker knows about one entry besides its content.
struct EntryMeta {
  std::string name;  // UTF-8, '\' separated
  uint32_t attributes = 0;
  LocalTime modified, created, accessed;
  uint8_t hostSystem = kHostWin32;
};

// One entry's data packed ahead of time, away from the writer (another
// thread may do it): what streaming the input through a fresh state of the
// encoder gives. The writer sends it through the cipher and the volumes as
// if it had streamed it, so the archive's bytes are the same.
struct PreparedData {
  uint8_t method = kMethodStore;
  uint8_t formatVersion = kStoredFormatVersion;
  std::vector<uint8_t> packed;
  std::vector<uint8_t> raw;    // the input, kept when storing may win
  uint64_t unpackedSize = 0;
  uint32_t crcState = 0xFFFFFFFFu;  // running CRC-32 of the input
};

// Packs input the way the writer streams it (same pieces, same calls) with
// an encoder that is not solid. Keeps the input too when the packed data
// could end up no smaller (cipher padding included), for the store fallback.
PreparedData prepareData(PackEncoder& encoder, PackInput& input, uint64_t expectedSize);

class ArchiveWriter {
 public:
  explicit ArchiveWriter(PackOutput& out) : out_(&out) {}

  void setEncoder(PackEncoder* encoder) { encoder_ = encoder; }
  PackEncoder* encoder() const { return encoder_; }
  void setEntryCipher(EntryCipher* cipher) { entryCipher_ = cipher; }
  void setHeaderCipher(HeaderCipher* cipher) { headerCipher_ = cipher; }
  // Extra end block flags (the header cipher may need the padding flag).
  void setEndFlags(uint16_t flags) { endFlags_ = flags; }
  // Splits the archive into volumes; set before begin(). The output given
  // at construction is the first volume (it may hold a module already).
  void setVolumes(const VolumeSettings& volumes) { volumes_ = volumes; }
  // Called with the number of input bytes consumed since the last call.
  void setProgress(std::function<void(uint64_t)> onBytes) { progress_ = std::move(onBytes); }

  // Marker and main block, at the output's current position.
  void begin();
  // The archive comment: a "CMT" service block; must come right after
  // begin(). `time` stamps the block.
  void addComment(const std::vector<uint8_t>& data, bool utf16, const LocalTime& time);
  void addDirectory(const EntryMeta& meta);
  // Streams input into a file block. expectedSize is the file system's
  // size; the input may end up shorter or longer, but not across the 4 GB
  // line that changes the header's layout (that throws).
  void addFile(const EntryMeta& meta, PackInput& input, uint64_t expectedSize);
  // The same for data packed by prepareData() with the writer's encoder's
  // method (which must not be solid). expectedSize is above 0.
  void addPreparedFile(const EntryMeta& meta, const PreparedData& data, uint64_t expectedSize);
  // A service block with data after the entry written last: "ACL" (the
  // file's security descriptor) or "STM" (an alternate data stream; extra
  // holds its name, UTF-16LE ":name"). Stored, encrypted like file data,
  // split across volumes like file data.
  void addService(const char* name, const std::vector<uint8_t>& extra, PackInput& input,
                  uint64_t expectedSize);
  // A header as given, followed by data (tests, special blocks).
  void addRaw(const EntryFields& fields, const uint8_t* data, size_t size);
  void finish();

  uint64_t archiveStart() const { return archiveStart_; }
  uint32_t entriesWritten() const { return entries_; }
  // Volume files written so far (1 without volumes).
  uint32_t volumeCount() const { return volumeIndex_ + 1; }

 private:
  // The packed bytes of the entry being streamed, on their way to the
  // output; splits the entry across volumes where needed.
  class DataSink;
  friend class DataSink;

  void writeHeader(const std::vector<uint8_t>& header);
  size_t storedHeaderSize(size_t headerSize) const;
  void writeVolumeStart();
  // Bytes the current volume can still take before its end block; unlimited
  // without volumes.
  uint64_t room() const;
  // Starts a new volume unless `needed` bytes fit in this one.
  void makeRoom(uint64_t needed, const std::string& what);
  void startNextVolume();
  EntryFields fieldsFor(const EntryMeta& meta) const;
  // A file or service block with data streamed from input.
  // With prepared data the input is not read (the data holds what it gave).
  void addEntry(EntryFields& fields, PackInput& input, uint64_t expectedSize, PackEncoder* encoder,
                const PreparedData* prepared = nullptr);
  // Streams input through the encoder (or stores it) and the cipher; returns
  // the unpacked size, fills packed size and CRC. For a file split across
  // volumes the fields end as the last part's, `split` set.
  uint64_t streamData(EntryFields& fields, uint64_t& headerPos, size_t headerSize,
                      PackInput& input, PackEncoder* encoder, bool& split,
                      const PreparedData* prepared = nullptr);

  PackOutput* out_;
  VolumeSettings volumes_;
  uint32_t volumeIndex_ = 0;
  uint64_t totalPacked_ = 0;  // packed bytes of the last entry streamed, all parts
  PackEncoder* encoder_ = nullptr;
  EntryCipher* entryCipher_ = nullptr;
  HeaderCipher* headerCipher_ = nullptr;
  uint16_t endFlags_ = 0;
  std::function<void(uint64_t)> progress_;
  uint64_t archiveStart_ = 0;
  uint32_t entries_ = 0;
  bool begun_ = false;
  bool finished_ = false;
};
