// A small in-process server for the activation tests: one creatable class
// with a custom interface. It calls nothing of the platform runtime, so it
// loads into any process.
#pragma once

#include "platform/com/unknown.h"

// {6E2A1C5B-3F0D-4B8E-9A41-2C7D5E0F1A93}
inline constexpr CLSID CLSID_TestWidget = {0x6E2A1C5B, 0x3F0D, 0x4B8E, {0x9A, 0x41, 0x2C, 0x7D, 0x5E, 0x0F, 0x1A, 0x93}};
// {6E2A1C5C-3F0D-4B8E-9A41-2C7D5E0F1A93}
inline constexpr IID IID_ITestWidget = {0x6E2A1C5C, 0x3F0D, 0x4B8E, {0x9A, 0x41, 0x2C, 0x7D, 0x5E, 0x0F, 0x1A, 0x93}};

struct ITestWidget : IUnknown {
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  // Widgets this copy of the library has created since it was loaded.
  virtual HRESULT CreatedCount(LONG* count) = 0;

 protected:
  ~ITestWidget() = default;
};
