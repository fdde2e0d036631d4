#include "ui/message_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/block_format.h"

namespace {

// The block marker, assembled so this test binary does not carry it either.
std::string marker() { return std::string("**") + "*messages***"; }

void installTable(const std::string& raw) {
  char* text = static_cast<char*>(std::malloc(raw.size() + 1));
  std::memcpy(text, raw.data(), raw.size());
  setMessageTable(text, raw.size());
}

std::string lookup(const char* key, const char* prefix = nullptr, char kind = 's') {
  char out[256];
  lookupMessage(key, out, sizeof out, prefix, kind);
  return out;
}

class MessageTableTest : public ::testing::Test {
 protected:
  void TearDown() override { setMessageTable(nullptr, 0); }
};

TEST_F(MessageTableTest, WithoutTableKeyComesBack) {
  EXPECT_EQ(lookup("Close"), "Close");
  int x, y;
  dialogScale("STARTDLG", &x, &y);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 100);
}

TEST_F(MessageTableTest, EntriesByKindPrefixAndText) {
  // Keys: CRC-32 of "sClose", "$STARTDLG" (scale), "$LTRLTR" (layout).
  installTable(marker() + "\r\n28968711=\"Fermer\"\r\n"
               "3478d231=\"150*100\"\n50a17ae8=\"RTL\"\r\n");
  EXPECT_EQ(lookup("Close"), "Fermer");
  EXPECT_EQ(lookup("Close", nullptr, '$'), "Close");  // other kind, no entry
  EXPECT_EQ(lookup("Cancel"), "Cancel");
  int x, y;
  dialogScale("STARTDLG", &x, &y);
  EXPECT_EQ(x, 150);
  EXPECT_EQ(y, 100);
  dialogScale("RENAMEDLG", &x, &y);
  EXPECT_EQ(x, 100);
  decideLayoutDirection(false);
  EXPECT_TRUE(g_messageTable.rightToLeft);
}

TEST_F(MessageTableTest, EscapesAndQuotes) {
  struct Case {
    const char* entryText;  // as written in the block, between the key's quote and line end
    const char* expected;
  } cases[] = {
      {"say \\\"hi\\\"\"", "say \"hi\""},        // escaped quotes kept, text ends at the last
      {"a\\nb\\tc\\\\d\\qe\"", "a\nb\tc\\d\\qe"},  // unknown escape stays as it is
      {"two\" quotes\"", "two\" quotes"},           // cut at the last quote of the line
      {"no closing quote", "no closing quote\x0c"}, // runs to the line end, separator kept
  };
  for (const Case& c : cases) {
    installTable(marker() + "\n28968711=\"" + c.entryText + "\nffffffff=\"x\"\n");
    EXPECT_EQ(lookup("Close"), c.expected) << c.entryText;
  }
  // An escaped line feed stays inside the text instead of ending the line.
  installTable("28968711=\"Fer\\r\\nmer\"");
  EXPECT_EQ(lookup("Close"), "Fer\r\nmer");
}

TEST_F(MessageTableTest, ScalesStayWithinWhatTheDialogsCanMultiply) {
  // 3478d231 is the key of the start dialog's scale.
  struct Case {
    const char* text;
    int x, y;
  } cases[] = {
      {"150*80", 150, 80},
      {"1000*1", 1000, 1},
      {"1001*748507582", 1000, 1000},            // too large: the largest
      {"99999999999999999999*5", 1000, 5},       // past what a long holds
      {"0*-20", 1, 1},                           // nothing or negative: the smallest
      {"-99999999999999999999*x", 1, 1},
  };
  for (const Case& c : cases) {
    installTable(std::string("3478d231=\"") + c.text + "\"\n");
    int x = 0, y = 0;
    dialogScale("STARTDLG", &x, &y);
    EXPECT_EQ(x, c.x) << c.text;
    EXPECT_EQ(y, c.y) << c.text;
  }
}

TEST_F(MessageTableTest, LookupIntoKeyBufferAndBound) {
  installTable("28968711=\"Fermer la fenetre\"\n");
  char buffer[7] = "Close";
  lookupMessage(buffer, buffer, sizeof buffer, nullptr, 's');
  EXPECT_STREQ(buffer, "Fermer");  // bounded to the buffer, no quote to cut
}

class MessageTableFileTest : public MessageTableTest {
 protected:
  std::string path_ = ::testing::TempDir() + "vyl_msgtable_module.bin";
  void writeModule(const std::string& bytes) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  void TearDown() override {
    std::remove(path_.c_str());
    MessageTableTest::TearDown();
  }
};

TEST_F(MessageTableFileTest, MarkerFoundAcrossReadBoundaries) {
  const std::string block = marker() + "\r\n28968711=\"Fermer\"\r\n";
  // Offsets around the first 8192-byte read and where the overlapped second
  // read starts (8176), plus one far into the file.
  for (size_t offset : {0u, 8180u, 8185u, 8191u, 8192u, 8176u + 8190u, 300000u}) {
    std::string bytes(offset, 'x');
    bytes += block;
    bytes += std::string(64, 0);
    writeModule(bytes);
    ASSERT_TRUE(loadMessageTableFile(path_.c_str())) << offset;
    EXPECT_EQ(lookup("Close"), "Fermer") << offset;
  }
}

TEST_F(MessageTableFileTest, NoTableBehindArchiveOrMissing) {
  uint8_t archive[kMarkerSize];
  makeArchiveMarker(archive);
  std::string bytes(100, 'x');
  bytes.append(reinterpret_cast<char*>(archive), kMarkerSize);
  bytes += std::string(50, 'y') + marker() + "\n28968711=\"Fermer\"\n" + std::string(32, 0);
  writeModule(bytes);
  EXPECT_FALSE(loadMessageTableFile(path_.c_str()));
  EXPECT_EQ(lookup("Close"), "Close");

  writeModule(std::string(20000, 'z'));
  EXPECT_FALSE(loadMessageTableFile(path_.c_str()));
  EXPECT_FALSE(loadMessageTableFile((path_ + ".absent").c_str()));
}

TEST_F(MessageTableFileTest, AbsurdlyLargeTableIsCutToItsBlockSize) {
  // 8 MB of entries behind the marker: only the first block is read, and
  // an entry beyond it is not there.
  std::string bytes = "MZ" + marker() + "\n28968711=\"Fermer\"\n";
  while (bytes.size() < (8u << 20)) bytes += "00000000=\"" + std::string(100, 'p') + "\"\n";
  bytes += "50a17ae8=\"RTL\"\n";
  writeModule(bytes);
  ASSERT_TRUE(loadMessageTableFile(path_.c_str()));
  EXPECT_LE(size_t(g_messageTable.size), kMessageBlockBytes);
  EXPECT_EQ(lookup("Close"), "Fermer");
  decideLayoutDirection(false);
  EXPECT_FALSE(g_messageTable.rightToLeft);
}

TEST_F(MessageTableFileTest, BlockEndsAtNul) {
  writeModule("MZ" + marker() + "\n28968711=\"Fermer\"\n" + std::string(1, 0) +
              "50a17ae8=\"RTL\"\n" + std::string(32, 0));
  ASSERT_TRUE(loadMessageTableFile(path_.c_str()));
  EXPECT_EQ(lookup("Close"), "Fermer");
  decideLayoutDirection(false);
  EXPECT_FALSE(g_messageTable.rightToLeft);
  decideLayoutDirection(true);
  EXPECT_TRUE(g_messageTable.rightToLeft);
}

}  // namespace
