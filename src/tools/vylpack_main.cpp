// vylpack: the maker of Vyl archives and installers.
//
//   vylpack a [switches] ARCHIVE PATH...   make an archive (or an installer)
//   vylpack l ARCHIVE                      list the entries
//   vylpack t ARCHIVE                      check every entry's CRC
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/block_format.h"
#include "pack/archive_check.h"
#include "pack/archive_writer.h"
#include "pack/pack_job.h"
#include "pack/pack_methods.h"
#include "pack/pack_platform.h"

namespace {

enum : int {
  ExitOk = PackExitOk,
  ExitWarning = PackExitWarning,
  ExitFatal = PackExitFatal,
  ExitOpen = PackExitOpen,
  ExitUsage = PackExitUsage,
  ExitCreate = PackExitCreate,
};

const char kUsage[] =
    "vylpack: makes Vyl archives and self-extracting installers\n"
    "\n"
    "usage:\n"
    "  vylpack a [switches] ARCHIVE PATH...   add files and folders (recursively) to a new archive\n"
    "  vylpack l ARCHIVE                      list the entries of an archive or installer\n"
    "  vylpack t ARCHIVE                      test: check every entry's CRC, write nothing\n"
    "  vylpack --help                         this text\n"
    "\n"
    "switches for a:\n"
    "  -m0 .. -m5       method: 0 stores, 1 .. 5 compress (faster .. smaller)\n"
    "  -z FILE          store FILE's text as the archive comment (the installation script)\n"
    "  --sfx MODULE     make an installer: MODULE's bytes followed by the archive\n"
    "  --overwrite      replace ARCHIVE when it exists (default: refuse)\n"
    "  --               end of switches (for paths that begin with '-')\n"
    "\n"
    "Paths are stored as given, relative: \"dir\" stores dir\\..., leading '/', drive\n"
    "letters, '.' and '..' are dropped.\n"
    "\n"
    "exit codes: 0 ok, 1 warnings, 2 fatal error or damaged archive, 3 CRC error,\n"
    "            6 cannot open an input, 7 bad command line, 9 cannot create the archive\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct AddOptions {
  int method = 0;
  bool methodGiven = false;
  std::string commentFile;
  std::string sfxModule;
  bool overwrite = false;
  std::string archive;
  std::vector<std::string> paths;
};

// A one-line progress display on stderr, shown only on a terminal and only
// when the work takes a while.
class Progress {
 public:
  Progress(bool enabled, uint64_t total)
      : enabled_(enabled), total_(total), start_(Clock::now()), last_(start_) {}
  void item(const std::string& name) {
    name_ = name;
    show(false);
  }
  void bytes(uint64_t n) {
    done_ += n;
    show(false);
  }
  void finish() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  void show(bool force) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (!force && (now - start_ < std::chrono::milliseconds(500) ||
                   now - last_ < std::chrono::milliseconds(100)))
      return;
    last_ = now;
    shown_ = true;
    const unsigned percent = total_ ? unsigned(done_ * 100 / total_) : 0;
    std::string name = name_;
    if (name.size() > 60) name = "..." + name.substr(name.size() - 57);
    std::fprintf(stderr, "\r\033[K%3u%%  %s", percent > 100 ? 100 : percent, name.c_str());
    std::fflush(stderr);
  }
  bool enabled_;
  uint64_t total_;
  uint64_t done_ = 0;
  Clock::time_point start_, last_;
  std::string name_;
  bool shown_ = false;
};

