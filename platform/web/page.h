// The page around the machine: what the web host asks of the browser. The
// page's script (web/page.js) keeps the picture queue, the Web Audio output
// and the log; these calls reach it through emscripten's EM_JS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace web {

// The browser's steady clock, in milliseconds.
double WallMs();
// Machine seconds the page lets the machine run to: what the listener has
// been handed so far and a little more, or the wall clock when there is no
// sound. Stands still while the tab is hidden and before the start.
double AllowedSeconds();
// The sound output's rate; 0 when the page has no sound.
double SoundRate();
// Hands over `frames` stereo frames at SoundRate().
void Sound(const int16_t* stereo, size_t frames);
// A picture of `width` × `height` RGBA pixels, shown when the listener
// reaches machine second `seconds`.
void Picture(double seconds, const uint8_t* rgba, int width, int height);
// Appends text to the page's log (<pre id="log">).
void Log(const char* text, size_t size);
// The machine is off: the program ended and every sink has finished.
void Ended();
// Whether Sleep can be called: the module was built with ASYNCIFY.
bool CanSleep();
// Gives the browser its turn: the program continues from its next task,
// at least `ms` milliseconds later.
void Sleep(int ms);

}  // namespace web
