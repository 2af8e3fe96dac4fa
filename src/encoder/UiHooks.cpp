/*
 * Null until an implementation is installed, so callers test it first.
 */
#include "encoder/UiHooks.h"

TUiHooks* UiHooks = nullptr;
