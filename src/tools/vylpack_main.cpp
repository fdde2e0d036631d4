// vylpack: the maker of Vyl archives and installers.
//
//   vylpack a [switches] ARCHIVE PATH...   make an archive (or an installer)
//   vylpack l ARCHIVE                      list the entries
//   vylpack t ARCHIVE                      check every entry's CRC
//   vylpack x ARCHIVE [DEST]               extract with paths (e: without)
//   vylpack --lang-template                a translation file to start from
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/block_format.h"
#include "crypt/secure_wipe.h"
#include "pack/archive_check.h"
#include "pack/archive_ciphers.h"
#include "pack/archive_writer.h"
#include "pack/pack_job.h"
#include "pack/pack_methods.h"
#include "pack/ppmd_encoder.h"
#include "pack/module_art.h"
#include "pack/pack_platform.h"
#include "pack/translation.h"
#include "pack/password_prompt.h"
#include "pack/volume_files.h"

namespace {


// Written to stdout for the help commands and to stderr when no command is given.
const char kUsage[] =
    "vylpack: makes Vyl archives and self-extracting installers\n"
    "\n"
    "usage:\n"
    "  vylpack a [switches] ARCHIVE PATH...   add files and folders (recursively) to a new archive\n"
    "  vylpack l [-c] [-pPASSWORD] ARCHIVE    list the entries of an archive or installer;\n"
    "                                         -c shows the comment (the script) first\n"
    "  vylpack t [-pPASSWORD] ARCHIVE         test: check every entry's CRC, write nothing\n"
    "  vylpack x [switches] ARCHIVE [DEST]    extract into DEST (default: the current folder)\n"
    "                                         with the stored paths, as the installer would,\n"
    "                                         without running it\n"
    "  vylpack e [switches] ARCHIVE [DEST]    the same, every file straight into DEST\n"
    "  vylpack --lang-template               print every text of the installer a translation\n"
    "                                         may replace, with its key (docs/translation.md)\n"
    "  vylpack --help                         this text\n"
    "\n"
    "switches for a:\n"
    "  -m0 .. -m5       method: 0 stores, 1 .. 5 compress (faster .. smaller); default -m3;\n"
    "                   -m5 takes PPMd for files that look like text\n"
    "  -mp[ORDER[:MB]]  PPMd for every file: context order 2 .. 64 (default 8), model\n"
    "                   memory 1 .. 256 MB (default 64; extracting needs as much)\n"
    "  -s               solid: compressed files form one stream (smaller, read in order)\n"
    "  -mtN             pack with N threads (1 .. 256; default: one per core); files\n"
    "                   that are not solid are packed side by side, each thread\n"
    "                   needs its own encoder memory (about 50 MB, 120 MB at -m5);\n"
    "                   the environment variable VYLPACK_THREADS sets the default\n"
    "  -f-              no filters; by default -m3 .. -m5 filter executables and DLLs\n"
    "                   (x86 calls and jumps), tables of fixed-width records (delta),\n"
    "                   24-bit bitmaps (rgb) and PCM WAV audio (audio)\n"
    "  -fe8, -fe8e9     filter every compressed file as x86 code (calls; calls and jumps)\n"
    "  -fdelta:N        filter every compressed file as records of N bytes (1 .. 64)\n"
    "  -frgb:W          filter every compressed file as 24-bit pixels, W per row (1 .. 32768)\n"
    "  -faudio:N        filter every compressed file as audio, N bytes per sample frame\n"
    "                   (all channels; 1 .. 32)\n"
    "  -z FILE          store FILE's text as the archive comment (the installation script)\n"
    "  --sfx MODULE     make an installer: MODULE's bytes followed by the archive\n"
    "  --lang FILE      with --sfx: the installer shows the texts of the translation\n"
    "                   FILE (KEY = text lines; vylpack --lang-template lists the keys)\n"
    "  --picture FILE   with a Windows --sfx module: the start dialog's picture (a BMP,\n"
    "                   90 x 300 pixels fit the dialog)\n"
    "  --icon FILE      with a Windows --sfx module: the installer's icon (an ICO file;\n"
    "                   16, 32, 48 and 256 pixels cover Windows' views)\n"
    "  -v SIZE          split into volumes of at most SIZE bytes (suffix k, m or g:\n"
    "                   times 1024, 1024^2, 1024^3); named NAME.part1.vyl,\n"
    "                   NAME.part2.vyl, ... (an installer: NAME.part1.exe first)\n"
    "  --old-numbering  name volumes NAME.vyl (or NAME.exe), NAME.v00, NAME.v01, ...\n"
    "  --overwrite      replace ARCHIVE (or its volumes) when it exists (default: refuse)\n"
    "  --ntfs           Windows: store each file's security descriptor and alternate\n"
    "                   data streams too (other systems have none to store)\n"
    "  -p[PASSWORD]     encrypt the files' data (AES-128); without PASSWORD it is asked\n"
    "                   on the terminal, twice, without echo\n"
    "  -hp[PASSWORD]    encrypt the headers (names, sizes, times) too\n"
    "  --               end of switches (for paths that begin with '-')\n"
    "\n"
    "switches for x and e:\n"
    "  -o+              replace existing files without asking\n"
    "  -o-              keep existing files (skip those entries)\n"
    "                   default: ask on a terminal, otherwise keep\n"
    "  -p[PASSWORD]     the password; without it one is asked (without echo) when an\n"
    "                   entry needs it\n"
    "  x and e never write outside DEST: names that climb out with '..', drive letters\n"
    "  or leading separators are made relative, and the exit code is the installer's\n"
    "  own (0 ok, 1 warning, 2 fatal, 3 CRC, 5 write, 6 open, 8 memory, 9 create,\n"
    "  255 user break)\n"
    "\n"
    "Paths are stored as given, relative: \"dir\" stores dir\\..., leading '/', drive\n"
    "letters, '.' and '..' are dropped.\n"
    "\n"
    "exit codes: 0 ok, 1 warnings, 2 fatal error or damaged archive, 3 CRC error,\n"
    "            6 cannot open an input, 7 bad command line, translation, picture or icon,\n"
    "            9 cannot create the archive\n";

// main reports it with a hint to --help and exits with PackExitUsage.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Filled by parseAdd and read by runAdd and by the encoder factory of the parallel packing.
struct AddOptions {
  int method = 3;  // -m3 unless told otherwise
  bool methodGiven = false;
  // Nonzero selects PPMd over createEncoder; a later -m0 to -m5 resets it to 0, so whichever
  // switch comes last decides.
  int ppmOrder = 0;  // -mp: PPMd of this order
  int ppmMemoryMb = 0;
  bool solid = false;
  unsigned threads = 0;  // 0: one per core
  FilterOption filters;
  std::string commentFile;
  std::string sfxModule;
  std::string langFile;
  std::string pictureFile;
  std::string iconFile;
  bool overwrite = false;
  uint64_t volumeSize = 0;  // 0: one file
  bool ntfs = false;
  bool oldNumbering = false;
  // -p / -hp: 0 none, 1 file data, 2 headers too.
  int encryption = 0;
  SecretPassword password;  // empty: ask on the terminal
  std::string archive;
  std::vector<std::string> paths;
};

// A one-line progress display on stderr, shown only on a terminal and only
// when the work takes a while.
class Progress {
 public:
  // Starts with nothing shown; start_ and last_ both begin at construction.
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
  // The line is cleared only when something was drawn, so a run shorter than 500 ms writes no
  // escape codes at all.
  void finish() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Draws nothing during the first 500 ms and afterwards at most once per 100 ms; force skips both
  // checks.
  void show(bool force) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (!force && (now - start_ < std::chrono::milliseconds(500) ||
                   now - last_ < std::chrono::milliseconds(100)))
      return;
    last_ = now;
    shown_ = true;
    // A zero total shows 0% rather than dividing by zero, and the printed figure is capped at 100.
    const unsigned percent = total_ ? unsigned(done_ * 100 / total_) : 0;
    std::string name = name_;
    // A long name keeps its last 57 characters behind "...", 60 in all; for an 80-character name
    // that is "..." plus characters 23 to 79.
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

// The password is moved out of the argument list and the copy there wiped,
// so it lives in one wiped buffer only.
void takePassword(AddOptions& o, std::string& arg, size_t prefix, int encryption) {
  // A bare -p or -hp only raises the level and leaves the password empty, so runAdd asks for it
  // later.
  o.encryption = std::max(o.encryption, encryption);
  if (arg.size() > prefix) {
    bool ok = o.password.assign(arg.data() + prefix, arg.size() - prefix);
    // The argument is wiped even when assign refused the password, before the error is thrown.
    secureWipe(&arg[0], arg.size());
    if (!ok) throw UsageError("the password is longer than " + std::to_string(kMaxPasswordBytes) + " bytes");
  }
}

// -mp[ORDER[:MB]]
void parsePpm(const std::string& v, AddOptions& o) {
  // "-mp" uses both defaults, "-mp16" sets order 16, "-mp:128" sets only the memory, and "-mp16:"
  // is refused because the text after the colon is empty.
  int order = PpmEncoder::kDefaultOrder, memory = PpmEncoder::kDefaultMemoryMb;
  const std::string bad = "-mp" + v + ": use -mp[ORDER[:MB]], ORDER 2 to 64, MB 1 to 256";
  size_t colon = v.find(':');
  std::string orderText = v.substr(0, colon);
  auto number = [&](const std::string& t, int lo, int hi) {
    // At most three digits and no sign, so std::stoi cannot overflow or see a negative number.
    if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos)
      throw UsageError(bad);
    int n = std::stoi(t);
    if (n < lo || n > hi) throw UsageError(bad);
    return n;
  };
  if (!orderText.empty()) order = number(orderText, kPpmMinOrder, kPpmMaxOrder);
  if (colon != std::string::npos) memory = number(v.substr(colon + 1), 1, 256);
  // PPMd counts as method 5, and ppmOrder being nonzero is what runAdd checks.
  o.method = 5;
  o.methodGiven = true;
  o.ppmOrder = order;
  o.ppmMemoryMb = memory;
}

uint64_t parseVolumeSize(const std::string& text) {
  size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Refusing any value above (UINT64_MAX - 9) / 10 guarantees that value * 10 + 9 still fits.
    if (value > (UINT64_MAX - 9) / 10) throw UsageError("volume size too large: " + text);
    value = value * 10 + uint64_t(text[i++] - '0');
  }
  if (i == 0) throw UsageError("-v needs a size in bytes (k, m, g allowed): " + text);
  uint64_t unit = 1;
  if (i < text.size()) {
    const char c = text[i++];
    // "1440k" gives 1440 * 1024 = 1474560; one unit letter at most, case ignored.
    if (c == 'k' || c == 'K') unit = 1ull << 10;
    else if (c == 'm' || c == 'M') unit = 1ull << 20;
    else if (c == 'g' || c == 'G') unit = 1ull << 30;
    else i = text.size() + 1;
  }
  if (i != text.size()) throw UsageError("bad volume size " + text + " (use e.g. 1440k, 100m, 2g)");
  // A size of zero is refused, and value > UINT64_MAX / unit would overflow the multiplication.
  if (value == 0 || value > UINT64_MAX / unit) throw UsageError("bad volume size " + text);
  return value * unit;
}

