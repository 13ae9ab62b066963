// The calls into the page's script. Every function here is a thin door to
// the global ZundaPage object of web/page.js; Sleep unwinds the program's
// stack (ASYNCIFY) and resumes it from the browser's event loop.
#include "platform/web/page.h"

#include <emscripten.h>

namespace {

EM_JS(double, PageWallMs, (), { return performance.now(); });
EM_JS(double, PageAllowedSeconds, (), { return ZundaPage.allowedSeconds(); });
EM_JS(double, PageSoundRate, (), { return ZundaPage.soundRate(); });
EM_JS(void, PageSound, (const int16_t* stereo, int frames),
      { ZundaPage.sound(HEAP16.subarray(stereo >> 1, (stereo >> 1) + 2 * frames)); });
EM_JS(void, PagePicture, (double seconds, const uint8_t* rgba, int width, int height), {
  ZundaPage.picture(seconds, HEAPU8.subarray(rgba, rgba + 4 * width * height), width, height);
});
EM_JS(void, PageLog, (const char* text, int size), { ZundaPage.log(UTF8ToString(text, size)); });
EM_JS(int, PageCanSleep, (), { return typeof Asyncify !== "undefined" ? 1 : 0; });
EM_JS(void, PageEnded, (), { ZundaPage.ended(); });

}  // namespace

namespace web {

double WallMs() { return PageWallMs(); }
double AllowedSeconds() { return PageAllowedSeconds(); }
double SoundRate() { return PageSoundRate(); }
void Sound(const int16_t* stereo, size_t frames) { PageSound(stereo, static_cast<int>(frames)); }
void Picture(double seconds, const uint8_t* rgba, int width, int height) {
  PagePicture(seconds, rgba, width, height);
}
void Log(const char* text, size_t size) { PageLog(text, static_cast<int>(size)); }
void Ended() { PageEnded(); }
bool CanSleep() {
  static const bool can = PageCanSleep() != 0;
  return can;
}
void Sleep(int ms) { emscripten_sleep(static_cast<unsigned>(ms)); }

}  // namespace web
