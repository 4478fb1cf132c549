/*
 * Exits with 0 once AnswerVersion has handled the arguments, else with RunInstaller's result.
 */
#include "installer/installer.h"
#include "platform/kernel/program.h"

int main(int argc, char** argv) {
  if (AnswerVersion("qmtarvoinst", argc, argv)) return 0;
  return RunInstaller(argc - 1, argv + 1);
}
