// The command tree of the tolv executable.
#pragma once

#include "cmd/startup.h"

namespace tolv::cmd {

// Runs the command line with `options`. Returns the exit status: 0 on success, 1 after a
// failed command (which is logged as "command failed: <error>" once logging runs).
int Execute(const Options& options, int argc, char** argv);

}  // namespace tolv::cmd