// A thread count of 1 to 256 in decimal; 0 when the text is not one.
unsigned parseThreadCount(const std::string& n) {
  // "0" and "300" give 0 through the range check, and "1000" gives 0 through the length check
  // before stoi.
  if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int v = std::stoi(n);
  return v >= 1 && v <= 256 ? unsigned(v) : 0;
}

// args[0] is the program and args[1] the command; the first positional argument is the archive and
// the rest are paths, and after "--" every argument is positional.
void parseAdd(std::vector<std::string>& args, AddOptions& o) {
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
      o.ppmOrder = 0;
    } else if (switches && a.compare(0, 3, "-mt") == 0) {
      // Takes the count attached (-mt4) or as the next argument (-mt 4); a missing one becomes ""
      // and so 0, which is refused.
      const std::string n = a.size() > 3 ? a.substr(3) : (i + 1 < args.size() ? args[++i] : "");
      o.threads = parseThreadCount(n);
      if (!o.threads) throw UsageError("-mt needs a thread count from 1 to 256: " + a);
    } else if (switches && a.compare(0, 3, "-mp") == 0) {
      parsePpm(a.substr(3), o);
    } else if (switches && a.size() > 2 && a[0] == '-' && a[1] == 'f') {
      if (!parseFilterOption(a.substr(2), o.filters)) throw UsageError("unknown filter switch " + a);
    } else if (switches && a.compare(0, 2, "-z") == 0) {
      if (a.size() > 2) {
        o.commentFile = a.substr(2);
      } else if (i + 1 < args.size()) {
        o.commentFile = args[++i];
      } else {
        throw UsageError("-z needs a file name");
      }
    } else if (switches && (a == "--sfx" || a.compare(0, 6, "--sfx=") == 0)) {
      // "--sfx=PATH" takes the text after '='; both "--sfx" and a bare "--sfx=" have no more than
      // six characters and take the next argument.
      if (a.size() > 6) {
        o.sfxModule = a.substr(6);
      } else if (i + 1 < args.size()) {
        o.sfxModule = args[++i];
      } else {
        throw UsageError("--sfx needs the module's file name");
      }
    } else if (switches && (a == "--picture" || a == "--icon")) {
      // These two switches take their file only as the following argument.
      if (i + 1 >= args.size()) throw UsageError(a + " needs a file name");
      (a == "--picture" ? o.pictureFile : o.iconFile) = args[++i];
    } else if (switches && (a == "--lang" || a.compare(0, 7, "--lang=") == 0)) {
      if (a.size() > 7) {
        o.langFile = a.substr(7);
      } else if (i + 1 < args.size()) {
        o.langFile = args[++i];
      } else {
        throw UsageError("--lang needs the translation file's name");
      }
    } else if (switches && a.compare(0, 2, "-v") == 0) {
      if (a.size() > 2) {
        o.volumeSize = parseVolumeSize(a.substr(2));
      } else if (i + 1 < args.size()) {
        o.volumeSize = parseVolumeSize(args[++i]);
      } else {
        throw UsageError("-v needs a size");
      }
    } else if (switches && a == "--ntfs") {
      o.ntfs = true;
    } else if (switches && a == "--old-numbering") {
      o.oldNumbering = true;
    } else if (switches && a == "-s") {
      o.solid = true;
    } else if (switches && a == "--overwrite") {
      o.overwrite = true;
    } else if (switches && a.compare(0, 2, "-p") == 0) {
      // args[i] is passed rather than a, since a is a const reference and takePassword must wipe
      // the argument.
      takePassword(o, args[i], 2, 1);
    } else if (switches && a.compare(0, 3, "-hp") == 0) {
      takePassword(o, args[i], 3, 2);
    } else if (switches && a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown switch " + a);
    } else {
      positional.push_back(a);
    }
  }
  // The environment is consulted only when no -mt was given; an empty value is ignored and an
  // invalid one is a usage error.
  if (!o.threads) {
    // Where the core count misleads (a container limited to fewer cores, a
    // shared build machine), the default can be set once for every run.
    const char* env = std::getenv("VYLPACK_THREADS");
    if (env && *env) {
      o.threads = parseThreadCount(env);
      if (!o.threads)
        throw UsageError(std::string("VYLPACK_THREADS needs a thread count from 1 to 256: ") + env);
    }
  }
  if (positional.empty()) throw UsageError("no archive name given");
  // At least an archive and one path are needed.
  if (positional.size() < 2) throw UsageError("nothing to add: name files or folders after " +
                                              positional[0]);
  o.archive = positional[0];
  // These cross-checks run after all arguments are read, so the order of the switches does not
  // matter.
  if (o.oldNumbering && o.volumeSize == 0) throw UsageError("--old-numbering needs -v SIZE");
  if (!o.langFile.empty() && o.sfxModule.empty())
    throw UsageError("--lang translates an installer: it needs --sfx MODULE");
  if ((!o.pictureFile.empty() || !o.iconFile.empty()) && o.sfxModule.empty())
    throw UsageError("--picture and --icon change an installer: they need --sfx MODULE");
  o.paths.assign(positional.begin() + 1, positional.end());
}

