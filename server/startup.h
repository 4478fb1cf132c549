// Start-up of qmtarvos: the command line, the re-launch into a console
// window of its own, the spec file, and the main loop.
#pragma once

#include "server/server_state.h"

#include <cstdio>
#include <string>

// Parses the arguments argv[1..argc-1] into `settings`. kParseBad when an
// argument is neither a known switch nor a file spec, or is a switch whose
// value cannot be used (an -af: that matches no address): it is stored in
// `badArgument`. kParseHelp for "--help". An argument beginning with ";"
// ends the parsing.
enum ParseResult { kParseOk, kParseBad, kParseHelp };
ParseResult parseCommandLine(int argc, const char* const* argv, ServerSettings& settings,
                             std::string& badArgument);

// True when the last argument does not begin with "-new" (any case): this
// instance only re-launches itself.
bool isLaunchingInstance(int argc, const char* const* argv);

// The usage text, with the line naming an offending argument when given.
void printUsage(std::FILE* out, const char* badArgument);

// The accept-from prefix stored for the text after "-af:": at most 16
// characters 0x21..0x7F, with a final ".".
std::string acceptFromPrefix(const char* text);
// True when a stored prefix is one to four dotted numbers 0..255 (written
// as inet_ntoa writes them) and the final "."; any other prefix matches no
// client.
bool isAcceptFromPrefix(const std::string& prefix);

// Everything up to and including the path's last "/", "\" or ":".
std::string programFolderOf(const std::string& programPath);

// Reads the spec file at `path` into the settings the command line left
// unset and into `specs`. A file that cannot be opened gives nothing. An
// "-af:" line that matches no address sets nothing and is kept in
// settings.badSpecLine (the server then refuses to start).
void readSpecFile(const std::string& path, ServerSettings& settings, SpecList& specs);

// The specs a FINDFILES without a client spec searches: the spec list, else
// the command-line file spec, else the program folder + "*.mp3".
std::vector<std::string> serverSearchSpecs();

// The whole program; returns its exit code.
int serverMain(int argc, char** argv);
