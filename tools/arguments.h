// The one parser of a command's arguments. A command names its options;
// each is a flag or takes a value (the next argument). Options may stand
// anywhere before "--"; every argument after the first "--", and every
// argument before it that does not start with '-', is an operand, kept in
// order. An unknown option, an option without its value (or with an empty
// one) and a value option given twice are usage errors (UsageError).
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/command.h"

namespace vantrel::cli {

struct OptionSpec {
  std::string_view name;         // "--force", "-o"
  std::string_view alias = {};   // another spelling ("--output"), or empty
  const char* value = nullptr;   // what the value is ("a file name"); null for a flag
};

class ParsedArguments {
 public:
  // Whether the option was given (asked by its first name).
  bool Has(std::string_view option) const { return given_.count(std::string(option)) != 0; }
  // The option's value; empty when it was not given.
  const std::string& Value(std::string_view option) const;
  const Args& Operands() const { return operands_; }

 private:
  friend ParsedArguments ParseArguments(const Args& args, std::initializer_list<OptionSpec> options);
  std::map<std::string, std::string> given_;
  Args operands_;
};

ParsedArguments ParseArguments(const Args& args, std::initializer_list<OptionSpec> options = {});

}  // namespace vantrel::cli
