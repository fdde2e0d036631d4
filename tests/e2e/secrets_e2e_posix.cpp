// The password leaves no trace in the module's memory: the installer runs
// under ptrace on a pseudo-terminal, is held at its exit (PTRACE_EVENT_EXIT:
// the process has finished its run, its memory is still all there), and
// every readable mapping is searched for the password as UTF-8 and UTF-16
// before the process may go. Nor is it in the command line or the
// environment the process shows to others while it runs, or in its log.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_harness_posix.h"

namespace {

std::string utf16le(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = utf8[i];
    uint32_t cp = c;
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (extra) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; k++) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += 1 + extra;
    auto unit = [&](uint32_t u) {
      out += char(u & 0xFF);
      out += char(u >> 8);
    };
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Where in the stopped process the needles are: one line per hit, with the
// mapping it lies in.
std::vector<std::string> searchMemory(pid_t pid, const std::vector<std::string>& needles) {
  std::vector<std::string> hits;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  FILE* mem = std::fopen(("/proc/" + std::to_string(pid) + "/mem").c_str(), "rb");
  if (!mem) return {"cannot open the memory of the process"};
  std::string line;
  size_t searched = 0;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    if (perms[0] != 'r' || line.find("[vvar") != std::string::npos ||
        line.find("[vsyscall]") != std::string::npos)
      continue;
    std::string bytes(end - start, '\0');
    size_t got = 0;
    // Pages that cannot be read (guard pages) end the mapping's bytes.
    while (got < bytes.size()) {
      if (fseeko(mem, off_t(start + got), SEEK_SET) != 0) break;
      size_t n = std::fread(&bytes[got], 1, bytes.size() - got, mem);
      std::clearerr(mem);
      if (n == 0) break;
      got += n;
    }
    bytes.resize(got);
    searched += got;
    for (size_t k = 0; k < needles.size(); k++)
      for (size_t at = 0; (at = bytes.find(needles[k], at)) != std::string::npos; at++) {
        char where[64];
        std::snprintf(where, sizeof where, "%s at %#lx: ", k ? "UTF-16" : "UTF-8", start + at);
        std::string around;
        for (size_t i = at >= 32 ? at - 32 : 0; i < at + 48 && i < bytes.size(); i++) {
          char hex[4];
          std::snprintf(hex, sizeof hex, "%02x", uint8_t(bytes[i]));
          around += hex;
        }
        hits.push_back(where + line + "\n    " + around);
      }
  }
  std::fclose(mem);
  if (searched == 0) hits.push_back("no memory could be read");
  return hits;
}

struct TracedRun {
  int exitCode = -1;
  bool heldAtExit = false;
  std::string terminal;
  std::vector<std::string> inMemory;    // hits at the exit
  std::vector<std::string> atStart;     // hits right after the exec (argv)
  bool onCommandLine = false;           // seen in /proc/PID/cmdline or environ while asking
};

class SecretsE2e : public e2e::Harness {
 protected:
  // Runs program with args on a pseudo-terminal under ptrace, typing answer
  // at each password question and cancelling when a failed write asks to
  // retry; files it writes are limited to fileSizeLimit bytes. At the exit the memory is searched for
  // secret; while the first question is open the process's command line and
  // environment are looked at.
  TracedRun traced(const std::string& program, const std::vector<std::string>& args,
                   const std::string& answer, const std::string& secret, rlim_t fileSizeLimit) {
    TracedRun result;
    const std::vector<std::string> needles = {secret, utf16le(secret)};
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return result;
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(120);
      if (fileSizeLimit != RLIM_INFINITY) {
        // Writes past the limit fail (EFBIG) instead of ending the process.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      execv(program.c_str(), argv.data());
      _exit(121);
    }
    int status = 0;
    // The exec stops the child first.
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return result;
    result.atStart = searchMemory(pid, needles);
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    size_t asked = 0, answered = 0, cancelled = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buffer[512];
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) result.terminal.append(buffer, size_t(n));
      }
      // A failed write asks whether to retry: the answer is to cancel.
      for (const char* q : {"Enter password for ", "[r]etry or [c]ancel: "}) {
        asked = 0;
        for (size_t at = 0; (at = result.terminal.find(q, at)) != std::string::npos; at++) asked++;
        size_t& done = q[0] == 'E' ? answered : cancelled;
        if (done >= asked) continue;
        if (answered == 0 && cancelled == 0) {
          const std::string proc = "/proc/" + std::to_string(pid);
          for (const char* f : {"/cmdline", "/environ"})
            if (e2e::readFile(proc + f).find(secret) != std::string::npos) result.onCommandLine = true;
        }
        done = asked;
        const std::string line = (q[0] == 'E' ? answer : std::string("c")) + "\n";
        if (::write(master, line.data(), line.size()) != ssize_t(line.size())) break;
      }
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
          result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          break;
        }
        if (WIFSTOPPED(status)) {
          int sig = WSTOPSIG(status);
          if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
            result.heldAtExit = true;
            result.inMemory = searchMemory(pid, needles);
            sig = 0;
          } else if (sig == SIGTRAP) {
            sig = 0;
          }
          ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(intptr_t(sig)));
        }
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
    }
    close(master);
    return result;
  }

  void SetUp() override {
    Harness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
    write("src/a.txt", "alpha\n");
    std::string text;
    for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i * 7 % 101) + " of the test text\n";
    write("src/b.txt", text);
  }
};

