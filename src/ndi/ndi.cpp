/*
 * Answers every source listing with a CommandError saying the NDI runtime is not available.
 */
#include "ndi/ndi.h"

#include "base/command.h"

std::vector<std::string> list_ndi_sources() { throw CommandError("NDI runtime not available"); }
