// vylpack x and e, Unix permissions through the maker and the Linux module,
// and the module's unattended switches (-q, -lFILE).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "e2e/e2e_harness_posix.h"
#include "unit/archive/archive_bytes.h"

namespace {

// Fixture whose SetUp builds src with a.txt, a 70000-byte sub/b.bin and an executable mark.sh,
// plus a script naming mark.sh as Setup and an empty run folder; the helpers run the maker and
// read back modes and folder trees.
class MakerExtract : public e2e::Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // One mkdir -p makes src, src/sub and run; run is the working folder for the runs that extract
    // into the current folder.
    ASSERT_EQ(0, std::system(("mkdir -p '" + path("src/sub") + "' '" + path("run") + "'").c_str()));
    write("src/a.txt", "alpha\n");
    write("src/sub/b.bin", std::string(70000, 'b'));
    // The script's Setup leaves a mark when the installer runs; it is
    // started as it was stored, so its mode must come through.
    write("src/mark.sh", "#!/bin/sh\ntouch ran\n");
    // Mode 0755 is stored with the file, so the extracted copy can be started as the Setup
    // program.
    ASSERT_EQ(0, chmod(path("src/mark.sh").c_str(), 0755));
    write("script.txt", "Title=Demo\nSetup=src/mark.sh\n");
  }
  // rel names the working folder below the harness root, as the relative archive paths in the
  // tests (../setup.run) show; out_ and err_ hold what the run printed.
  int vylpack(const std::string& args, const std::string& rel = "") {
    return runSplit("'" VYLPACK_PATH "' " + args, rel);
  }
  // lstat does not follow a link; the mask 07777 keeps the setuid, setgid and sticky bits so the
  // tests can see they were dropped; -1 means the path is missing.
  int mode(const std::string& rel) {
    struct stat st;
    if (lstat(path(rel).c_str(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
  }
  // Paths relative to rel, folders with a trailing slash, so a comparison catches a stray folder
  // as well as a stray file; the set makes the order of the walk irrelevant.
  std::set<std::string> tree(const std::string& rel) {
    std::set<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(path(rel))) {
      std::string p = std::filesystem::relative(e.path(), path(rel)).generic_string();
      out.insert(e.is_directory() ? p + "/" : p);
    }
    return out;
  }
};

// The same tree packed as an installer with a script (-z) and as a solid plain archive; x keeps
// folders, e drops them, and neither runs Setup.
TEST_F(MakerExtract, ExtractsArchivesAndInstallersWithoutRunningThem) {
  ASSERT_EQ(0, vylpack("a -m3 -z script.txt --sfx '" VYLSFX_PATH "' setup.run src")) << err_;
  ASSERT_EQ(0, vylpack("a -m3 -s plain.vyl src")) << err_;
  for (const char* archive : {"setup.run", "plain.vyl"}) {
    SCOPED_TRACE(archive);
    const std::string dest = std::string("out_") + archive;
    // deeper does not exist yet, so x must make every missing level of the destination.
    EXPECT_EQ(0, vylpack(std::string("x ") + archive + " " + dest + "/deeper")) << err_;
    EXPECT_EQ("alpha\n", read(dest + "/deeper/src/a.txt"));
    EXPECT_EQ(std::string(70000, 'b'), read(dest + "/deeper/src/sub/b.bin"));
    EXPECT_EQ(0, vylpack(std::string("e ") + archive + " flat_" + archive)) << err_;
    // e puts sub/b.bin straight into the destination as b.bin, so no folder appears in the set.
    EXPECT_EQ((std::set<std::string>{"a.txt", "b.bin", "mark.sh"}), tree("flat_" + std::string(archive)));
  }
  // Into the current folder when no destination is named.
  EXPECT_EQ(0, vylpack("x ../setup.run", "run")) << err_;
  EXPECT_EQ("alpha\n", read("run/src/a.txt"));
  // mark.sh would touch ran in its working folder; none of the places it could have run in has it.
  EXPECT_FALSE(exists("ran") || exists("run/ran") || exists("out_setup.run/deeper/ran"));
  EXPECT_EQ(0755, mode("run/src/mark.sh"));

  // The listing shows the script on request.
  EXPECT_EQ(0, vylpack("l -c setup.run"));
  // -c adds the script to the listing; without it the Setup line must not appear.
  EXPECT_NE(std::string::npos, out_.find("Setup=src/mark.sh")) << out_;
  EXPECT_EQ(0, vylpack("l setup.run"));
  EXPECT_EQ(std::string::npos, out_.find("Setup=")) << out_;

  // A missing archive is exit 6; no archive, too many names and the -o+ -c pair are usage errors,
  // exit 7.
  EXPECT_EQ(6, vylpack("x absent.vyl out"));
  EXPECT_EQ(7, vylpack("x"));
  EXPECT_EQ(7, vylpack("x a b c"));
  EXPECT_EQ(7, vylpack("x -o+ -c setup.run"));
}

// The default and -o- keep the existing file; with nothing extracted the exit code is 1, while -o+
// replaces it and exits 0.
TEST_F(MakerExtract, ExistingFilesAreKeptReplacedOrAskedFor) {
  ASSERT_EQ(0, vylpack("a plain.vyl src/a.txt")) << err_;
  ASSERT_EQ(0, mkdir(path("run/src").c_str(), 0755));
  // Nothing extracted is the module's warning, 1.
  struct Case {
    const char* sw;
    int code;
    const char* expected;
  } cases[] = {{"", 1, "mine"}, {"-o-", 1, "mine"}, {"-o+", 0, "alpha\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sw);
    write("run/src/a.txt", "mine");
    EXPECT_EQ(c.code, vylpack(std::string("x ") + c.sw + " ../plain.vyl", "run")) << err_;
    EXPECT_EQ(c.expected, read("run/src/a.txt"));
  }
  // On a terminal the default asks.
  write("run/src/a.txt", "mine");
  // On a terminal the default is a question; "y" is typed once output ending in "[c]ancel: "
  // appears, and the file is replaced.
  EXPECT_EQ(0, runOnTerminal(VYLPACK_PATH, {"x", "../plain.vyl"}, {"y"}, {"[c]ancel: "}, "run")) << out_;
  EXPECT_EQ("alpha\n", read("run/src/a.txt"));
}

// A name that climbs with "..", an absolute name and one that climbs after a folder each land
// directly in dest under their last part; the tree of run shows nothing written beside or above
// dest.
TEST_F(MakerExtract, ClimbingNamesStayInsideTheDestination) {
  ArchiveBytes a;
  a.start().file("..\\..\\x1", "1").file("/abs", "2").file("a\\..\\..\\b", "3");
  write("evil.vyl", std::string(a.bytes.begin(), a.bytes.end()));
  EXPECT_EQ(0, vylpack("x ../evil.vyl dest", "run")) << err_;
  EXPECT_EQ((std::set<std::string>{"dest/", "dest/x1", "dest/abs", "dest/b"}), tree("run"));
  EXPECT_EQ(0, vylpack("e ../evil.vyl flat", "run")) << err_;
  EXPECT_EQ((std::set<std::string>{"x1", "abs", "b"}), tree("run/flat"));
}

// A wrong password is exit 3 and leaves no file; without a terminal and without -p nobody can
// answer, so the run ends with 255.
TEST_F(MakerExtract, PasswordFromSwitchOrTerminalNeverEchoed) {
  ASSERT_EQ(0, vylpack("a -psecret enc.vyl src")) << err_;
  EXPECT_EQ(3, vylpack("x -pwrong enc.vyl bad")) << err_;
  EXPECT_FALSE(exists("bad/src/a.txt"));
  EXPECT_EQ(0, vylpack("x -psecret enc.vyl good")) << err_;
  EXPECT_EQ("alpha\n", read("good/src/a.txt"));
  // Without a terminal nobody can give it.
  EXPECT_EQ(255, vylpack("x enc.vyl none"));
  EXPECT_FALSE(exists("none/src/a.txt"));
  EXPECT_EQ(0, runOnTerminal(VYLPACK_PATH, {"x", "../enc.vyl", "typed"}, {"secret"}, {"password for "}, "run"))
      << out_;
  EXPECT_EQ("alpha\n", read("run/typed/src/a.txt"));
  // The password typed on the terminal never appears in the captured output, so it was not echoed.
  EXPECT_EQ(std::string::npos, out_.find("secret")) << out_;
}

// Worked cases: 04775 loses its setuid bit to 0775, then umask 022 gives 0755 and 077 gives 0700;
// the sticky folder 01750 becomes 0750, then 0700 under 077; 0640 under 077 becomes 0600.
TEST_F(MakerExtract, UnixModesAreRestoredWithoutSpecialBitsAndUnderTheUmask) {
  write("src/run.sh", "#!/bin/sh\necho hi\n");
  ASSERT_EQ(0, chmod(path("src/run.sh").c_str(), 0755));
  ASSERT_EQ(0, chmod(path("src/a.txt").c_str(), 0640));
  write("src/suid", "x");
  ASSERT_EQ(0, chmod(path("src/suid").c_str(), 04775));
  ASSERT_EQ(0, chmod(path("src/sub").c_str(), 01750));
  ASSERT_EQ(0, vylpack("a --sfx '" VYLSFX_PATH "' setup src")) << err_;
  ASSERT_EQ(0, vylpack("l setup"));
  // The listing shows the stored Unix mode of run.sh in ls form.
  EXPECT_NE(std::string::npos, out_.find("-rwxr-xr-x")) << out_;

  struct Case {
    const char* umask;
    int script, text, suid, folder;
  } cases[] = {{"022", 0755, 0640, 0755, 0750}, {"077", 0700, 0600, 0700, 0700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    const std::string dest = std::string("run/u") + c.umask;
    ASSERT_EQ(0, std::system(("mkdir -p '" + path(dest) + "'").c_str()));
    // The umask is set in the same shell that starts the installer, which runs from the
    // destination folder with -s.
    EXPECT_EQ(0, runSplit(std::string("sh -c 'umask ") + c.umask + " && ../../setup -s'", dest)) << err_;
    EXPECT_EQ(c.script, mode(dest + "/src/run.sh"));
    EXPECT_EQ(c.text, mode(dest + "/src/a.txt"));
    EXPECT_EQ(c.suid, mode(dest + "/src/suid"));
    EXPECT_EQ(c.folder, mode(dest + "/src/sub"));
    // The script can be run as it is.
    EXPECT_EQ(0, runSplit("./src/run.sh", dest));
    EXPECT_EQ("hi\n", out_);
  }
  // vylpack x restores them the same way.
  EXPECT_EQ(0, runSplit("sh -c \"umask 022 && '" VYLPACK_PATH "' x setup viax\""));
  EXPECT_EQ(0755, mode("viax/src/run.sh"));
  EXPECT_EQ(0755, mode("viax/src/suid"));
}

// -q on a terminal without the password: nothing is asked or printed, the log holds every line,
// and exit 255 is its last line.
TEST_F(MakerExtract, QuietRunNeverAsksAndLogsEveryLineWithTheExitCodeLast) {
  ASSERT_EQ(0, vylpack("a -psecret -z script.txt --sfx '" VYLSFX_PATH "' setup src")) << err_;
  ASSERT_EQ(0, std::system(("mkdir -p '" + path("run/t") + "'").c_str()));
  // On a terminal, without the password: -q still asks nothing.
  const int code = runOnTerminal(path("setup"), {"-q", "-l../install.log", "-dt"}, {"secret"},
                                 {"password for "}, "run");
  EXPECT_EQ(255, code) << out_;
  EXPECT_EQ(std::string::npos, out_.find("password")) << out_;
  EXPECT_EQ("", out_);
  const std::string log = read("install.log");
  EXPECT_NE(std::string::npos, log.find("Extracting src\\a.txt")) << log;
  EXPECT_NE(std::string::npos, log.find("ERROR: Wrong password")) << log;
  // rfind starts at size-2 to skip the final newline, so it finds the one before the last line;
  // for "A\nExit code: 255\n" the substring is "Exit code: 255\n".
  EXPECT_EQ("Exit code: 255\n", log.substr(log.rfind('\n', log.size() - 2) + 1)) << log;
  // A pause of 0.3 s gives a Setup started in the background time to leave its mark before its
  // absence is checked.
  usleep(300000);
  EXPECT_FALSE(exists("run/t/ran"));

  // With the password, a clean run; the log starts afresh and the script runs.
  EXPECT_EQ(0, runSplit("../setup -q -psecret '-l../install.log' -dt", "run")) << err_;
  EXPECT_EQ("", out_ + err_);
  const std::string clean = read("install.log");
  EXPECT_EQ(std::string::npos, clean.find("ERROR")) << clean;
  // "Extracting" at position 0 means the earlier log was replaced, not appended to.
  EXPECT_EQ(0u, clean.find("Extracting")) << clean;
  EXPECT_EQ("Exit code: 0\n", clean.substr(clean.rfind('\n', clean.size() - 2) + 1)) << clean;
  // The Setup program runs on after the installer has ended.
  for (int i = 0; i < 100 && !exists("run/t/ran"); i++) usleep(50000);
  EXPECT_TRUE(exists("run/t/ran"));

  // A damaged file: exit code 3 and its line in the log, nothing on the screen.
  ASSERT_EQ(0, vylpack("a -m0 --sfx '" VYLSFX_PATH "' plain src/sub/b.bin")) << err_;
  std::string bytes = read("plain");
  // -m0 stores b.bin as is, so the last run of 1000 b's lies in its data; changing the byte 10
  // past it makes its CRC fail.
  bytes[bytes.rfind(std::string(1000, 'b')) + 10] = 'X';
  write("plain", bytes);
  EXPECT_EQ(3, runSplit("../plain -q -l../damaged.log -dd", "run"));
  EXPECT_EQ("", out_ + err_);
  const std::string damaged = read("damaged.log");
  EXPECT_NE(std::string::npos, damaged.find("ERROR: CRC failed in src\\sub\\b.bin")) << damaged;
  EXPECT_NE(std::string::npos, damaged.find("Exit code: 3\n")) << damaged;
}

}  // namespace

namespace {

// Fixture for byte-for-byte comparisons of two builds of the same small tree.
class Reproducible : public e2e::Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(0, std::system(("mkdir -p '" + path("src/sub") + "'").c_str()));
    write("src/a.txt", std::string(20000, 'a') + "the end\n");
    write("src/sub/b.bin", std::string(70000, 'b'));
    write("script.txt", "Title=Demo\n");
  }
  // Builds twice into one.* and two.* (the second with extra switches).
  void buildTwice(const std::string& env, const std::string& switches, const std::string& out,
                  const std::string& secondOnly = "") {
    for (const char* name : {"one", "two"}) {
      // Only the build named two, starting with 't', gets secondOnly, so a case can compare one
      // thread count against another.
      const std::string extra = name[0] == 't' ? " " + secondOnly : "";
      ASSERT_EQ(0, run(env + " '" VYLPACK_PATH "' a " + switches + extra + " " + name + out + " src"))
          << out_;
    }
  }
};

// Each case builds one.* and two*; the case with -v 30k must yield at least two volume parts, each
// compared to its twin.
TEST_F(Reproducible, SameInputsAndSwitchesGiveTheSameBytes) {
  struct Case {
    const char* env;
    const char* switches;
    const char* out;
    size_t files;
    const char* secondOnly;  // one thread against several
  } cases[] = {
      {"", "-m3 -s -z script.txt", ".vyl", 1, ""},
      {"", "-mp6:16", ".vyl", 1, ""},
      {"", "-m5 -z script.txt --sfx '" VYLSFX_PATH "'", ".run", 1, ""},
      {"", "-m0 -v 30k", ".vyl", 2, ""},
      {"env VYLPACK_TEST_SALT=fixed", "-m3 -hpsecret --sfx '" VYLSFX_PATH "'", ".run", 1, ""},
      {"env VYLPACK_TEST_SALT=fixed", "-m3 -mt1 -psecret", ".vyl", 1, "-mt3"},
      {"", "-m5 -mt1", ".vyl", 1, "-mt3"},
      {"env VYLPACK_THREADS=4", "-m3", ".vyl", 1, "-mt1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.switches) + " " + c.secondOnly);
    // The glob stays outside the quotes so the shell expands it; leftovers of the previous case
    // would otherwise be compared again.
    ASSERT_EQ(0, std::system(("rm -rf '" + path("") + "'one* '" + path("") + "'two*").c_str()));
    buildTwice(c.env, c.switches, c.out, c.secondOnly);
    size_t compared = 0;
    for (auto& e : std::filesystem::directory_iterator(path(""))) {
      const std::string name = e.path().filename().string();
      if (name.compare(0, 3, "one") != 0) continue;
      const std::string one = read(name);
      // More than 100 bytes keeps two empty or truncated outputs from counting as equal.
      ASSERT_GT(one.size(), 100u) << name;
      EXPECT_TRUE(one == read("two" + name.substr(3))) << name;
      compared++;
    }
    EXPECT_GE(compared, c.files);
  }
}

// The thread count's default comes from VYLPACK_THREADS when set; a bad
// value is a usage error unless -mt overrides it.
TEST_F(Reproducible, ThreadCountDefaultFromTheEnvironment) {
  // 0, 257, a word and a negative number are all rejected with 7 and a message naming the
  // variable.
  for (const char* bad : {"0", "257", "two", "-1"}) {
    EXPECT_EQ(7, run(std::string("env VYLPACK_THREADS=") + bad + " '" VYLPACK_PATH "' a x.vyl src")) << bad;
    EXPECT_NE(std::string::npos, out_.find("VYLPACK_THREADS")) << out_;
  }
  // -mt2 overrides a bad value in the environment.
  EXPECT_EQ(0, run("env VYLPACK_THREADS=0 '" VYLPACK_PATH "' a -mt2 y.vyl src")) << out_;
  ASSERT_EQ(0, run("env VYLPACK_THREADS=2 '" VYLPACK_PATH "' a z.vyl src")) << out_;
  ASSERT_EQ(0, run("'" VYLPACK_PATH "' a -mt1 w.vyl src")) << out_;
  // Two threads from the environment give the same bytes as -mt1.
  EXPECT_TRUE(read("z.vyl") == read("w.vyl"));
}

// Without the test setting two encrypted builds differ; with it vylpack warns that the output is
// predictable, and the archive still tests with the password.
TEST_F(Reproducible, SaltsAreRandomUnlessTheTestSettingFixesThem) {
  buildTwice("", "-m0 -psecret", ".vyl");
  EXPECT_FALSE(read("one.vyl") == read("two.vyl"));
  ASSERT_EQ(0, run("env VYLPACK_TEST_SALT=x '" VYLPACK_PATH "' a -m0 -psecret three.vyl src"));
  EXPECT_NE(std::string::npos, out_.find("predictable")) << out_;
  // What it made still opens with the password.
  ASSERT_EQ(0, run("'" VYLPACK_PATH "' t -psecret three.vyl")) << out_;
}

}  // namespace

namespace {

// Every example under examples/ is built the way its README says and
// installed unattended by the Linux module.
class Examples : public e2e::Harness {};

// Each example is packed from its payload folder with env -C and installed with -q; XDG_DATA_HOME
// points inside the harness so shortcuts land in xdg/applications.
TEST_F(Examples, EveryExampleBuildsAndInstalls) {
  struct Case {
    const char* folder;
    const char* packSwitches;
    const char* runSwitches;
    const char* file;  // one installed file
  } cases[] = {
      {"plain", "-m3", "", "readme.txt"},
      {"license-shortcuts", "-m3", "", "bin/viewer.sh"},
      {"silent", "-m3", "", "settings.ini"},
      {"encrypted", "-m3 -pexample", "-pexample", "secret.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string example = std::string(VYL_EXAMPLES_DIR "/") + c.folder;
    const std::string setup = path(std::string("setup-") + c.folder);
    ASSERT_EQ(0, run("env -C '" + example + "/payload' '" VYLPACK_PATH "' a " + c.packSwitches +
                     " -z ../setup.txt --sfx '" VYLSFX_PATH "' '" + setup + "' ."))
        << out_;
    const std::string dest = std::string("dest-") + c.folder;
    EXPECT_EQ(0, run("env XDG_DATA_HOME='" + path("xdg") + "' '" + setup + "' -q " + c.runSwitches + " '-d" +
                     path(dest) + "'"))
        << out_;
    EXPECT_TRUE(exists(dest + "/" + c.file));
  }
  // The shortcuts and the program the silent one runs at its end.
  EXPECT_TRUE(exists("xdg/applications"));
  // The silent example's program writes installed.txt after the installer ends, so it is polled
  // for up to 5 s.
  for (int i = 0; i < 100 && !exists("dest-silent/installed.txt"); i++) usleep(50000);
  EXPECT_EQ("installed\n", read("dest-silent/installed.txt"));
  // Without the password the encrypted one installs nothing.
  EXPECT_EQ(255, run("'" + path("setup-encrypted") + "' -q '-d" + path("nopass") + "'"));
  EXPECT_FALSE(exists("nopass/secret.txt"));
}

// The translated example: vylpack writes its texts into the installer, the
// Linux module shows them (the log has every line the console shows).
TEST_F(Examples, TranslatedExampleShowsItsTexts) {
  // The French texts reach the log through the --lang file; the caption still comes from the
  // script.
  const std::string example = VYL_EXAMPLES_DIR "/translated";
  ASSERT_EQ(0, run("env -C '" + example + "/payload' '" VYLPACK_PATH "' a -m3 -z ../setup.txt --lang ../fr.txt --sfx '" VYLSFX_PATH "' '" +
                   path("setup") + "' ."))
      << out_;
  EXPECT_NE(out_.find("texts translated"), std::string::npos) << out_;
  EXPECT_EQ(0, run("'" + path("setup") + "' -q '-l" + path("log.txt") + "' '-d" + path("dest") + "'")) << out_;
  EXPECT_NE(read("log.txt").find("Extraction de lisezmoi.txt"), std::string::npos) << read("log.txt");
  EXPECT_TRUE(exists("dest/lisezmoi.txt"));
  // vylpack reads the installer past its texts.
  EXPECT_EQ(0, vylpack("t '" + path("setup") + "'")) << out_;

  // A mistake in the file leaves no installer.
  write("bad.txt", "string.101 = Extraction\n");
  EXPECT_EQ(7, run("env -C '" + example + "/payload' '" VYLPACK_PATH "' a --lang '" + path("bad.txt") +
                   "' --sfx '" VYLSFX_PATH "' '" + path("bad") + "' ."));
  EXPECT_NE(out_.find("bad.txt:1: string.101 must keep the placeholders"), std::string::npos) << out_;
  EXPECT_FALSE(exists("bad"));
  // --lang without --sfx is a usage error too.
  EXPECT_EQ(7, vylpack("a --lang '" + example + "/fr.txt' '" + path("nosfx.vyl") + "' '" + example + "'"));
}

}  // namespace
