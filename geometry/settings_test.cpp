/*
 * Checks the order in which registry values win, and that the combine setting is fixed once read.
 * The lookup tests write values under subkeys of their own and read them back in this process. The
 * cached setting cannot be tested twice in one process, so a parent test starts this binary again
 * for each case and passes the registry setup and the expected face count through environment
 * variables.
 */
#include "geometry/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "geometry/huddle_geom_base.h"
#include "platform/registry/registry.h"
#include "testing/test_support.h"

namespace {

const std::u16string kUserPath = u"Software\\Corvane\\Palvio 2.0\\";
const std::u16string kMachinePath = u".Default\\Software\\Corvane\\Palvio 2.0\\";

// size counts bytes. A failed ASSERT here returns from this helper alone, and the calling test
// goes on.
void SetValue(HKEY hive, const std::u16string& path, const char16_t* name, DWORD type, const void* data,
              DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            LSTATUS(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), LSTATUS(ERROR_SUCCESS));
  RegCloseKey(key);
}

void SetDword(HKEY hive, const std::u16string& path, const char16_t* name, DWORD value) {
  SetValue(hive, path, name, REG_DWORD, &value, sizeof(value));
}

TEST(ReadSettingDword, UserValueThenNonZeroMachineDefaultThenDefault) {
  struct Case {
    const char16_t* subKey;
    // 64 bits wide so that -1 can mean no value while 0x80000000 still fits as a positive number.
    int64_t user;     // -1: none
    int64_t machine;  // -1: none
    uint32_t expected;
  };
  const Case cases[] = {
      {u"None", -1, -1, 42},
      {u"MachineOnly", -1, 5, 5},
      {u"MachineZero", -1, 0, 42},  // a machine default of 0 counts as absent
      {u"UserZero", 0, 5, 0},       // only a user value of 0 gives 0
      {u"UserWins", 7, 5, 7},
      {u"UserHigh", 0x80000000, -1, 0x80000000u},
  };
  // Each case has its own subkey, so a value written for one cannot answer for another.
  for (const Case& c : cases) {
    // Narrows the name character by character, which suits these plain ASCII names.
    SCOPED_TRACE(std::string(c.subKey, c.subKey + std::char_traits<char16_t>::length(c.subKey)));
    if (c.user >= 0) SetDword(HKEY_CURRENT_USER, kUserPath + c.subKey, u"Value", DWORD(c.user));
    if (c.machine >= 0) SetDword(HKEY_USERS, kMachinePath + c.subKey, u"Value", DWORD(c.machine));
    EXPECT_EQ(ReadSettingDword(c.subKey, u"Value", 42), c.expected);
  }
}

TEST(ReadSettingDword, IgnoresValuesOfOtherTypesAndCreatesTheUserKey) {
  const char16_t text[] = u"0";
  // With its terminator the text takes 4 bytes, as many as a DWORD, so the size check would let it
  // pass and the type check has to reject it.
  SetValue(HKEY_CURRENT_USER, kUserPath + u"Typed", u"Value", REG_SZ, text, sizeof(text));
  const uint64_t wide = 9;
  SetValue(HKEY_USERS, kMachinePath + u"Typed", u"Value", REG_QWORD, &wide, sizeof(wide));
  EXPECT_EQ(ReadSettingDword(u"Typed", u"Value", 3), 3u);

  // Nothing was stored under this subkey, so the read itself must have created the key opened
  // below.
  EXPECT_EQ(ReadSettingDword(u"Fresh", u"Value", 4), 4u);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (kUserPath + u"Fresh").c_str(), 0, KEY_READ, &key),
            LSTATUS(ERROR_SUCCESS));
  if (key) RegCloseKey(key);
}

// The combine setting is read once per process, so each case runs in a child
// process of this test binary, which has a registry folder of its own. The
// child sets up its registry before anything reads the setting.
TEST(CombineTrianglesChild, BuildsWithTheSettingOfItsRegistry) {
  const char* registry = std::getenv("GEOMETRY_COMBINE_CASE");
  const char* expected = std::getenv("GEOMETRY_COMBINE_FACES");
  if (!registry || !expected) GTEST_SKIP() << "runs as the child of CombineTrianglesSetting tests";
  const std::string setup = registry;
  // Matching by substring lets one case set both places: "machine0,user1" writes a machine 0 and a
  // user 1.
  if (setup.find("user0") != std::string::npos) SetDword(HKEY_CURRENT_USER, kUserPath + u"Global", u"CombineTriangles", 0);
  if (setup.find("user1") != std::string::npos) SetDword(HKEY_CURRENT_USER, kUserPath + u"Global", u"CombineTriangles", 1);
  if (setup.find("machine0") != std::string::npos) SetDword(HKEY_USERS, kMachinePath + u"Global", u"CombineTriangles", 0);
  if (setup.find("machine2") != std::string::npos) SetDword(HKEY_USERS, kMachinePath + u"Global", u"CombineTriangles", 2);

  const std::vector<CVec3D> square = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  CHuddleGeomBase g;
  // Triangles 0 1 2 and 2 1 3 lie in one plane and run along the edge between vertices 1 and 2 in
  // opposite directions, so they give one face when combined and two otherwise.
  ASSERT_TRUE(g.Build(square, {}, {}, {}, {0, 0, 0, 1, 2, kFaceTerminator, 0, 0, 2, 1, 3, kFaceTerminator}, true));
  EXPECT_EQ(g.Faces.size(), std::stoul(expected));
  // Changing the registry afterwards changes nothing in this process.
  const bool combine = CombineTrianglesSetting();
  EXPECT_EQ(combine, g.Faces.size() == 1);
  // Stores the opposite of the value in effect, so a second registry read would show up as a
  // changed result.
  SetDword(HKEY_CURRENT_USER, kUserPath + u"Global", u"CombineTriangles", combine ? 0 : 1);
  EXPECT_EQ(CombineTrianglesSetting(), combine);
}

TEST(CombineTrianglesSetting, SwitchesCombiningPerProcess) {
  // The link names the running test binary, which the cases below start as their child.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  struct Case {
    const char* registry;
    int faces;
  };
  const Case cases[] = {
      {"none", 1},            // default: on
      {"user0", 2},           // the user switches combining off
      {"machine0", 1},        // a machine default of 0 counts as absent
      {"machine0,user1", 1},
      {"machine2,user0", 2},  // the user value wins over the machine default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registry);
    std::string output;
    // Assignments in front of a shell command reach that command alone, so the parent's
    // environment stays unchanged; the quotes keep a path with spaces in one piece.
    const std::string command = std::string("GEOMETRY_COMBINE_CASE=") + c.registry +
                                " GEOMETRY_COMBINE_FACES=" + std::to_string(c.faces) + " '" + self +
                                "' --gtest_filter=CombineTrianglesChild.* 2>&1";
    EXPECT_EQ(vantrel::testing::RunCommand(command, &output), 0) << output;
    // Exit code 0 is not enough, since a skipped test or a filter that matches nothing also ends
    // with 0.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
  }
}

}  // namespace
