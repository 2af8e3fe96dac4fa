/*
 * Defines the process-wide encoder pointer, null until it is assigned.
 */
#include "encoder/BaseDoorlockUnit.h"

TBaseDoorlock* Doorlock = nullptr;
