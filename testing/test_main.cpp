// GoogleTest main for every test binary of the tree. Each process gets its own
// scratch folder, and the settings that would point at the user's files
// (registry, configuration) are pointed into it before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testing/test_support.h"

namespace vantrel::testing {
void InitScratchDir();
void RemoveScratchDir();
}  // namespace vantrel::testing

int main(int argc, char** argv) {
  namespace vt = vantrel::testing;
  vt::InitScratchDir();
  auto home = vt::ScratchDir();
  std::filesystem::create_directories(home / "registry");
  std::filesystem::create_directories(home / "config");
  setenv("VANTREL_REGISTRY", (home / "registry").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  vt::RemoveScratchDir();
  return result;
}
