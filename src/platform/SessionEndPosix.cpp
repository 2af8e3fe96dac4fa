/*
 * Answers false for every message without looking at either argument.
 */
#include "platform/SessionEnd.h"

bool IsSessionEndMessage(std::string_view, const void*) {
  return false;
}