// The module must not hold the marker itself (readers would stop there) and
// must be short enough for the module to find the archive behind it.
void checkModule(const std::string& module, const std::string& path, size_t tableSize) {
  // The translated texts lie between the module and the archive, so their size counts against the
  // limit as well.
  if (module.size() + tableSize > kMarkerSearchLimit)
    throw UsageError("the module " + path + " is " + std::to_string(module.size()) +
                     (tableSize ? " bytes with " + std::to_string(tableSize) + " bytes of translated texts"
                                : std::string(" bytes")) +
                     "; an installer's archive must start within the first " +
                     std::to_string(kMarkerSearchLimit) + " bytes");
  uint8_t marker[kMarkerSize];
  makeArchiveMarker(marker);
  const std::string m(reinterpret_cast<char*>(marker), kMarkerSize);
  // The module is searched for the marker bytes that makeArchiveMarker produces.
  if (module.find(m) != std::string::npos)
    throw UsageError("the module " + path + " already contains an archive");
}

// Parses, gets the password and the encoder, reads every input and checks the module and paths
// before any file is created, so those failures leave nothing behind.
int runAdd(std::vector<std::string>& args) {
  AddOptions o;
  parseAdd(args, o);
  if (o.encryption != 0 && testSaltInForce())
    std::fprintf(stderr, "vylpack: VYLPACK_TEST_SALT is set: the salts are predictable (for tests only)\n");
  // A -p or -hp without a value asks on the terminal; askNewPassword explains a failure through
  // why.
  if (o.encryption != 0 && o.password.empty()) {
    const char* why = nullptr;
    if (!askNewPassword(o.password, &why)) throw UsageError(std::string("no password: ") + why);
  }
  std::unique_ptr<PackEncoder> encoder;
  // Method 0 leaves the encoder null, so entries are stored.
  if (o.method != 0) {
    std::string whyNot;
    encoder = o.ppmOrder != 0 ? createPpmEncoder(o.ppmOrder, o.ppmMemoryMb, o.solid)
                              : createEncoder(o.method, o.solid, o.filters, whyNot);
    if (!encoder) throw UsageError(whyNot);
  }
  // Everything that can be missing is looked at before the archive exists.
  std::string comment, module;
  LocalTime commentTime;
  if (!o.commentFile.empty()) {
    comment = readWholeFile(o.commentFile);
    // The comment's time is its file's, like every entry's.
    SourceInfo info;
    if (statSource(o.commentFile, info)) commentTime = info.modified;
  }
  MessageBlock table;
  if (!o.sfxModule.empty()) {
    module = readWholeFile(o.sfxModule);
    // The picture and icon are replaced before the translation is built and the size is checked,
    // so both act on the final module.
    if (!o.pictureFile.empty() || !o.iconFile.empty()) {
      if (!isWindowsModule(module))
        throw UsageError("--picture and --icon are for the Windows module; " + o.sfxModule + " is not one");
      std::string picture;
      std::vector<IconImage> icons;
      if (!o.pictureFile.empty()) picture = pictureResource(readWholeFile(o.pictureFile), o.pictureFile);
      if (!o.iconFile.empty()) icons = iconImages(readWholeFile(o.iconFile), o.iconFile);
      try {
        module = replaceModuleArt(module, picture, icons);
      } catch (const ArtError& e) {
        // The art error is rethrown carrying the module's name; main maps it to PackExitUsage.
        throw ArtError(o.sfxModule + ": " + e.what());
      }
    }
    if (!o.langFile.empty())
      table = buildMessageBlock(readWholeFile(o.langFile), o.langFile, isWindowsModule(module));
    // Runs after the art replacement and the translation so it sees the final sizes.
    checkModule(module, o.sfxModule, table.bytes.size());
  }
  for (const std::string& p : o.paths) {
    SourceInfo info;
    // A missing path throws InputError, which main turns into PackExitOpen.
    if (!statSource(p, info)) throw InputError("cannot find " + p);
  }

  // One file, or the first volume: later volumes are created as the writer
  // fills each one.
  const bool volumes = o.volumeSize != 0;
  // With volumes the first file gets its volume name, for an installer NAME.part1.exe under the
  // new numbering.
  const std::string firstName =
      volumes ? firstVolumeFileName(o.archive, !o.oldNumbering, !module.empty()) : o.archive;
  std::unique_ptr<VolumeFiles> files;
  try {
    // Creation fails, for example, on an existing archive without --overwrite; nothing exists yet
    // to discard, so it returns PackExitCreate directly.
    files.reset(new VolumeFiles(firstName, !o.oldNumbering, o.overwrite));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vylpack: %s\n", e.what());
    return PackExitCreate;
  }
  ArchiveFile* file = &files->first();
  try {
    uint64_t device = 0, index = 0;
    // The archive's own device and index are passed on to collectItems.
    file->identity(device, index);
    const CollectResult collected = collectItems(o.paths, device, index);
    for (const std::string& w : collected.warnings) std::fprintf(stderr, "vylpack: %s\n", w.c_str());

    // The byte total drives the percentage; folders are counted apart from files.
    uint64_t total = 0, fileCount = 0, folders = 0;
    for (const PackItem& item : collected.items) {
      total += item.info.size;
      (item.info.isDirectory ? folders : fileCount)++;
    }
    // The display is enabled only when stderr is a terminal.
    Progress progress(stderrIsTerminal(), total);

    // The module goes first, then the translation table, then the archive the writer produces.
    if (!module.empty()) file->put(reinterpret_cast<const uint8_t*>(module.data()), module.size());
    // A translation's texts lie between the module and the archive.
    if (!table.bytes.empty())
      file->put(reinterpret_cast<const uint8_t*>(table.bytes.data()), table.bytes.size());
    ArchiveWriter writer(*file);
    writer.setEncoder(encoder.get());
    // With volumes the writer gets further files from VolumeFiles as each volume fills up.
    if (volumes) {
      VolumeSettings settings;
      settings.size = o.volumeSize;
      settings.newNumbering = !o.oldNumbering;
      settings.provider = files.get();
      writer.setVolumes(settings);
    }
    std::unique_ptr<PasswordEntryCipher> entryCipher;
    std::unique_ptr<PasswordHeaderCipher> headerCipher;
    // Level 1 encrypts entry data and level 2 also the headers, both with the same password.
    if (o.encryption >= 1) {
      entryCipher.reset(new PasswordEntryCipher(o.password));
      writer.setEntryCipher(entryCipher.get());
    }
    if (o.encryption >= 2) {
      headerCipher.reset(new PasswordHeaderCipher(o.password));
      writer.setHeaderCipher(headerCipher.get());
    }
    // The callback refers to progress, which outlives the writer's use of it inside this block.
    writer.setProgress([&](uint64_t n) { progress.bytes(n); });
    writer.begin();
    // The comment is written after begin and before any item.
    if (!o.commentFile.empty()) {
      bool utf16 = false;
      const std::vector<uint8_t> data = commentDataFromText(comment, &utf16);
      writer.addComment(data, utf16, commentTime);
    }
    ParallelPacking parallel;
    parallel.threads = o.threads ? o.threads : defaultPackThreads();
    // Each worker builds its own encoder and always non-solid; a failure throws
    // std::runtime_error, which discards the archive and reaches main as PackExitFatal.
    parallel.makeEncoder = [&o]() {
      std::string whyNot;
      std::unique_ptr<PackEncoder> e =
          o.ppmOrder != 0 ? createPpmEncoder(o.ppmOrder, o.ppmMemoryMb, false)
                          : createEncoder(o.method, false, o.filters, whyNot);
      if (!e) throw std::runtime_error(whyNot);
      return e;
    };
    writeItems(writer, collected.items, [&](const PackItem& item) { progress.item(item.archiveName); },
               o.ntfs, &parallel);
    // The writer finishes before the files are closed, since finishing writes to them.
    writer.finish();
    progress.finish();
    files->close();
    // Only an installer is marked executable.
    if (!module.empty()) markExecutable(firstName);
    std::string volumeNote;
    if (volumes)
      volumeNote = ", " + std::to_string(writer.volumeCount()) +
                   (writer.volumeCount() == 1 ? " volume" : " volumes up to " + files->names().back());
    std::string translation;
    if (!o.langFile.empty())
      translation = ", " + std::to_string(table.translated) + " of " + std::to_string(table.total) +
                    " texts translated";
    std::printf("%s: %llu file%s, %llu folder%s, %llu bytes%s%s%s\n", firstName.c_str(),
                (unsigned long long)fileCount, fileCount == 1 ? "" : "s",
                (unsigned long long)folders, folders == 1 ? "" : "s", (unsigned long long)total,
                module.empty() ? "" : " (installer)", volumeNote.c_str(), translation.c_str());
    // Warnings from collecting the items make the exit code PackExitWarning.
    return collected.warnings.empty() ? PackExitOk : PackExitWarning;
  } catch (...) {
    // Never leave a half-written archive behind.
    files->discard();
    throw;
  }
}

