// A vendor's picture and icon in a Windows module: the start dialog's
// bitmap (resource 101) and the program's icon (group 100) are replaced by
// writing a new resource section into the module's image, so the installer
// is a valid program whose file icon and dialog show the vendor's art. No
// resource compiler is needed. Every byte of the vendor's files is checked
// before it goes in.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A picture, icon or module that cannot be used; the message names it.
class ArtError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr uint16_t kModuleIconGroup = 100;
constexpr uint16_t kModuleBitmap = 101;

// The picture of a BMP file as a bitmap resource (the DIB without the file
// header, its pixels right after its colours). Throws ArtError.
std::string pictureResource(const std::string& bmpFile, const std::string& fileName);

struct IconImage {
  uint8_t width = 0, height = 0, colors = 0;  // 0 width or height: 256
  uint16_t planes = 1, bitCount = 32;
  std::string data;  // a DIB with its mask, or a PNG file
};

// The images of an ICO file. Throws ArtError.
std::vector<IconImage> iconImages(const std::string& icoFile, const std::string& fileName);

// One resource of a module: type, name (a number, or a text when name is
// not empty) and language, with its data.
struct ResourceEntry {
  uint16_t typeId = 0;
  std::u16string typeName;
  uint16_t nameId = 0;
  std::u16string name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::string data;
};

// The resources of a Windows program. Throws ArtError when the image or its
// resource tree is malformed.
std::vector<ResourceEntry> readModuleResources(const std::string& module);

// The module with its picture and/or icon replaced (an empty picture or no
// icons keep that one). The new resource tree goes into a section added at
// the end of the image; the old one stays unused. Throws ArtError.
std::string replaceModuleArt(const std::string& module, const std::string& picture,
                             const std::vector<IconImage>& icons);

// A resource section's bytes for entries, placed at rva in the image.
std::string resourceSection(const std::vector<ResourceEntry>& entries, uint32_t rva);
