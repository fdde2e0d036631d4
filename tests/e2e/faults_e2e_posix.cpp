// The Linux module when the system lets it down or the user stops it: a
// full disk, a volume that is gone or cannot be read, a destination it may
// not write, and a cancel at each question the console asks. Every case
// ends with the exit code of the error table, no partial file, and the file
// that was already there untouched unless the user chose to replace it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_harness_posix.h"

namespace {

using e2e::noise;

constexpr const char* kOld = "kept from before the run";

class FaultsE2e : public e2e::Harness {
 protected:
  // An installer of three files: a small one, a big one (the module's size
  // and 250 000 bytes) that does not compress, and a last small one that
  // already lies in the destination with other contents. setup.run is one
  // volume; the set setup.part*.* has the big file spread over three.
  void SetUp() override {
    Harness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(0, mkdir(path("src").c_str(), 0755));
    const uint64_t module = std::filesystem::file_size(VYLSFX_PATH);
    write("src/a.txt", "first file");
    write("src/big.bin", noise(size_t(module + 250000), 5));
    write("src/z.txt", "from the archive");
    ASSERT_EQ(0, vylpack("a -m3 --sfx '" VYLSFX_PATH "' setup.run src/a.txt src/big.bin src/z.txt")) << out_;
    ASSERT_EQ(0, vylpack("a -m0 --sfx '" VYLSFX_PATH "' -v " + std::to_string(module + 75000) +
                         " setup src/a.txt src/big.bin src/z.txt"))
        << out_;
    ASSERT_TRUE(exists("setup.part3.vyl"));
    ASSERT_EQ(0, vylpack("a -psecret --sfx '" VYLSFX_PATH "' crypt.run src/a.txt src/big.bin src/z.txt")) << out_;
    write("license.txt", "License=Terms\r\n{\r\nYou agree to the terms.\r\n}\r\n");
    ASSERT_EQ(0, vylpack("a -zlicense.txt --sfx '" VYLSFX_PATH "' license.run src/a.txt src/z.txt")) << out_;
    // Everyone may read the installers and enter the test folder (a row
    // runs the module as an unprivileged user).
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
  }

  void freshDest() {
    ASSERT_EQ(0, std::system(("chmod -R u+w '" + path("dest") + "' 2>/dev/null; rm -rf '" + path("dest") + "'")
                                 .c_str()));
    ASSERT_EQ(0, mkdir(path("dest").c_str(), 0755));
    ASSERT_EQ(0, mkdir(path("dest/src").c_str(), 0755));
    write("dest/src/z.txt", kOld);
  }

  std::set<std::string> tree(const std::string& rel) {
    std::set<std::string> out;
    const std::string root = path(rel);
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string p = std::filesystem::relative(e.path(), root).generic_string();
      out.insert(e.is_directory() ? p + "/" : p);
    }
    return out;
  }
};

