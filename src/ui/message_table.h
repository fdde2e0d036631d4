// The message table of a translated module: a text block placed in the module
// file before the archive, one entry per line of the form
//   xxxxxxxx="text"
// where xxxxxxxx is the CRC-32 (lowercase hex) of a kind character, an
// optional prefix and the English text the entry replaces. Kind 's' entries
// replace string-table texts, kind '$' entries dialog captions and control
// texts (prefix: the dialog's resource name), a dialog's scale (empty text)
// and the layout direction (prefix and text "LTR", value "RTL").
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kMessageBlockBytes = 65536;

struct MessageTable {
  char* text;        // unescaped block, NUL-terminated; null without a table
  int size;
  bool rightToLeft;
};

extern MessageTable g_messageTable;

// Reads the block from the module file. A module without a block, with its
// archive before any block, or whose file cannot be read has no table.
// Returns whether a table was loaded. Does not decide the layout direction.
bool loadMessageTableFile(const char* modulePath);

// Decides rightToLeft: forced by the module (a dialog resource named "RTL"),
// else taken from the table's layout entry.
void decideLayoutDirection(bool moduleForcesRtl);

// Installs a table from raw block bytes (escapes and line ends not yet
// processed); the table takes ownership of the malloc'ed buffer, which must
// have room for one more byte than length. Passing null drops the table.
void setMessageTable(char* raw, size_t length);

// Unescapes a raw block in place: \n \r \t \" \\ become their characters,
// raw CR and LF become the line separator 0x0C. Stops at the first NUL.
// Returns the new length.
size_t unescapeMessageBlock(char* text, size_t length);

// The localized text for key into out (key and out may be the same buffer);
// the key itself when there is no table or no entry. prefix may be null.
void lookupMessage(const char* key, char* out, size_t outSize, const char* prefix, char kind);

// A dialog's scale entry "X*Y" (percentages, each kept within 1..1000);
// 100, 100 without one.
void dialogScale(const char* dialogName, int* x, int* y);

// A lookup for setMessageLookup (ui/messages.h): the built-in English text
// of id through the table (kind 's'), in a ring of eight 256-byte buffers
// (a text stays valid for eight more calls); null without a table.
const char* tableText(int id);
