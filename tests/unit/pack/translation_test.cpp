#include "pack/translation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "ui/message_table.h"
#include "ui/messages.h"

namespace {

// Installs block as the module's table, as a module reading it from its own
// file would.
void installBlock(const std::string& bytes) {
  char* raw = static_cast<char*>(std::malloc(bytes.size() + 1));
  std::memcpy(raw, bytes.data(), bytes.size());
  setMessageTable(raw, bytes.size());
}

std::string lookup(const std::string& english, const char* prefix, char kind) {
  char out[1024];
  lookupMessage(english.c_str(), out, sizeof out, prefix, kind);
  return out;
}

class Translation : public ::testing::Test {
 protected:
  void TearDown() override {
    setMessageTable(nullptr, 0);
    setMessageLookup(nullptr);
  }
};

// The resource script is the module's own: every caption and control text of
// its dialogs and every string must be translatable under the English text
// the module will look up.
TEST_F(Translation, CatalogueHoldsEveryTextOfTheResources) {
  // The source tree's resource script, found from this file's own path.
  const std::string here = __FILE__;
  std::ifstream in(here.substr(0, here.rfind("tests")) + "res/vylsfx.rc");
  ASSERT_TRUE(in) << "res/vylsfx.rc";
  std::map<std::string, int> catalogue;  // prefix + '\1' + english
  for (const TranslatableText& t : translatableTexts()) catalogue[t.prefix + '\1' + t.english] = 0;

  const std::regex dialog(R"(^(\w+) DIALOG )"), caption(R"re(^CAPTION "(.*)"\s*$)re"),
      control(R"re(^\s*CONTROL "((?:[^"]|"")+)",)re"), string(R"re(^\s*(\d+), "(.*)"\s*$)re");
  std::string line, current;
  int found = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    std::string key;
    if (std::regex_search(line, m, dialog)) {
      current = m[1];
      continue;
    }
    if (std::regex_search(line, m, caption) || std::regex_search(line, m, control)) {
      key = current + '\1' + std::regex_replace(m[1].str(), std::regex("\"\""), "\"");
    } else if (std::regex_search(line, m, string) && std::stoi(m[1]) >= 100) {
      std::string text = std::regex_replace(m[2].str(), std::regex("\"\""), "\"");
      text = std::regex_replace(text, std::regex(R"(\\n)"), "\n");
      EXPECT_EQ(text, builtInText(std::stoi(m[1]))) << line;
      key = std::string("\1") + text;
    } else {
      continue;
    }
    found++;
    ASSERT_TRUE(catalogue.count(key)) << "not translatable: " << line;
    catalogue[key]++;
  }
  EXPECT_GT(found, 70);
  for (const auto& c : catalogue) EXPECT_EQ(1, c.second) << "not in the resources: " << c.first;
}

TEST_F(Translation, BlockGivesTheModuleTheTranslatedTexts) {
  // A text may hold quotes, backslashes and line ends.
  const std::string good =
      "\xEF\xBB\xBF# French, partly\r\ncodepage = 1252\r\nlayout = RTL\nstring.125 = Fermer\n  string.101   =   Extraction de %s  \n"
      "string.128 = \"  octets \"\nSTARTDLG.install = Installer \"maintenant\" \\\\ \\n2\n"
      "STARTDLG.caption = Archive auto-extractible \xC3\xA9t\xC3\xA9\n"
      "STARTDLG.scale = 150*110\nRENAMEDLG.scale = 100*100\n"
      "string.133 = All files\n";

  MessageBlock block = buildMessageBlock(good, "fr.txt", true);
  EXPECT_EQ(5, block.translated);  // the English one given as it is does not count
  EXPECT_EQ(static_cast<int>(translatableTexts().size()), block.total);
  EXPECT_EQ('\0', block.bytes.back());
  installBlock(block.bytes);
  decideLayoutDirection(false);
  EXPECT_TRUE(g_messageTable.rightToLeft);
  EXPECT_EQ("Fermer", lookup("Close", nullptr, 's'));
  EXPECT_EQ("  octets ", lookup("bytes", nullptr, 's'));
  EXPECT_EQ("Installer \"maintenant\" \\ \n2", lookup("Install", "STARTDLG", '$'));
  // Windows texts are in the code page: e-acute is one byte.
  EXPECT_EQ("Archive auto-extractible \xE9t\xE9", lookup("Vylant self-extracting archive", "STARTDLG", '$'));
  EXPECT_EQ("Cancel", lookup("Cancel", "STARTDLG", '$'));
  int x, y;
  dialogScale("STARTDLG", &x, &y);
  EXPECT_EQ(150, x);
  EXPECT_EQ(110, y);
  dialogScale("RENAMEDLG", &x, &y);
  EXPECT_EQ(100, x);

  // The module's loadText through the table; untranslated ids stay English.
  setMessageLookup(tableText);
  EXPECT_STREQ("Extraction de %s", loadText(MsgExtracting));
  EXPECT_STREQ("Skipping %s", loadText(MsgSkipping));

  // For the Linux module the texts stay UTF-8.
  installBlock(buildMessageBlock(good, "fr.txt", false).bytes);
  EXPECT_EQ("Archive auto-extractible \xC3\xA9t\xC3\xA9", lookup("Vylant self-extracting archive", "STARTDLG", '$'));
}

TEST_F(Translation, FaultsNameTheLine) {
  const std::string longText(256, 'x');
  struct Case {
    std::string file;
    bool windows;
    const char* says;
  } cases[] = {
      {"\nstring.999 = x\n", true, "fr.txt:2: unknown key string.999"},
      {"STARTDLG.instal = x\n", true, "unknown key"},
      {"string.125 = a\nstring.125 = b\n", true, "fr.txt:2: string.125 was given before, on line 1"},
      {"string.101 = Extraction\n", true, "placeholders"},
      {"string.101 = %d fichiers\n", true, "placeholders"},
      {"string.125 = 100%\n", true, "placeholders"},
      {"string.125 = " + longText + "\n", false, "longer than the 255 bytes"},
      {"string.125 = a\\qb\n", true, "unknown escape"},
      {"string.125 = \xC3\n", true, "not UTF-8"},
      {"string.125 = \xC0\xAF\n", true, "not UTF-8"},
      {"string.125 = \n", true, "empty text"},
      {"string.125 Fermer\n", true, "expected KEY = text"},
      {"string.125 = Fermer\xC3\xA9\n", true, "code page"},  // none named
      {"codepage = 1251\nstring.125 = \xC3\xA9\n", true, "does not have"},
      {"codepage = 65001\n", true, "codepage 65001"},
      {"layout = up\n", true, "layout is LTR or RTL"},
      {"STARTDLG.scale = 150\n", true, "WIDTH*HEIGHT"},
      {"STARTDLG.scale = 0*100\n", true, "WIDTH*HEIGHT"},
      {"NODLG.scale = 100*100\n", true, "unknown dialog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      buildMessageBlock(c.file, "fr.txt", c.windows);
      ADD_FAILURE() << "accepted";
    } catch (const TranslationError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // A percent sign of its own, written %%, is no placeholder; non-ASCII text
  // needs no code page in a Linux installer.
  EXPECT_NO_THROW(buildMessageBlock("string.125 = 100%% fertig\n", "de.txt", true));
  EXPECT_NO_THROW(buildMessageBlock("string.125 = Schlie\xC3\x9F" "en\n", "de.txt", false));
  // A table past what the module reads is refused: every dialog text of
  // 1000 backslashes takes 2000 bytes escaped.
  std::string huge;
  std::string slashes;
  for (int i = 0; i < 1000; i++) slashes += "\\\\";
  for (const TranslatableText& t : translatableTexts())
    if (t.kind == '$') huge += t.key + " = " + slashes + "\n";
  try {
    buildMessageBlock(huge, "de.txt", true);
    ADD_FAILURE() << "accepted";
  } catch (const TranslationError& e) {
    EXPECT_NE(std::string(e.what()).find("65536 bytes"), std::string::npos) << e.what();
  }
}

TEST_F(Translation, TemplateIsATranslationOfEveryText) {
  const std::string t = translationTemplate();
  for (const TranslatableText& text : translatableTexts())
    EXPECT_NE(t.find("\n" + text.key + " = "), std::string::npos) << text.key;
  // Read back unchanged, it translates nothing and is accepted as it is.
  MessageBlock block = buildMessageBlock(t, "template.txt", true);
  EXPECT_EQ(0, block.translated);
  installBlock(block.bytes);
  EXPECT_EQ("Insert a disk with this volume and press \"OK\" to try again or press \"Cancel\" to break extraction",
            lookup("Insert a disk with this volume and press \"OK\" to try again or press \"Cancel\" to break "
                   "extraction",
                   "ASKNEXTVOL", '$'));
}

}  // namespace
