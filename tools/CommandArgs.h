// A command's arguments as the command line gave them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct TArgs {
  std::vector<std::string> Positional;
  std::optional<std::string> Output;           // -o FILE
  std::map<std::string, std::string> Options;  // --name VALUE, or --name alone with an empty value

  bool Has(const std::string& Name) const { return Options.count(Name) > 0; }
  std::string Option(const std::string& Name, const std::string& Default) const {
    const auto It = Options.find(Name);
    return It == Options.end() ? Default : It->second;
  }
};
