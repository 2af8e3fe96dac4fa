/*
 * Defines the police device pointer, null from program start until set.
 */
#include "kinds/BasePoliceUnit.h"

TBasePolice* Police = nullptr;
