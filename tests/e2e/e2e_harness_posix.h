// What the Linux end-to-end tests share: a fresh folder per test, files in
// it, running a program there without a terminal or on a pseudo-terminal
// that answers its questions, and installers made of the module.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// The whole file (or its first limit bytes); empty when it cannot be read.
std::string readFile(const std::string& path, size_t limit = std::string::npos);
// n bytes that do not compress (xorshift from seed): the same seed, the same bytes.
std::string noise(size_t n, uint32_t seed);

class Harness : public ::testing::Test {
 protected:
  // Makes the test folder; fixtures that override SetUp call this first.
  void SetUp() override;
  // Removes the test folder, read-only parts included.
  void TearDown() override;

  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  void write(const std::string& rel, const std::string& data);
  std::string read(const std::string& rel) const { return readFile(path(rel)); }
  bool exists(const std::string& rel) const;

  // Runs a command line in folder rel of the test folder, in a new session
  // (no controlling terminal) with stdin from /dev/null. Returns the exit
  // code (-1 when it did not exit); stdout and stderr together in out_.
  int run(const std::string& command, const std::string& rel = "");
  // The same with stdout in out_ and stderr in err_.
  int runSplit(const std::string& command, const std::string& rel = "");
  int vylpack(const std::string& args) { return run("'" VYLPACK_PATH "' " + args); }

  // Runs program with args in folder rel on a fresh pseudo-terminal. Each
  // time the text shows one more of the questions (any of the endings in
  // questions), the next answer is typed with a line end. Returns the exit
  // code; the terminal's text is in out_.
  int runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& answers, const std::vector<std::string>& questions,
                    const std::string& rel = "");

  // Writes an executable installer: the module followed by archive bytes.
  void installerFromBytes(const std::string& archive, const std::string& name);

  std::string dir_;
  std::string out_;
  std::string err_;
};

}  // namespace e2e
