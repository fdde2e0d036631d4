/*
 * Turns a translator's KEY = text file into the message-table block the installer module reads,
 * and writes the template a translation starts from. translatableTexts lists every replaceable
 * text with its key, kind, dialog prefix, English original and byte limit, and both the template
 * and the reader walk that list. buildMessageBlock first parses and checks the whole file into a
 * key-to-value map. It then encodes each changed text and writes one line per text, keyed by the
 * CRC-32 of its kind, prefix and English text, followed by scale and layout entries and a closing
 * NUL.
 */
#include "pack/translation.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>

#include "pack/code_page.h"
#include "ui/message_table.h"
#include "ui/messages.h"

namespace {

// What lookupMessage of the module copies: a string-table text goes into a
// 256-byte buffer, a dialog text into 1024 bytes.
constexpr size_t kStringBytes = 255;
constexpr size_t kDialogBytes = 1023;
// Files past 1 MiB are refused before any parsing.
constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxLineBytes = 4096;
// Bounds for each of a scale's two percentages, both inclusive.
constexpr int kMinScale = 1, kMaxScale = 1000;

// One dialog caption or control text; dialog is the prefix of its key and of its table entry.
struct DialogText {
  const char* dialog;
  const char* name;
  const char* english;
};

// The dialog templates' captions and control texts (res/vylsfx.rc); a unit
// test holds the two together.
const DialogText kDialogTexts[] = {
    {"STARTDLG", "caption", "Vylant self-extracting archive"},
    {"STARTDLG", "destination", "&Destination folder"},
    {"STARTDLG", "browse", "Bro&wse..."},
    {"STARTDLG", "progress", "Installation progress"},
    {"STARTDLG", "install", "Install"},
    {"STARTDLG", "cancel", "Cancel"},
    {"LICENSEDLG", "caption", "License"},
    {"LICENSEDLG", "accept", "Accept"},
    {"LICENSEDLG", "decline", "Decline"},
    {"GETPASSWORD1", "caption", "Enter password"},
    {"GETPASSWORD1", "prompt", "&Enter password for the encrypted file:"},
    {"GETPASSWORD1", "ok", "OK"},
    {"GETPASSWORD1", "cancel", "Cancel"},
    {"ASKNEXTVOL", "caption", "Next volume is required"},
    {"ASKNEXTVOL", "need", "You need to have the following volume to continue extraction:"},
    {"ASKNEXTVOL", "browse", "&Browse..."},
    {"ASKNEXTVOL", "insert",
     "Insert a disk with this volume and press \"OK\" to try again or press \"Cancel\" to break extraction"},
    {"ASKNEXTVOL", "ok", "OK"},
    {"ASKNEXTVOL", "cancel", "Cancel"},
    {"REPLACEFILEDLG", "caption", "Confirm file replace"},
    {"REPLACEFILEDLG", "exists", "The following file already exists"},
    {"REPLACEFILEDLG", "replace", "Would you like to replace the existing file"},
    {"REPLACEFILEDLG", "with", "with this one ?"},
    {"REPLACEFILEDLG", "yes", "&Yes"},
    {"REPLACEFILEDLG", "yes_all", "Yes to &All"},
    {"REPLACEFILEDLG", "rename", "&Rename"},
    {"REPLACEFILEDLG", "no", "&No"},
    {"REPLACEFILEDLG", "no_all", "No to A&ll"},
    {"REPLACEFILEDLG", "cancel", "&Cancel"},
    {"RENAMEDLG", "caption", "Rename"},
    {"RENAMEDLG", "rename", "Rename file"},
    {"RENAMEDLG", "to", "to"},
    {"RENAMEDLG", "ok", "OK"},
    {"RENAMEDLG", "cancel", "Cancel"},
};

// Bitwise reflected CRC-32 with polynomial 0xEDB88320, continuing from crc and without the final
// inversion, so calls can be chained over several strings; 0u - (crc & 1u) is all ones only when
// the low bit is set.
uint32_t keyCrc(uint32_t crc, const std::string& bytes) {
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// The table's key: CRC-32 of kind, prefix and English text, in lowercase hex.
std::string entryKey(char kind, const std::string& prefix, const std::string& english) {
  // Chaining the three calls gives the CRC of the concatenation: kind '$', prefix "LTR" and text
  // "LTR" hash exactly as the string "$LTRLTR" would.
  const uint32_t crc = ~keyCrc(keyCrc(keyCrc(0xFFFFFFFFu, std::string(1, kind)), prefix), english);
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(crc));
  return digits;
}

// A text as the block writes it: the escapes the module undoes.
std::string blockEscape(const std::string& text) {
  // Unlike fileEscape, quotes and carriage returns are escaped too, because each entry's value
  // sits between quotes on a CRLF-ended line.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// A text as the translation file writes it.
std::string fileEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  // Quotes are added rather than escaped: the reader trims blanks and strips one pair of
  // surrounding quotes, so a leading or trailing blank survives, and a text that begins with a
  // quote keeps it.
  if (!out.empty() && (out.front() == ' ' || out.back() == ' ' || out.front() == '"'))
    out = "\"" + out + "\"";
  return out;
}

// Bytes 0x80 to 0xC1 and 0xF5 upward cannot start a character; each multibyte sequence is decoded
// to reject overlong forms, surrogates and values past U+10FFFF.
bool validUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      i++;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte is at i + n, so it must lie inside the string: a lone 0xC3 at the
    // end fails here.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; k++) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Overlong forms, UTF-16 halves and values past U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

bool isAscii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  return s.substr(b, e - b);
}

