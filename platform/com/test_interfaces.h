// A test check of an object's interface table: which IIDs it answers and
// refuses, and that every answer leads back to one identity.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "platform/com/unknown.h"

namespace vantrel::testing {

inline std::string IidName(const IID& iid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-...", iid.Data1, iid.Data2, iid.Data3);
  return text;
}

// Every IID of `answered` is answered; IID_IUnknown gives the pointer of the
// first one, and so does IID_IUnknown asked through any other answer. Every
// IID of `refused` is refused with a null pointer.
inline void ExpectInterfaces(IUnknown* object, std::initializer_list<IID> answered,
                             std::initializer_list<IID> refused) {
  ComPtr<IUnknown> identity;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
  bool first = true;
  for (const IID& iid : answered) {
    SCOPED_TRACE(IidName(iid));
    ComPtr<IUnknown> face;
    EXPECT_EQ(object->QueryInterface(iid, face.put_void()), S_OK);
    if (!face) continue;
    if (first) {
      EXPECT_EQ(face.get(), identity.get());
    }
    first = false;
    ComPtr<IUnknown> back;
    EXPECT_EQ(face->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
    EXPECT_EQ(back.get(), identity.get());
  }
  for (const IID& iid : refused) {
    SCOPED_TRACE(IidName(iid));
    void* none = object;
    EXPECT_EQ(object->QueryInterface(iid, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
  }
}

}  // namespace vantrel::testing
