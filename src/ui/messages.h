// Texts by message id. The module's own texts are English; a translated
// module installs a lookup that is asked first.
#pragma once

// The text of id: the installed lookup's, else the built-in English one,
// else "" (an id without text shows nothing). Never null. Texts are used as
// formats with the English text's arguments, so a translated text is taken
// only when it asks for the same conversions in the same order.
const char* loadText(int id);

// The built-in English text of id; "" for an id without one.
const char* builtInText(int id);

// Whether translated asks for exactly the conversions of english ("%s",
// ...), in the same order; "%%" is text. loadText takes a translation only
// when this holds, and the maker checks translations by the same rule.
bool sameConversions(const char* translated, const char* english);

// Installs the lookup that loadText asks first; it returns null for ids it
// does not translate. Null removes it.
void setMessageLookup(const char* (*lookup)(int id));

// Ids used across the engine.
enum MessageId : int {
  MsgSelectDestination = 100,
  MsgExtracting = 101,
  MsgSkipping = 102,
  MsgUnexpectedEnd = 103,
  MsgFileHeaderCorrupt = 104,
  MsgCommentHeaderCorrupt = 105,
  MsgCommentCorrupt = 106,
  MsgNoMemory = 107,
  MsgUnknownMethod = 108,
  MsgCannotOpen = 109,
  MsgCannotCreate = 110,
  MsgCannotCreateFolder = 111,
  MsgEncryptedCrcFailed = 112,
  MsgCrcFailed = 113,
  MsgPackedCrcFailed = 114,
  MsgWrongPassword = 115,
  MsgWriteError = 116,
  MsgReadError = 117,
  MsgCloseError = 118,
  MsgVolumeAbsent = 119,
  MsgUnknownFormat = 120,
  MsgExtractingFrom = 121,
  MsgNextVolume = 123,
  MsgArchiveHeaderCorrupt = 124,
  MsgClose = 125,
  MsgError = 126,
  MsgErrorsSummary = 127,
  MsgBytes = 128,
  MsgModifiedOn = 129,
  MsgFolderNotAccessible = 130,
  MsgCreateErrorsSummary = 131,
  MsgCrcErrorsSummary = 132,
  MsgAllFiles = 133,
  MsgIntroFirst = 150,
  MsgIntroLast = 155
};
