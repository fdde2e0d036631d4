// Encrypted archives made by the maker's writer, read back by the module:
// file data, headers and the comment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "extract/service_data.h"
#include "pack/archive_ciphers.h"
#include "pack/archive_writer.h"
#include "unit/archive/reader_fixture.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;
  std::string data;
};

// Everything stored, encrypted with password; headers too when asked.
std::vector<uint8_t> makeArchive(const std::vector<Entry>& entries, const char* password,
                                 bool headers, const std::string& comment = "") {
  MemoryOutput out;
  ArchiveWriter writer(out);
  SecretPassword secret;
  EXPECT_TRUE(secret.assign(password, strlen(password)));
  PasswordEntryCipher entryCipher(secret);
  std::unique_ptr<PasswordHeaderCipher> headerCipher;
  writer.setEntryCipher(&entryCipher);
  if (headers) {
    headerCipher.reset(new PasswordHeaderCipher(secret));
    writer.setHeaderCipher(headerCipher.get());
  }
  writer.begin();
  if (!comment.empty())
    writer.addComment(std::vector<uint8_t>(comment.begin(), comment.end()), false, LocalTime{});
  for (const Entry& e : entries) {
    EntryMeta meta;
    meta.name = e.name;
    meta.attributes = 0x20;
    MemoryInput input(std::vector<uint8_t>(e.data.begin(), e.data.end()));
    writer.addFile(meta, input, e.data.size());
  }
  writer.finish();
  return out.bytes;
}

class EncryptedArchiveTest : public ArchiveTestBase {
 protected:
  void SetUp() override {
    ArchiveTestBase::SetUp();
    fs::create_directories(dir + "/out");
    dest = dir + "/out/";
  }

  // Extracts the archive below dest with password (may be empty); returns
  // the exit code.
  int extract(const std::vector<uint8_t>& bytes, const char* password) {
    std::string archive = write("setup.exe", bytes);
    resetExitState();
    ExtractCommand command;
    std::snprintf(command.archiveName, sizeof command.archiveName, "%s", archive.c_str());
    std::snprintf(command.destinationPrefix, sizeof command.destinationPrefix, "%s", dest.c_str());
    std::snprintf(command.password, sizeof command.password, "%s", password);
    Extractor extractor;
    extractAll(extractor, command);
    return g_exit.code;
  }

  std::string read(const std::string& relative) {
    std::ifstream in(dest + relative, std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool outputEmpty() { return fs::is_empty(dest); }

  std::string dest;
};

// Sizes around the cipher block: 5 bytes make one 16-byte block, of which
// only 5 are written; a large file spans many reads of the copy loop.
const std::vector<Entry> kEntries = {
    {"five.txt", "12345"},
    {"empty.txt", ""},
    {"block.bin", std::string(16, 'b')},
    {"big.bin", std::string(150000, 'x') + "tail"},
};

TEST_F(EncryptedArchiveTest, RightPasswordExtractsEveryFile) {
  for (bool headers : {false, true}) {
    SCOPED_TRACE(headers ? "encrypted headers" : "encrypted data");
    fs::remove_all(dest);
    fs::create_directories(dest);
    EXPECT_EQ(0, extract(makeArchive(kEntries, "right one", headers), "right one"));
    for (const Entry& e : kEntries) EXPECT_EQ(e.data, read(e.name)) << e.name;
    EXPECT_EQ("", errorLines());
    EXPECT_EQ(0, ui.unexpectedPrompts);
  }
}

TEST_F(EncryptedArchiveTest, WrongPasswordFailsEveryFileAndLeavesNothing) {
  EXPECT_EQ(3, extract(makeArchive({kEntries[0], kEntries[3]}, "right one", false), "wrong"));
  EXPECT_EQ("CRC failed in the encrypted file five.txt (wrong password ?)\n"
            "CRC failed in the encrypted file big.bin (wrong password ?)\n",
            errorLines());
  EXPECT_TRUE(outputEmpty());
}

TEST_F(EncryptedArchiveTest, PasswordIsAskedOncePerRun) {
  ui.passwords.push_back({true, "right one"});
  EXPECT_EQ(0, extract(makeArchive({kEntries[0], kEntries[2]}, "right one", false), ""));
  EXPECT_EQ(1u, ui.passwordNames.size());
  EXPECT_EQ("12345", read("five.txt"));
  EXPECT_EQ(std::string(16, 'b'), read("block.bin"));
}

TEST_F(EncryptedArchiveTest, CancelledFilePromptEndsTheArchiveAsAUserBreak) {
  EXPECT_EQ(0, extract(makeArchive({kEntries[0]}, "right one", false), ""));
  EXPECT_EQ("Wrong password for five.txt\n", errorLines());
  // The slot stays free for the 255 that the end of the run makes of it.
  EXPECT_NE(0, g_state.cancelState);
  EXPECT_TRUE(outputEmpty());
}

TEST_F(EncryptedArchiveTest, WrongHeaderPasswordNamesTheArchive) {
  std::string archive = dir + "/setup.exe";
  std::vector<uint8_t> bytes = makeArchive({kEntries[0]}, "right one", true);
  // A wrong key turns the header into noise, whose length field may be
  // anything: every way it can go must end in the same report.
  for (const char* wrong : {"wrong", "Right one", "right one ", "x"}) {
    ui.lines.clear();
    EXPECT_EQ(3, extract(bytes, wrong)) << wrong;
    EXPECT_EQ("CRC failed in the encrypted file " + archive + " (wrong password ?)\n", errorLines())
        << wrong;
    EXPECT_TRUE(outputEmpty());
  }
}

TEST_F(EncryptedArchiveTest, CancelledHeaderPromptEndsTheRunWith255) {
  std::vector<uint8_t> bytes = makeArchive({kEntries[0]}, "right one", true);
  EXPECT_EXIT(extract(bytes, ""), ::testing::ExitedWithCode(255), "");
}

TEST_F(EncryptedArchiveTest, HiddenCommentIsReadWithThePassword) {
  std::string archive = write("setup.exe", makeArchive({kEntries[0]}, "pw", true, "Title=Hidden"));
  ExtractCommand command;
  std::snprintf(command.password, sizeof command.password, "pw");
  ArchiveReader reader(&command);
  ASSERT_TRUE(reader.openArchiveFile(archive.c_str(), nullptr));
  char* text = nullptr;
  ASSERT_EQ(12u, readComment(reader, &text));
  EXPECT_EQ("Title=Hidden", std::string(text, 12));
  delete[] text;
}

// Encryption older than version 29 used another cipher, which the module
// does not have: the entry is reported as unsupported, not as a wrong
// password, and nothing is written.
TEST_F(EncryptedArchiveTest, OlderEncryptionIsAnUnknownMethod) {
  MemoryOutput out;
  ArchiveWriter writer(out);
  writer.begin();
  EntryFields f;
  f.name = "old.txt";
  f.flags = kFileEncrypted;
  f.formatVersion = 20;
  f.packedSize = f.unpackedSize = 16;
  f.attributes = 0x20;
  uint8_t data[16] = {};
  writer.addRaw(f, data, sizeof data);
  writer.finish();
  EXPECT_EQ(1, extract(out.bytes, "pw"));
  EXPECT_EQ("Unknown method in old.txt\n", errorLines());
  EXPECT_TRUE(outputEmpty());
}

}  // namespace
