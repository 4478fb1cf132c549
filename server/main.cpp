#include "platform/kernel/program.h"
#include "server/startup.h"

int main(int argc, char** argv) {
  if (AnswerVersion("qmtarvos", argc, argv)) return 0;
  return serverMain(argc, argv);
}
