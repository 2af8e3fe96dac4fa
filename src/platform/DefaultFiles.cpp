/*
 * Lists the default files first, then copies those whose names the folder lacks. The temporary
 * copy lies beside its target, so the rename stays within one folder.
 */
#include "platform/DefaultFiles.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "platform/SharedLibrary.h"

std::vector<std::string> CreateMissingFiles(const std::filesystem::path& folder,
                                            const std::filesystem::path& defaults) {
  std::vector<std::string> created;
  std::error_code error;
  if (!std::filesystem::is_directory(defaults, error))
    return created;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(defaults, error))
    if (entry.is_regular_file(error))
      files.push_back(entry.path());
  // Directory order is unspecified; sorting makes the order of the copies and of the returned
  // names repeatable.
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    const std::filesystem::path target = folder / file.filename();
    // A dangling link or anything else of that name counts as there.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, error)))
      continue;
    std::filesystem::path part = target;
    part += ".default-copy";
    // Clears what an interrupted run left behind, since copy_file without options fails on an
    // existing destination.
    std::filesystem::remove(part, error);
    std::filesystem::copy_file(file, part, error);
    // Only a complete copy gets the real name; either step's failure reaches the cleanup below.
    if (!error)
      std::filesystem::rename(part, target, error);
    if (error) {
      std::error_code ignored;
      std::filesystem::remove(part, ignored);
      throw std::runtime_error("cannot make \"" + PathText(target) + "\" from \"" + PathText(file) +
                               "\": " + error.message());
    }
    created.push_back(PathText(file.filename()));
  }
  return created;
}