// A percentage of a scale, 1 .. 1000; -1 when it is not one.
int percent(const std::string& s) {
  // At most four digits keeps stoi far from overflow; leading zeros are accepted, so "0100" reads
  // as 100.
  if (s.empty() || s.size() > 4 || s.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int v = std::stoi(s);
  return v >= kMinScale && v <= kMaxScale ? v : -1;
}

}  // namespace

const std::vector<TranslatableText>& translatableTexts() {
  // Built once, on first call. String-table texts come before the dialog texts, and that order
  // decides the template's sections and the order of the block's entries.
  static const std::vector<TranslatableText> texts = [] {
    std::vector<TranslatableText> list;
    for (int id = MsgSelectDestination; id <= MsgIntroLast; id++) {
      const char* english = builtInText(id);
      // Ids without a built-in text are left out.
      if (*english)
        list.push_back({"string." + std::to_string(id), 's', "", english, kStringBytes});
    }
    for (const DialogText& d : kDialogTexts)
      list.push_back({std::string(d.dialog) + "." + d.name, '$', d.dialog, d.english, kDialogBytes});
    return list;
  }();
  return texts;
}

const std::vector<std::string>& translatableDialogs() {
  static const std::vector<std::string> dialogs = {"STARTDLG",     "LICENSEDLG",     "GETPASSWORD1",
                                                   "ASKNEXTVOL",   "REPLACEFILEDLG", "RENAMEDLG"};
  return dialogs;
}

std::string translationTemplate() {
  std::string out =
      "# A translation of the installer's texts (docs/translation.md).\n"
      "# One text per line: KEY = text, in UTF-8. Lines starting with # are\n"
      "# comments. Keys left out keep the English text. In a text, \\n is a new\n"
      "# line, \\t a tab and \\\\ a backslash; quotes around the whole text keep\n"
      "# its leading and trailing blanks. Placeholders such as %s stay as they\n"
      "# are, in the same order; a percent sign of its own is written %%.\n"
      "#\n"
      "# The Windows code page of the language (874, 932, 936, 949, 950,\n"
      "# 1250 to 1258): the Windows installer's texts are written in it.\n"
      "# codepage = 1252\n"
      "# RTL mirrors every dialog for right-to-left languages.\n"
      "# layout = LTR\n"
      "# A dialog may be made larger for longer texts: width*height in percent.\n";
  // Scale lines are written commented out, at the default 100*100, which writes no entry.
  for (const std::string& d : translatableDialogs()) out += "# " + d + ".scale = 100*100\n";
  std::string section;
  for (const TranslatableText& t : translatableTexts()) {
    // A header is written whenever the section changes, so each dialog gets just one because
    // kDialogTexts keeps a dialog's texts together.
    const std::string s = t.kind == 's' ? "Messages" : "Dialog " + t.prefix;
    if (s != section) {
      out += "\n# " + s + "\n";
      section = s;
    }
    out += t.key + " = " + fileEscape(t.english) + "\n";
  }
  return out;
}

