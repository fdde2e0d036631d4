// Shared setup of the archive and extraction tests: a private temporary
// folder, clean run records and a scripted front end that records lines.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "run/exit_state.h"
#include "run/run_state.h"
#include "ui/pane.h"
#include "ui/scripted_ui.h"
#include "ui/user_interface.h"

class ArchiveTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetExitState();
    resetUserBreakClock();
    setUserInterface(&ui);
    static std::atomic<int> serial{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("vyl_test_" + std::to_string(stamp) + "_" + std::to_string(serial++));
    std::filesystem::create_directories(p);
    dir = p.string();
  }
  void TearDown() override {
    setUserInterface(nullptr);
    std::error_code ec;
    // Read-only outputs must not stop the clean-up.
    for (auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir, ec);
  }

  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(nullptr, f);
    if (!f) return path;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }

  // Error lines shown so far, joined by '\n'.
  std::string errorLines() const {
    std::string out;
    for (const auto& line : ui.lines)
      if (line.highlight) out += line.text + "\n";
    return out;
  }

  ScriptedUi ui;
  std::string dir;
};
