// The player's usage text, printed by `qmtarvo --help`.
#pragma once

#include <cstdio>

void PrintPlayerUsage(std::FILE* out);
