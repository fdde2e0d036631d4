// Translations of the module's texts: the translator's file (KEY = text,
// UTF-8) and the message table vylpack writes from it between the module
// and the archive. docs/translation.md is the translator's side of this.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

// A translation file that cannot be used; the message names the file and
// the line.
class TranslationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One text of the module a translation may replace.
struct TranslatableText {
  std::string key;      // the translator's name for it: string.125, STARTDLG.install, ...
  char kind;            // 's' string table, '$' dialog text
  std::string prefix;   // the dialog's resource name for '$'; empty for 's'
  std::string english;  // the text as the module has it
  size_t maxBytes;      // what the module's buffer holds of a replacement
};

// Every translatable text: the string table (ids 100 to 155), each dialog's
// caption and control texts. Besides these a file may set "layout" (LTR or
// RTL), "codepage" and DIALOG.scale ("X*Y", percentages).
const std::vector<TranslatableText>& translatableTexts();

// The dialogs whose size a translation may scale.
const std::vector<std::string>& translatableDialogs();

// A file to start a translation from: every key with its English text.
std::string translationTemplate();

// Whether the module's bytes are a Windows program: its texts are then
// written in the translation's code page, else in UTF-8 (the Linux module).
bool isWindowsModule(const std::string& module);

struct MessageBlock {
  std::string bytes;   // the block as it goes into the installer, NUL included
  int translated = 0;  // texts that differ from the English ones
  int total = 0;       // translatable texts
};

// Reads a translation file (fileName only names it in errors) and makes the
// message-table block for a Windows or a Linux module. Keys the file leaves
// out keep the English text. Throws TranslationError.
MessageBlock buildMessageBlock(const std::string& fileText, const std::string& fileName,
                               bool windowsModule);