AddOptions parseAdd(const std::vector<std::string>& args) {
  AddOptions o;
  bool switches = true;
  std::vector<std::string> positional;
  for (size_t i = 2; i < args.size(); i++) {
    const std::string& a = args[i];
    if (switches && a == "--") {
      switches = false;
    } else if (switches && a.size() == 3 && a[0] == '-' && a[1] == 'm' && a[2] >= '0' &&
               a[2] <= '5') {
      o.method = a[2] - '0';
      o.methodGiven = true;
    } else if (switches && a.compare(0, 2, "-z") == 0) {
      if (a.size() > 2) {
        o.commentFile = a.substr(2);
      } else if (i + 1 < args.size()) {
        o.commentFile = args[++i];
      } else {
        throw UsageError("-z needs a file name");
      }
    } else if (switches && (a == "--sfx" || a.compare(0, 6, "--sfx=") == 0)) {
      if (a.size() > 6) {
        o.sfxModule = a.substr(6);
      } else if (i + 1 < args.size()) {
        o.sfxModule = args[++i];
      } else {
        throw UsageError("--sfx needs the module's file name");
      }
    } else if (switches && a == "--overwrite") {
      o.overwrite = true;
    } else if (switches && a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown switch " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty()) throw UsageError("no archive name given");
  if (positional.size() < 2) throw UsageError("nothing to add: name files or folders after " +
                                              positional[0]);
  o.archive = positional[0];
  o.paths.assign(positional.begin() + 1, positional.end());
  return o;
}

// The module must not hold the marker itself (readers would stop there) and
// must be short enough for the module to find the archive behind it.
void checkModule(const std::string& module, const std::string& path) {
  if (module.size() > kMarkerSearchLimit)
    throw UsageError("the module " + path + " is " + std::to_string(module.size()) +
                     " bytes; an installer's archive must start within the first " +
                     std::to_string(kMarkerSearchLimit) + " bytes");
  uint8_t marker[kMarkerSize];
  makeArchiveMarker(marker);
  const std::string m(reinterpret_cast<char*>(marker), kMarkerSize);
  if (module.find(m) != std::string::npos)
    throw UsageError("the module " + path + " already contains an archive");
}

int runAdd(const std::vector<std::string>& args) {
  const AddOptions o = parseAdd(args);
  std::unique_ptr<PackEncoder> encoder;
  if (o.method != 0) {
    std::string whyNot;
    encoder = createEncoder(o.method, false, whyNot);
    if (!encoder) throw UsageError(whyNot);
  }
  // Everything that can be missing is looked at before the archive exists.
  std::string comment, module;
  if (!o.commentFile.empty()) comment = readWholeFile(o.commentFile);
  if (!o.sfxModule.empty()) {
    module = readWholeFile(o.sfxModule);
    checkModule(module, o.sfxModule);
  }
  for (const std::string& p : o.paths) {
    SourceInfo info;
    if (!statSource(p, info)) throw InputError("cannot find " + p);
  }

  std::unique_ptr<ArchiveFile> file;
  try {
    file = ArchiveFile::create(o.archive, o.overwrite);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vylpack: %s\n", e.what());
    return ExitCreate;
  }
  try {
    uint64_t device = 0, index = 0;
    file->identity(device, index);
    const CollectResult collected = collectItems(o.paths, device, index);
    for (const std::string& w : collected.warnings) std::fprintf(stderr, "vylpack: %s\n", w.c_str());

    uint64_t total = 0, files = 0, folders = 0;
    for (const PackItem& item : collected.items) {
      total += item.info.size;
      (item.info.isDirectory ? folders : files)++;
    }
    Progress progress(stderrIsTerminal(), total);

    if (!module.empty()) file->put(reinterpret_cast<const uint8_t*>(module.data()), module.size());
    ArchiveWriter writer(*file);
    writer.setEncoder(encoder.get());
    writer.setProgress([&](uint64_t n) { progress.bytes(n); });
    writer.begin();
    if (!o.commentFile.empty()) {
      bool utf16 = false;
      const std::vector<uint8_t> data = commentDataFromText(comment, &utf16);
      writer.addComment(data, utf16, localTimeNow());
    }
    writeItems(writer, collected.items, [&](const PackItem& item) { progress.item(item.archiveName); });
    writer.finish();
    progress.finish();
    file->close();
    if (!module.empty()) markExecutable(o.archive);
    std::printf("%s: %llu file%s, %llu folder%s, %llu bytes%s\n", o.archive.c_str(),
                (unsigned long long)files, files == 1 ? "" : "s", (unsigned long long)folders,
                folders == 1 ? "" : "s", (unsigned long long)total,
                module.empty() ? "" : " (installer)");
    return collected.warnings.empty() ? ExitOk : ExitWarning;
  } catch (...) {
    // Never leave a half-written archive behind.
    file->discard();
    throw;
  }
}

std::string archiveArgument(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  bool switches = true;
  for (size_t i = 2; i < args.size(); i++) {
    if (switches && args[i] == "--") {
      switches = false;
    } else if (switches && args[i].size() > 1 && args[i][0] == '-') {
      throw UsageError("unknown switch " + args[i]);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 1) throw UsageError("name exactly one archive");
  return positional[0];
}

int run(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::fputs(kUsage, stderr);
    return ExitUsage;
  }
  const std::string& command = args[1];
  if (command == "--help" || command == "-h" || command == "-?" || command == "help") {
    std::fputs(kUsage, stdout);
    return ExitOk;
  }
  if (command == "a") return runAdd(args);
  if (command == "l") return listArchive(archiveArgument(args));
  if (command == "t") return testArchive(archiveArgument(args));
  throw UsageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(programArguments(argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vylpack: %s\n(vylpack --help lists the commands and switches)\n",
                 e.what());
    return ExitUsage;
  } catch (const InputError& e) {
    std::fprintf(stderr, "vylpack: %s\n", e.what());
    return ExitOpen;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vylpack: out of memory\n");
    return PackExitMemory;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vylpack: %s\n", e.what());
    return ExitFatal;
  }
}
