/*
 * Defines the hand-tag device pointer, null from program start until set.
 */
#include "kinds/BaseHandUnit.h"

TBaseHand* Hand = nullptr;
