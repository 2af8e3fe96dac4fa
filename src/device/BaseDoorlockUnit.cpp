/*
 * Defines the process-wide door-lock device pointer, null until it is assigned.
 */
#include "device/BaseDoorlockUnit.h"

TBaseDoorlock* Doorlock = nullptr;
