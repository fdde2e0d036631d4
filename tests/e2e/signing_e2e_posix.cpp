// A vendor signs the finished installer (a signature in the PE certificate
// table, appended after everything vylpack wrote): the signature must
// verify, and the signed file must still extract with vylpack and run as the
// Windows module under Wine. Needs the x86_64 module (the win64 preset);
// scripts/test-all.sh runs this suite once that is built.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "e2e/e2e_harness_posix.h"

namespace {

const char kModule[] = VYL_SOURCE_DIR "/build/win64/vylsfx.exe";
const char kWineRun[] = VYL_SOURCE_DIR "/scripts/wine-run.sh";

std::string quoted(const std::string& s) { return "'" + s + "'"; }

class SignedInstaller : public e2e::Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    struct stat st;
    if (stat(kModule, &st) != 0) GTEST_SKIP() << "no " << kModule << " (build the win64 preset)";
    for (const char* tool : {"openssl", "osslsigncode"})
      ASSERT_EQ(0, run(std::string("sh -c 'command -v ") + tool + "'")) << tool << " is missing (scripts/bootstrap.sh)";
    ASSERT_EQ(0, mkdir(path("src").c_str(), 0755));
    ASSERT_EQ(0, mkdir(path("src/docs").c_str(), 0755));
    write("src/readme.txt", "signed and sealed\r\n");
    write("src/docs/big.bin", std::string(300000, 'q') + "tail");
    write("script.txt", "Title=Signed demo\r\nSilent=1\r\n");
    // A self-signed code-signing certificate, made fresh for the test.
    ASSERT_EQ(0, run("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
                     "-subj '/CN=Vylant Test Signing' -addext extendedKeyUsage=codeSigning",
                     ""))
        << out_;
  }

  int sign(const std::string& in, const std::string& out) {
    return run("osslsigncode sign -certs cert.pem -key key.pem -n 'Signed demo' -h sha256 -in " + in +
               " -out " + out);
  }
  int verify(const std::string& file) {
    return run("osslsigncode verify -CAfile cert.pem -in " + file);
  }
};

TEST_F(SignedInstaller, VerifiesAndStillExtracts) {
  ASSERT_EQ(0, vylpack("a -m3 -z script.txt --sfx " + quoted(kModule) + " setup.exe src"))
      << out_;
  ASSERT_EQ(0, sign("setup.exe", "signed.exe")) << out_;
  const std::string unsigned_ = read("setup.exe"), signed_ = read("signed.exe");
  // The signature comes after everything vylpack wrote, which stays as it was
  // apart from the header's checksum and certificate-table fields.
  ASSERT_GT(signed_.size(), unsigned_.size());
  EXPECT_TRUE(signed_.compare(1024, unsigned_.size() - 1024, unsigned_, 1024) == 0);

  EXPECT_EQ(0, verify("signed.exe")) << out_;
  EXPECT_NE(out_.find("Signature verification: ok"), std::string::npos) << out_;

  // vylpack reads the installer behind its signature.
  EXPECT_EQ(0, vylpack("t " + quoted(path("signed.exe")))) << out_;
  EXPECT_EQ(0, vylpack("x " + quoted(path("signed.exe")) + " " + quoted(path("out")))) << out_;
  EXPECT_EQ("signed and sealed\r\n", read("out/src/readme.txt"));
  EXPECT_EQ(300004u, read("out/src/docs/big.bin").size());

  // The Windows module finds its archive in its own signed file (silent run).
  ASSERT_EQ(0, chmod(path("signed.exe").c_str(), 0755));
  EXPECT_EQ(0, run(quoted(kWineRun) + " -t 180 ./signed.exe -s '-dZ:" + path("wine") + "'")) << out_;
  EXPECT_EQ("signed and sealed\r\n", read("wine/src/readme.txt"));
  EXPECT_TRUE(read("src/docs/big.bin") == read("wine/src/docs/big.bin"));

  // The signature covers the archive: one changed byte of it fails the check.
  std::string damaged = signed_;
  const size_t at = damaged.find("signed and sealed");
  ASSERT_NE(at, std::string::npos);
  damaged[at] ^= 1;
  write("damaged.exe", damaged);
  EXPECT_NE(0, verify("damaged.exe")) << out_;
}

}  // namespace
