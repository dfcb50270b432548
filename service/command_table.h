// The table from method name to command handler.
#pragma once

#include "service/request.h"

// Filled before main runs and never changed.
extern const CommandTable s_commandTable;
