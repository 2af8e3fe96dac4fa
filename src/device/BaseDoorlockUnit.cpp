#include "device/BaseDoorlockUnit.h"

TBaseDoorlock* Doorlock = nullptr;
std::mutex DeviceLock;
