/*
 * Passes the command line unchanged to cli::Main and returns its status as the exit code.
 */
#include "cli/run.h"

int main(int argc, char** argv) { return cli::Main(argc, argv); }
