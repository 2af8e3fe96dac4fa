#pragma once

#include "app/InterfaceServerUnit.h"

// The factory of the message handlers of `kind`, for TInterfaceServer::Start: each
// call makes a fresh handler holding the given text panel. Throws
// std::invalid_argument for a kind that has no handler.
TInterfaceServer::THandlerFactory InterfaceHandlerFactory(int kind);
