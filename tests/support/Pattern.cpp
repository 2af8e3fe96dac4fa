/*
 * Runs the tests' regular expressions through one cache of compiled patterns. Each function gets
 * its std::regex from Compiled, and those that return matches turn them into plain strings with
 * GroupsOf, so callers never handle std::regex types.
 */
#include "support/Pattern.h"

#include <map>
#include <regex>

namespace {

// The map is per thread, so it needs no lock, and its nodes stay put, so a returned reference
// survives later insertions. A malformed pattern throws std::regex_error before anything is
// stored.
const std::regex& Compiled(const std::string& pattern) {
  thread_local std::map<std::string, std::regex> compiled;
  auto found = compiled.find(pattern);
  if (found == compiled.end())
    found = compiled.emplace(pattern, std::regex(pattern)).first;
  return found->second;
}

Groups GroupsOf(const std::smatch& match) {
  Groups groups;
  // A group that took no part yields "", which keeps later indexes in place.
  for (const auto& group : match)
    groups.push_back(group.str());
  return groups;
}

}  // namespace

std::optional<Groups> MatchWhole(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_match(text, match, Compiled(pattern)))
    return std::nullopt;
  return GroupsOf(match);
}

std::optional<Groups> SearchFirst(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, Compiled(pattern)))
    return std::nullopt;
  return GroupsOf(match);
}

std::vector<Groups> SearchEvery(const std::string& text, const std::string& pattern) {
  std::vector<Groups> every;
  const std::regex& compiled = Compiled(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), compiled);
       it != std::sregex_iterator(); ++it)
    every.push_back(GroupsOf(*it));
  return every;
}

std::string ReplaceEvery(const std::string& text, const std::string& pattern,
                         const std::string& with) {
  return std::regex_replace(text, Compiled(pattern), with);
}
