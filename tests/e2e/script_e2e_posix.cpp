// The Linux module running an installation script end to end: an
// installer made by vylpack with a script, run as a user runs it, and the
// files, programs and desktop entries it leaves looked at afterwards.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ScriptE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vyl_script_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* d : {"run", "src", "home", "tmp"}) fs::create_directories(path(d));
    // The program the script starts: it records its arguments and where it
    // ran into the file $VYL_MARKER.
    write("src/setup.sh", "#!/bin/sh\necho \"$@|$PWD\" > \"$VYL_MARKER\"\n");
    chmod(path("src/setup.sh").c_str(), 0755);
    write("src/readme.txt", "read me\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  void write(const std::string& rel, const std::string& data) {
    fs::create_directories(fs::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << data;
  }
  bool exists(const std::string& rel) { return fs::exists(fs::symlink_status(path(rel))); }
  std::string environment() const {
    return "env HOME='" + path("home") + "' XDG_DATA_HOME='" + path("home/data") +
           "' XDG_CONFIG_HOME='" + path("home/config") + "' TMPDIR='" + path("tmp") +
           "' VYL_MARKER='" + path("marker") + "' ";
  }

  // Makes the installer "setup" from the files of src and the script.
  void makeInstaller(const std::string& script, const std::string& switches = "-m0") {
    write("script.txt", script);
    std::string cmd = "cd '" + path("src") + "' && rm -f ../setup && '" VYLPACK_PATH "' a " + switches +
                      " -z ../script.txt --sfx '" VYLSFX_PATH "' ../setup setup.sh readme.txt >/dev/null";
    ASSERT_EQ(0, std::system(cmd.c_str()));
  }
  // Runs the installer in run/ without a terminal; returns the exit code.
  int run(const std::string& args = "") {
    std::string cmd = "cd '" + path("run") + "' && " + environment() + "setsid ../setup " + args +
                      " </dev/null >'" + path("out.txt") + "' 2>'" + path("err.txt") + "'";
    int rc = std::system(cmd.c_str());
    err_ = readFile(path("err.txt"));
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // Runs the installer on a terminal and answers its yes/no question.
  int runOnTerminal(const std::string& answer) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (chdir(path("run").c_str()) != 0) _exit(120);
      setenv("HOME", path("home").c_str(), 1);
      setenv("VYL_MARKER", path("marker").c_str(), 1);
      execl((dir_ + "/setup").c_str(), "setup", nullptr);
      _exit(121);
    }
    std::string out;
    bool answered = false;
    for (;;) {
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      char buffer[256];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, size_t(n));
      if (!answered && out.find("[y/N] ") != std::string::npos) {
        answered = true;
        std::string line = answer + "\n";
        if (::write(master, line.data(), line.size()) != ssize_t(line.size())) break;
      }
    }
    close(master);
    terminal_ = out;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_, err_, terminal_;
};

TEST_F(ScriptE2e, PathDeleteSetupAndShortcut) {
  makeInstaller(
      "Title=Demo\n"
      "Text=Installs the demo for %VYL_MARKER%\n"
      "Path=.\\installed\n"
      "SavePath\n"
      "Delete=old*\n"
      "Delete=..\\keep.txt\n"
      "Shortcut=P,readme.txt,Demo,The readme\n"
      "Setup=sh setup.sh \"hello world\" $(touch pwned)\n");
  write("run/installed/old.log", "old");
  write("run/installed/oldfolder/x", "old");
  write("run/keep.txt", "mine");

  ASSERT_EQ(0, run()) << err_;
  EXPECT_EQ("read me\n", readFile(path("run/installed/readme.txt")));
  EXPECT_FALSE(exists("run/installed/old.log"));
  EXPECT_FALSE(exists("run/installed/oldfolder"));
  EXPECT_TRUE(exists("run/keep.txt"));
  EXPECT_FALSE(exists("run/readme.txt"));
  // A Setup outside temporary mode is not waited for.
  for (int i = 0; i < 100 && !exists("marker"); i++) usleep(20000);
  usleep(20000);
  EXPECT_EQ("hello world $(touch pwned)|" + path("run/installed") + "\n", readFile(path("marker")));
  EXPECT_FALSE(exists("run/installed/pwned"));
  std::string entry = readFile(path("home/data/applications/Demo/readme.txt.desktop"));
  EXPECT_NE(std::string::npos, entry.find("Exec=\"" + path("run/installed/readme.txt") + "\"\n"))
      << entry;
  EXPECT_NE(std::string::npos, entry.find("Comment=The readme\n"));
  // SavePath remembers the folder under the default's name.
  EXPECT_EQ("installed\tinstalled\n", readFile(path("home/config/vylsfx/destinations")));

  // "-d" takes precedence over Path.
  fs::remove(path("marker"));
  ASSERT_EQ(0, run("'-dother place'")) << err_;
  EXPECT_TRUE(exists("run/other place/readme.txt"));
  for (int i = 0; i < 100 && !exists("marker"); i++) usleep(20000);
  usleep(20000);
  EXPECT_EQ("hello world $(touch pwned)|" + path("run/other place") + "\n", readFile(path("marker")));
}

