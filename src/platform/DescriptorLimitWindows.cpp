#include "platform/DescriptorLimit.h"

// Windows limits the handles of a process only by its memory.
std::optional<std::size_t> OpenDescriptorLimit() {
  return std::nullopt;
}
