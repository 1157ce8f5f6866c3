/*
 * Pins down two things about the HRESULT helpers: the symbolic name returned for a code, and the
 * conversion of Win32 error numbers. The first test walks a table of codes and expected names,
 * then checks that an unlisted code gives null. The second checks that a Win32 error lands in the
 * low word under 0x8007, as ERROR_INVALID_INDEX (1413, or 0x585) becoming 0x80070585.
 */
#include "platform/com/hresult.h"

#include <gtest/gtest.h>

#include <string>

TEST(HResult, NamesKnownCodes) {
  struct Case {
    HRESULT code;
    const char* name;
  };
  const Case cases[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {MakeHResult(0x8007000E), "E_OUTOFMEMORY"},  // shared with ERROR_OUTOFMEMORY: the E_ name wins
      {MakeHResult(0x80070057), "E_INVALIDARG"},
      {MakeHResult(0x80070002), "ERROR_FILE_NOT_FOUND"},
      {MakeHResult(0x80070490), "ERROR_NOT_FOUND"},
      {MakeHResult(0x80070585), "ERROR_INVALID_INDEX"},
      {MakeHResult(0x8007065E), "ERROR_UNSUPPORTED_TYPE"},
      {MakeHResult(0x8007000D), "ERROR_INVALID_DATA"},
      {MakeHResult(0x80030109), "STG_E_DOCFILECORRUPT"},
      {MakeHResult(0x800401F3), "CO_E_CLASSSTRING"},
      {MakeHResult(0x80040154), "REGDB_E_CLASSNOTREG"},
      {MakeHResult(0x8002000D), "DISP_E_ARRAYISLOCKED"},
      {MakeHResult(0x80010108), "RPC_E_DISCONNECTED"},
  };
  for (const Case& c : cases) {
    const char* name = HResultName(c.code);
    ASSERT_NE(name, nullptr) << std::hex << c.code;
    EXPECT_STREQ(name, c.name);
  }
  EXPECT_EQ(HResultName(MakeHResult(0x8123ABCD)), nullptr);
}

TEST(HResult, FromWin32) {
  // Success has to stay zero: wrapped like the others it would become 0x80070000, which reads as a
  // failure.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), MakeHResult(0x80070002));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_INDEX), MakeHResult(0x80070585));
  // A value that already is an HRESULT passes unchanged.
  EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<DWORD>(E_FAIL)), E_FAIL);
}
