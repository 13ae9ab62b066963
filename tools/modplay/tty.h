// The terminal modplay plays in: the keyboard in raw mode (no echo, a byte
// at a time, read without waiting), the screen's size and its changes, and
// the terminal's settings put back on every way out, a crash included.
#pragma once

#include <cstddef>
#include <string>

namespace modplay::tty {

// Puts the keyboard (standard input when it is a terminal, else the
// controlling terminal) into raw mode; false when there is none. Ctrl+C
// still raises SIGINT.
bool OpenKeyboard();
// Bytes typed since the last call, without waiting.
std::string ReadTyped();
// Settings as they were, unread keys dropped, the screen's modes undone.
// Safe to call more than once and from a signal handler.
void Restore();

// Whether standard output is a terminal, and its size (80 × 24 otherwise).
bool OutputIsTerminal();
int Columns();
int Rows();
// True once after the terminal changed its size.
bool TakeResize();

// The alternate screen with the cursor hidden, for the full view; Restore
// leaves it too.
void EnterFullScreen();
void LeaveFullScreen();

// Ctrl+C, SIGTERM, SIGHUP and SIGQUIT ask the machine to quit (and set
// QuitAsked for the moments between machine runs); SIGWINCH marks a
// resize; a crash (or a closed output pipe) puts the terminal back before
// the process dies of it.
void InstallSignalHandlers();
bool QuitAsked();

// Writes the whole text to standard output at once.
void Write(const std::string& text);

}  // namespace modplay::tty
