/*
 * Checks a vendor's BMP and ICO files and turns them into resource data, then rebuilds a Windows
 * module's resource tree with that art in place. parsePe locates the headers, and every other step
 * reads or patches offsets through its PeImage. readModuleResources walks the existing three-level
 * tree into a flat list of ResourceEntry. replaceModuleArt edits that list, has resourceSection
 * lay it out as a fresh tree, and appends the result as a new section. The section's virtual
 * address is fixed before resourceSection runs, because every data entry the tree holds stores an
 * address rather than an offset.
 */
#include "pack/module_art.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace {

// One size cap, checked before any parsing, for both the picture file and the icon file.
constexpr size_t kMaxArtFile = 1 << 20;
constexpr int kMaxPictureSide = 1024;
constexpr int kMaxIconImages = 32;
// Numeric resource types, compared only against entries whose typeName is empty.
constexpr uint16_t kTypeIcon = 3, kTypeBitmap = 2, kTypeGroupIcon = 14;
// Indexes into the data directory array. parsePe requires more than kSecurityDirectory entries, so
// both of these can be read.
constexpr int kResourceDirectory = 2, kSecurityDirectory = 4;
// Bounds the number of entries visited across the whole tree walk, which also ends a tree whose
// directories point back at each other.
constexpr int kMaxResourceEntries = 4096;

// Little-endian read with no bounds check, so callers prove the range with fits first.
uint16_t get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
// Built from two get16 reads, so the bytes 78 56 34 12 give 0x12345678.
uint32_t get32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(get16(b, at)) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}
int32_t getInt32(const std::string& b, size_t at) { return static_cast<int32_t>(get32(b, at)); }
// Writes the low byte first. The string must already reach at + 2.
void put16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
// Grows the string by two zero bytes and then writes v over them.
void append16(std::string& b, uint32_t v) {
  b.append(2, '\0');
  put16(b, b.size() - 2, v);
}
void append32(std::string& b, uint32_t v) {
  b.append(4, '\0');
  put32(b, b.size() - 4, v);
}
// Rounds up to a multiple of a, which must be nonzero. For example, alignUp(1000, 512) is 1024.
uint32_t alignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// [at, at + size) lies within b.
bool fits(const std::string& b, uint64_t at, uint64_t size) { return at <= b.size() && size <= b.size() - at; }

// Bytes per row of a DIB: rows are padded to four bytes.
uint64_t rowBytes(uint64_t width, uint64_t bits) { return (width * bits + 31) / 32 * 4; }

// Compares against the eight-byte PNG signature. Data shorter than that compares unequal, so it is
// not taken as PNG.
bool isPng(const std::string& b) { return b.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) == 0; }

// The PE headers the rewrite needs.
struct PeImage {
  // File offset of the "PE\0\0" signature, taken from the 32-bit field at offset 60 of the DOS
  // header.
  size_t peOffset = 0;
  // File offset of the optional header: 4 signature bytes plus the 20-byte file header after
  // peOffset.
  size_t optional = 0;  // optional header
  // Set from magic 0x20b. It moves the directory count and the directory array 16 bytes later.
  bool plus = false;    // PE32+
  uint16_t sections = 0;
  // File offset of the section table, which starts right after the optional header's declared
  // size. Each section header is 40 bytes.
  size_t sectionTable = 0;
  uint32_t sectionAlignment = 0, fileAlignment = 0, sizeOfHeaders = 0;
  // File offset of the first 8-byte directory entry (RVA, then size).
  size_t directories = 0;  // data directory array
  uint32_t directoryCount = 0;
};

