/*
 * Defines the process-wide UI hooks pointer, null until it is assigned.
 */
#include "device/UiHooks.h"

TUiHooks* UiHooks = nullptr;
