// The installation flow through a recording front end and the scripted user
// seam: where the script phases are reached, what the front end is asked,
// the user-break rule and what is wiped at the end.
#include "run/install_flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "crypt/key_derivation.h"
#include "run/exit_state.h"
#include "run/run_state.h"
#include "run/script_phase.h"
#include "unit/archive/archive_bytes.h"
#include "unit/archive/reader_fixture.h"

namespace fs = std::filesystem;

namespace {

// Plain function pointers such as recordPhase and the environment callback cannot capture the
// fixture, so they reach its event list through this pointer. It is set in SetUp and cleared in
// TearDown.
std::vector<std::string>* g_events = nullptr;
// Optional per-test hook run after each recorded phase, used to change the run's state at a chosen
// phase.
void (*g_phaseAction)(ScriptPhase) = nullptr;
int g_window = 0;  // the front end's window is the address of this

const char* phaseName(ScriptPhase phase) {
  switch (phase) {
    case PhaseStart: return "Start";
    case PhaseTexts: return "Texts";
    case PhaseLicense: return "License";
    case PhaseTempFolder: return "TempFolder";
    case PhasePresetup: return "Presetup";
    case PhaseDelete: return "Delete";
    case PhaseShortcuts: return "Shortcuts";
    case PhaseSetup: return "Setup";
  }
  return "?";
}

// Installed as the script phase runner. Each entry notes a null window, a window other than the
// front end's, or a script text other than the archive comment "the script".
void recordPhase(void* window, const char* script, ScriptPhase phase) {
  std::string e = std::string("phase ") + phaseName(phase);
  if (window == nullptr) e += " (no window)";
  else if (window != &g_window) e += " (wrong window)";
  if (std::strcmp(script, "the script") != 0) e += " (wrong script)";
  g_events->push_back(e);
  if (g_phaseAction) g_phaseAction(phase);
}

// Texts the flow releases after use are handed over as heap copies.
char* heapText(const char* text) {
  char* p = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(p, text);
  return p;
}

// Logs every front-end call as one event string. askLicense runs the License phase itself, as the
// real dialog does, so that phase appears right after "license dialog".
class RecordingFront : public InstallFront {
 public:
  std::vector<std::string>& events;
  bool licenseAnswer = true;
  bool destinationUsable = true;
  std::string folder;  // entered by prepareDestination

  explicit RecordingFront(std::vector<std::string>& e) : events(e) {}
  void* window() override { return &g_window; }
  void showDefaultIntroduction() override { events.push_back("default introduction"); }
  void showIntroText(const char* html) override { events.push_back(std::string("intro ") + html); }
  bool askLicense() override {
    events.push_back("license dialog");
    runPhase(&g_window, PhaseLicense);  // as the license dialog does on creation
    return licenseAnswer;
  }
  void beginInstall() override { events.push_back("begin"); }
  bool prepareDestination(const char* f) override {
    // Records only whether a folder name was given; when usable, the run always moves into the
    // test's own folder.
    events.push_back(std::string("prepare ") + (*f ? "folder" : "current"));
    return destinationUsable && chdir(folder.c_str()) == 0;
  }
  void setBusy(bool busy) override { events.push_back(busy ? "busy" : "idle"); }
};

class InstallFlowTest : public ArchiveTestBase {
 protected:
  void SetUp() override {
    ArchiveTestBase::SetUp();
    // Saved because prepareDestination changes the working directory; TearDown restores it.
    saved = fs::current_path();
    fs::create_directories(dir + "/dest");
    front.folder = dir + "/dest";
    g_events = &events;
    g_phaseAction = nullptr;
    setScriptPhaseRunner(recordPhase);
  }
  void TearDown() override {
    finishInstallFlow();  // releases what a test left open
    setScriptPhaseRunner(nullptr);
    g_events = nullptr;
    g_phaseAction = nullptr;
    fs::current_path(saved);
    ArchiveTestBase::TearDown();
  }

  // Installer with an optional script and one file, "a.txt", whose stored
  // CRC can be made wrong.
  void makeInstaller(const char* script, bool badCrc = false) {
    ArchiveBytes a;
    a.prefix(64).start();
    // The script travels as the archive comment, which recordPhase compares against "the script".
    if (script) a.comment(script);
    TestEntry e;
    e.name = bytesOf("a.txt");
    e.data = bytesOf("payload");
    if (badCrc) {
      e.autoCrc = false;
      // A fixed stored CRC that the payload does not match, so extraction records a CRC error.
      e.dataCrc = 0x12345678;
    }
    a.entry(e).endBlock();
    module = write("setup.exe", a.bytes);
  }

