#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/ntfs_data.h"
#include "run/run_state.h"

namespace {

void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = uint8_t(x);
  v[at + 1] = uint8_t(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; i++) v[at + i] = uint8_t(x >> (8 * i));
}

// S-1-5-32-544 (Administrators): 16 bytes.
std::vector<uint8_t> sid() { return {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0}; }

// A self-relative descriptor: head, owner, group, a DACL with one
// access-allowed ACE for the same SID.
std::vector<uint8_t> descriptor() {
  std::vector<uint8_t> d(20, 0);
  d[0] = 1;
  put16(d, 2, 0x8004);  // self-relative, DACL present
  const std::vector<uint8_t> s = sid();
  put32(d, 4, uint32_t(d.size()));
  d.insert(d.end(), s.begin(), s.end());
  put32(d, 8, uint32_t(d.size()));
  d.insert(d.end(), s.begin(), s.end());
  const size_t acl = d.size();
  put32(d, 16, uint32_t(acl));
  const size_t aceSize = 4 + 4 + s.size();
  d.resize(acl + 8 + aceSize, 0);
  d[acl] = 2;
  put16(d, acl + 2, uint16_t(8 + aceSize));
  put16(d, acl + 4, 1);
  const size_t ace = acl + 8;
  d[ace] = 0;  // allowed
  put16(d, ace + 2, uint16_t(aceSize));
  put32(d, ace + 4, 0x001F01FF);
  std::copy(s.begin(), s.end(), d.begin() + ace + 8);
  return d;
}

}  // namespace

TEST(NtfsData, SecurityDescriptorBounds) {
  const std::vector<uint8_t> good = descriptor();
  EXPECT_TRUE(securityDescriptorIsSound(good.data(), good.size()));
  const size_t acl = 52, ace = 60;
  struct Case {
    const char* what;
    size_t at;
    int width;  // 1, 2 or 4 bytes written
    uint32_t value;
  } broken[] = {
      {"owner offset past the end", 4, 4, 0x1000},
      {"owner offset inside the head", 4, 4, 4},
      {"group SID cut by the end", 8, 4, uint32_t(good.size() - 10)},
      {"SID with too many sub-authorities", 21, 1, 16},
      {"SID of another revision", 20, 1, 2},
      {"DACL offset past the end", 16, 4, 0xFFFFFFF0u},
      {"ACL longer than the data", acl + 2, 2, 200},
      {"ACL revision unknown", acl, 1, 9},
      {"two ACEs announced, one present", acl + 4, 2, 2},
      {"ACE longer than its ACL", ace + 2, 2, 40},
      {"ACE shorter than its header", ace + 2, 2, 3},
      {"SID inside the ACE runs past it", ace + 9, 1, 4},
      {"not self-relative", 2, 2, 0x0004},
      {"descriptor revision", 0, 1, 2},
  };
  for (const Case& c : broken) {
    std::vector<uint8_t> d = good;
    if (c.width == 1) d[c.at] = uint8_t(c.value);
    if (c.width == 2) put16(d, c.at, uint16_t(c.value));
    if (c.width == 4) put32(d, c.at, c.value);
    EXPECT_FALSE(securityDescriptorIsSound(d.data(), d.size())) << c.what;
  }
  // Cut anywhere, the descriptor is refused; nothing is absent: a head alone
  // with all offsets 0 is a valid (empty) descriptor.
  for (size_t n = 0; n < good.size(); n++)
    EXPECT_FALSE(securityDescriptorIsSound(good.data(), n)) << n;
  std::vector<uint8_t> empty(20, 0);
  empty[0] = 1;
  put16(empty, 2, 0x8000);
  EXPECT_TRUE(securityDescriptorIsSound(empty.data(), empty.size()));
}

TEST(NtfsData, StreamPath) {
  auto name = [](const std::u16string& s) {
    std::vector<uint8_t> v;
    for (char16_t c : s) {
      v.push_back(uint8_t(c));
      v.push_back(uint8_t(c >> 8));
    }
    return v;
  };
  char16_t out[kPathChars];
  std::vector<uint8_t> n = name(u":s");
  ASSERT_TRUE(buildStreamPath(u"dir\\a.txt", n.data(), n.size(), out));
  EXPECT_EQ(std::u16string(out), u"dir\\a.txt:s");
  // A one-letter file name is not a drive.
  ASSERT_TRUE(buildStreamPath(u"a", n.data(), n.size(), out));
  EXPECT_EQ(std::u16string(out), u".\\a:s");
  // The name after ':' cannot climb out or name a drive.
  n = name(u":..\\..\\evil");
  ASSERT_TRUE(buildStreamPath(u"a.txt", n.data(), n.size(), out));
  EXPECT_EQ(std::u16string(out), u"a.txt:evil");
  // Without ':' there is no stream.
  n = name(u"s");
  EXPECT_FALSE(buildStreamPath(u"a.txt", n.data(), n.size(), out));
  EXPECT_FALSE(buildStreamPath(u"a.txt", nullptr, 0, out));
  // Target, name and terminator must fit the 1024-unit buffer: 1021 + 2
  // + 1 fits, one unit more does not.
  n = name(u":s");
  std::u16string target(1021, u'x');
  EXPECT_TRUE(buildStreamPath(target.c_str(), n.data(), n.size(), out));
  EXPECT_EQ(std::u16string(out).size(), 1023u);
  target.push_back(u'x');
  EXPECT_FALSE(buildStreamPath(target.c_str(), n.data(), n.size(), out));
}
