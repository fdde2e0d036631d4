#include "extract/ntfs_data.h"

#include "run/run_state.h"  // kPathChars
#include "util/paths.h"
#include "util/strings.h"

namespace {

constexpr uint16_t kSelfRelative = 0x8000;
constexpr size_t kDescriptorHead = 20;
constexpr size_t kAclHead = 8;
constexpr size_t kAceHead = 4;
constexpr uint8_t kMaxSubAuthorities = 15;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A SID at offset within [0, limit): revision 1, at most 15 sub-authorities,
// all of it inside.
bool sidFits(const uint8_t* data, size_t offset, size_t limit) {
  if (offset > limit || limit - offset < 8) return false;
  const uint8_t revision = data[offset];
  const uint8_t count = data[offset + 1];
  if (revision != 1 || count > kMaxSubAuthorities) return false;
  return limit - offset >= 8 + size_t(count) * 4;
}

// An ACE of `size` bytes at offset: where its SID starts, or 0 for types
// whose layout is not known here (only their size is checked then).
size_t aceSidOffset(const uint8_t* data, size_t offset, size_t size) {
  const uint8_t type = data[offset];
  switch (type) {
    case 0x00: case 0x01: case 0x02: case 0x03:  // allowed, denied, audit, alarm
    case 0x09: case 0x0A: case 0x0D:             // their callback forms
    case 0x11: case 0x12: case 0x13: case 0x14:  // label, resource attribute, policy, trust
      return offset + kAceHead + 4;              // header, access mask
    case 0x05: case 0x06: case 0x07: case 0x08:  // object forms
    case 0x0B: case 0x0C: case 0x0F: case 0x10: {
      // Mask, flags, then the object type and inherited type GUIDs as the
      // flags say.
      if (size < kAceHead + 8) return SIZE_MAX;
      const uint32_t flags = le32(data + offset + kAceHead + 4);
      size_t sid = offset + kAceHead + 8;
      if (flags & 1) sid += 16;
      if (flags & 2) sid += 16;
      return sid;
    }
    default:
      return 0;
  }
}

bool aclFits(const uint8_t* data, size_t size, size_t offset) {
  if (offset > size || size - offset < kAclHead) return false;
  const uint8_t revision = data[offset];
  if (revision < 2 || revision > 4) return false;
  const size_t aclSize = le16(data + offset + 2);
  const size_t aceCount = le16(data + offset + 4);
  if (aclSize < kAclHead || aclSize > size - offset) return false;
  const size_t end = offset + aclSize;
  size_t ace = offset + kAclHead;
  for (size_t i = 0; i < aceCount; i++) {
    if (end - ace < kAceHead) return false;
    const size_t aceSize = le16(data + ace + 2);
    if (aceSize < kAceHead || aceSize > end - ace) return false;
    const size_t sid = aceSidOffset(data, ace, aceSize);
    if (sid == SIZE_MAX) return false;
    if (sid != 0 && !sidFits(data, sid, ace + aceSize)) return false;
    ace += aceSize;
  }
  return true;
}

}  // namespace

bool securityDescriptorIsSound(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kDescriptorHead) return false;
  if (data[0] != 1) return false;
  if ((le16(data + 2) & kSelfRelative) == 0) return false;
  const uint32_t owner = le32(data + 4), group = le32(data + 8), sacl = le32(data + 12),
                 dacl = le32(data + 16);
  // Offset 0 means "absent"; anything else must lie past the head and hold
  // its whole structure.
  const uint32_t offsets[4] = {owner, group, sacl, dacl};
  for (uint32_t o : offsets)
    if (o != 0 && o < kDescriptorHead) return false;
  if (owner != 0 && !sidFits(data, owner, size)) return false;
  if (group != 0 && !sidFits(data, group, size)) return false;
  if (sacl != 0 && !aclFits(data, size, sacl)) return false;
  if (dacl != 0 && !aclFits(data, size, dacl)) return false;
  return true;
}

bool buildStreamPath(const char16_t* target, const uint8_t* streamName, size_t streamNameBytes,
                     char16_t* out) {
  size_t length = 0;
  if (target[0] != 0 && target[1] == 0) {
    out[length++] = u'.';
    out[length++] = u'\\';
  }
  const size_t targetLength = wideLength(target);
  const size_t nameUnits = streamNameBytes / 2;
  // Target, stream name and the terminator must fit the path buffer.
  if (length + targetLength + nameUnits + 1 > kPathChars) return false;
  for (size_t i = 0; i < targetLength; i++) out[length++] = target[i];
  const size_t nameStart = length;
  for (size_t i = 0; i < nameUnits; i++)
    out[length++] = char16_t(streamName[2 * i] | (streamName[2 * i + 1] << 8));
  out[length] = 0;
  if (nameUnits == 0 || out[nameStart] != u':') return false;
  // Whatever the stored name holds, it names a stream of this file: no
  // drive, no climbing out.
  makeSafeRelativePathW(out + nameStart + 1, out + nameStart + 1);
  return true;
}