// The switches and positional arguments of "l", "t", "x" and "e"; the
// password of -p is kept in a wiped buffer like the one of "a".
struct ReadArguments {
  std::vector<std::string> positional;
  SecretPassword password;
  bool comment = false;  // l -c
  // 0 leaves the choice to the extractor: ask on a terminal, otherwise keep.
  int overwrite = 0;     // x, e: -o+ 1, -o- 2
};

// -c is accepted only for l and -o+/-o- only for x and e; elsewhere they fall through to "unknown
// switch".
void parseReadArguments(std::vector<std::string>& args, ReadArguments& r, const std::string& command) {
  bool switches = true;
  const bool extracting = command == "x" || command == "e";
  for (size_t i = 2; i < args.size(); i++) {
    std::string& a = args[i];
    if (switches && a == "--") {
      switches = false;
    } else if (switches && a.compare(0, 2, "-p") == 0) {
      // A bare -p: asked when an entry needs it.
      if (a.size() == 2) continue;
      const bool ok = r.password.assign(a.data() + 2, a.size() - 2);
      // The argument is wiped even when assign refused the password.
      secureWipe(&a[0], a.size());
      if (!ok)
        throw UsageError("the password is longer than " + std::to_string(kMaxPasswordBytes) +
                         " bytes");
    } else if (switches && command == "l" && a == "-c") {
      r.comment = true;
    } else if (switches && extracting && (a == "-o+" || a == "-o-")) {
      r.overwrite = a == "-o+" ? 1 : 2;
    } else if (switches && a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown switch " + a);
    } else {
      r.positional.push_back(a);
    }
  }
}

