/*
 * Keeps the built-in English texts by id and an optional lookup for translations. loadText asks
 * the installed lookup first and takes its answer only when nextConversion, walking both texts,
 * finds the same sequence of conversion letters, since callers pass arguments that fit the English
 * text. Otherwise it returns the English text, or "" for an id with none.
 */
#include "ui/messages.h"

#include <cstring>

namespace {

struct Text {
  int id;
  const char* text;
};

// builtInText searches this table linearly. The ids are not contiguous (122 and 134 to 149 are
// absent), and those ids give "".
const Text kEnglish[] = {
    {100, "Select destination folder"},
    {101, "Extracting %s"},
    {102, "Skipping %s"},
    {103, "Unexpected end of archive"},
    {104, "The file \"%s\" header is corrupt"},
    {105, "The archive comment header is corrupt"},
    {106, "The archive comment is corrupt"},
    {107, "Not enough memory"},
    {108, "Unknown method in %s"},
    {109, "Cannot open %s"},
    {110, "Cannot create %s"},
    {111, "Cannot create folder %s"},
    {112, "CRC failed in the encrypted file %s (wrong password ?)"},
    {113, "CRC failed in %s"},
    {114, "Packed data CRC failed in %s"},
    {115, "Wrong password for %s"},
    {116, "Write error in the file %s. Probably the disk is full"},
    {117, "Read error in the file %s"},
    {118, "File close error"},
    {119, "The required volume is absent"},
    {120, "The archive is either in unknown format or damaged"},
    {121, "Extracting from %s"},
    {123, "Next volume"},
    {124, "The archive header is corrupt"},
    {125, "Close"},
    {126, "Error"},
    {127, "Errors encountered while performing the operation\n"
          "Look at the information window for more details"},
    {128, "bytes"},
    {129, "modified on"},
    {130, "folder is not accessible"},
    {131, "Some files could not be created.\n"
          "Please close all applications, reboot Windows and restart this installation"},
    {132, "Some installation files are corrupt.\n"
          "Please download a fresh copy and retry the installation"},
    {133, "All files"},
    {150, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"},
    {151, "<li>Use <b>Browse</b> button to select the destination"},
    {152, "folder from the folders tree. It can be also entered"},
    {153, "manually.</lI><br><br>"},
    {154, "<lI>If the destination folder does not exist, it will be"},
    {155, "created automatically before extraction.</lI></ul>"},
};

// Null until setMessageLookup installs a lookup; until then loadText returns English texts only.
const char* (*g_lookup)(int) = nullptr;

// Steps to the next conversion of a format ("%%" is text, not a conversion)
// and returns its letter, or 0 at the end. Flags, width and precision are
// part of the conversion.
char nextConversion(const char*& p) {
  while (*p) {
    if (*p++ != '%') continue;
    if (*p == '%') {
      p++;
      continue;
    }
    while (*p && std::strchr("-+ #0123456789.*hlLqjzt", *p)) p++;
    // A '%' at the very end of the text gives '?' rather than 0, so the end of the text is not
    // reported in that step.
    return *p ? *p++ : '?';
  }
  return 0;
}

}  // namespace

const char* builtInText(int id) {
  for (const Text& t : kEnglish)
    if (t.id == id) return t.text;
  return "";
}

// A translated text is used as the format of the English one, with the
// English one's arguments: it must ask for exactly the same conversions.
bool sameConversions(const char* translated, const char* english) {
  const char* t = translated;
  const char* e = english;
  for (;;) {
    char a = nextConversion(t);
    char b = nextConversion(e);
    // Only the letters are compared: "%5d" matches "%d", but "%d" against "%s" fails, and so does
    // an extra or missing conversion, whose letter meets the other side's 0.
    if (a != b) return false;
    if (a == 0) return true;
  }
}

void setMessageLookup(const char* (*lookup)(int id)) { g_lookup = lookup; }

const char* loadText(int id) {
  const char* english = builtInText(id);
  if (g_lookup) {
    const char* translated = g_lookup(id);
    // A null answer, or one whose conversions differ, falls back to English.
    if (translated && sameConversions(translated, english)) return translated;
  }
  return english;
}
