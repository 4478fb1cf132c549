/*
 * Skips the program name; RunInstaller's result becomes the exit code.
 */
#include "installer/installer.h"

int main(int argc, char** argv) { return RunInstaller(argc - 1, argv + 1); }