int run(std::vector<std::string>& args) {
  // With no command the usage goes to stderr with PackExitUsage; the help commands print it to
  // stdout with PackExitOk.
  if (args.size() < 2) {
    std::fputs(kUsage, stderr);
    return PackExitUsage;
  }
  const std::string& command = args[1];
  if (command == "--help" || command == "-h" || command == "-?" || command == "help") {
    std::fputs(kUsage, stdout);
    return PackExitOk;
  }
  if (command == "a") return runAdd(args);
  if (command == "--lang-template") {
    if (args.size() > 2) throw UsageError("--lang-template takes no arguments");
    std::fputs(translationTemplate().c_str(), stdout);
    return PackExitOk;
  }
  if (command == "l" || command == "t") {
    ReadArguments r;
    parseReadArguments(args, r, command);
    if (r.positional.size() != 1) throw UsageError("name exactly one archive");
    // A null password lets testArchive and listArchive ask when they need one.
    const char* known = r.password.empty() ? nullptr : r.password.text();
    if (command == "t") return testArchive(r.positional[0], known);
    if (r.comment) {
      std::printf("Comment:\n");
      // A missing comment prints "(none)", and the listing still follows.
      if (!printArchiveComment(r.positional[0])) std::printf("(none)\n");
      std::printf("\n");
    }
    return listArchive(r.positional[0], known);
  }
  if (command == "x" || command == "e") {
    ReadArguments r;
    parseReadArguments(args, r, command);
    // One or two positional arguments: the archive and an optional destination, which otherwise
    // stays empty.
    if (r.positional.empty() || r.positional.size() > 2)
      throw UsageError("name one archive and at most one destination folder");
    ExtractRequest request;
    request.archive = r.positional[0];
    if (r.positional.size() == 2) request.destination = r.positional[1];
    request.flat = command == "e";
    request.overwrite = r.overwrite;
    request.password = r.password.empty() ? nullptr : r.password.text();
    return extractArchiveFiles(request);
  }
  throw UsageError("unknown command " + command);
}

