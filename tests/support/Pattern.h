#pragma once

#include <optional>
#include <string>
#include <vector>

// Regular expressions (ECMAScript, as std::regex reads them) for the tests' checks of
// log lines, replies and records. They are compiled in Pattern.cpp alone: std::regex's
// templates cost each file that instantiates them seconds of compile time, more under
// the sanitizers. A pattern is compiled once per thread and kept.

// The groups of a match: [0] the whole match, then each group in order.
using Groups = std::vector<std::string>;

// The groups when the whole of `text` matches `pattern`; nothing otherwise.
std::optional<Groups> MatchWhole(const std::string& text, const std::string& pattern);

// The groups of the first match of `pattern` within `text`; nothing when there is none.
std::optional<Groups> SearchFirst(const std::string& text, const std::string& pattern);

// The groups of every match of `pattern` within `text`, in order.
std::vector<Groups> SearchEvery(const std::string& text, const std::string& pattern);

// `text` with every match of `pattern` replaced by `with` ($1 ... name groups).
std::string ReplaceEvery(const std::string& text, const std::string& pattern,
                         const std::string& with);
