// The server's network side: the listening socket, one player at a time,
// command blocks under 200 ms time-outs, the dispatch and the file commands.
// Every exchange runs against one deadline (common/transfer.h).
// All of it runs on the server's one thread, one bounded step at a time.
#pragma once

#include "server/server_state.h"

#include <cstdint>

// Opens the listening socket (status texts for each step). 0 or the failing
// step's error code.
uint32_t startNetwork();

// One step: waits up to 1 s for a player when none is connected, else up to
// 200 ms for its next command, and serves that command. A non-zero result
// tells the main loop to show "CLOSED-%u" with it and drop the connection.
uint32_t connectionStep();

// Shuts the client socket down both ways, closes it, zeroes the client
// address and forgets the names listed on the connection.
void dropConnection();

// Ends the connection from outside a command (the main loop after a step's
// error code, the alive checks): shows `status`, drops the connection and
// redraws the header row.
void dropPlayer(const char* status);

// After a failed start-up and at the end: drops the connection (as
// dropConnection) and closes the listening socket.
void closeSockets();

// Replies: startReply sets the time limit of one reply with its payload (5 s;
// a READFILE reply starts it again for each further megabyte); sendPayload
// sends bytes within that limit; sendReply starts a reply and sends
// serverState.connection.reply in its wire form. Each returns 0 or the error
// of common/transfer.h (10060 when the player did not take the reply in
// time).
void startReply();
uint32_t sendPayload(const void* bytes, uint32_t length);
uint32_t sendReply();

// Receives the name trailer of OPENFILE / REM PLAY (nameLength bytes) into
// serverState.connection.name, within the time limit of its command block
// (0, or an error as for receiveAll of common/transfer.h). Refuses, without reading it, a nameLength
// above 260 (ERROR_FILENAME_EXCED_RANGE) and, after reading, a name whose
// terminating zero is not inside nameLength (ERROR_INVALID_NAME): either
// result means the connection must be closed and no file touched.
uint32_t receiveName(uint32_t nameLength);

// The bookkeeping of a served file (OPENFILE, or REM PLAY that succeeded):
// current size and position, the served-files log line, filesServed, the
// served counters.
void noteServedFile(const char* name, uint32_t size);

// Lists the matches of one spec into serverState.search (see searchFiles in
// search.cpp); 0 or an error code.
uint32_t searchFiles(SearchState& state, const char* spec);