// Blanks the value of -p / -hp in the process's own argument strings, so
// that process listings stop showing it once we have our copy.
void hidePasswordArguments(int argc, char** argv) {
  // Stops at "--" as the parsers do; the value is overwritten with '*' at the same length, and a
  // bare "-p" is left as it is.
  for (int i = 1; i < argc; i++) {
    char* a = argv[i];
    if (std::strcmp(a, "--") == 0) break;
    size_t prefix = std::strncmp(a, "-p", 2) == 0 ? 2 : std::strncmp(a, "-hp", 3) == 0 ? 3 : 0;
    if (prefix == 0) continue;
    for (char* c = a + prefix; *c; c++) *c = '*';
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The arguments are copied first, since the copy must keep the password that
    // hidePasswordArguments then masks.
    std::vector<std::string> args = programArguments(argc, argv);
    hidePasswordArguments(argc, argv);
    return run(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vylpack: %s\n(vylpack --help lists the commands and switches)\n",
                 e.what());
    return PackExitUsage;
  } catch (const ArtError& e) {
    std::fprintf(stderr, "vylpack: %s\n", e.what());
    return PackExitUsage;
  } catch (const TranslationError& e) {
    std::fprintf(stderr, "vylpack: %s\n", e.what());
    return PackExitUsage;
  } catch (const InputError& e) {
    std::fprintf(stderr, "vylpack: %s\n", e.what());
    return PackExitOpen;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vylpack: out of memory\n");
    return PackExitMemory;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vylpack: %s\n", e.what());
    return PackExitFatal;
  }
}
