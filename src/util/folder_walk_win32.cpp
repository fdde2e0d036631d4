#include "util/folder_walk.h"

// Names are checked for reparse points one by one (linkOnPath).
FolderWalk::FolderWalk(const char*) : active_(false) {}
FolderWalk::~FolderWalk() {}
