#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypt/key_derivation.h"
#include "run/exit_state.h"
#include "run/run_state.h"
#include "script/console_script.h"
#include "script/script.h"
#include "util/strings.h"

// Replaces the module's own endProcess (run/exit_state_posix.cpp, which then
// is not linked): a fatal error unwinds back to runToEnd, so that one input
// cannot end the fuzzer, and the objects on the way are destroyed.
[[noreturn]] void endProcess(int code) { throw FuzzExit{code}; }

bool FuzzUi::promptPassword(int, const char*, char* out, size_t outSize) {
  copyString(out, kFuzzPassword, outSize);
  return true;
}

void beginFuzzInput() {
  static FuzzUi ui;
  reclaimLeakedBlocks();
  resetRunState();
  resetExitState();
  resetUserBreakClock();
  resetScriptState();
  resetConsoleScript();
  setUserInterface(&ui);
}

const std::string& fuzzFolder() {
  static std::string folder = [] {
    const char* base = std::getenv("VYL_FUZZ_TMP");
    struct stat st;
    if (!base || !*base) base = stat("/dev/shm", &st) == 0 && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
    if (!base) base = std::getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    std::string pattern = std::string(base) + "/vylfuzz.XXXXXX";
    char* made = mkdtemp(&pattern[0]);
    if (!made) {
      std::perror("vylfuzz: cannot make a work folder");
      std::abort();
    }
    // Removed at exit; a crash leaves it for the reproduction.
    std::atexit([] { emptyFuzzFolder(fuzzFolder()); rmdir(fuzzFolder().c_str()); });
    return std::string(made);
  }();
  return folder;
}

bool writeFuzzFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  return done == size;
}

namespace {
// Read-only folders made by an extraction must not stop the removal.
int openUp(const char* path, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_D || type == FTW_DNR) chmod(path, 0700);
  return 0;
}
int removeOne(const char* path, const struct stat*, int, struct FTW* ftw) {
  if (ftw->level == 0) return 0;
    remove(path);
  return 0;
}
}  // namespace

void emptyFuzzFolder(const std::string& folder) {
  mkdir(folder.c_str(), 0700);
  chmod(folder.c_str(), 0700);
  nftw(folder.c_str(), openUp, 16, FTW_PHYS);
  nftw(folder.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}
