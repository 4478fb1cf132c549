// Start-up of qmtarvos: the command line, the re-launch into a console
// window of its own, the spec file, and the main loop.
#pragma once

#include "server/server_state.h"

#include <cstdio>
#include <string>

// Parses the arguments argv[1..argc-1] into `settings`. Returns false when
// an argument is neither a known switch nor a file spec (it is stored in
// `badArgument`); an argument beginning with ";" ends the parsing.
bool parseCommandLine(int argc, const char* const* argv, ServerSettings& settings,
                      std::string& badArgument);

// True when the last argument does not begin with "-new" (any case): this
// instance only re-launches itself.
bool isLaunchingInstance(int argc, const char* const* argv);

// The usage text for an offending argument.
void printUsage(std::FILE* out, const char* badArgument);

// The accept-from prefix stored for the text after "-af:": at most 16
// characters 0x21..0x7F, with a final ".".
std::string acceptFromPrefix(const char* text);

// Everything up to and including the path's last "/", "\" or ":".
std::string programFolderOf(const std::string& programPath);

// Reads the spec file at `path` into the settings the command line left
// unset and into `specs`. A file that cannot be opened gives nothing.
void readSpecFile(const std::string& path, ServerSettings& settings, SpecList& specs);

// The specs a FINDFILES without a client spec searches: the spec list, else
// the command-line file spec, else the program folder + "*.mp3".
std::vector<std::string> serverSearchSpecs();

// The whole program; returns its exit code.
int serverMain(int argc, char** argv);
