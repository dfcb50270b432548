// The table from method name to command handler; a method without a handler
// has no entry and is answered like any unknown method.
#include "service/command_table.h"

const CommandTable s_commandTable;