// Validates in file order, so each read lies past a range that has already been proved to fit, and
// throws ArtError at the first check that fails.
PeImage parsePe(const std::string& m) {
  PeImage pe;
  if (!fits(m, 0, 64) || m[0] != 'M' || m[1] != 'Z') throw ArtError("the module is not a Windows program");
  pe.peOffset = get32(m, 60);
  if (!fits(m, pe.peOffset, 24) || m.compare(pe.peOffset, 4, std::string("PE\0\0", 4)) != 0)
    throw ArtError("the module is not a Windows program");
  pe.sections = get16(m, pe.peOffset + 6);
  const uint16_t optionalSize = get16(m, pe.peOffset + 20);
  pe.optional = pe.peOffset + 24;
  // 96 bytes are enough for the PE32 fields read below, up to the directory count at 92.
  if (!fits(m, pe.optional, optionalSize) || optionalSize < 96)
    throw ArtError("the module's headers are damaged");
  const uint16_t magic = get16(m, pe.optional);
  if (magic != 0x10b && magic != 0x20b) throw ArtError("the module's headers are damaged");
  pe.plus = magic == 0x20b;
  pe.sectionAlignment = get32(m, pe.optional + 32);
  pe.fileAlignment = get32(m, pe.optional + 36);
  pe.sizeOfHeaders = get32(m, pe.optional + 60);
  // The directory array starts at 96 in PE32 and at 112 in PE32+, and its count sits just before
  // it.
  pe.directories = pe.optional + (pe.plus ? 112 : 96);
  pe.directoryCount = get32(m, pe.optional + (pe.plus ? 108 : 92));
  // The array must lie inside the declared optional header and must reach the security entry
  // (index 4), so the resource entry (index 2) exists too.
  if (pe.directoryCount > 16 || pe.directories + 8ull * pe.directoryCount > pe.optional + optionalSize ||
      pe.directoryCount <= kSecurityDirectory)
    throw ArtError("the module's headers are damaged");
  pe.sectionTable = pe.optional + optionalSize;
  if (pe.sections == 0 || pe.sections > 96 || !fits(m, pe.sectionTable, 40ull * pe.sections))
    throw ArtError("the module's section table is damaged");
  // Both alignments must be powers of two, with the file alignment in 512..65536 and the section
  // alignment no smaller. replaceModuleArt pads the new section with them.
  if (pe.fileAlignment < 512 || pe.fileAlignment > 65536 || (pe.fileAlignment & (pe.fileAlignment - 1)) ||
      pe.sectionAlignment < pe.fileAlignment || (pe.sectionAlignment & (pe.sectionAlignment - 1)))
    throw ArtError("the module's alignments are not a program's");
  return pe;
}

// The file offset of size bytes at rva, inside one section's raw data.
bool rvaToOffset(const std::string& m, const PeImage& pe, uint32_t rva, uint32_t size, size_t* offset) {
  // The whole range must sit inside one section's raw size (field 16), so bytes that exist only in
  // memory are refused. The first matching section wins. For example, with va 0x2000, raw 0x400
  // and ptr 0x600, rva 0x2010 gives file offset 0x610.
  for (uint16_t i = 0; i < pe.sections; i++) {
    const size_t s = pe.sectionTable + 40u * i;
    const uint32_t va = get32(m, s + 12), raw = get32(m, s + 16), ptr = get32(m, s + 20);
    if (rva >= va && uint64_t(rva) + size <= uint64_t(va) + raw) {
      *offset = size_t(ptr) + (rva - va);
      return fits(m, *offset, size);
    }
  }
  return false;
}

// A resource name is a 16-bit count of UTF-16 code units followed by those units. A count of 0
// gives an empty string, which the caller rejects.
std::u16string readName(const std::string& m, size_t at) {
  if (!fits(m, at, 2)) throw ArtError("the module's resource names are damaged");
  const uint16_t n = get16(m, at);
  if (!fits(m, at + 2, 2ull * n)) throw ArtError("the module's resource names are damaged");
  std::u16string s;
  for (uint16_t i = 0; i < n; i++) s += static_cast<char16_t>(get16(m, at + 2 + 2u * i));
  return s;
}

// id counts only when name is empty.
struct Key {
  uint16_t id;
  std::u16string name;
};

// Resource directories list names (in order) before numbers (ascending).
bool keyLess(const Key& a, const Key& b) {
  // Named keys sort before numbered ones.
  if (a.name.empty() != b.name.empty()) return !a.name.empty();
  // Names compare code unit by code unit.
  if (!a.name.empty()) return a.name < b.name;
  return a.id < b.id;
}
// A named key and a numbered key are never equal, because exactly one of them has an empty name.
// Two named keys ignore their ids.
bool keyEqual(const Key& a, const Key& b) { return a.name == b.name && (a.name.empty() ? a.id == b.id : true); }

