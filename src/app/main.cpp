/*
 * Hands the process arguments to MainProgram and returns its result as the exit code.
 */
#include "app/mainprogram.h"

int main(int argc, char** argv) { return MainProgram(argc, argv); }
