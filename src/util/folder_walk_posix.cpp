// The descriptor walk below the destination (see folder_walk.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/file_system_posix.h"
#include "util/folder_walk.h"
#include "run/run_state.h"  // kPathChars

namespace {

// Verified folders kept open. Files come folder by folder, so a few slots
// serve nearly every name; the bound keeps descriptors few.
constexpr int kCachedFolders = 16;

struct CachedFolder {
  int fd;
  size_t length;  // of path; 0 for a free slot
  unsigned lastUse;
  char path[kPathChars];
};

struct WalkState {
  int rootFd;
  size_t rootLength;
  unsigned clock;
  char root[kPathChars];  // system form, ending in '/' unless empty
  CachedFolder folders[kCachedFolders];
};

WalkState* g_walk = nullptr;

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isDotPart(const char* part, size_t n) {
  return (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.');
}

int cachedFolder(const char* path, size_t length) {
  for (CachedFolder& f : g_walk->folders) {
    if (f.length == length && std::memcmp(f.path, path, length) == 0) {
      f.lastUse = ++g_walk->clock;
      return f.fd;
    }
  }
  return -1;
}

// The folder's descriptor passes to the cache, which closes the least
// recently used one to make room.
void remember(const char* path, size_t length, int fd) {
  CachedFolder* slot = &g_walk->folders[0];
  for (CachedFolder& f : g_walk->folders) {
    if (f.length == 0) {
      slot = &f;
      break;
    }
    if (f.lastUse < slot->lastUse) slot = &f;
  }
  if (slot->length != 0) close(slot->fd);
  std::memcpy(slot->path, path, length);
  slot->length = length;
  slot->fd = fd;
  slot->lastUse = ++g_walk->clock;
}

// One folder below parent; a missing one is made when makeFolders.
int openPart(int parent, const char* part, bool makeFolders) {
  int fd = openat(parent, part, kOpenFolder);
  if (fd >= 0 || errno != ENOENT || !makeFolders) return fd;
  if (mkdirat(parent, part, 0777) != 0 && errno != EEXIST) return -1;
  return openat(parent, part, kOpenFolder);
}

}  // namespace

FolderWalk::FolderWalk(const char* root) : active_(false) {
  if (g_walk) return;
  WalkState* w = static_cast<WalkState*>(std::calloc(1, sizeof(WalkState)));
  if (!w) return;
  if (root && root[0]) {
    if (!systemPath(root, nullptr, w->root)) {
      std::free(w);
      return;
    }
    size_t n = std::strlen(w->root);
    if (w->root[n - 1] != '/') {
      if (n + 1 >= kPathChars) {
        std::free(w);
        return;
      }
      w->root[n++] = '/';
      w->root[n] = 0;
    }
    w->rootLength = n;
  }
  // The destination itself is the user's choice and may be a link; what
  // lies below it is the archive's.
  w->rootFd = open(w->rootLength ? w->root : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (w->rootFd < 0) {
    std::free(w);
    return;
  }
  g_walk = w;
  active_ = true;
}

FolderWalk::~FolderWalk() {
  if (!active_) return;
  for (CachedFolder& f : g_walk->folders)
    if (f.length != 0) close(f.fd);
  close(g_walk->rootFd);
  std::free(g_walk);
  g_walk = nullptr;
}

int walkToFolder(const char* path, bool makeFolders, const char** leaf) {
  if (!g_walk || !path) return kNotWalked;
  const char* rel = path;
  if (g_walk->rootLength) {
    if (std::strncmp(path, g_walk->root, g_walk->rootLength) != 0) return kNotWalked;
    rel += g_walk->rootLength;
  } else if (path[0] == '/') {
    return kNotWalked;
  }
  while (*rel == '/') rel++;
  const char* slash = std::strrchr(rel, '/');
  const char* last = slash ? slash + 1 : rel;
  if (!*last || isDotPart(last, std::strlen(last))) return kNotWalked;
  if (!slash) {
    *leaf = last;
    return g_walk->rootFd;
  }

  // The folder part, without trailing separators; "." and ".." parts are
  // not the walk's (safe names have none).
  size_t length = size_t(slash - rel);
  while (length > 0 && rel[length - 1] == '/') length--;
  for (size_t i = 0; i < length;) {
    size_t j = i;
    while (j < length && rel[j] != '/') j++;
    if (isDotPart(rel + i, j - i)) return kNotWalked;
    i = j + 1;
  }
  // *leaf is set only for a name the walk takes: otherwise the caller goes
  // on with the whole path.
  *leaf = last;
  if (length == 0) return g_walk->rootFd;
  int fd = cachedFolder(rel, length);
  if (fd >= 0) return fd;

  // From the nearest folder on the way that is known already.
  int base = g_walk->rootFd;
  size_t done = 0;
  for (size_t k = length; k-- > 0;) {
    if (rel[k] != '/') continue;
    size_t n = k;
    while (n > 0 && rel[n - 1] == '/') n--;
    if (n == 0) break;
    int known = cachedFolder(rel, n);
    if (known >= 0) {
      base = known;
      done = k + 1;
      break;
    }
  }
  int current = base;
  char part[kPathChars];
  for (size_t i = done; i < length;) {
    size_t j = i;
    while (j < length && rel[j] != '/') j++;
    if (j > i) {
      std::memcpy(part, rel + i, j - i);
      part[j - i] = 0;
      int next = openPart(current, part, makeFolders);
      const int saved = errno;
      if (current != base) close(current);
      if (next < 0) {
        errno = saved;
        return -1;
      }
      current = next;
    }
    i = j + 1;
  }
  if (current == base) return base;
  remember(rel, length, current);
  return current;
}
