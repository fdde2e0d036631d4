// Encryption end to end: vylpack -p / -hp make archives that only the right
// password opens; the module extracts them or fails the way it must.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class CryptE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vyl_crypt_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
    write("src/a.txt", "alpha\n");
    std::string text;
    for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i * 7 % 101) + " of the test text\n";
    write("src/b.txt", text);
    write("src/five", "12345");
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  void write(const std::string& rel, const std::string& data) {
    std::ofstream(path(rel), std::ios::binary) << data;
  }
  std::string read(const std::string& rel) {
    std::ifstream in(path(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& rel) { return access(path(rel).c_str(), F_OK) == 0; }

  // Runs a command line in the test folder, stdin from /dev/null and no
  // controlling terminal; returns the exit code, output in out_.
  int run(const std::string& command) {
    const std::string cmd = "cd '" + dir_ + "' && setsid " + command + " </dev/null >out.txt 2>&1";
    const int rc = std::system(cmd.c_str());
    out_ = read("out.txt");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  int vylpack(const std::string& args) { return run("'" VYLPACK_PATH "' " + args); }

  // Runs vylpack on a fresh terminal, answering each prompt that appears
  // with the next of answers. Returns the exit code; the terminal's text is
  // in out_.
  int vylpackOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& answers) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(120);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(VYLPACK_PATH));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VYLPACK_PATH, argv.data());
      _exit(121);
    }
    out_.clear();
    size_t answered = 0;
    for (;;) {
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      char buffer[256];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out_.append(buffer, size_t(n));
      // A prompt ends with ": " and waits for its line.
      size_t prompts = 0;
      for (size_t at = 0; (at = out_.find("password: ", at)) != std::string::npos; at++) prompts++;
      while (answered < prompts && answered < answers.size()) {
        std::string line = answers[answered++] + "\n";
        if (::write(master, line.data(), line.size()) != ssize_t(line.size())) break;
      }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Makes an installer from src with the given vylpack switches.
  int makeInstaller(const std::string& name, const std::string& switches) {
    return vylpack("a " + switches + " --sfx '" VYLSFX_PATH "' " + name + " src");
  }
  // Runs an installer silently into a fresh folder; returns its exit code.
  int install(const std::string& name, const std::string& folder, const std::string& switches) {
    std::system(("rm -rf '" + path(folder) + "'").c_str());
    mkdir(path(folder).c_str(), 0755);
    return run("./" + name + " -s " + switches + " '-d" + path(folder) + "'");
  }
  bool sameAsSource(const std::string& folder) {
    for (const char* f : {"a.txt", "b.txt", "five"}) {
      if (read(folder + "/src/" + f) != read(std::string("src/") + f)) return false;
    }
    return true;
  }
  bool emptyFolder(const std::string& folder) {
    return run("test -z \"$(find '" + path(folder) + "' -type f)\"") == 0;
  }

  std::string dir_;
  std::string out_;
};

TEST_F(CryptE2e, PasswordIsNeverStoredInTheArchive) {
  write("script.txt", "Title=Setup of the test\r\n");
  ASSERT_EQ(vylpack("a -pVerySecretWord -z script.txt x.vyl src"), 0) << out_;
  ASSERT_EQ(vylpack("a -hpVerySecretWord -z script.txt y.vyl src"), 0) << out_;
  for (const char* archive : {"x.vyl", "y.vyl"}) {
    std::string bytes = read(archive);
    EXPECT_EQ(bytes.find("VerySecretWord"), std::string::npos);
    EXPECT_EQ(bytes.find("alpha"), std::string::npos) << "data must be encrypted";
  }
  EXPECT_NE(read("x.vyl").find("a.txt"), std::string::npos) << "-p leaves names readable";
  EXPECT_EQ(read("y.vyl").find("a.txt"), std::string::npos) << "-hp hides the names too";
  EXPECT_NE(read("x.vyl").find("Setup of the test"), std::string::npos) << "-p keeps the script readable";
  EXPECT_EQ(read("y.vyl").find("Setup of the test"), std::string::npos) << "-hp hides the script";
  EXPECT_EQ(out_.find("VerySecretWord"), std::string::npos);
}

