/*
 * Gives each Linux end-to-end test its own fresh folder under /tmp, made in SetUp and removed in
 * TearDown. Files are written, read and checked through paths relative to that folder. Commands
 * run through the shell with stdin from /dev/null; their output is captured in out.txt (and
 * err.txt) inside the test folder and then loaded into out_ and err_. runOnTerminal instead drives
 * a program on a pseudo-terminal and types answers as its questions appear.
 */
#include "e2e/e2e_harness_posix.h"

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace e2e {

// Each step is a 32-bit xorshift with shifts 13, 17 and 5, and each byte keeps the low 8 bits of
// the state. Seed 0 stays 0, so it yields only zero bytes.
std::string noise(size_t n, uint32_t seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    s[i] = char(seed);
  }
  return s;
}

std::string readFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string all = s.str();
  // substr clamps a limit past the end, so a limit larger than the file returns all of it.
  return limit == std::string::npos ? all : all.substr(0, limit);
}

void Harness::SetUp() {
  // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700.
  char tmpl[] = "/tmp/vyl_e2e_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
}

void Harness::TearDown() {
  // dir_ is still empty when mkdtemp failed, because the ASSERT returns before it is set.
  if (dir_.empty()) return;
  // chmod comes first so rm can enter and delete folders a test left without write permission.
  ASSERT_EQ(std::system(("chmod -R u+w '" + dir_ + "' && rm -rf '" + dir_ + "'").c_str()), 0);
}

void Harness::write(const std::string& rel, const std::string& data) {
  std::ofstream(path(rel), std::ios::binary) << data;
}

bool Harness::exists(const std::string& rel) const { return access(path(rel).c_str(), F_OK) == 0; }

int Harness::run(const std::string& command, const std::string& rel) {
  // setsid leaves the program without a controlling terminal, so it cannot prompt through
  // /dev/tty. The output path is absolute, so it survives the cd.
  const std::string cmd = "cd '" + path(rel) + "' && setsid " + command + " </dev/null >'" + path("out.txt") +
                          "' 2>&1";
  const int rc = std::system(cmd.c_str());
  out_ = read("out.txt");
  err_.clear();
  // A command killed by a signal gives -1 instead of an exit code.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

int Harness::runSplit(const std::string& command, const std::string& rel) {
  const std::string cmd = "cd '" + path(rel) + "' && setsid " + command + " </dev/null >'" + path("out.txt") +
                          "' 2>'" + path("err.txt") + "'";
  const int rc = std::system(cmd.c_str());
  out_ = read("out.txt");
  err_ = read("err.txt");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

int Harness::runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& answers, const std::vector<std::string>& questions,
                           const std::string& rel) {
  const std::string folder = path(rel);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) {
    // In the child, exit code 120 means chdir failed and 121 means execv failed. _exit skips the
    // parent's exit handlers.
    if (chdir(folder.c_str()) != 0) _exit(120);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(121);
  }
  out_.clear();
  size_t answered = 0;
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    // The loop ends after 20 s without output, or when read reports the end or an error once the
    // child has closed its side.
    if (poll(&p, 1, 20000) <= 0) break;
    char buffer[256];
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    out_.append(buffer, size_t(n));
    // Questions are recounted over the whole text each time, and overlapping hits count too. With
    // two "[y/N] " shown, asked is 2 and answers 0 and 1 are typed, each only once.
    size_t asked = 0;
    for (const std::string& q : questions)
      for (size_t at = 0; (at = out_.find(q, at)) != std::string::npos; at++) asked++;
    while (answered < asked && answered < answers.size()) {
      std::string line = answers[answered++] + "\n";
      if (::write(master, line.data(), line.size()) != ssize_t(line.size())) break;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Harness::installerFromBytes(const std::string& archive, const std::string& name) {
  // The installer is the module's bytes followed by the archive, made executable with mode 0755.
  write(name, readFile(VYLSFX_PATH) + archive);
  chmod(path(name).c_str(), 0755);
}

}  // namespace e2e
