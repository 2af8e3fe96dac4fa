#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The files a program ships for a data folder that lacks them (on Windows the
// program folder's defaults\: an empty Client.db, an Option.ini), so that no installer
// ever owns, replaces or removes the data a hotel keeps.
//
// Copies each regular file of `defaults` whose name `folder` does not hold yet into
// `folder`, and returns their names. A file of that name that is there, whatever it
// holds, is never touched. Each copy is made under a temporary name first and then
// renamed, so that a copy cut short leaves no half file under the real name. Nothing
// when `defaults` is no folder. Throws std::runtime_error naming the file when a copy
// fails. The caller holds the folder's lock, so that no other program of ours makes
// the same file meanwhile.
std::vector<std::string> CreateMissingFiles(const std::filesystem::path& folder,
                                            const std::filesystem::path& defaults);
