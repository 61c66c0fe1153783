// The progress line of a component's flash work, for the person at a terminal: one line
// on standard error, redrawn in place with '\r' (erase, write, read-back, percent, MiB/s)
// and ended with the final figures. Nothing at all is written unless standard error is a
// terminal, so output that scripts read stays as it is.
//
// One line at a time for the process: begin opens it, the page walk feeds it page by page,
// finish draws the final figures. A message written while the line is shown is preceded
// by break_line, so that it starts on a line of its own (a later drawing starts another).
#pragma once

#include <cstdint>

namespace flash::progress {

enum class Phase { kErase, kWrite, kReadBack };

// Starts the line of the component name (up to 32 characters, need not be terminated) of
// total bytes. Shows nothing yet; the first phase draws.
void begin(const char (&name)[32], uint64_t total);
// begin for a read-back whose write had a line of its own before (a stream's component is
// written as it arrives and read back once the stream has verified): its final figures
// are the read-back's only.
void begin_read_back(const char (&name)[32], uint64_t total);
// Enters a phase: its count and its clock start at zero.
void phase(Phase next);
// bytes more of the current phase are done.
void advance(uint64_t bytes);
// Draws the final figures of the write and the read-back, then ends as end() does.
void finish();
// Ends a shown line with a newline, as it stands.
void break_line();
// Ends a shown line as break_line does; nothing more is drawn until the next begin.
void end();

}  // namespace flash::progress
