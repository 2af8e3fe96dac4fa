/*
 * Defines the process-wide UiHooks pointer, which starts out null.
 */
#include "platform/UiHooks.h"

TUiHooks* UiHooks = nullptr;