TEST_F(ScriptE2e, LicenseNeedsAYesOnATerminal) {
  makeInstaller("License=Terms\n{\nYou agree.\n}\nPath=.\\app\n");
  EXPECT_EQ(255, run()) << err_;
  EXPECT_FALSE(exists("run/app"));

  EXPECT_EQ(255, runOnTerminal("n")) << terminal_;
  EXPECT_NE(std::string::npos, terminal_.find("Terms")) << terminal_;
  EXPECT_NE(std::string::npos, terminal_.find("You agree.")) << terminal_;
  EXPECT_FALSE(exists("run/app"));

  EXPECT_EQ(0, runOnTerminal("y")) << terminal_;
  EXPECT_TRUE(exists("run/app/readme.txt"));

  // Fully silent: no license question.
  fs::remove_all(path("run/app"));
  EXPECT_EQ(0, run("-s")) << err_;
  EXPECT_TRUE(exists("run/app/readme.txt"));
}

TEST_F(ScriptE2e, TempModeRunsSetupInAFreshFolderAndRemovesIt) {
  makeInstaller("TempMode\nSetup=sh setup.sh temp\n");
  fs::create_directories(path("tmp/VylSFX0"));
  ASSERT_EQ(0, run()) << err_;
  // Waited for in temporary mode, so the record is there already.
  EXPECT_EQ("temp|" + path("tmp/VylSFX1") + "\n", readFile(path("marker")));
  EXPECT_FALSE(exists("tmp/VylSFX1"));
  EXPECT_TRUE(exists("tmp/VylSFX0"));
  EXPECT_TRUE(exists("run"));
}

TEST_F(ScriptE2e, SetupNotStartedAfterAnErrorOrACancel) {
  // The program lies outside the archive, so only the run's outcome keeps
  // it from starting.
  write("outside.sh", "#!/bin/sh\necho \"$@|$PWD\" > \"$VYL_MARKER\"\n");
  struct Case {
    const char* what;
    const char* switches;
    bool damage;  // one byte of readme.txt's data changed
    int exitCode;
    bool setupRuns;
  } cases[] = {
      {"intact (the control)", "-m0", false, 0, true},
      {"damaged file", "-m0", true, 3, false},
      // Without a terminal the password question is declined: a cancel.
      {"password question declined", "-m0 -psecret", false, 255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path("run/dest"));
    fs::remove(path("marker"));
    makeInstaller("Setup=sh " + path("outside.sh") + " after\n", c.switches);
    if (c.damage) {
      std::string bytes = readFile(path("setup"));
      size_t at = bytes.rfind("read me\n");
      ASSERT_NE(std::string::npos, at);
      bytes[at] = 'R';
      write("setup", bytes);
    }
    EXPECT_EQ(c.exitCode, run("-s '-d" + path("run/dest") + "'")) << err_;
    if (c.setupRuns) {
      for (int i = 0; i < 100 && !exists("marker"); i++) usleep(20000);
      usleep(20000);
      EXPECT_EQ("after|" + path("run/dest") + "\n", readFile(path("marker")));
    } else {
      usleep(500000);  // a started program would have written by now
      EXPECT_FALSE(exists("marker")) << readFile(path("marker"));
    }
  }
}

TEST_F(ScriptE2e, ShortcutsForEveryFolderLetter) {
  struct Case {
    const char* letter;
    const char* folder;  // under home/
  } cases[] = {
      {"D", "data/applications"}, {"P", "data/applications"}, {"s", "data/applications"},
      {"T", "config/autostart"},  {"", "data/applications"},
  };
  std::string script;
  for (const Case& c : cases) {
    const std::string tag = std::string("Links_") + (c.letter[0] ? c.letter : "none");
    // Doubled quotes give quotes in the field: a quoted source followed by
    // its arguments. Quotes around the description keep its comma.
    script += std::string("Shortcut=") + c.letter + ",\"\"setup.sh\"\" -x \"\"two words\"\"," + tag +
              "\\Sub,\"Link, in " + tag + "\",Run it,readme.txt\n";
  }
  script += "Shortcut=D,readme.txt\n";  // only where and what: named after the source
  makeInstaller(script);
  ASSERT_EQ(0, run("-s '-d" + path("run/dest") + "'")) << err_;
  for (const Case& c : cases) {
    const std::string tag = std::string("Links_") + (c.letter[0] ? c.letter : "none");
    SCOPED_TRACE(tag);
    const std::string entry = readFile(path("home/") + c.folder + "/" + tag + "/Sub/Run it.desktop");
    EXPECT_EQ("[Desktop Entry]\nType=Application\nName=Run it\nComment=Link, in " + tag +
                  "\nExec=\"" + path("run/dest/setup.sh") + "\" \"-x\" \"two words\"\nPath=" +
                  path("run/dest") + "\nIcon=" + path("run/dest/readme.txt") + "\n",
              entry);
  }
  EXPECT_EQ("[Desktop Entry]\nType=Application\nName=readme.txt\nExec=\"" + path("run/dest/readme.txt") +
                "\"\nPath=" + path("run/dest") + "\n",
            readFile(path("home/data/applications/readme.txt.desktop")));
}

}  // namespace
