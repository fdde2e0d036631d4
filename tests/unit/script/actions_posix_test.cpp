// The console module's actions on a real folder: deletions that stay in the
// destination, programs started without a shell, desktop entries, saved
// destinations and the temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run/run_state.h"
#include "script/actions.h"
#include "script/console_script.h"
#include "script/script.h"
#include "util/strings.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test runs in a fresh mkdtemp folder holding dest and outside. dest is the working directory
// the actions treat as the destination, and outside must never be touched. HOME and TMPDIR point
// into the folder and the XDG variables are unset, so desktop entries, saved destinations and
// temporary folders land there too. saved_ keeps each variable as NAME=value, or as a bare name
// when it was unset, for TearDown to restore.
class ConsoleActions : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetScriptState();
    resetConsoleScript();
    fillLeadByteTable();
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/vyl_actions_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root_ = tmpl;
    old_ = fs::current_path();
    fs::create_directories(root_ + "/dest");
    fs::create_directories(root_ + "/outside");
    fs::current_path(root_ + "/dest");
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR"})
      saved_.push_back(std::getenv(v) ? std::string(v) + "=" + std::getenv(v) : v);
    setenv("HOME", (root_ + "/home").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
  }
  void TearDown() override {
    fs::current_path(old_);
    for (const std::string& s : saved_) {
      size_t eq = s.find('=');
      if (eq == std::string::npos)
        unsetenv(s.c_str());
      else
        setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
    }
    fs::remove_all(root_);
    resetRunState();
  }
  void touch(const std::string& rel, const std::string& text = "x") {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel) << text;
  }
  bool exists(const std::string& rel) {
    // symlink_status makes a link count by itself, not by its target.
    return fs::exists(fs::symlink_status(root_ + "/" + rel));
  }
  // A small program that records its arguments, one per line.
  void writeRecorder(const std::string& rel) {
    // The script writes each argument on its own line to marker beside itself, replacing that file
    // on each run.
    touch(rel, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/marker\"\n");
    chmod((root_ + "/" + rel).c_str(), 0755);
  }

  std::string root_;
  fs::path old_;
  std::vector<std::string> saved_;
};

TEST_F(ConsoleActions, DeleteRemovesMatchesAndNeverLeavesTheDestination) {
  touch("dest/a.tmp");
  touch("dest/b.TMP");
  touch("dest/keep.txt");
  touch("dest/old/deep/x.txt");
  touch("outside/victim.txt");
  touch("outside/sibling.tmp");
  fs::create_directory_symlink(root_ + "/outside", root_ + "/dest/link");

  // Matching ignores letter case, so b.TMP goes too.
  deleteByMask("*.tmp");
  EXPECT_FALSE(exists("dest/a.tmp"));
  EXPECT_FALSE(exists("dest/b.TMP"));
  EXPECT_TRUE(exists("dest/keep.txt"));

  // Masks that climb out, are absolute, pass through the link or are empty remove nothing.
  for (const char* mask : {"..\\*", "../outside/*", "/tmp/*", "link/*", "link\\victim.txt", ""})
    deleteByMask(mask);
  EXPECT_TRUE(exists("outside/victim.txt"));
  EXPECT_TRUE(exists("outside/sibling.tmp"));
  EXPECT_TRUE(exists("dest/keep.txt"));

  // A folder name removes the folder with its contents.
  deleteByMask("old");
  EXPECT_FALSE(exists("dest/old"));
  // The link goes; what it points at stays.
  deleteByMask("link");
  EXPECT_FALSE(exists("dest/link"));
  EXPECT_TRUE(exists("outside/victim.txt"));
}

TEST_F(ConsoleActions, SetupProgramsRunWithoutAShell) {
  writeRecorder("dest/record.sh");
  char command[kScriptLineChars];
  // Words split on spaces, with double quotes grouping them. No shell sees the line, so $(...) and
  // ; arrive as plain arguments and create nothing.
  copyString(command, "record.sh first \"two words\" $(touch pwned) ;touch pwned2",
             sizeof command);
  runSetupProgram(command, true);  // a Presetup is waited for
  EXPECT_EQ("first\ntwo words\n$(touch\npwned)\n;touch\npwned2\n", readFile(root_ + "/dest/marker"));
  EXPECT_FALSE(exists("dest/pwned"));
  EXPECT_FALSE(exists("dest/pwned2"));

  // "-sp" replaces the script's parameters.
  copyString(g_options.setupParameters, "from-command-line", sizeof g_options.setupParameters);
  // The program name may itself be quoted.
  copyString(command, "\"record.sh\" ignored", sizeof command);
  g_options.tempMode = true;  // a Setup in temporary mode is waited for too
  runSetupProgram(command, false);
  EXPECT_EQ("from-command-line\n", readFile(root_ + "/dest/marker"));

  // A Presetup naming nothing is skipped.
  fs::remove(root_ + "/dest/marker");
  copyString(command, "no-such-program-here x", sizeof command);
  runSetupProgram(command, true);
  EXPECT_FALSE(exists("dest/marker"));
}

