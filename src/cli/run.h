#pragma once
// The whole command: the arguments, the run of every item, the exit status.

namespace cli {

int Main(int argc, char** argv);

} // namespace cli