// The words that run the module as an unprivileged user when the tests run
// as root (for whom permissions do not count); none otherwise.
std::vector<std::string> asUnprivileged() {
  if (geteuid() != 0) return {};
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

std::string quoted(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += "'" + w + "' ";
  return line;
}

TEST_F(FaultsE2e, EachFaultEndsWithItsCodeAndNoPartialFile) {
  // Files are limited to 100 000 bytes: writing the big one fails with
  // "file too large".
  const std::vector<std::string> sizeLimit = {"prlimit", "--fsize=100000"};
  struct Case {
    const char* what;
    std::string prepare;               // shell command in the test folder before the run
    std::vector<std::string> prefix;   // words before the installer's path
    std::string installer;             // setup.run, setup.part1.exe, crypt.run (encrypted) or
                                       // license.run (a license to accept)
    std::vector<std::string> answers;  // on a terminal when not empty, else silent (-s)
    int exitCode;
    std::set<std::string> landed;      // files in dest/src afterwards
    const char* message;               // in the run's text
    const char* zText = kOld;          // dest/src/z.txt afterwards
  };
  const Case cases[] = {
      {"file too large, no one to ask", "", sizeLimit, "setup.run", {}, 5, {"a.txt", "z.txt"}, "Write error"},
      {"file too large, the user cancels the retry", "", sizeLimit, "setup.run", {"c"}, 5,
       {"a.txt", "z.txt"}, "Write error"},
      {"read-only destination", "chmod 0555 dest dest/src", asUnprivileged(), "setup.run", {}, 9, {"z.txt"},
       "Cannot create"},
      {"next volume gone", "mv setup.part2.vyl gone.vyl", {}, "setup.part1.exe", {}, 3, {"a.txt", "z.txt"},
       "The required volume is absent"},
      {"last volume gone", "mv setup.part3.vyl gone.vyl", {}, "setup.part1.exe", {}, 3, {"a.txt", "z.txt"},
       "The required volume is absent"},
      {"next volume unreadable", "chmod 0 setup.part2.vyl", asUnprivileged(), "setup.part1.exe", {}, 3,
       {"a.txt", "z.txt"}, ""},
      {"next volume replaced by a folder", "mv setup.part2.vyl gone.vyl && mkdir setup.part2.vyl", {},
       "setup.part1.exe", {}, 3, {"a.txt", "z.txt"}, ""},
      {"cancel at the next-volume question", "mv setup.part2.vyl gone.vyl", {}, "setup.part1.exe", {"q"}, 3,
       {"a.txt", "z.txt"}, "Next volume is required"},
      {"cancel at the replace question", "", {}, "setup.run", {"c"}, 255, {"a.txt", "big.bin", "z.txt"},
       "already exists"},
      {"replace chosen at the question", "", {}, "setup.run", {"y"}, 0, {"a.txt", "big.bin", "z.txt"},
       "already exists", "from the archive"},
      {"license declined", "", {}, "license.run", {"n"}, 255, {"z.txt"}, "Do you accept the license?"},
      {"end of input (Ctrl+D) at the password prompt", "", {}, "crypt.run", {"\x04"}, 255, {"z.txt"},
       "Wrong password for src\\a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshDest();
    if (!c.prefix.empty() && c.prefix[0] == "setpriv") {
      ASSERT_EQ(0, std::system(("chown -R 65534:65534 '" + path("dest") + "'").c_str()));
    }
    ASSERT_EQ(0, std::system(("cd '" + dir_ + "' && mkdir -p saved && cp setup.part*.* saved/").c_str()));
    if (!c.prepare.empty()) { ASSERT_EQ(0, std::system(("cd '" + dir_ + "' && " + c.prepare).c_str())); }
    std::vector<std::string> words = c.prefix;
    words.push_back(path(c.installer));
    if (c.answers.empty()) words.push_back("-s");
    words.push_back("-d" + path("dest"));
    int code;
    if (c.answers.empty()) {
      code = run(quoted(words));
    } else {
      const std::string program = words[0][0] == '/' ? words[0] : "/usr/bin/" + words[0];
      code = runOnTerminal(program, std::vector<std::string>(words.begin() + 1, words.end()), c.answers,
                           {"[c]ancel: ", "to cancel: ", "Enter password for ", "[y/N] "});
    }
    const std::string text = out_;
    EXPECT_EQ(c.exitCode, code) << text;
    EXPECT_EQ(c.landed, tree("dest/src")) << text;
    if (exists("dest/src/a.txt")) { EXPECT_EQ("first file", read("dest/src/a.txt")); }
    if (exists("dest/src/big.bin")) { EXPECT_EQ(read("src/big.bin"), read("dest/src/big.bin")); }
    EXPECT_EQ(c.zText, read("dest/src/z.txt"));
    EXPECT_NE(std::string::npos, text.find(c.message)) << text;
    ASSERT_EQ(0, std::system(("cd '" + dir_ + "' && rm -rf setup.part2.vyl gone.vyl && chmod -R u+rw saved && "
                              "cp saved/* . && rm -rf saved").c_str()));
  }
}

// A real full file system: a small tmpfs mounted for the test, where the
// system allows it (root outside a container that forbids mounting).
TEST_F(FaultsE2e, FullFileSystemEndsWithWriteError) {
  ASSERT_EQ(0, mkdir(path("small").c_str(), 0755));
  if (mount("vyltest", path("small").c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  ASSERT_EQ(0, mkdir(path("small/src").c_str(), 0755));
  write("small/src/z.txt", kOld);
  const int code = run("'" + path("setup.run") + "' -s '-d" + path("small") + "'");
  const std::set<std::string> landed = tree("small/src");
  const std::string z = read("small/src/z.txt");
  umount(path("small").c_str());
  EXPECT_EQ(5, code) << out_;
  EXPECT_EQ((std::set<std::string>{"a.txt", "z.txt"}), landed) << out_;
  EXPECT_EQ(kOld, z);
}

// Ctrl+C while a file is being written: the module was stopped (SIGSTOP)
// with the file partly written, so the interrupt surely lands inside it.
// The run ends as a user break (255, no error line), the partial file is
// gone, the file finished before it stays, and nothing after it is made.
TEST_F(FaultsE2e, CtrlCInTheMiddleOfAFileRemovesThePartialFile) {
  // PPMd decodes slowly enough to be caught in the middle of 10 MB.
  std::string text;
  uint32_t x = 7;
  while (text.size() < 10000000) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    text += "word" + std::to_string(x % 5000) + (x % 7 ? " " : ".\n");
  }
  write("src/long.txt", text);
  ASSERT_EQ(0, vylpack("a -mp --sfx '" VYLSFX_PATH "' ppmd.run src/a.txt src/long.txt src/z.txt")) << out_;
  ASSERT_EQ(0, mkdir(path("dest").c_str(), 0755));

  const std::string installer = path("ppmd.run"), destArg = "-d" + path("dest");
  char* argv[] = {const_cast<char*>(installer.c_str()), const_cast<char*>("-s"),
                  const_cast<char*>(destArg.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  ASSERT_EQ(0, posix_spawn(&pid, installer.c_str(), &actions, nullptr, argv, environ));
  posix_spawn_file_actions_destroy(&actions);

  // Stopped at the first bytes of the file. The break check acts only after
  // the run's first 100 ms, which pass while it is stopped.
  const auto start = std::chrono::steady_clock::now();
  const std::string partial = path("dest/src/long.txt");
  struct stat st{};
  bool caught = false;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    // The file gets its whole length first (space is reserved): the blocks
    // written tell how far it is.
    if (stat(partial.c_str(), &st) == 0 && st.st_blocks > 0) {
      ASSERT_EQ(0, kill(pid, SIGSTOP));
      int status;
      ASSERT_EQ(pid, waitpid(pid, &status, WUNTRACED));
      ASSERT_EQ(0, stat(partial.c_str(), &st));
      caught = uint64_t(st.st_blocks) * 512 < text.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_EQ(0, kill(pid, SIGINT));
      ASSERT_EQ(0, kill(pid, SIGCONT));
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  const std::string log = read("out.txt");
  ASSERT_TRUE(caught) << "the file was finished before the interrupt (" << st.st_blocks << " blocks)";
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(255, WEXITSTATUS(status)) << log;
  EXPECT_EQ((std::set<std::string>{"a.txt"}), tree("dest/src")) << log;
  EXPECT_EQ("first file", read("dest/src/a.txt"));
  EXPECT_NE(std::string::npos, log.find("long.txt")) << log;
  EXPECT_EQ(std::string::npos, log.find("ERROR")) << log;
}

}  // namespace
