// The hive files across processes: changes of other processes are seen,
// concurrent writers lose nothing, an interrupted writer leaves the previous
// hive, and a damaged hive is reported and left alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "platform/registry/hive_file.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_test_support.h"

namespace vantrel::registry::testing {
namespace {

using RegistryPersistence = RegistryTest;

// Runs body in a child process; answers the child's pid.
pid_t Spawn(const std::function<int()>& body) {
  // The child gets copies of the parent's memory, environment and open registry handles, so body
  // can use keys the test opened before the fork. _exit ends the child without returning into the
  // test and without running exit handlers or static destructors, which belong to the parent.
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// The child's exit status, or -1 when it did not exit normally.
int Wait(pid_t pid) {
  // Blocks until the child ends. Death by a signal also gives -1, which
  // KilledWriterLeavesAReadableHive relies on.
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Matches ".tmp-" anywhere in the file name and looks at the folder itself, not at subfolders.
int CountTemporaries(const std::filesystem::path& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) ++count;
  return count;
}

// The parent opens its handle before the fork and holds it throughout, so the test covers both a
// fresh open and a handle older than the child's change.
TEST_F(RegistryPersistence, ChangesOfAnotherProcessAreSeen) {
  HKEY shared = Create(HKEY_CURRENT_USER, u"Software\\Shared");
  ASSERT_EQ(SetString(shared, u"v", u"parent"), ERROR_SUCCESS);

  pid_t child = Spawn([] {
    // Each step returns its own number, so a failed Wait check names the step that broke. Error
    // codes can be tested directly as conditions because ERROR_SUCCESS is 0.
    if (GetString(HKEY_CURRENT_USER, u"Software\\Shared", u"v") != u"parent") return 1;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_ALL_ACCESS, &key)) return 2;
    if (SetString(key, u"v", u"child")) return 3;
    HKEY sub = nullptr;
    if (RegCreateKeyExW(key, u"FromChild", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr)) return 4;
    return 0;
  });
  ASSERT_EQ(Wait(child), 0);

  EXPECT_EQ(GetString(HKEY_CURRENT_USER, u"Software\\Shared", u"v"), u"child");
  EXPECT_TRUE(KeyExists(shared, u"FromChild"));
  EXPECT_EQ(SetString(shared, u"after", u"reload"), ERROR_SUCCESS) << "a handle stays valid across a re-read";
  RegCloseKey(shared);
}

TEST_F(RegistryPersistence, ConcurrentRegistrationsAllArrive) {
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"CLSID"));
  // The pipe is a starting gate. Nothing is ever written to it; the children wait for end of file,
  // so that their writes overlap as much as possible.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  constexpr int kProcesses = 6, kClassesEach = 10;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(Spawn([&, p] {
      // Needed for the gate to open: read reports end of file only when every copy of the write
      // end is closed, and each child inherits one.
      close(start[1]);
      char c;
      if (read(start[0], &c, 1) != 0) return 10;  // released when the parent closes its end
      for (int i = 0; i < kClassesEach; ++i) {
        std::string path = "CLSID\\{class-" + std::to_string(p) + "-" + std::to_string(i) + "}\\InprocServer32";
        std::u16string wide(path.begin(), path.end());
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
          return 1;
        // Together with the create above, each class takes three separate changes, so the six
        // processes make 6 * 10 * 3 = 180 competing updates of one hive file.
        if (SetString(key, nullptr, u"/lib/module.so") || SetString(key, u"ThreadingModel", u"Apartment")) return 2;
        RegCloseKey(key);
      }
      return 0;
    }));
  }
  close(start[0]);
  // Closes the parent's copy of the write end. Once the children have closed theirs too, read
  // returns 0 in each of them and the registrations begin.
  close(start[1]);
  for (pid_t child : children) EXPECT_EQ(Wait(child), 0);

  HKEY clsid = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &clsid), ERROR_SUCCESS);
  DWORD subKeys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(clsid, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // 6 processes with 10 classes each make 60 subkeys. A writer that saved a stale copy of the hive
  // would drop another's keys and lower the count.
  EXPECT_EQ(subKeys, DWORD(kProcesses * kClassesEach));
  RegCloseKey(clsid);
  // The key count would not reveal a lost value, so this also checks ThreadingModel, the last
  // value written for each class.
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kClassesEach; ++i) {
      std::string path = "CLSID\\{class-" + std::to_string(p) + "-" + std::to_string(i) + "}\\InprocServer32";
      std::u16string wide(path.begin(), path.end());
      EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, wide.c_str(), u"ThreadingModel"), u"Apartment") << path;
    }
  }
  EXPECT_EQ(CountTemporaries(folder_), 0);
}

