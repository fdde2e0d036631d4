// Encryption end to end: vylpack -p / -hp make archives that only the right
// password opens; the module extracts them or fails the way it must.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_harness_posix.h"

namespace {

class CryptE2e : public e2e::Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
    write("src/a.txt", "alpha\n");
    std::string text;
    for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i * 7 % 101) + " of the test text\n";
    write("src/b.txt", text);
    write("src/five", "12345");
  }
  // Runs vylpack on a fresh terminal, answering each prompt that appears
  // with the next of answers. Returns the exit code; the terminal's text is
  // in out_.
  int vylpackOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& answers) {
    return runOnTerminal(VYLPACK_PATH, args, answers, {"password: "});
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
