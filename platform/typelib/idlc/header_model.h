// What the C++ header of an IDL file declares, in declaration order, with
// every type already spelled as C++.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/com/guid.h"

namespace vantrel::idlc {

struct CppParam {
  std::string type;
  std::string name;
};

struct CppMethod {
  std::string name;  // get_X / put_X / putref_X for property accessors
  std::string result;
  std::vector<CppParam> params;
};

// An interface; `declared` means the C++ declaration lives in a platform
// header, and the generated header only checks it against the description.
struct CppInterface {
  std::string name;
  std::string base;
  GUID iid = GUID_NULL;
  bool declared = false;
  std::vector<CppMethod> methods;
};

struct CppField {
  std::string type;
  std::string name;
  std::vector<uint32_t> dims;
  uint32_t offset = 0;
};

struct CppRecord {
  std::string name;
  std::string typedefName;
  bool declared = false;
  std::vector<CppField> fields;
  uint32_t size = 0;
  uint32_t alignment = 0;
};

struct CppEnum {
  std::string name;
  std::string typedefName;
  std::vector<std::pair<std::string, int64_t>> constants;
};

struct CppAlias {
  std::string name;
  std::string type;
  bool declared = false;
  uint32_t size = 0;
};

struct CppGuidConstant {
  std::string name;  // LIBID_X, CLSID_X
  GUID value = GUID_NULL;
};

struct CppQuote {
  std::string text;
};

using CppItem = std::variant<CppQuote, CppInterface, CppRecord, CppEnum, CppAlias, CppGuidConstant>;

struct HeaderModel {
  std::string source;  // file name of the IDL, for the banner
  std::vector<std::string> includes;
  std::vector<std::string> forwardInterfaces;
  std::vector<CppItem> items;
};

}  // namespace vantrel::idlc
