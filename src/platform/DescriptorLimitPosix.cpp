/*
 * Reads the soft limit; a failed query and an unlimited setting both give nullopt.
 */
#include <sys/resource.h>

#include "platform/DescriptorLimit.h"

std::optional<std::size_t> OpenDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}
