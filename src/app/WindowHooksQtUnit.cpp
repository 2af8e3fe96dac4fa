/*
 * Hands the request for the door-lock option dialog to ShowOptionForm.
 */
#include "app/WindowHooksQtUnit.h"

#include "config/OptionFormUnit.h"

void TWindowHooks::ShowDoorlockOptionDialog() {
  ShowOptionForm();
}