  void start(const char* commandLine = "setup.exe") {
    // Each published variable becomes an event, and sfxname's value is replaced by "<module>"
    // because it holds the test's module path. The events are cleared afterwards, so tests see
    // only what follows the start.
    startInstallFlow(commandLine, module.c_str(), [](const char* name, const char* value) {
      g_events->push_back(std::string("env ") + name + "=" +
                          (std::strcmp(name, "sfxname") == 0 ? "<module>" : value));
    });
    events.clear();
  }

  // Looked for in the prepared folder, since that is where extraction writes.
  bool extracted() const { return fs::exists(front.folder + "/a.txt"); }

  fs::path saved;
  std::string module;
  std::vector<std::string> events;
  RecordingFront front{events};
};

TEST_F(InstallFlowTest, PhasesRunInOrderAroundTheExtraction) {
  makeInstaller("the script");
  // The Texts phase supplies an introduction, and the Delete and Shortcuts phases report whether
  // the extracted file exists yet.
  g_phaseAction = [](ScriptPhase phase) {
    if (phase == PhaseTexts) g_state.introText = heapText("<b>hello</b>");
    // The files are there for the shortcuts and not before the delete.
    if (phase == PhaseDelete || phase == PhaseShortcuts)
      g_events->push_back(fs::exists("a.txt") ? "  a.txt present" : "  a.txt absent");
  };
  start();
  ASSERT_TRUE(openInstallation(front));
  EXPECT_EQ(nullptr, g_state.introText);  // shown, then released
  EXPECT_EQ(InstallDone, runInstallation(front, "dest"));
  EXPECT_EQ(0, finishInstallFlow());
  // The Start phase runs before the default introduction, and the License phase runs from inside
  // the license dialog. The Setup phase runs without a window after extraction and before idle.
  std::vector<std::string> expected = {
      "phase Start", "default introduction", "phase Texts", "intro <b>hello</b>",
      "license dialog", "phase License", "phase TempFolder",
      "begin", "prepare folder", "busy", "phase Presetup", "phase Delete", "  a.txt absent",
      "phase Shortcuts", "  a.txt present", "phase Setup (no window)", "idle"};
  EXPECT_EQ(expected, events);
  EXPECT_TRUE(extracted());
}

TEST_F(InstallFlowTest, WithoutAScriptNoPhaseRunsAndNoLicenseIsAsked) {
  makeInstaller(nullptr);
  start();
  ASSERT_TRUE(openInstallation(front));
  // An empty folder name is prepared as the current folder.
  EXPECT_EQ(InstallDone, runInstallation(front, ""));
  EXPECT_EQ(0, finishInstallFlow());
  std::vector<std::string> expected = {"default introduction", "begin", "prepare current",
                                       "busy", "idle"};
  EXPECT_EQ(expected, events);
  EXPECT_TRUE(extracted());
}

TEST_F(InstallFlowTest, SilentRunShowsNothingAndAsksNoLicense) {
  makeInstaller("the script");
  g_phaseAction = [](ScriptPhase phase) {
    if (phase == PhaseTexts) g_state.introText = heapText("intro");
  };
  start("setup.exe -s");
  ASSERT_TRUE(openInstallation(front));
  EXPECT_EQ(nullptr, g_state.introText);
  // Only Start, Texts and TempFolder appear, with no introduction or license dialog, yet the
  // introduction text is still released.
  std::vector<std::string> expected = {"phase Start", "phase Texts", "phase TempFolder"};
  EXPECT_EQ(expected, events);
}

TEST_F(InstallFlowTest, APaneMessageBeforeTheScriptKeepsTheDefaultIntroductionAway) {
  makeInstaller("the script");
  g_phaseAction = [](ScriptPhase phase) {
    if (phase == PhaseStart) appendMessage("%s", "from the script");
  };
  start();
  ASSERT_TRUE(openInstallation(front));
  // The pane already holds a line, so no "default introduction" comes between the first two
  // phases.
  EXPECT_EQ("phase Start", events.at(0));
  EXPECT_EQ("phase Texts", events.at(1));
}

TEST_F(InstallFlowTest, DecliningTheLicenseStopsBeforeAnythingIsWrittenAsAUserBreak) {
  makeInstaller("the script");
  front.licenseAnswer = false;
  start();
  EXPECT_FALSE(openInstallation(front));
  // Declining counts as a cancel (state 1); finishing turns it into ExitUserBreak and moves the
  // state to 2.
  EXPECT_EQ(1, g_state.cancelState);
  EXPECT_EQ(ExitUserBreak, finishInstallFlow());
  EXPECT_EQ(2, g_state.cancelState);
  EXPECT_EQ("phase License", events.back());  // no temporary-folder phase
  EXPECT_FALSE(extracted());
}

// The user-break rule: a cancel ends with 255 only when nothing else was
// recorded; errors shown without a cancel leave the run waiting for Close
// and skip the setup phase.
TEST_F(InstallFlowTest, CancelAndErrorsDecideTheEnd) {
  struct Case {
    const char* name;
    bool badCrc;
    bool cancelLate;
    InstallResult result;
    int code;
    bool setupRan;
  } cases[] = {
      {"clean", false, false, InstallDone, ExitSuccess, true},
      {"cancel", false, true, InstallDone, ExitUserBreak, false},
      {"crc error", true, false, InstallHadErrors, ExitCrc, false},
      {"crc error, then cancel", true, true, InstallDone, ExitCrc, false},
  };
  // Each case rebuilds everything: state, working directory, destination folder and installer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetRunState();
    resetExitState();
    fs::current_path(saved);
    fs::remove_all(front.folder);
    fs::create_directories(front.folder);
    makeInstaller("the script", c.badCrc);
    // A cancel pressed while the last file was written is seen once the
    // extraction has returned.
    g_phaseAction = nullptr;
    // Shortcuts runs after the files are written, so this cancel is seen only once extraction has
    // returned.
    if (c.cancelLate)
      g_phaseAction = [](ScriptPhase phase) {
        if (phase == PhaseShortcuts) g_state.cancelState = 1;
      };
    start();
    ASSERT_TRUE(openInstallation(front));
    EXPECT_EQ(c.result, runInstallation(front, "dest"));
    // finished is true exactly when the result is InstallHadErrors.
    EXPECT_EQ(c.result == InstallHadErrors, g_state.finished);
    bool setup = false;
    // rfind at position 0 is a prefix test, so it also matches "phase Setup (no window)".
    for (const std::string& e : events) setup |= e.rfind("phase Setup", 0) == 0;
    EXPECT_EQ(c.setupRan, setup);
    // With a CRC error recorded, the later cancel still ends with ExitCrc, not ExitUserBreak.
    EXPECT_EQ(c.code, finishInstallFlow());
  }
}

