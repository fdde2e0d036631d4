/*
 * Builds small synthetic files by hand (BMP pictures, icon DIBs, PNG heads, ICO containers,
 * group-icon records) and a minimal PE32 image whose one resource section comes from
 * resourceSection, then checks readModuleResources, replaceModuleArt, pictureResource and
 * iconImages against them. The helpers write little-endian fields at fixed offsets; the failure
 * tests take a good file from a helper and patch single fields, expecting ArtError with a given
 * phrase in its message.
 */
#include "pack/module_art.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Writes the low 16 bits of v little-endian; put32 writes the low half, then the high half two
// bytes on.
void put16(std::string& b, size_t at, uint32_t v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char((v >> 8) & 0xFF);
}
void put32(std::string& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
uint32_t get32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

// A BMP file of w x h pixels at the given depth, with distinct pixel bytes.
std::string bmpFile(int w, int h, int bits) {
  // Only depths up to 8 carry a palette: 8 bits gives 256 entries, 1024 bytes.
  const uint32_t colors = bits <= 8 ? (1u << bits) : 0;
  // Each row is rounded up to whole 4-byte words: 90 pixels at 8 bits give (720 + 31) / 32 * 4 =
  // 92 bytes.
  const uint32_t row = (uint32_t(w) * bits + 31) / 32 * 4;
  // A negative height marks top-down rows, so the size uses its magnitude.
  const uint32_t pixels = row * uint32_t(h < 0 ? -h : h);
  // 14-byte file header, 40-byte info header, palette, pixels; compression (offset 30) and colours
  // used (offset 46) stay zero.
  std::string f(14 + 40 + colors * 4 + pixels, '\0');
  f[0] = 'B';
  f[1] = 'M';
  put32(f, 2, uint32_t(f.size()));
  put32(f, 10, 14 + 40 + colors * 4);
  put32(f, 14, 40);
  put32(f, 18, uint32_t(w));
  put32(f, 22, uint32_t(h));
  put16(f, 26, 1);
  put16(f, 28, uint32_t(bits));
  // Palette and pixels get i * 7, so neighbouring bytes differ and a misplaced copy shows.
  for (size_t i = 14 + 40; i < f.size(); i++) f[i] = char(i * 7);
  return f;
}

// An icon picture (32-bit DIB and mask) of side pixels, filled with fill.
std::string iconDib(int side, char fill) {
  // 32-bit pixels plus a 1-bit mask whose rows are padded to 4 bytes: side 16 gives 40 + 1024 + 64
  // = 1128 bytes.
  std::string d(40 + side * side * 4 + (side + 31) / 32 * 4 * side, fill);
  put32(d, 0, 40);
  put32(d, 4, uint32_t(side));
  // The height counts picture and mask together, hence twice the side.
  put32(d, 8, uint32_t(2 * side));
  put16(d, 12, 1);
  put16(d, 14, 32);
  // Compression and colours used are zeroed over the fill bytes.
  put32(d, 16, 0);
  put32(d, 32, 0);
  return d;
}

// The start of a PNG file of side pixels, as far as the icon check reads.
std::string pngImage(uint32_t side) {
  // The 8-byte signature, then the IHDR chunk's length 13 and type; width and height follow
  // big-endian.
  std::string p("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (int s = 24; s >= 0; s -= 8) p += char((side >> s) & 0xFF);
  for (int s = 24; s >= 0; s -= 8) p += char((side >> s) & 0xFF);
  p += std::string(40, 'p');
  return p;
}

std::string icoFile(const std::vector<std::pair<int, std::string>>& images) {
  std::string f(6 + 16 * images.size(), '\0');
  put16(f, 2, 1);
  put16(f, 4, uint32_t(images.size()));
  for (size_t i = 0; i < images.size(); i++) {
    const size_t e = 6 + 16 * i;
    // The one-byte width and height fields cannot hold 256, so it is stored as 0.
    f[e] = f[e + 1] = char(images[i].first == 256 ? 0 : images[i].first);
    put16(f, e + 4, 1);
    put16(f, e + 6, 32);
    put32(f, e + 8, uint32_t(images[i].second.size()));
    // The directory is sized up front, so f's current size is where this image will be appended,
    // right after the one before.
    put32(f, e + 12, uint32_t(f.size()));
    f += images[i].second;
  }
  return f;
}

// Every entry gets language 1033, which the icon test expects the replacements to keep.
ResourceEntry entry(uint16_t type, uint16_t id, const std::string& data, const std::u16string& name = u"") {
  ResourceEntry e;
  e.typeId = type;
  e.nameId = id;
  e.name = name;
  e.language = 1033;
  e.data = data;
  return e;
}

// A 6-byte header and one 14-byte entry per id, the id at byte 12 of its entry; other fields stay
// zero.
std::string groupOf(const std::vector<uint16_t>& ids) {
  std::string g(6 + 14 * ids.size(), '\0');
  put16(g, 2, 1);
  put16(g, 4, uint32_t(ids.size()));
  for (size_t i = 0; i < ids.size(); i++) put16(g, 6 + 14 * i + 12, ids[i]);
  return g;
}

// A small PE32 image: headers and one resource section holding the
// module's kinds of resources.
std::string modulePe() {
  // Eight entries: a picture (type 2), two icons (3) and their group (14), two dialogs known only
  // by name, a manifest and strings.
  std::vector<ResourceEntry> resources = {
      entry(2, 101, "old picture"),       entry(3, 1, "old icon 1"),
      entry(3, 2, "old icon 2"),          entry(14, 100, groupOf({1, 2})),
      entry(5, 0, "start dialog", u"STARTDLG"), entry(5, 0, "license dialog", u"LICENSEDLG"),
      entry(24, 1, "<assembly/>"),        entry(6, 7, "strings"),
  };
  // The section is laid out for relative address 0x1000, matching the section header below.
  const std::string section = resourceSection(resources, 0x1000);
  std::string pe(0x200, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  // The PE header's offset at 60 points to 0x40, where the signature, machine 0x14c, one section
  // and a 224-byte optional header follow.
  put32(pe, 60, 0x40);
  pe.replace(0x40, 4, std::string("PE\0\0", 4));
  put16(pe, 0x44, 0x14c);
  put16(pe, 0x46, 1);
  put16(pe, 0x54, 224);
  const size_t opt = 0x58;
  put16(pe, opt, 0x10b);
  put32(pe, opt + 32, 0x1000);
  put32(pe, opt + 36, 0x200);
  // The image size covers the headers' page plus the section rounded up to 0x1000.
  put32(pe, opt + 56, 0x1000 + (uint32_t(section.size()) + 0xFFF) / 0x1000 * 0x1000);
  put32(pe, opt + 60, 0x200);
  put32(pe, opt + 92, 16);
  // Data directory entry 2 (offset 96 + 16) gives the resource table's address and size.
  put32(pe, opt + 96 + 16, 0x1000);
  put32(pe, opt + 96 + 20, uint32_t(section.size()));
  const size_t sec = opt + 224;
  pe.replace(sec, 5, ".rsrc");
  put32(pe, sec + 8, uint32_t(section.size()));
  put32(pe, sec + 12, 0x1000);
  // The file copy is rounded to the 0x200 file alignment and starts at 0x200, right after the
  // headers.
  const uint32_t raw = (uint32_t(section.size()) + 0x1FF) / 0x200 * 0x200;
  put32(pe, sec + 16, raw);
  put32(pe, sec + 20, 0x200);
  pe += section;
  pe.resize(0x200 + raw, '\0');
  return pe;
}

// Returns the first entry matching type, id and name, or null.
const ResourceEntry* find(const std::vector<ResourceEntry>& rs, uint16_t type, uint16_t id,
                          const std::u16string& name = u"") {
  for (const ResourceEntry& r : rs)
    if (r.typeId == type && r.nameId == id && r.name == name) return &r;
  return nullptr;
}

TEST(ModuleArt, PictureAndIconReplaceTheModulesOwn) {
  const std::string module = modulePe();
  ASSERT_EQ(8u, readModuleResources(module).size());
  const std::string picture = pictureResource(bmpFile(90, 300, 8), "side.bmp");
  const std::vector<IconImage> icons =
      iconImages(icoFile({{16, iconDib(16, 'a')}, {32, iconDib(32, 'b')}, {256, pngImage(256)}}), "v.ico");
  ASSERT_EQ(3u, icons.size());

  const std::string out = replaceModuleArt(module, picture, icons);
  // The old image is unchanged up to the new section's header.
  EXPECT_EQ(2u, uint8_t(out[0x46]));
  const std::vector<ResourceEntry> rs = readModuleResources(out);
  ASSERT_TRUE(find(rs, 2, 101));
  EXPECT_EQ(picture, find(rs, 2, 101)->data);
  for (const ResourceEntry& r : rs) EXPECT_EQ(std::string::npos, r.data.find("old icon")) << r.nameId;
  const ResourceEntry* group = find(rs, 14, 100);
  ASSERT_TRUE(group);
  // Three entries, one per new icon image.
  ASSERT_EQ(6u + 3 * 14, group->data.size());
  for (int i = 0; i < 3; i++) {
    const size_t e = 6 + 14 * i;
    const uint16_t id = uint16_t(uint8_t(group->data[e + 12]) | uint8_t(group->data[e + 13]) << 8);
    const ResourceEntry* image = find(rs, 3, id);
    ASSERT_TRUE(image) << id;
    EXPECT_EQ(icons[i].data, image->data);
    // Each group entry's size field (byte 8) equals its image's length.
    EXPECT_EQ(icons[i].data.size(), get32(group->data, e + 8));
    EXPECT_EQ(1033, image->language);
  }
  // The third entry's width byte at 6 + 2 * 14.
  EXPECT_EQ(0, uint8_t(group->data[6 + 28]));  // 256 is written 0
  // Everything else comes along.
  ASSERT_TRUE(find(rs, 5, 0, u"STARTDLG"));
  EXPECT_EQ("start dialog", find(rs, 5, 0, u"STARTDLG")->data);
  EXPECT_EQ("license dialog", find(rs, 5, 0, u"LICENSEDLG")->data);
  EXPECT_EQ("<assembly/>", find(rs, 24, 1)->data);
  // Eight, less the two old icons, plus three new.
  EXPECT_EQ(8u - 2 + 3, rs.size());

  // Only the icon: the picture stays; twice over: still one group.
  const std::string again = replaceModuleArt(replaceModuleArt(module, "", icons), "", icons);
  const std::vector<ResourceEntry> rs2 = readModuleResources(again);
  EXPECT_EQ("old picture", find(rs2, 2, 101)->data);
  EXPECT_EQ(8u - 2 + 3, rs2.size());
}

TEST(ModuleArt, ModulesThatCannotTakeArt) {
  const std::string picture = pictureResource(bmpFile(4, 4, 24), "p.bmp");
  EXPECT_THROW(replaceModuleArt(std::string(4096, 'M'), picture, {}), ArtError);
  std::string signedPe = modulePe();
  // Gives data directory entry 4 (offset 96 + 32, size at + 36) a size, which the test treats as
  // signed.
  put32(signedPe, 0x58 + 96 + 36, 64);
  EXPECT_THROW(replaceModuleArt(signedPe, picture, {}), ArtError);
  // Resource offsets that leave the tree.
  std::string broken = modulePe();
  // The resource tree starts at file offset 0x200; its first entry's offset sits after the 16-byte
  // directory header, the high bit marking a subdirectory.
  put32(broken, 0x200 + 16 + 4, 0x80000000u | 0x7FFFFF00u);
  EXPECT_THROW(readModuleResources(broken), ArtError);
  // A tree whose directory points at itself ends instead of looping.
  std::string loop = modulePe();
  // A subdirectory offset of 0 is the root itself.
  put32(loop, 0x200 + 16 + 4, 0x80000000u);
  EXPECT_THROW(readModuleResources(loop), ArtError);
  // Headers full of sections.
  std::string full = modulePe();
  // With nine sections the table at 0x138 would need 0x138 + 10 * 40 = 0x2C8 bytes for one more,
  // past the 0x200 of headers.
  put16(full, 0x46, 9);
  EXPECT_THROW(replaceModuleArt(full, picture, {}), ArtError);
}

TEST(ModuleArt, VendorFilesAreChecked) {
  // Good ones: every depth, top-down rows.
  for (int bits : {1, 4, 8, 24, 32}) EXPECT_NO_THROW(pictureResource(bmpFile(90, 300, bits), "p.bmp")) << bits;
  EXPECT_NO_THROW(pictureResource(bmpFile(90, -300, 24), "p.bmp"));
  // The resource is the header, the colours and the pixels, packed.
  const std::string f = bmpFile(3, 2, 8);
  std::string packed = f.substr(14);
  // Offset 20 of the info header is the image size: 3 pixels at 8 bits pad to 4 bytes, two rows
  // make 8.
  put32(packed, 20, 8);  // two rows of four bytes
  EXPECT_EQ(packed, pictureResource(f, "p.bmp"));
  // Pixels placed after a gap are packed right behind the colours.
  std::string gap = f.substr(0, 14 + 40 + 1024) + "GAP!" + f.substr(14 + 40 + 1024);
  // The pixel offset moves past the 4 inserted bytes; the result must match the packed form
  // without the gap.
  put32(gap, 10, 14 + 40 + 1024 + 4);
  EXPECT_EQ(packed, pictureResource(gap, "p.bmp"));

  struct Case {
    std::string file;
    const char* says;
  };
  std::string shortPixels = bmpFile(90, 300, 24);
  shortPixels.resize(shortPixels.size() - 1);
  std::string rle = bmpFile(8, 8, 8);
  put32(rle, 30, 1);
  std::string palette = bmpFile(8, 8, 4);
  // 17 colours used, more than 4 bits can index.
  put32(palette, 46, 17);
  std::string wide = bmpFile(8, 8, 24);
  put32(wide, 18, 5000);
  std::string offset = bmpFile(8, 8, 24);
  put32(offset, 10, 0xFFFFFFF0u);
  Case pictures[] = {
      {"GIF89a" + std::string(100, 0), "not a BMP"},
      {shortPixels, "shorter than its pixels"},
      {rle, "compressed"},
      {palette, "palette"},
      {wide, "1 to 1024 pixels"},
      {offset, "shorter than its pixels"},
      {std::string(2 << 20, 'B'), "at most 1 MB"},
  };
  for (const Case& c : pictures) {
    try {
      pictureResource(c.file, "p.bmp");
      ADD_FAILURE() << c.says;
    } catch (const ArtError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      // Every picture message begins with the file name and a colon.
      EXPECT_EQ(0u, std::string(e.what()).find("p.bmp: "));
    }
  }

  std::string outside = icoFile({{16, iconDib(16, 'a')}});
  // The first directory entry's image offset (6 + 12) now points far past the file.
  put32(outside, 6 + 12, 0x7FFFFFF0u);
  std::string mismatch = icoFile({{32, iconDib(16, 'a')}});
  std::string pngSize = icoFile({{48, pngImage(256)}});
  std::string truncated = icoFile({{16, iconDib(16, 'a').substr(0, 100)}});
  Case icons[] = {
      {bmpFile(16, 16, 24), "not an icon"},
      {std::string("\0\0\1\0\0\0", 6), "1 to 32 images"},
      {outside, "outside the file"},
      {mismatch, "not an icon picture of the directory's size"},
      {pngSize, "differs from the directory's"},
      {truncated, "shorter than its pixels"},
  };
  for (const Case& c : icons) {
    try {
      iconImages(c.file, "v.ico");
      ADD_FAILURE() << c.says;
    } catch (const ArtError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
