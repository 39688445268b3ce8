#pragma once

#include <string>

// The block's last word when the program dies without its end: Qt's Wayland plugin ends the
// process with _exit when the compositor goes (no exit handler runs), and a SIGKILL or a
// crash ends it as abruptly. The block would then go on saying "connected" to the other
// programs. A small process forked at start, before any thread exists, waits for the
// program's end (its end of a pipe closes when the program's last descriptor of it goes,
// however the program ends), and then at once writes the block's 8 bytes to zero, as the
// program's own end does: a next instance can only start once the lock is free, and takes far
// longer to reach its block. After an orderly end the block is zero already and the same
// zeros are written again; a block file that is gone stays gone.
//
// Called once, on the main thread, after the instance lock is taken and before any thread is
// started. Nothing happens when the process cannot be forked. The guard keeps no descriptor of
// the program's but its end of the pipe and the standard ones, ignores the termination signals
// (a terminal's Ctrl+C reaches the whole process group), opens no file through a link and
// writes only a plain file of the user's own (another user's object under the name, which the
// program refuses to use, stays as it is).
void StartEndGuard(const std::string& blockPath);