// Not ASCII, so that its UTF-8 and UTF-16 forms differ; long enough that the
// key derivation hashes blocks straight from its input.
const std::string kSecret = "S\xC3\xA9same-ouvre-toi-\xE2\x82\xAC-q7Zx";

TEST_F(SecretsE2e, PasswordGoneFromMemoryAtExit) {
  struct Case {
    const char* name;
    const char* packSwitch;  // how the installer is encrypted
    bool onCommandLine;      // -p switch rather than the prompt
    bool rightPassword;
    bool diskFull;  // the second file cannot be written: the fatal path
    int exitCode;
  } const cases[] = {
      {"file data, prompt", "-p", false, true, false, 0},
      {"file data, wrong password at the prompt", "-p", false, false, false, 3},
      {"encrypted headers, prompt", "-hp", false, true, false, 0},
      {"encrypted headers, wrong password", "-hp", false, false, false, 3},
      {"file data, -p switch", "-p", true, true, false, 0},
      {"encrypted headers, -p switch", "-hp", true, true, false, 0},
      {"file data, prompt, write fails", "-p", false, true, true, 5},
      {"encrypted headers, -p switch, write fails", "-hp", true, true, true, 5},
  };
  const std::string wrong = kSecret.substr(0, kSecret.size() - 1) + "!";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("rm -rf '" + path("out") + "' '" + path("setup.run") + "'").c_str());
    ASSERT_EQ(vylpack(std::string("a ") + c.packSwitch + "'" + kSecret + "' --sfx '" VYLSFX_PATH
                      "' setup.run src"),
              0)
        << out_;
    mkdir(path("out").c_str(), 0755);
    const std::string typed = c.rightPassword ? kSecret : wrong;
    std::remove(path("run.log").c_str());
    std::vector<std::string> args = {"-s", "-d" + path("out"), "-l" + path("run.log")};
    if (c.onCommandLine) args.push_back("-p" + typed);
    TracedRun r = traced(path("setup.run"), args, c.onCommandLine ? "" : typed, typed,
                         c.diskFull ? 4096 : RLIM_INFINITY);
    ASSERT_TRUE(r.heldAtExit) << r.terminal;
    EXPECT_EQ(c.exitCode, r.exitCode) << r.terminal;
    if (!c.onCommandLine) { EXPECT_NE(r.terminal.find("Enter password for "), std::string::npos) << r.terminal; }
    EXPECT_EQ(r.terminal.find(typed), std::string::npos) << "echoed: " << r.terminal;
    // The run's log has its lines, and no password.
    EXPECT_NE(read("run.log").find("Exit code: "), std::string::npos);
    EXPECT_EQ(read("run.log").find(typed), std::string::npos);
    if (c.rightPassword) { EXPECT_EQ(read("out/src/a.txt"), "alpha\n"); }
    if (c.diskFull) { EXPECT_FALSE(exists("out/src/b.txt")) << "a partial file is removed"; }
    if (!c.onCommandLine) { EXPECT_FALSE(r.onCommandLine); }
    // The search does find a password that is there: the switch's word.
    if (c.onCommandLine) { EXPECT_FALSE(r.atStart.empty()); }
    std::string hits;
    for (const std::string& h : r.inMemory) hits += h + "\n";
    EXPECT_TRUE(r.inMemory.empty()) << "the password is still in memory at:\n" << hits;
  }
}

}  // namespace