// "MZ" is the signature a DOS or Windows executable starts with; a module shorter than two bytes
// compares unequal.
bool isWindowsModule(const std::string& module) { return module.compare(0, 2, "MZ") == 0; }

MessageBlock buildMessageBlock(const std::string& fileText, const std::string& fileName,
                               bool windowsModule) {
  if (fileText.size() > kMaxFileBytes)
    throw TranslationError(fileName + ": a translation file is at most " +
                           std::to_string(kMaxFileBytes) + " bytes");
  std::map<std::string, const TranslatableText*> byKey;
  for (const TranslatableText& t : translatableTexts()) byKey[t.key] = &t;
  std::set<std::string> dialogs(translatableDialogs().begin(), translatableDialogs().end());

  struct Value {
    std::string text;
    int line;
  };
  std::map<std::string, Value> values;
  int codePage = 0;
  bool rightToLeft = false;

  size_t pos = 0;
  int lineNo = 0;
  // Splits on LF; after the last line pos moves past the end, so a final newline adds no empty
  // line.
  while (pos < fileText.size()) {
    size_t end = fileText.find('\n', pos);
    if (end == std::string::npos) end = fileText.size();
    std::string line = fileText.substr(pos, end - pos);
    pos = end + 1;
    lineNo++;
    const std::string where = fileName + ":" + std::to_string(lineNo) + ": ";
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A UTF-8 byte order mark is dropped only at the start of the first line.
    if (lineNo == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (line.size() > kMaxLineBytes)
      throw TranslationError(where + "line longer than " + std::to_string(kMaxLineBytes) + " bytes");
    if (!validUtf8(line)) throw TranslationError(where + "not UTF-8 text");
    const std::string t = trim(line);
    // A # starts a comment only as the first non-blank character; later on a line it is part of
    // the text.
    if (t.empty() || t[0] == '#') continue;
    // The first '=' splits, so texts may contain '='.
    const size_t eq = t.find('=');
    if (eq == std::string::npos) throw TranslationError(where + "expected KEY = text");
    const std::string key = trim(t.substr(0, eq));
    std::string raw = trim(t.substr(eq + 1));
    // One pair of surrounding quotes is removed, which keeps leading and trailing blanks; a single
    // '"' stays as text.
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
    std::string text;
    for (size_t i = 0; i < raw.size(); i++) {
      const char c = raw[i];
      // Raw tabs are allowed, other control bytes are not; the CR has already been removed.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
        throw TranslationError(where + "control character in the text");
      if (c != '\\') {
        text += c;
        continue;
      }
      // A backslash at the end of the text yields 0 and falls into the unknown-escape error.
      const char e = i + 1 < raw.size() ? raw[++i] : 0;
      if (e == 'n') text += '\n';
      else if (e == 't') text += '\t';
      else if (e == '\\') text += '\\';
      else if (e == '"') text += '"';
      else throw TranslationError(where + "unknown escape (use \\n, \\t, \\\\ or \\\")");
    }
    // Every key counts, codepage, layout and scales included, since all of them are stored below.
    if (values.count(key))
      throw TranslationError(where + key + " was given before, on line " +
                             std::to_string(values[key].line));
    if (key == "codepage") {
      // Five digits at most keeps stoi in range; any other text becomes 0 and is left to
      // knownCodePage.
      const bool digits = !text.empty() && text.size() <= 5 &&
                          text.find_first_not_of("0123456789") == std::string::npos;
      codePage = digits ? std::stoi(text) : 0;
      if (!knownCodePage(codePage))
        throw TranslationError(where + "codepage " + text +
                               " is not one of 874, 932, 936, 949, 950, 1250 to 1258");
    } else if (key == "layout") {
      if (text != "LTR" && text != "RTL") throw TranslationError(where + "layout is LTR or RTL");
      rightToLeft = text == "RTL";
    } else if (key.size() > 6 && key.compare(key.size() - 6, 6, ".scale") == 0) {
      const std::string dialog = key.substr(0, key.size() - 6);
      if (!dialogs.count(dialog)) throw TranslationError(where + "unknown dialog " + dialog);
      // Split at the first '*': "120*110" checks 120 and 110, while "120*110*5" fails because
      // "110*5" is not a number.
      const size_t star = text.find('*');
      if (star == std::string::npos || percent(text.substr(0, star)) < 0 ||
          percent(text.substr(star + 1)) < 0)
        throw TranslationError(where + "a scale is WIDTH*HEIGHT, percentages from 1 to 1000");
    } else if (!byKey.count(key)) {
      throw TranslationError(where + "unknown key " + key +
                             " (vylpack --lang-template lists the keys)");
    } else {
      const TranslatableText& english = *byKey[key];
      if (text.empty()) throw TranslationError(where + "empty text for " + key);
      // Only string-table texts must keep their placeholders; dialog texts are checked only for
      // being empty.
      if (english.kind == 's' && !sameConversions(text.c_str(), english.english.c_str()))
        throw TranslationError(where + key +
                               " must keep the placeholders of the English text, in order "
                               "(\"" + english.english + "\"); a percent sign is written %%");
    }
    values[key] = {text, lineNo};
  }

  // The texts in the bytes the module shows: the code page for Windows, as
  // they are (UTF-8) for Linux.
  auto encode = [&](const std::string& text, int line) {
    if (!windowsModule || isAscii(text)) return text;
    if (codePage == 0)
      throw TranslationError(fileName + ":" + std::to_string(line) +
                             ": the text is not ASCII; name the language's Windows code page "
                             "(codepage = 1252, ...)");
    std::string out;
    if (!encodeCodePage(text, codePage, out))
      throw TranslationError(fileName + ":" + std::to_string(line) + ": the text has characters code page " +
                             std::to_string(codePage) + " does not have");
    return out;
  };

  MessageBlock block;
  block.bytes = std::string("***") + "messages***\r\n";
  for (const TranslatableText& t : translatableTexts()) {
    block.total++;
    auto it = values.find(t.key);
    // Texts left out or equal to the English one write no entry, so translated counts only changes
    // while total counts every text.
    if (it == values.end() || it->second.text == t.english) continue;
    const std::string text = encode(it->second.text, it->second.line);
    // The limit applies to the encoded bytes: 200 Cyrillic letters are 400 bytes in UTF-8, over a
    // string's 255, but 200 in code page 1251.
    if (text.size() > t.maxBytes)
      throw TranslationError(fileName + ":" + std::to_string(it->second.line) + ": " + t.key +
                             " is longer than the " + std::to_string(t.maxBytes) +
                             " bytes the installer shows");
    // The key is derived from the English text, so if that text changes, its entry gets a
    // different key.
    block.bytes += entryKey(t.kind, t.prefix, t.english) + "=\"" + blockEscape(text) + "\"\r\n";
    block.translated++;
  }
  for (const std::string& d : translatableDialogs()) {
    auto it = values.find(d + ".scale");
    // Scales other than the default get a key with an empty English part; the value needs no
    // escaping, since only digits and '*' passed the check.
    if (it != values.end() && it->second.text != "100*100")
      block.bytes += entryKey('$', d, "") + "=\"" + it->second.text + "\"\r\n";
  }
  if (rightToLeft) block.bytes += entryKey('$', "LTR", "LTR") + "=\"RTL\"\r\n";
  // The NUL ends the block and is counted in the size check.
  block.bytes += '\0';
  if (block.bytes.size() > kMessageBlockBytes)
    throw TranslationError(fileName + ": the translated texts take more than the " +
                           std::to_string(kMessageBlockBytes) + " bytes an installer's table holds");
  return block;
}
