/*
 * Runs the door-lock options dialog for the core, blocking until it closes; Option must already be
 * set.
 */
#include "ui/WindowHooksUnit.h"

#include "ui/OptionFormUnit.h"

void TWindowHooks::ShowDoorlockOptionDialog() {
  ShowOptionForm();
}