TEST_F(CryptE2e, PasswordAskedTwiceWithoutEcho) {
  EXPECT_EQ(vylpackOnTerminal({"a", "-p", "x.vyl", "src"}, {"typed-pw", "typed-pw"}), 0) << out_;
  EXPECT_NE(out_.find("Enter password: "), std::string::npos) << out_;
  EXPECT_NE(out_.find("Reenter password: "), std::string::npos) << out_;
  EXPECT_EQ(out_.find("typed-pw"), std::string::npos) << "echoed: " << out_;
  EXPECT_TRUE(exists("x.vyl"));

  EXPECT_EQ(vylpackOnTerminal({"a", "-hp", "y.vyl", "src"}, {"one", "two"}), 7) << out_;
  EXPECT_NE(out_.find("do not match"), std::string::npos) << out_;
  EXPECT_FALSE(exists("y.vyl"));

  // No terminal to ask on: refused, nothing written.
  EXPECT_EQ(vylpack("a -p z.vyl src"), 7) << out_;
  EXPECT_FALSE(exists("z.vyl"));
}

TEST_F(CryptE2e, EncryptedDataExtractsOnlyWithTheRightPassword) {
  ASSERT_EQ(makeInstaller("setup.run", "-pletmein"), 0) << out_;
  EXPECT_EQ(install("setup.run", "ok", "-pletmein"), 0) << out_;
  EXPECT_TRUE(sameAsSource("ok"));

  EXPECT_EQ(install("setup.run", "bad", "-pletmeout"), 3) << out_;
  EXPECT_NE(out_.find("CRC failed in the encrypted file src\\five (wrong password ?)"), std::string::npos)
      << out_;
  EXPECT_TRUE(emptyFolder("bad"));

  // No password and nobody to ask: the prompt counts as cancelled.
  EXPECT_EQ(install("setup.run", "none", ""), 255) << out_;
  EXPECT_NE(out_.find("Wrong password for src\\a.txt"), std::string::npos) << out_;
  EXPECT_TRUE(emptyFolder("none"));
  EXPECT_EQ(out_.find("letmein"), std::string::npos);
}

TEST_F(CryptE2e, EncryptedHeadersNeedThePasswordToOpen) {
  ASSERT_EQ(makeInstaller("setup.run", "-hpletmein"), 0) << out_;
  EXPECT_EQ(vylpack("l -pletmein setup.run"), 0) << out_;
  EXPECT_NE(out_.find("a.txt"), std::string::npos) << out_;
  EXPECT_EQ(install("setup.run", "ok", "-pletmein"), 0) << out_;
  EXPECT_TRUE(sameAsSource("ok"));

  EXPECT_EQ(install("setup.run", "bad", "-pletmeout"), 3) << out_;
  EXPECT_NE(out_.find("CRC failed in the encrypted file " + path("setup.run") + " (wrong password ?)"),
            std::string::npos)
      << out_;
  EXPECT_TRUE(emptyFolder("bad"));

  EXPECT_EQ(install("setup.run", "none", ""), 255) << out_;
  EXPECT_TRUE(emptyFolder("none"));
}

// Compressed entries are decrypted before the decoder sees them, solid ones
// across entries.
TEST_F(CryptE2e, CompressedAndSolidEncryptedArchives) {
  for (const char* switches : {"-m3 -pletmein", "-m3 -s -pletmein", "-m5 -s -hpletmein"}) {
    SCOPED_TRACE(switches);
    std::system(("rm -f '" + path("setup.run") + "'").c_str());
    ASSERT_EQ(makeInstaller("setup.run", switches), 0) << out_;
    EXPECT_EQ(install("setup.run", "ok", "-pletmein"), 0) << out_;
    EXPECT_TRUE(sameAsSource("ok"));
    EXPECT_EQ(install("setup.run", "bad", "-pwrong"), 3) << out_;
    EXPECT_TRUE(emptyFolder("bad"));
  }
}

}  // namespace
