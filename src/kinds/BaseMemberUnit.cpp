/*
 * Defines the member-card device pointer, null from program start until set.
 */
#include "kinds/BaseMemberUnit.h"

TBaseMember* Member = nullptr;
