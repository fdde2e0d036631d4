// Extraction below one folder, resolved from that folder's own descriptor.
//
// While a FolderWalk is alive, the POSIX file services (creating files and
// folders, setting times and modes, deleting, the link check) take every
// relative name below its root component by component: each folder is
// opened with O_DIRECTORY|O_NOFOLLOW from the descriptor of the one above
// it, and the operation is done relative to the last one (openat, mkdirat,
// utimensat and fchmodat without following links, unlinkat). A symbolic
// link planted in the destination, before the run or during it, therefore
// cannot lead a write, a new folder, a time or a mode outside it: the walk
// refuses the name instead. Folders once verified stay open in a small
// cache, so files of the same folder cost no further checks.
//
// Windows has no such walk; there the names are checked for reparse
// points before use (linkOnPath) and the object does nothing.
#pragma once

class FolderWalk {
 public:
  // root: the folder the names start from, as the names spell it (empty:
  // the current folder). Only one walk is active at a time; a second one
  // while another lives does nothing.
  explicit FolderWalk(const char* root);
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;
  bool active() const { return active_; }

 private:
  bool active_;
};
