// gdb as velmora-debug runs it: on this terminal, until it ends.
#pragma once

#include <string>
#include <vector>

namespace velmora::debug {

// Runs Program (gdb) with Arguments, its standard input, output and error
// ours, until it ends: its exit status. Ctrl-C meanwhile is gdb's alone.
int runGdb(const std::string &program, const std::vector<std::string> &arguments);

// Ends the gdb runGdb() is running, if any (from a signal handler too).
void endGdb();

} // namespace velmora::debug
