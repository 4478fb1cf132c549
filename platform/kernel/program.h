// What every program of the system shares on its way in: the version it
// answers to --version, and the check of the environment variables that
// take one of a fixed set of values, made once before anything else runs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>

// The system's version, the build's project version ("0.1").
extern const char kTarvoVersion[];

// True when an argument before a "--" is "--version": "PROGRAM VERSION" has
// then been printed on standard output and the program should exit 0
// having done nothing else.
bool AnswerVersion(const char* program, int argc, const char* const* argv);

// The running program's name for its messages: the file name it was
// started by, without a ".exe" (the player runs as qmtarvo.exe on a device).
const char* ProgramName();

// True when an argument before a "--" is "--help" or "-h".
bool AskedForHelp(int argc, const char* const* argv);

// An environment variable with a fixed set of values.
struct EnvironmentChoice {
  const char* name;
  const char* valid;  // the values, as the error line names them
  const char* meaning;  // what it chooses, for usage texts
  bool (*accepts)(const char* value);
};

// Every such variable, in one table; `count` receives its length.
const EnvironmentChoice* EnvironmentChoices(size_t& count);

// Checks each variable of the table that is set and not empty, except those
// named in `setHere` (the program chooses them itself). At the first unknown
// value prints one line on standard error,
//   PROGRAM: unknown QMTARVO_VIDEO value 'bogus' (sdl or offscreen)
// and answers false: the program then exits with 2.
bool CheckEnvironment(const char* program, std::initializer_list<const char*> setHere = {});

// Prints the table as lines of a usage text ("  NAME  meaning: valid").
void PrintEnvironmentChoices(std::FILE* out);