TEST_F(RegistryPersistence, WriteInterruptedBeforeTheRenameLeavesThePreviousHive) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Crash");
  ASSERT_EQ(SetString(key, u"v", u"old"), ERROR_SUCCESS);
  std::string before = HiveText("HKEY_LOCAL_MACHINE");

  pid_t child = Spawn([&] {
    // The hook is set after the fork, in the child's own memory, so the parent's later writes run
    // normally. Status 42 shows that the hook ended the child; a write that skipped the hook would
    // end with 0.
    SetHiveWriteHookForTesting([] { _exit(42); });
    SetString(key, u"v", u"new");
    return 0;  // not reached when the hook stops the write
  });
  ASSERT_EQ(Wait(child), 42);
  EXPECT_EQ(HiveText("HKEY_LOCAL_MACHINE"), before);
  EXPECT_EQ(CountTemporaries(folder_), 1) << "the complete temporary file of the dead writer";
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, u"Software\\Crash", u"v"), u"old");

  // Writes a different value, w, so that v still being "old" afterwards shows that the dead
  // writer's change was dropped and not picked up from its temporary file.
  ASSERT_EQ(SetString(key, u"w", u"next"), ERROR_SUCCESS);
  EXPECT_EQ(CountTemporaries(folder_), 0) << "the next writer removes what the dead one left";
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, u"Software\\Crash", u"v"), u"old");
  RegCloseKey(key);
}

// The child creates K<i> before it sets n to i. A hive that holds n = 20 must therefore also hold
// K0 to K20, wherever the kill lands, and the final loop checks exactly that.
TEST_F(RegistryPersistence, KilledWriterLeavesAReadableHive) {
  // Created before the fork, because both processes open the key without creating it.
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Counter"));
  pid_t child = Spawn([] {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Counter", 0, KEY_ALL_ACCESS, &key)) return 1;
    // The loop has no end of its own; the child runs until a call fails or the parent kills it.
    for (DWORD i = 0;; ++i) {
      std::string name = "K" + std::to_string(i);
      HKEY sub = nullptr;
      if (RegCreateKeyExW(key, std::u16string(name.begin(), name.end()).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &sub, nullptr))
        return 2;
      RegCloseKey(sub);
      if (SetDword(key, u"n", i)) return 3;
    }
  });
  DWORD n = 0;
  // Waits until the child has made some progress. 2000 tries of 5 ms give it at least 10 seconds
  // before the ASSERT_GE below fails the test.
  for (int tries = 0; tries < 2000 && n < 20; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    HKEY key = nullptr;
    // Doubles as a check: opening must succeed on every pass, even while the child is replacing
    // the hive.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Counter", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD size = sizeof n;
    // The result is not checked because n does not exist until the child's first SetDword; a miss
    // just leads to another try.
    RegQueryValueExW(key, u"n", nullptr, nullptr, reinterpret_cast<BYTE*>(&n), &size);
    RegCloseKey(key);
  }
  kill(child, SIGKILL);
  // -1 means the child died by the signal. A status of 1, 2 or 3 would mean that one of its
  // registry calls had failed first.
  EXPECT_EQ(Wait(child), -1);
  ASSERT_GE(n, 20u);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Counter", 0, KEY_READ, &key), ERROR_SUCCESS) << RegLastErrorMessage();
  DWORD last = 0, size = sizeof last;
  ASSERT_EQ(RegQueryValueExW(key, u"n", nullptr, nullptr, reinterpret_cast<BYTE*>(&last), &size), ERROR_SUCCESS);
  // The child kept writing between the last poll and the kill, so last may be larger than n but
  // not smaller.
  EXPECT_GE(last, n);
  // K<last + 1> may exist as well, if the kill fell between the create and the SetDword, so the
  // loop stops at last.
  for (DWORD i = 0; i <= last; ++i) {
    std::string name = "K" + std::to_string(i);
    EXPECT_TRUE(KeyExists(key, std::u16string(name.begin(), name.end()).c_str())) << name;
  }
  RegCloseKey(key);
}

TEST_F(RegistryPersistence, DamagedHiveIsReportedAndNeverReplaced) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Unaffected"));
  const std::string damaged =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\Software]\n"
      "\"Setting\"=dword:zz\n";
  vantrel::testing::WriteFileBytes(HivePath("HKEY_LOCAL_MACHINE"),
                                   std::vector<uint8_t>(damaged.begin(), damaged.end()));

  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), ERROR_BADDB);
  std::string message = RegLastErrorMessage();
  EXPECT_NE(message.find(HivePath("HKEY_LOCAL_MACHINE").string() + ":4:"), std::string::npos) << message;
  EXPECT_NE(message.find("dword"), std::string::npos) << message;
  // Calls that write must fail too: saving a hive that could not be read would replace the user's
  // file with one that lacks its content. The byte comparison below confirms that the file is
  // untouched.
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_BADDB);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, nullptr), ERROR_BADDB);
  EXPECT_EQ(HiveText("HKEY_LOCAL_MACHINE"), damaged);

  // One damaged hive must not block the others, and a call that succeeds clears the message left
  // by the earlier failure.
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Unaffected"));
  EXPECT_STREQ(RegLastErrorMessage(), "");

  const std::string repaired =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\Software]\n"
      "\"Setting\"=dword:00000001\n";
  // Repairs the file behind the API's back. The same process must then read it without a restart,
  // so the earlier failure may not stick.
  vantrel::testing::WriteFileBytes(HivePath("HKEY_LOCAL_MACHINE"),
                                   std::vector<uint8_t>(repaired.begin(), repaired.end()));
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, u"Setting", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  RegCloseKey(key);
}

}  // namespace
}  // namespace vantrel::registry::testing
