// Commands not yet implemented would stand here, each reading its arguments as the
// dispatcher's table says before answering that it is not available. None is left.

#include "commands/commands.h"