Key typeKey(const ResourceEntry& e) { return {e.typeId, e.typeName}; }
Key nameKey(const ResourceEntry& e) { return {e.nameId, e.name}; }

}  // namespace

// Validates the BMP header by header, works out the palette and pixel sizes, and returns the info
// header, colour table and pixels joined together.
std::string pictureResource(const std::string& f, const std::string& fileName) {
  const std::string bad = fileName + ": ";
  if (f.size() > kMaxArtFile) throw ArtError(bad + "a picture is at most 1 MB");
  // 14 bytes of file header plus the smallest accepted info header, 40 bytes.
  if (f.size() < 14 + 40 || f[0] != 'B' || f[1] != 'M')
    throw ArtError(bad + "not a BMP picture (save it as a Windows bitmap, .bmp)");
  // Offset of the pixels from the start of the file.
  const uint32_t pixelsAt = get32(f, 10);
  // The info header sizes 40, 108 and 124 match BITMAPINFOHEADER, V4 and V5.
  const uint32_t header = get32(f, 14);
  if (header != 40 && header != 108 && header != 124) throw ArtError(bad + "unknown BMP header");
  if (!fits(f, 14, header)) throw ArtError(bad + "the file ends inside its header");
  // A negative height means rows run top-down. The width must be positive.
  const int32_t width = getInt32(f, 18), height = getInt32(f, 22);
  const uint16_t planes = get16(f, 26), bits = get16(f, 28);
  const uint32_t compression = get32(f, 30), used = get32(f, 46);
  if (width < 1 || width > kMaxPictureSide || height == 0 || height < -kMaxPictureSide ||
      height > kMaxPictureSide)
    throw ArtError(bad + "a picture is 1 to " + std::to_string(kMaxPictureSide) + " pixels wide and high (" +
                   std::to_string(width) + " x " + std::to_string(height) + ")");
  if (planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
    throw ArtError(bad + "unsupported colour depth " + std::to_string(bits));
  // Bit-field masks (compression 3) are the only compression accepted, and only at 16 or 32 bits.
  const bool fields = compression == 3 && (bits == 16 || bits == 32);
  if (compression != 0 && !fields)
    throw ArtError(bad + "compressed BMP pictures are not supported; save it uncompressed");
  // At 8 bits or fewer, a used count of 0 means the full 2^bits palette. Above that depth, the
  // optional table may hold up to 256 colours.
  uint64_t colors = 0;
  if (bits <= 8) {
    if (used > (1u << bits)) throw ArtError(bad + "more palette colours than the depth allows");
    colors = used ? used : (1u << bits);
  } else if (used > 256) {
    throw ArtError(bad + "damaged palette size");
  } else {
    colors = used;
  }
  // With a 40-byte header the three 4-byte masks follow it. Larger headers hold the masks inside
  // themselves.
  const uint64_t masks = fields && header == 40 ? 12 : 0;
  const uint64_t table = masks + colors * 4;
  const uint64_t h = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
  // For example, 100 pixels wide at 24 bits gives (2400 + 31) / 32 * 4 = 300 bytes per row, and 50
  // rows give 15000 bytes.
  const uint64_t pixels = rowBytes(uint64_t(width), bits) * h;
  if (!fits(f, 14 + header, table)) throw ArtError(bad + "the file ends inside its palette");
  // The pixels may start after a gap, but never before the end of the colour table.
  if (pixelsAt < 14 + header + table || !fits(f, pixelsAt, pixels))
    throw ArtError(bad + "the file is shorter than its pixels");
  // Drops the file header and any gap, so the pixels follow the colours directly.
  std::string dib = f.substr(14, header + table) + f.substr(pixelsAt, pixels);
  // Offset 20 of the info header is biSizeImage. The header is at least 40 bytes, so the write
  // stays in range.
  put32(dib, 20, static_cast<uint32_t>(pixels));  // the image size, written out
  return dib;
}

// Reads each 16-byte directory entry and checks the image it points to against the entry's size.
// Planes and bit count come from the image itself.
std::vector<IconImage> iconImages(const std::string& f, const std::string& fileName) {
  const std::string bad = fileName + ": ";
  if (f.size() > kMaxArtFile) throw ArtError(bad + "an icon file is at most 1 MB");
  // An ICO directory starts with reserved 0 and type 1.
  if (f.size() < 6 || get16(f, 0) != 0 || get16(f, 2) != 1)
    throw ArtError(bad + "not an icon (.ico) file");
  const uint16_t count = get16(f, 4);
  if (count < 1 || count > kMaxIconImages)
    throw ArtError(bad + "an icon holds 1 to " + std::to_string(kMaxIconImages) + " images");
  if (!fits(f, 6, 16ull * count)) throw ArtError(bad + "the file ends inside its directory");
  std::vector<IconImage> images;
  for (uint16_t i = 0; i < count; i++) {
    const size_t e = 6 + 16u * i;
    IconImage img;
    img.width = static_cast<uint8_t>(f[e]);
    img.height = static_cast<uint8_t>(f[e + 1]);
    img.colors = static_cast<uint8_t>(f[e + 2]);
    img.planes = get16(f, e + 4);
    img.bitCount = get16(f, e + 6);
    const uint32_t size = get32(f, e + 8), at = get32(f, e + 12);
    const std::string which = bad + "image " + std::to_string(i + 1) + ": ";
    // At least 40 bytes, which also covers every fixed-offset read below: 24 bytes for PNG and the
    // 40-byte header for DIB.
    if (size < 40 || !fits(f, at, size)) throw ArtError(which + "outside the file");
    img.data = f.substr(at, size);
    // A 0 byte in the directory means 256 pixels.
    const uint32_t side = img.width ? img.width : 256, high = img.height ? img.height : 256;
    if (isPng(img.data)) {
      // The PNG's own size (its IHDR, big-endian) must be the directory's.
      if (img.data.size() < 24 || img.data.compare(12, 4, "IHDR") != 0)
        throw ArtError(which + "damaged PNG image");
      // IHDR stores width at offset 16 and height at offset 20, big-endian.
      auto be32 = [&](size_t p) {
        return uint32_t(uint8_t(img.data[p])) << 24 | uint32_t(uint8_t(img.data[p + 1])) << 16 |
               uint32_t(uint8_t(img.data[p + 2])) << 8 | uint32_t(uint8_t(img.data[p + 3]));
      };
      if (be32(16) != side || be32(20) != high) throw ArtError(which + "its size differs from the directory's");
      // A PNG entry that leaves these fields 0 is given 32 bits and one plane.
      if (img.bitCount == 0) img.bitCount = 32;
      if (img.planes == 0) img.planes = 1;
    } else {
      const std::string& d = img.data;
      const uint32_t header = get32(d, 0);
      const int32_t w = getInt32(d, 4), h2 = getInt32(d, 8);
      const uint16_t bits = get16(d, 14);
      // An icon DIB records twice its height, for the colour image and the AND mask, so a 32x32
      // entry must say 32 x 64. Compression must be 0.
      if (header != 40 || w != int32_t(side) || h2 != int32_t(2 * high) || get16(d, 12) != 1 ||
          (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) || get32(d, 16) != 0)
        throw ArtError(which + "not an icon picture of the directory's size");
      // biClrUsed at offset 32, where 0 means the full palette.
      const uint64_t colors = bits <= 8 ? (get32(d, 32) ? get32(d, 32) : (1u << bits)) : 0;
      if (colors > 256) throw ArtError(which + "damaged palette size");
      // For example, 32x32 at 4 bits needs 40 + 16*4 + 16*32 + 4*32 = 744 bytes.
      const uint64_t need = 40 + colors * 4 + rowBytes(side, bits) * high + rowBytes(side, 1) * high;
      if (d.size() < need) throw ArtError(which + "shorter than its pixels and mask");
      // The directory's planes and bit count give way to the DIB's own.
      img.bitCount = bits;
      img.planes = 1;
    }
    images.push_back(std::move(img));
  }
  return images;
}

// Returns an empty list when the module has no resource directory. Otherwise every leaf of the
// tree becomes one entry, in the order of a depth-first walk.
std::vector<ResourceEntry> readModuleResources(const std::string& m) {
  const PeImage pe = parsePe(m);
  std::vector<ResourceEntry> out;
  const uint32_t rva = get32(m, pe.directories + 8 * kResourceDirectory);
  const uint32_t size = get32(m, pe.directories + 8 * kResourceDirectory + 4);
  if (rva == 0 || size == 0) return out;
  size_t base = 0;
  // The whole tree must map into one section. After this, every offset is checked against size and
  // read relative to base.
  if (size < 16 || !rvaToOffset(m, pe, rva, size, &base)) throw ArtError("the module's resources are damaged");
  const std::string damaged = "the module's resource tree is damaged";

  // Three levels: type, name, language. Offsets are from the tree's start
  // and must stay inside it; a tree that loops is cut by the entry bound.
  struct Level {
    // Offset of this directory from the start of the tree.
    uint32_t offset;
    int depth;
    // Carries the type and name already chosen at the higher levels.
    ResourceEntry partial;
  };
  // A stack, so the last subdirectory pushed is read first. resourceSection sorts the entries
  // afterwards, so their order here does not matter.
  std::vector<Level> pending = {{0, 0, ResourceEntry()}};
  int visited = 0;
  while (!pending.empty()) {
    Level l = pending.back();
    pending.pop_back();
    // The 16-byte directory header must fit. size is at least 16, so size - 16 does not wrap.
    if (l.offset > size - 16) throw ArtError(damaged);
    const size_t dir = base + l.offset;
    // The count of named entries (at 12) plus the count of numbered entries (at 14).
    const uint32_t entries = uint32_t(get16(m, dir + 12)) + get16(m, dir + 14);
    if (uint64_t(l.offset) + 16 + 8ull * entries > size) throw ArtError(damaged);
    for (uint32_t i = 0; i < entries; i++) {
      if (++visited > kMaxResourceEntries) throw ArtError(damaged);
      const size_t e = dir + 16 + 8u * i;
      const uint32_t nameField = get32(m, e), target = get32(m, e + 4);
      ResourceEntry r = l.partial;
      uint16_t id = 0;
      std::u16string name;
      // With the high bit set, the low 31 bits give the offset of a name inside the tree.
      if (nameField & 0x80000000u) {
        const uint32_t at = nameField & 0x7FFFFFFFu;
        if (at >= size) throw ArtError(damaged);
        name = readName(m, base + at);
        // Names of 1 to 256 code units are accepted.
        if (name.empty() || name.size() > 256) throw ArtError(damaged);
      } else {
        // A numbered entry keeps only the low 16 bits.
        id = static_cast<uint16_t>(nameField);
      }
      if (l.depth == 0) {
        r.typeId = id;
        r.typeName = name;
      } else if (l.depth == 1) {
        r.nameId = id;
        r.name = name;
      } else {
        r.language = id;
      }
      const bool subdirectory = (target & 0x80000000u) != 0;
      if (l.depth < 2) {
        // Type and name levels must point to subdirectories. Only the language level holds leaves.
        if (!subdirectory) throw ArtError(damaged);
        pending.push_back({target & 0x7FFFFFFFu, l.depth + 1, r});
        continue;
      }
      // A leaf points to a 16-byte data entry: RVA, size and code page.
      if (subdirectory || target > size - 16) throw ArtError(damaged);
      const uint32_t dataRva = get32(m, base + target), dataSize = get32(m, base + target + 4);
      size_t at = 0;
      // Caps resource data at 16 MB and requires it to lie within one section's raw bytes.
      if (dataSize > (16u << 20) || !rvaToOffset(m, pe, dataRva, dataSize, &at)) throw ArtError(damaged);
      r.codePage = get32(m, base + target + 8);
      r.data = m.substr(at, dataSize);
      out.push_back(std::move(r));
    }
  }
  return out;
}

// Returns the bytes of the whole tree, laid out for the section that starts at rva.
std::string resourceSection(const std::vector<ResourceEntry>& input, uint32_t rva) {
  std::vector<ResourceEntry> entries = input;
  // Sorts in the order keyLess gives, so named keys come before ids at each level. The stable sort
  // keeps duplicates in their input order.
  std::stable_sort(entries.begin(), entries.end(), [](const ResourceEntry& a, const ResourceEntry& b) {
    const Key ta = typeKey(a), tb = typeKey(b), na = nameKey(a), nb = nameKey(b);
    if (!keyEqual(ta, tb)) return keyLess(ta, tb);
    if (!keyEqual(na, nb)) return keyLess(na, nb);
    return a.language < b.language;
  });
  // Group into types -> names -> languages (index ranges into entries).
  struct NameGroup {
    Key key;
    std::vector<size_t> leaves;
  };
  struct TypeGroup {
    Key key;
    std::vector<NameGroup> names;
  };
  std::vector<TypeGroup> types;
  for (size_t i = 0; i < entries.size(); i++) {
    const ResourceEntry& e = entries[i];
    // Equal keys are adjacent after the sort, so a new group starts whenever the key changes.
    if (types.empty() || !keyEqual(types.back().key, typeKey(e))) types.push_back({typeKey(e), {}});
    auto& names = types.back().names;
    if (names.empty() || !keyEqual(names.back().key, nameKey(e))) names.push_back({nameKey(e), {}});
    names.back().leaves.push_back(i);
  }
  // Layout: every directory, then the data entries, the names, the data.
  auto dirSize = [](size_t n) { return uint32_t(16 + 8 * n); };
  // Offsets are counted from the section start. For example, one type with two names of one
  // language each gives: the root at 0 (24 bytes), the type directory at 24 (32 bytes), language
  // directories at 56 and 80, and data entries from 104.
  uint32_t at = dirSize(types.size());
  std::vector<uint32_t> typeDir, nameDirStart;
  for (const TypeGroup& t : types) {
    typeDir.push_back(at);
    at += dirSize(t.names.size());
  }
  std::vector<std::vector<uint32_t>> langDir(types.size());
  for (size_t t = 0; t < types.size(); t++)
    for (const NameGroup& n : types[t].names) {
      langDir[t].push_back(at);
      at += dirSize(n.leaves.size());
    }
  // Offset of the first 16-byte data entry.
  const uint32_t dataEntries = at;
  at += uint32_t(16 * entries.size());
  // Maps each distinct name to its offset, so a name used at several places is stored once.
  std::map<std::u16string, uint32_t> strings;
  auto addString = [&](const std::u16string& s) {
    if (!s.empty() && !strings.count(s)) {
      strings[s] = at;
      at += uint32_t(2 + 2 * s.size());
    }
  };
  for (const TypeGroup& t : types) {
    addString(t.key.name);
    for (const NameGroup& n : t.names) addString(n.key.name);
  }
  std::vector<uint32_t> dataAt;
  for (const ResourceEntry& e : entries) {
    // Each resource's data starts on an 8-byte boundary.
    at = alignUp(at, 8);
    dataAt.push_back(at);
    at += uint32_t(e.data.size());
  }
  // Zero-filled, so the directory fields that are never written (characteristics, time, version)
  // stay 0.
  std::string s(at, '\0');
  auto writeDir = [&](uint32_t where, size_t named, size_t ids) {
    put16(s, where + 12, uint32_t(named));
    put16(s, where + 14, uint32_t(ids));
  };
  // A named key stores the high bit plus its string's offset. Every name went through addString,
  // so the lookup finds it.
  auto keyField = [&](const Key& k) { return k.name.empty() ? uint32_t(k.id) : (0x80000000u | strings[k.name]); };
  auto countNamed = [](const std::vector<Key>& keys) {
    return size_t(std::count_if(keys.begin(), keys.end(), [](const Key& k) { return !k.name.empty(); }));
  };
  std::vector<Key> keys;
  for (const TypeGroup& t : types) keys.push_back(t.key);
  // The root's counts: named types first, then the numbered ones.
  writeDir(0, countNamed(keys), keys.size() - countNamed(keys));
  size_t leafIndex = 0;
  for (size_t t = 0; t < types.size(); t++) {
    put32(s, 16 + 8 * t, keyField(types[t].key));
    // Subdirectory offsets carry the high bit. Data entry offsets (written below) do not.
    put32(s, 16 + 8 * t + 4, 0x80000000u | typeDir[t]);
    keys.clear();
    for (const NameGroup& n : types[t].names) keys.push_back(n.key);
    writeDir(typeDir[t], countNamed(keys), keys.size() - countNamed(keys));
    for (size_t n = 0; n < types[t].names.size(); n++) {
      put32(s, typeDir[t] + 16 + 8 * n, keyField(types[t].names[n].key));
      put32(s, typeDir[t] + 16 + 8 * n + 4, 0x80000000u | langDir[t][n]);
      const auto& leaves = types[t].names[n].leaves;
      writeDir(langDir[t][n], 0, leaves.size());
      for (size_t l = 0; l < leaves.size(); l++) {
        const ResourceEntry& e = entries[leaves[l]];
        // Leaves are visited in sorted order, so leafIndex equals leaves[l], and data entry i
        // describes entries[i].
        const uint32_t entry = dataEntries + uint32_t(16 * leafIndex);
        put32(s, langDir[t][n] + 16 + 8 * l, e.language);
        put32(s, langDir[t][n] + 16 + 8 * l + 4, entry);
        // A data entry holds an RVA, so rva must be the section's final address.
        put32(s, entry, rva + dataAt[leaves[l]]);
        put32(s, entry + 4, uint32_t(e.data.size()));
        put32(s, entry + 8, e.codePage);
        leafIndex++;
      }
    }
  }
  // Each name is written at its recorded offset, as a count followed by its code units.
  for (const auto& str : strings) {
    put16(s, str.second, uint32_t(str.first.size()));
    for (size_t i = 0; i < str.first.size(); i++) put16(s, str.second + 2 + 2 * i, str.first[i]);
  }
  for (size_t i = 0; i < entries.size(); i++)
    std::memcpy(&s[dataAt[i]], entries[i].data.data(), entries[i].data.size());
  return s;
}

// Replaces every bitmap 101 with the picture, swaps icon group 100 for a new group built from the
// given images, and appends the rebuilt tree as a new section.
std::string replaceModuleArt(const std::string& module, const std::string& picture,
                             const std::vector<IconImage>& icons) {
  const PeImage pe = parsePe(module);
  // A nonzero size in the certificate directory marks a signed module, and such a module is
  // refused.
  if (get32(module, pe.directories + 8 * kSecurityDirectory + 4) != 0)
    throw ArtError("the module is signed; give vylpack the unsigned module and sign the finished installer");
  std::vector<ResourceEntry> entries = readModuleResources(module);

  bool hadBitmap = false, hadGroup = false;
  if (!picture.empty()) {
    // Every language version of bitmap 101 gets the new picture.
    for (ResourceEntry& e : entries)
      if (e.typeName.empty() && e.typeId == kTypeBitmap && e.name.empty() && e.nameId == kModuleBitmap) {
        e.data = picture;
        hadBitmap = true;
      }
    if (!hadBitmap) throw ArtError("the module has no picture (bitmap 101) to replace");
  }
  if (!icons.empty()) {
    // The images the old group names go; images other groups use stay.
    std::set<uint16_t> oldImages, kept;
    // The new group and its images take the language of the last group 100 that was found.
    uint16_t language = 0;
    for (const ResourceEntry& e : entries) {
      if (!e.typeName.empty() || e.typeId != kTypeGroupIcon) continue;
      const bool ours = e.name.empty() && e.nameId == kModuleIconGroup;
      if (ours) {
        hadGroup = true;
        language = e.language;
      }
      // A group's data has its count at offset 4, then 14-byte entries whose icon id sits at
      // offset 12. The loop stops at a truncated entry.
      const uint16_t n = e.data.size() >= 6 ? get16(e.data, 4) : 0;
      for (uint16_t i = 0; i < n && 6 + 14u * i + 14 <= e.data.size(); i++)
        (ours ? oldImages : kept).insert(get16(e.data, 6 + 14u * i + 12));
    }
    if (!hadGroup) throw ArtError("the module has no icon (group 100) to replace");
    uint16_t nextId = 1;
    std::vector<ResourceEntry> rest;
    for (ResourceEntry& e : entries) {
      const bool icon = e.typeName.empty() && e.typeId == kTypeIcon && e.name.empty();
      // Drops the old images that no other group uses.
      if (icon && oldImages.count(e.nameId) && !kept.count(e.nameId)) continue;
      // Drops every language version of the old group 100.
      if (e.typeName.empty() && e.typeId == kTypeGroupIcon && e.name.empty() && e.nameId == kModuleIconGroup)
        continue;
      // nextId ends one above the highest icon id that remains. For example, kept ids 1, 2 and 7
      // give the new images ids 8, 9 and so on.
      if (icon) nextId = std::max<uint16_t>(nextId, uint16_t(e.nameId + 1));
      rest.push_back(std::move(e));
    }
    entries.swap(rest);
    if (uint32_t(nextId) + icons.size() > 0xFFFF) throw ArtError("the module has too many icons");
    ResourceEntry group;
    group.typeId = kTypeGroupIcon;
    group.nameId = kModuleIconGroup;
    group.language = language;
    // Group header: reserved 0, type 1, then the image count.
    append16(group.data, 0);
    append16(group.data, 1);
    append16(group.data, uint32_t(icons.size()));
    for (const IconImage& img : icons) {
      ResourceEntry r;
      r.typeId = kTypeIcon;
      r.nameId = nextId++;
      r.language = language;
      r.data = img.data;
      entries.push_back(r);
      // Each 14-byte group entry repeats the ICO directory fields, but ends with the icon's
      // resource id instead of a file offset.
      group.data += static_cast<char>(img.width);
      group.data += static_cast<char>(img.height);
      group.data += static_cast<char>(img.colors);
      group.data += '\0';
      append16(group.data, img.planes);
      append16(group.data, img.bitCount);
      append32(group.data, uint32_t(img.data.size()));
      append16(group.data, r.nameId);
    }
    entries.push_back(group);
  }

  // A new section after the last one, in memory and in the file.
  std::string out = module;
  // The new section header slot follows the last existing one.
  const size_t newHeader = pe.sectionTable + 40u * pe.sections;
  // firstRaw is the lowest raw pointer among sections that have raw data. The new header must end
  // before it and within SizeOfHeaders.
  uint32_t firstRaw = UINT32_MAX, endVa = 0;
  for (uint16_t i = 0; i < pe.sections; i++) {
    const size_t s = pe.sectionTable + 40u * i;
    const uint32_t raw = get32(out, s + 20);
    if (raw && get32(out, s + 16)) firstRaw = std::min(firstRaw, raw);
    // A section ends at its address plus the larger of its virtual and raw sizes.
    const uint32_t virtualSize = std::max(get32(out, s + 8), get32(out, s + 16));
    endVa = std::max(endVa, get32(out, s + 12) + virtualSize);
  }
  if (newHeader + 40 > pe.sizeOfHeaders || newHeader + 40 > firstRaw)
    throw ArtError("the module's headers have no room for another section");
  // The slot must be all zero bytes.
  for (size_t i = newHeader; i < newHeader + 40; i++)
    if (out[i] != 0) throw ArtError("the module's headers have no room for another section");
  // The section starts past every existing section, aligned to the section alignment.
  const uint32_t va = alignUp(endVa, pe.sectionAlignment);
  // The tree is built at its final address before it is appended, because its data entries store
  // RVAs.
  std::string section = resourceSection(entries, va);
  // The raw data goes at the file's end, padded to the file alignment. Any bytes after the last
  // section stay where they are.
  const uint32_t rawAt = alignUp(uint32_t(out.size()), pe.fileAlignment);
  const uint32_t rawSize = alignUp(uint32_t(section.size()), pe.fileAlignment);
  out.resize(rawAt, '\0');
  section.resize(rawSize, '\0');
  // The virtual size equals the padded raw size.
  const uint32_t virtualSize = uint32_t(section.size());
  out += section;
  const char name[8] = {'.', 'r', 's', 'r', 'c', '2', 0, 0};
  out.replace(newHeader, 8, name, 8);
  put32(out, newHeader + 8, virtualSize);
  put32(out, newHeader + 12, va);
  put32(out, newHeader + 16, rawSize);
  put32(out, newHeader + 20, rawAt);
  // 0x40000040 marks initialised data that can be read.
  put32(out, newHeader + 36, 0x40000040u);  // initialised data, readable
  put16(out, pe.peOffset + 6, uint32_t(pe.sections + 1));
  // SizeOfImage now ends at the new section's aligned end.
  put32(out, pe.optional + 56, alignUp(va + virtualSize, pe.sectionAlignment));  // SizeOfImage
  put32(out, pe.optional + 64, 0);                                               // no checksum
  // The resource directory now points at the new tree. The old tree's bytes stay in the file.
  put32(out, pe.directories + 8 * kResourceDirectory, va);
  put32(out, pe.directories + 8 * kResourceDirectory + 4, virtualSize);
  return out;
}
