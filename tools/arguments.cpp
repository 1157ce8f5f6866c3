/*
 * Sorts a command's arguments into options and operands in one pass from left to right.
 * ParseArguments fills given_ under each option's first name, whichever spelling was used, and
 * Value reads it back.
 */
#include "tools/arguments.h"

namespace vantrel::cli {

const std::string& ParsedArguments::Value(std::string_view option) const {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string kNone;
  auto it = given_.find(std::string(option));
  return it == given_.end() ? kNone : it->second;
}

ParsedArguments ParseArguments(const Args& args, std::initializer_list<OptionSpec> options) {
  ParsedArguments parsed;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-') {
      parsed.operands_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& candidate : options)
      if (arg == candidate.name || (!candidate.alias.empty() && arg == candidate.alias)) spec = &candidate;
    if (!spec) throw UsageError{"unknown option '" + arg + "'"};
    const std::string name(spec->name);
    if (!spec->value) {
      // Creates an empty entry for Has to find; a repeated flag changes nothing.
      parsed.given_[name];
      continue;
    }
    if (parsed.given_.count(name)) throw UsageError{arg + " given twice"};
    if (i + 1 == args.size() || args[i + 1].empty()) throw UsageError{arg + " needs " + spec->value};
    // Takes the next argument unseen and steps past it, so even "--" can be a value.
    parsed.given_[name] = args[++i];
  }
  return parsed;
}

}  // namespace vantrel::cli