TEST_F(InstallFlowTest, AnUnusableDestinationExtractsNothing) {
  makeInstaller("the script");
  front.destinationUsable = false;
  start();
  ASSERT_TRUE(openInstallation(front));
  // Nothing follows the failed preparation: no busy state and no phases.
  EXPECT_EQ(InstallNotStarted, runInstallation(front, "dest"));
  EXPECT_EQ("prepare folder", events.back());
  EXPECT_FALSE(extracted());
}

TEST_F(InstallFlowTest, TheEndWipesPasswordsAndKeysAndReleasesTheScript) {
  makeInstaller("the script");
  startInstallFlow("setup.exe -psecret -s", module.c_str(), [](const char* name, const char* value) {
    if (std::strcmp(name, "sfxcmd") == 0) g_events->push_back(value);
  });
  // The published command line hides the password, while g_options still holds it until the end.
  EXPECT_EQ("setup.exe -p****** -s", events.back());
  EXPECT_STREQ("secret", g_options.password);
  ASSERT_TRUE(openInstallation(front));
  ASSERT_NE(nullptr, g_state.commentText);
  std::strcpy(g_state.enteredPassword, "typed");
  FileCipher cipher;
  deriveKey(cipher, "secret", nullptr, true, false);
  // The most recently filled key-cache entry sits one below keyCacheNextIndex.
  ASSERT_STREQ("secret", keyCacheEntry(keyCacheNextIndex() - 1).password);
  g_state.licenseText = heapText("left over");

  EXPECT_EQ(0, finishInstallFlow());
  // Whole buffers are compared, so bytes left after an early terminator would also fail.
  const char zeros[kPasswordChars] = {};
  EXPECT_EQ(0, std::memcmp(zeros, g_options.password, kPasswordChars));
  EXPECT_EQ(0, std::memcmp(zeros, g_state.enteredPassword, kPasswordChars));
  // Every key-cache entry is emptied, not only the one filled here.
  for (size_t i = 0; i < kKeyCacheEntries; i++) EXPECT_STREQ("", keyCacheEntry(i).password);
  EXPECT_EQ(nullptr, g_state.commentText);
  EXPECT_EQ(0u, g_state.commentLength);
  EXPECT_EQ(nullptr, g_state.licenseText);
}

}  // namespace