TEST_F(ConsoleActions, ShortcutsAreDesktopEntriesInsideTheirFolder) {
  touch("dest/app.sh");
  // The third field's backslashes become folders under ~/.local/share/applications, and the
  // entry's file name and Name come from the last field.
  const char* f1[6] = {"P", "app.sh --fast \"$HOME\"", "Vendor\\Tools", "The app", "", "app.sh"};
  createShortcut(f1);
  std::string entry = readFile(root_ + "/home/.local/share/applications/Vendor/Tools/app.sh.desktop");
  std::string target = root_ + "/dest/app.sh";
  EXPECT_NE(std::string::npos, entry.find("[Desktop Entry]\nType=Application\nName=app.sh\n"));
  EXPECT_NE(std::string::npos, entry.find("Comment=The app\n"));
  // Exec quotes each word, gives the target with its full path, and writes the '$' with
  // backslashes before it.
  EXPECT_NE(std::string::npos, entry.find("Exec=\"" + target + "\" \"--fast\" \"\\\\$HOME\"\n")) << entry;
  EXPECT_NE(std::string::npos, entry.find("Icon=" + target + "\n"));

  const char* f2[6] = {"t", "app.sh", "", "", "Start.LNK", ""};
  // This entry goes to ~/.config/autostart, and "Start.LNK" is saved as Start.desktop.
  createShortcut(f2);
  EXPECT_TRUE(exists("home/.config/autostart/Start.desktop"));

  const char* escape[6] = {"D", "app.sh", "..\\..\\..\\outside", "", "x", ""};
  createShortcut(escape);
  EXPECT_FALSE(exists("outside/x.desktop"));
  EXPECT_FALSE(exists("home/outside"));
}

TEST_F(ConsoleActions, SavedDestinationComesBackForTheSameDefault) {
  g_options.savePath = true;
  char folder[kPathChars];
  ASSERT_TRUE(resolvePathValue("App", folder));
  // The default keeps the backslash: HOME followed literally by "\\App".
  std::string defaultPath = root_ + "/home\\App";
  EXPECT_EQ(defaultPath, folder);
  saveDestination((root_ + "/chosen").c_str());
  saveDestination("");  // nothing to save
  // Saved destinations are kept per default, so App and Other each get their own.
  ASSERT_TRUE(resolvePathValue("Other", folder));
  saveDestination((root_ + "/other").c_str());

  ASSERT_TRUE(resolvePathValue("App", folder));
  EXPECT_EQ(root_ + "/chosen", folder);
  // The default is still recorded when a saved destination is returned.
  EXPECT_EQ(defaultPath, g_state.defaultPath);
  ASSERT_TRUE(resolvePathValue("Other", folder));
  EXPECT_EQ(root_ + "/other", folder);
  g_options.savePath = false;
  // Without savePath the saved value is ignored.
  ASSERT_TRUE(resolvePathValue("App", folder));
  EXPECT_EQ(defaultPath, folder);
}

TEST_F(ConsoleActions, TempFolderNamesAndRemovalOfOnlyTheRunsOwnFolder) {
  fs::create_directories(root_ + "/tmp/VylSFX0");
  fs::create_directories(root_ + "/tmp/VylSFX1");
  fs::create_directories(root_ + "/tmp/VylSFX2");
  g_options.tempMode = true;
  runScriptPhase(nullptr, "TempMode", PhaseTempFolder);
  // VylSFX0 to VylSFX2 exist, so the first free number, 3, is chosen.
  EXPECT_EQ(root_ + "/tmp/VylSFX3", scriptDestination());

  // Standing in a folder of that name the run did not choose: it stays.
  fs::current_path(root_ + "/tmp/VylSFX1");
  removeTempFolder();
  EXPECT_TRUE(exists("tmp/VylSFX1"));

  fs::create_directories(root_ + "/tmp/VylSFX3/sub");
  touch("tmp/VylSFX3/sub/f");
  fs::current_path(root_ + "/tmp/VylSFX3");
  // A declined temporary mode leaves the folder in place.
  g_state.tempModeDeclined = true;
  removeTempFolder();
  EXPECT_TRUE(exists("tmp/VylSFX3"));
  g_state.tempModeDeclined = false;
  removeTempFolder();
  // Only the run's own folder goes, contents included; its neighbours stay.
  EXPECT_FALSE(exists("tmp/VylSFX3"));
  EXPECT_TRUE(exists("tmp/VylSFX2"));

  // The question is declined without a terminal to answer it.
  runScriptPhase(nullptr, "TempMode=Install to a temporary folder?,Setup", PhaseTempFolder);
  EXPECT_TRUE(g_state.tempModeDeclined);
  EXPECT_EQ(1, g_state.cancelState);
}

}  // namespace
