/*
 * Reads a Vyl archive's block headers one at a time from an open file. openArchive finds the
 * marker, which may sit behind a leading executable part. It then parses the main block and peeks
 * at the blocks that follow, restoring the file position afterwards. Callers then alternate
 * readBlockHeader and skipToNextBlock, or use the find helpers that loop over both. Each header is
 * fetched into a HeaderBuffer over the reader's heap buffer, decrypted per block when the main
 * block marks headers as encrypted, and parsed into mainHeader, fileHeader, serviceHeader or
 * endHeader. currentBlockPosition and nextBlockPosition carry the walk from one call to the next.
 */
#include "archive/archive_reader.h"

#include <cstring>
#include <new>

#include "crypt/key_derivation.h"
#include "crypt/secure_wipe.h"
#include "run/allocate.h"
#include "extract/extractor.h"  // ExtractCommand
#include "run/exit_state.h"
#include "ui/messages.h"
#include "ui/pane.h"
#include "ui/prompts.h"
#include "util/strings.h"

namespace {


// p must have kMarkerSize readable bytes; the marker is rebuilt on every call rather than kept in
// a static.
bool isMarker(const uint8_t* p) {
  uint8_t marker[kMarkerSize];
  makeArchiveMarker(marker);
  return std::memcmp(p, marker, kMarkerSize) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// HeaderBuffer
// ---------------------------------------------------------------------------

HeaderBuffer::HeaderBuffer(ArchiveReader& reader, uint8_t* storage)
    : reader_(reader), bytes_(storage) {}

size_t HeaderBuffer::fetch(size_t count) {
  // Clamps so the buffer keeps 16 spare bytes; a padded cipher block read past the valid bytes
  // then still fits.
  if (valid_ + count > kHeaderBufferSize - 16) count = kHeaderBufferSize - 16 - valid_;
  if (!decrypting_) {
    int got = reader_.file.read(bytes_ + valid_, count);
    if (got <= 0) return 0;
    valid_ += size_t(got);
    // Without encryption, raw and valid bytes advance together.
    raw_ += size_t(got);
    return size_t(got);
  }
  // Encrypted headers come in whole cipher blocks; bytes already decrypted
  // past the valid ones are used first.
  size_t have = raw_ - valid_;
  size_t need = count > have ? count - have : 0;
  // Rounds up to whole 16-byte cipher blocks, e.g. 7 wanted bytes with none in hand reads 16,
  // leaving 9 decrypted ahead for the next fetch.
  need = (need + 15) & ~size_t(15);
  if (need) {
    int got = reader_.file.read(bytes_ + raw_, need);
    if (got <= 0) return 0;
    // Only whole blocks are decrypted; a short read's trailing partial block stays as read.
    size_t whole = size_t(got) & ~size_t(15);
    reader_.decryptHeaderBytes(bytes_ + raw_, whole);
    raw_ += size_t(got);
    // On a short read, the count is cut to what was actually read beyond the valid bytes.
    if (size_t(got) < need) {
      size_t avail = raw_ - valid_;
      if (avail < count) count = avail;
    }
  }
  valid_ += count;
  return count;
}

uint8_t HeaderBuffer::get1() {
  // Reads past the valid bytes yield 0 but still advance the position, so later fields also read
  // as 0 and the caller can tell from position() that the header ran short.
  uint8_t v = pos_ + 1 <= valid_ ? bytes_[pos_] : 0;
  pos_ += 1;
  return v;
}

uint16_t HeaderBuffer::get2() {
  uint16_t v = pos_ + 2 <= valid_ ? getLe16(bytes_ + pos_) : 0;
  pos_ += 2;
  return v;
}

uint32_t HeaderBuffer::get4() {
  uint32_t v = pos_ + 4 <= valid_ ? getLe32(bytes_ + pos_) : 0;
  pos_ += 4;
  return v;
}

size_t HeaderBuffer::getBytes(uint8_t* out, size_t outSize, size_t count) {
  // Also rejects a position already beyond the valid bytes, which get1/get2/get4 or skip can leave
  // behind.
  if (pos_ > valid_ || count > valid_ - pos_) return 0;
  // An oversized field is clipped to outSize but fully skipped, e.g. count 5000 with outSize 4095
  // copies 4095 bytes and advances by 5000.
  size_t n = count < outSize ? count : outSize;
  std::memcpy(out, bytes_ + pos_, n);
  pos_ += count;
  return n;
}

uint16_t HeaderBuffer::checksum(size_t limit) const {
  // Never checksums bytes that were not read; headerChecksum skips the first 2 bytes, the stored
  // checksum itself.
  if (limit > valid_) limit = valid_;
  return headerChecksum(bytes_, limit);
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

size_t decodePackedUnicodeName(const uint8_t* name8, size_t name8Length,
                               const uint8_t* packed, size_t packedLength, char16_t* out) {
  const size_t kMax = kNameChars;
  // Out-of-range indexes read as 0, so a truncated packed field or short 8-bit name cannot read
  // past its input.
  auto at = [&](size_t i) -> unsigned { return i < packedLength ? packed[i] : 0u; };
  auto base = [&](size_t j) -> unsigned { return j < name8Length ? name8[j] : 0u; };
  size_t i = 1, j = 0;
  // The first packed byte is the high byte used by opcodes 1 and 3.
  unsigned high = at(0);
  unsigned flags = 0;
  int flagBits = 0;
  while (i < packedLength && j < kMax) {
    // Each flag byte holds four 2-bit opcodes, taken from its top bits down; a new flag byte is
    // read after every four.
    if (flagBits == 0) {
      flags = at(i++);
      flagBits = 8;
    }
    switch (flags >> 6) {
      // Opcode 0: one byte with high byte 0; 1: one byte plus the shared high byte; 2: a full
      // little-endian 16-bit unit.
      case 0:
        out[j++] = char16_t(at(i++));
        break;
      case 1:
        out[j++] = char16_t(at(i++) + (high << 8));
        break;
      case 2:
        out[j++] = char16_t(at(i) + (at(i + 1) << 8));
        i += 2;
        break;
      default: {
        unsigned run = at(i++);
        // Run with top bit set: (run & 0x7F) + 2 units, each the 8-bit name's byte at the same
        // index plus delta, modulo 256, under the shared high byte.
        if (run & 0x80) {
          unsigned delta = at(i++);
          for (unsigned n = (run & 0x7F) + 2; n > 0 && j < kMax; n--, j++)
            out[j] = char16_t(((base(j) + delta) & 0xFF) + (high << 8));
        } else {
          // Run without top bit: run + 2 units copied from the 8-bit name, e.g. run 3 copies 5
          // characters.
          for (unsigned n = run + 2; n > 0 && j < kMax; n--, j++) out[j] = char16_t(base(j));
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    flagBits -= 2;
  }
  // A run can stop with j equal to kMax; the clamp keeps the terminator inside out's kNameChars
  // units.
  if (j >= kMax) j = kMax - 1;
  out[j] = 0;
  return j;
}

void ArchiveReader::parseFileName(const uint8_t* raw, size_t kept) {
  FileHeader& h = fileHeader;
  h.wideName[0] = 0;
  // A zero byte splits the field into the 8-bit name and the packed Unicode part that follows it.
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(raw, 0, kept));
  size_t name8Length = zero ? size_t(zero - raw) : kept;
  if ((h.flags & kFileUnicodeName) && !zero) {
    // The whole field is UTF-8; both forms are made from it.
    char utf8[kMaxNameBytes + 1];
    // kept is at most kMaxNameBytes (getBytes clips to that), so the terminator fits.
    std::memcpy(utf8, raw, kept);
    utf8[kept] = 0;
    utf8ToWide(utf8, h.wideName, kNameChars);
    char ansi[kNameChars];
    // The 8-bit name is derived from the wide one through ANSI then OEM conversion, matching the
    // OEM form stored in name.
    wideToAnsi(h.wideName, ansi, sizeof ansi);
    ansiToOem(ansi, h.name, kNameChars);
  } else {
    // Clipped to leave room for the terminator in the kNameChars buffer.
    size_t n = name8Length < kNameChars - 1 ? name8Length : kNameChars - 1;
    std::memcpy(h.name, raw, n);
    h.name[n] = 0;
    // The packed part's length excludes the 8-bit name and its zero byte.
    if ((h.flags & kFileUnicodeName) && zero)
      decodePackedUnicodeName(raw, name8Length, zero + 1, kept - name8Length - 1, h.wideName);
  }
  // An empty Unicode result clears the flag, so later code uses the 8-bit name alone.
  if (h.wideName[0] == 0) h.flags &= uint16_t(~kFileUnicodeName);

  // Both separators become '\'. The 8-bit name is stepped by characters so
  // that a trail byte is never taken for a separator.
  for (char* p = h.name; *p; p = nextChar(p))
    if (*p == '/') *p = '\\';
  // The wide name is stepped unit by unit; there are no trail bytes to skip.
  for (char16_t* w = h.wideName; *w; w++)
    if (*w == u'/') *w = u'\\';
}

void ArchiveReader::normaliseFileAttributes() {
  // Non-DOS-like hosts keep other attribute meanings; they are replaced with a plain directory or
  // archive bit that DOS-style code can use.
  if (fileHeader.hostSystem > kHostLastDosLike)
    fileHeader.attributes = fileIsDirectory() ? kDosAttrDirectory : kDosAttrArchive;
}

// ---------------------------------------------------------------------------
// ArchiveReader
// ---------------------------------------------------------------------------

ArchiveReader::ArchiveReader(ExtractCommand* opts)
    : ownOptions_(opts ? nullptr : allocateObject<ExtractCommand>()), options(opts ? *opts : *ownOptions_) {
  // Only the record part of each header is zeroed, through a cast to that record type.
  std::memset(static_cast<MainHeader*>(&mainHeader), 0, sizeof(MainHeader));
  mainHeader.blockType = BlockMain;
  // Starts with a minimal main header before any archive is read.
  mainHeader.headerLength = kMainHeaderSize;
  std::memset(static_cast<FileHeader*>(&fileHeader), 0, sizeof(FileHeader));
  std::memset(static_cast<ServiceHeader*>(&serviceHeader), 0, sizeof(ServiceHeader));
  std::memset(static_cast<EndHeader*>(&endHeader), 0, sizeof(EndHeader));
  std::memset(headerSalt, 0, sizeof headerSalt);
  std::memset(&headerCipher, 0, sizeof headerCipher);
  ensureAesTables();
  firstVolumeName[0] = 0;
  firstVolumeWideName[0] = 0;
  // One buffer serves every header read; HeaderBuffer objects only borrow it.
  headerBytes_ = allocateArray<uint8_t>(kHeaderBufferSize);
  // Only a reader-owned record's password is passed to holdSecret, matching releaseSecret in the
  // destructor.
  if (ownOptions_) holdSecret(ownOptions_->password, sizeof ownOptions_->password);
}

ArchiveReader::~ArchiveReader() {
  // The service header's extra data is heap memory owned by the reader; parseEntry also frees it
  // before each service block.
  delete[] serviceHeader.extraData;
  serviceHeader.extraData = nullptr;
  delete[] headerBytes_;
  file.close();
  // The header key is passed to wipeCipher before the reader goes away.
  wipeCipher(headerCipher);
  // A password asked for by a reader without a caller's record lives only here.
  if (ownOptions_) releaseSecret(ownOptions_->password);
  delete ownOptions_;
}

void ArchiveReader::reportCorrupt(const char* name) {
  // Marks the archive as broken for callers, besides reporting the named entry.
  brokenHeader = true;
  reportError(file.name, loadText(MsgFileHeaderCorrupt), name);
}

bool ArchiveReader::openArchiveFile(const char* fileName, const char16_t* wideFileName) {
  // openOrReport reports failures itself; only a format failure is reported here.
  if (!file.openOrReport(fileName, wideFileName)) return false;
  if (!openArchive(false)) {
    reportError(file.name, loadText(MsgUnknownFormat));
    file.close();
    return false;
  }
  return true;
}

// For a file already opened as the next volume; an unknown format ends the run with fatalError(2),
// and the false return follows only if that call returns.
bool ArchiveReader::reopenAsVolume(bool tolerateBadMainCrc) {
  if (openArchive(tolerateBadMainCrc)) return true;
  reportError(file.name, loadText(MsgUnknownFormat));
  fatalError(2);
  return false;
}

bool ArchiveReader::openArchive(bool tolerateBadMainCrc) {
  // Cleared first so that readBlockHeader reads the main block unencrypted.
  headersEncrypted = false;
  uint8_t head[kMarkerSize];
  if (file.read(head, kMarkerSize) != int(kMarkerSize)) return false;
  archiveStart = 0;
  if (!isMarker(head)) {
    // Searches the bytes after the first seven; archiveStart is absolute, e.g. a match at index
    // 100 of data read from offset 7 gives 107.
    uint8_t* search = allocateArray<uint8_t>(kMarkerSearchBuffer);
    uint64_t p = file.tell();
    int got = file.read(search, kMarkerSearchLimit);
    bool found = false;
    for (int i = 0; got > 0 && i + int(kMarkerSize) <= got; i++) {
      // A cheap first-byte test runs before the full comparison.
      if (search[i] == 'V' && isMarker(search + i)) {
        archiveStart = uint32_t(p + uint64_t(i));
        found = true;
        break;
      }
    }
    delete[] search;
    if (!found) return false;
    // Rereads the marker at the found offset so the file stands right after it, as it does when
    // the file starts with the marker.
    file.seek(archiveStart, SeekStart);
    if (file.read(head, kMarkerSize) != int(kMarkerSize)) return false;
  }

  // The first block after the marker must be the main block.
  if (!readBlockHeader() || currentType != BlockMain) return false;
  // computedHeaderCrc now holds readBlockHeader's checksum of the main block.
  skipToNextBlock();
  if (computedHeaderCrc != mainHeader.checksum) {
    // Each archive name is reported at most once in a row, through the name kept in g_exit.
    if (std::strcmp(g_exit.mainHeaderReported, file.name) != 0) {
      reportError(file.name, loadText(MsgArchiveHeaderCorrupt));
      copyString(g_exit.mainHeaderReported, file.name, sizeof g_exit.mainHeaderReported);
    }
    if (!tolerateBadMainCrc) return false;
  }
  isVolume = (mainHeader.flags & kMainVolume) != 0;
  isSolid = (mainHeader.flags & kMainSolid) != 0;
  hasComment = (mainHeader.flags & kMainOldComment) != 0;
  headersEncrypted = (mainHeader.flags & kMainEncryptedHeaders) != 0;
  // Headers encrypted by a newer version cannot be read; exit code 1 is set.
  if (mainHeader.cryptVersion > kMaxCryptVersion) {
    setExitCode(1);
    return false;
  }

  // Look at the first blocks: a comment service block, and whether this
  // file continues a volume set that began elsewhere.
  uint64_t savedPos = file.tell();
  // The peek below moves these; they are restored so the caller's walk starts at the block after
  // the main block.
  uint64_t savedCurrent = currentBlockPosition, savedNext = nextBlockPosition;
  notFirstVolume = false;
  bool firstVolumeFlag = (mainHeader.flags & kMainFirstVolume) != 0;
  // Service blocks are skipped; the loop stops at the first file block or any other block, or on a
  // read failure.
  while (readBlockHeader()) {
    if (currentType == BlockService) {
      if (std::strcmp(serviceHeader.name, kServiceComment) == 0) hasComment = true;
      // A split-before flag or a volume lacking the first-volume flag marks this as a later
      // volume.
      if ((serviceHeader.flags & kFileSplitBefore) || (isVolume && !firstVolumeFlag))
        notFirstVolume = true;
      skipToNextBlock();
      continue;
    }
    if (currentType == BlockFile) {
      if ((fileHeader.flags & kFileSplitBefore) ||
          (isVolume && fileHeader.formatVersion >= kFormatVersion29 && !firstVolumeFlag))
        notFirstVolume = true;
    }
    break;
  }
  // readBlockHeader may have closed the file on a wrong password, so seeking is skipped then.
  if (file.isOpen()) file.seek(savedPos, SeekStart);
  currentBlockPosition = savedCurrent;
  nextBlockPosition = savedNext;

  // Records this file as the first volume unless it is known to continue an earlier one.
  if (!(isVolume && notFirstVolume)) {
    copyString(firstVolumeName, file.name, sizeof firstVolumeName);
    size_t n = 0;
    // Copies at most 1023 units so the terminator fits in firstVolumeWideName.
    for (; file.wideName[n] && n + 1 < 1024; n++) firstVolumeWideName[n] = file.wideName[n];
    firstVolumeWideName[n] = 0;
  }
  return true;
}

void ArchiveReader::parseMain(HeaderBuffer& hb) {
  mainHeader.reserved = hb.get2();
  mainHeader.authPosition = hb.get4();
  // The version byte exists only with kMainCryptVersion; otherwise it is 0.
  mainHeader.cryptVersion = (mainHeader.flags & kMainCryptVersion) ? hb.get1() : 0;
}

void ArchiveReader::parseEntry(HeaderBuffer& hb, EntryHeader& h, bool isFile) {
  h.packedLow = hb.get4();
  h.unpackedLow = hb.get4();
  h.hostSystem = hb.get1();
  h.dataCrc = hb.get4();
  h.dosTime = hb.get4();
  h.formatVersion = hb.get1();
  h.method = hb.get1();
  h.nameLength = hb.get2();
  h.attributes = hb.get4();
  if (h.flags & kFileLarge) {
    h.packedHigh = hb.get4();
    h.unpackedHigh = hb.get4();
  } else {
    h.packedHigh = 0;
    // With no large flag, an unpacked low half of 0xFFFFFFFF means unknown size; the high half
    // becomes 0x7FFFFFFF so both forms agree with kUnknownUnpackedSize.
    h.unpackedHigh = h.unpackedLow == 0xFFFFFFFFu ? 0x7FFFFFFFu : 0;
  }
  h.packedSize = (uint64_t(h.packedHigh) << 32) | h.packedLow;
  h.unpackedSize = (!(h.flags & kFileLarge) && h.unpackedLow == 0xFFFFFFFFu)
                       ? kUnknownUnpackedSize
                       : (uint64_t(h.unpackedHigh) << 32) | h.unpackedLow;

  // Only the first kMaxNameBytes of the field are kept.
  uint8_t raw[kMaxNameBytes + 1];
  // A name field running past the fetched bytes yields kept 0, so the name ends up empty.
  size_t want = h.nameLength;
  size_t kept = hb.getBytes(raw, kMaxNameBytes, want);
  if (isFile) {
    parseFileName(raw, kept);
  } else {
    size_t n = kept < kNameChars - 1 ? kept : kNameChars - 1;
    std::memcpy(h.name, raw, n);
    h.name[n] = 0;
    ServiceHeader& s = serviceHeader;
    delete[] s.extraData;
    s.extraData = nullptr;
    s.extraSize = 0;
    // Service data between the name and the salt, e.g. headerLength 50, nameLength 3, no salt: 50
    // - 3 - 32 = 15 bytes.
    long extra = long(h.headerLength) - long(h.nameLength) - long(kEntryFixedSize);
    if (h.flags & kFileSalt) extra -= long(kSaltSize);
    if (extra > 0) {
      uint8_t* data = allocateArray<uint8_t>(size_t(extra));
      size_t got = hb.getBytes(data, size_t(extra), size_t(extra));
      // If the data runs past the valid bytes, getBytes gives 0 and the buffer is freed, leaving
      // no extra data.
      if (got) {
        s.extraData = data;
        s.extraSize = got;
      } else {
        delete[] data;
      }
    }
  }
  if (h.flags & kFileSalt) hb.getBytes(h.salt, kSaltSize, kSaltSize);
  if (isFile) {
    FileHeader& f = fileHeader;
    // Versions below 20 mark folders only by the DOS attribute; setting all three mask bits makes
    // isDirectoryEntry hold.
    if (f.formatVersion < 20 && (f.attributes & kDosAttrDirectory)) f.flags |= kFileDirectoryMask;
    if (f.hostSystem > kHostLastKnown) normaliseFileAttributes();
    std::memset(f.times, 0, sizeof f.times);
    // readExtendedTime needs the modification time set from the header's dosTime beforehand.
    f.times[TimeModified] = HeaderTime{true, f.dosTime, 0};
    if (f.flags & kFileExtendedTime) {
      size_t start = hb.position();
      // Parses straight from the buffer, limited to the valid bytes, then moves the position past
      // what was used.
      size_t avail = hb.valid() > start ? hb.valid() - start : 0;
      size_t used = readExtendedTime(hb.data() + start, avail, f.times);
      hb.setPosition(start + used);
    }
  }
  // readBlockHeader set nextBlockPosition to the header's end before this call; adding the packed
  // size skips the entry's data.
  nextBlockPosition += h.packedSize;
}

size_t ArchiveReader::readBlockHeader() {
  currentBlockPosition = file.tell();
  HeaderBuffer hb(*this, headerBytes_);
  // The main block at the archive start is never encrypted; later blocks are, each after its own
  // 8-byte salt.
  bool decrypt = headersEncrypted && currentBlockPosition >= uint64_t(archiveStart) + kFirstBlockOffset;
  if (decrypt) {
    if (file.read(headerSalt, kSaltSize) != int(kSaltSize)) return 0;
    // Asks for a password only if none is set; cancelling or an empty answer ends the run with
    // fatalError(255).
    if (!options.password[0]) {
      if (!askPassword(2, file.name, options.password, sizeof options.password) ||
          !options.password[0]) {
        file.close();
        fatalError(255);
        return 0;
      }
    }
    // A fresh key is derived for each encrypted header from its own salt.
    if (!setupHeaderCipher()) {
      reportError(file.name, loadText(MsgEncryptedCrcFailed), file.name);
      file.close();
      brokenHeader = true;
      setExitCode(3);
      return 0;
    }
    hb.setDecrypting(true);
  }

  auto unexpectedEnd = [&]() -> size_t {
    uint64_t size = file.length();
    // A clean end, exactly at the file's length with nothing read, returns 0 silently; anything
    // else counts as a truncated archive.
    if (currentBlockPosition > size || nextBlockPosition > size || hb.valid() > 0) {
      reportError(file.name, loadText(MsgUnexpectedEnd));
      setExitCode(1);
    }
    return 0;
  };

  // With a wrong key the decrypted head is noise: a length below the
  // minimum or past the end of the file says "wrong password" as surely as
  // a checksum mismatch does, and is reported the same way.
  auto wrongPassword = [&]() -> size_t {
    reportError(file.name, loadText(MsgEncryptedCrcFailed), file.name);
    file.close();
    brokenHeader = true;
    setExitCode(3);
    return 0;
  };

  if (hb.fetch(kBlockHeadSize) < kBlockHeadSize) return unexpectedEnd();
  BlockHead head;
  head.checksum = hb.get2();
  head.blockType = hb.get1();
  head.flags = hb.get2();
  head.headerLength = hb.get2();
  // A length below the 7-byte head cannot hold the block itself.
  if (head.headerLength < kBlockHeadSize) {
    if (decrypt) return wrongPassword();
    reportCorrupt("???");
    setExitCode(3);
    return 0;
  }
  size_t rest = head.headerLength - kBlockHeadSize;
  // Old comment blocks, and main blocks with the old-comment flag, fetch exactly 13 header bytes
  // whatever headerLength says.
  if (head.blockType == BlockOldComment ||
      (head.blockType == BlockMain && (head.flags & kMainOldComment)))
    rest = kOldCommentHeaderSize - kBlockHeadSize;
  if (hb.fetch(rest) < rest) return decrypt ? wrongPassword() : unexpectedEnd();
  // The plain next-block position; encrypted blocks get the salt and padding added below.
  nextBlockPosition = currentBlockPosition + head.headerLength;

  switch (head.blockType) {
    case BlockMain:
      static_cast<BlockHead&>(mainHeader) = head;
      parseMain(hb);
      break;
    case BlockFile:
    case BlockService: {
      bool isFile = head.blockType == BlockFile;
      EntryHeader& h = isFile ? static_cast<EntryHeader&>(fileHeader)
                              : static_cast<EntryHeader&>(serviceHeader);
      static_cast<BlockHead&>(h) = head;
      parseEntry(hb, h, isFile);
      // With the partial flag the checksum covers only the fields parsed so far.
      size_t limit = (h.flags & kFilePartialChecksum) ? hb.position() : hb.valid();
      if (hb.checksum(limit) != h.checksum) {
        if (!isFile) {
          size_t n = std::strlen(h.name);
          // A damaged service block's name gets a marker appended, clipped to the name buffer.
          copyString(h.name + n, "- ???", kNameChars - n);
        }
        setExitCode(1);
        char ansi[kNameChars];
        oemToAnsi(h.name, ansi, sizeof ansi);
        reportCorrupt(ansi);
      }
      break;
    }
    case BlockEnd:
      static_cast<BlockHead&>(endHeader) = head;
      endHeader.archiveDataCrc = (head.flags & kEndDataCrc) ? hb.get4() : 0;
      endHeader.volumeNumber = (head.flags & kEndVolumeNumber) ? hb.get2() : 0;
      break;
    default:
      // Unknown block types are skipped by their data size, read from the 4 bytes at offset 7.
      if (head.flags & kFlagLongBlock) {
        hb.setPosition(kBlockHeadSize);
        nextBlockPosition += hb.get4();
      }
      break;
  }

  // The entry blocks are checked against the same range they were checked
  // with above, so that a header accepted there is not rejected later.
  size_t limit = hb.valid();
  if ((head.blockType == BlockFile || head.blockType == BlockService) &&
      (head.flags & kFilePartialChecksum))
    limit = hb.position();
  // openArchive compares the main block's stored checksum with this value.
  computedHeaderCrc = hb.checksum(limit);
  currentType = head.blockType;

  if (decrypt) {
    // The block occupies its salt plus the whole cipher blocks read, e.g. headerLength 30 reads 32
    // decrypted bytes, so the next block is 8 + 32 = 40 bytes on.
    nextBlockPosition += (hb.rawRead() - head.headerLength) + kSaltSize;
    if (head.checksum != computedHeaderCrc) {
      bool padded = false;
      // A mismatching end block with the padding flag is accepted when the 7 bytes before the
      // current file position are all zero.
      if (head.blockType == BlockEnd && (head.flags & kEndMayBePadded)) {
        uint64_t here = file.tell();
        if (here >= 7) {
          uint8_t tail[7];
          file.seek(here - 7, SeekStart);
          padded = file.read(tail, 7) == 7;
          for (int i = 0; padded && i < 7; i++) padded = tail[i] == 0;
          file.seek(here, SeekStart);
        }
      }
      if (!padded) return wrongPassword();
    }
  }

  // A position that does not move forward, including a sum that wrapped past 2^64, ends the walk
  // so it cannot revisit blocks.
  if (nextBlockPosition <= currentBlockPosition) {
    reportCorrupt("???");
    setExitCode(3);
    return 0;
  }
  // Success returns the number of header bytes fetched, at least 7, so 0 always means failure.
  return hb.valid();
}

void ArchiveReader::skipToNextBlock() {
  // A position past the end comes from a damaged size; reading there finds
  // the end of the archive (and reports it) without asking the system for
  // a position it may refuse.
  uint64_t size = uint64_t(file.length());
  // Clamped to the file length, as the comment above explains.
  file.seek(int64_t(nextBlockPosition < size ? nextBlockPosition : size), SeekStart);
}

size_t ArchiveReader::findBlockOfType(uint8_t type) {
  for (unsigned count = 1;; count++) {
    // Every 128 blocks, checkUserBreak is called.
    if (count % 128 == 0) checkUserBreak();
    size_t size = readBlockHeader();
    if (size == 0) return 0;
    // On a match the file stands right after that block's header, not after its data.
    if (currentType == type) return size;
    if (currentType == BlockEnd) return 0;
    skipToNextBlock();
  }
}

size_t ArchiveReader::findServiceBlock(const char* serviceName) {
  for (unsigned count = 1;; count++) {
    if (count % 128 == 0) checkUserBreak();
    size_t size = readBlockHeader();
    // The end block check comes first, so an end block is never taken for a match.
    if (size == 0 || currentType == BlockEnd) return 0;
    if (currentType == BlockService && std::strcmp(serviceHeader.name, serviceName) == 0)
      return size;
    skipToNextBlock();
  }
}

// ---------------------------------------------------------------------------
// Header encryption
// ---------------------------------------------------------------------------

bool ArchiveReader::setupHeaderCipher() {
  // The key uses headerSalt, which readBlockHeader reads just before this call, and the main
  // header's crypt version.
  deriveKey(headerCipher, options.password, headerSalt, mainHeader.cryptVersion >= kFormatVersion36,
            false);
  return true;
}

void ArchiveReader::decryptHeaderBytes(uint8_t* bytes, size_t length) {
  // HeaderBuffer::fetch passes only whole 16-byte blocks here.
  aesDecryptInPlace(headerCipher, bytes, int(length));
}
