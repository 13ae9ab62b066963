// SDL2 and the two Xlib calls the window makes, loaded when first called
// instead of when a program starts: linked the usual way they bring some
// fifty libraries that cost every start about 10 ms, which a render, a
// capture or a test never needs. Each function here stands in for the
// library's own (the headers check every signature) and calls it through
// dlsym; where the library cannot be loaded, the call fails as SDL's own
// would (an error code, a null pointer, nothing), with one message.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

void* Open(const char* name) {
  void* library = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) std::fprintf(stderr, "cannot load %s: %s\n", name, dlerror());
  return library;
}

void* Sdl() {
  static void* library = Open("libSDL2-2.0.so.0");
  return library;
}

void* Xlib() {
  static void* library = Open("libX11.so.6");
  return library;
}

template <typename Function>
Function* Find(void* library, const char* name) {
  return library == nullptr ? nullptr : reinterpret_cast<Function*>(dlsym(library, name));
}

}  // namespace

// A function of `library` returning `failed` when it is not there.
#define FORWARD(library, result, name, params, args, failed)                       \
  extern "C" result name params {                                                  \
    static auto* real = Find<result params>(library(), #name);                     \
    return real != nullptr ? real args : failed;                                   \
  }
#define FORWARD_VOID(library, name, params, args)                                  \
  extern "C" void name params {                                                    \
    static auto* real = Find<void params>(library(), #name);                       \
    if (real != nullptr) real args;                                                \
  }

// SDL_zero's: the C library's own will do, library or not.
extern "C" void* SDL_memset(void* target, int c, size_t length) { return std::memset(target, c, length); }

FORWARD(Sdl, int, SDL_InitSubSystem, (Uint32 flags), (flags), -1)
FORWARD_VOID(Sdl, SDL_QuitSubSystem, (Uint32 flags), (flags))
FORWARD(Sdl, SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value), SDL_FALSE)
FORWARD(Sdl, int, SDL_VideoInit, (const char* driver), (driver), -1)
FORWARD_VOID(Sdl, SDL_VideoQuit, (void), ())
FORWARD(Sdl, int, SDL_PollEvent, (SDL_Event * event), (event), 0)
FORWARD(Sdl, int, SDL_SetThreadPriority, (SDL_ThreadPriority priority), (priority), -1)

FORWARD(Sdl, const char*, SDL_GetCurrentAudioDriver, (void), (), nullptr)
FORWARD(Sdl, SDL_AudioDeviceID, SDL_OpenAudioDevice,
        (const char* device, int capture, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained, int changes),
        (device, capture, desired, obtained, changes), 0)
FORWARD_VOID(Sdl, SDL_PauseAudioDevice, (SDL_AudioDeviceID device, int pause), (device, pause))
FORWARD_VOID(Sdl, SDL_CloseAudioDevice, (SDL_AudioDeviceID device), (device))

FORWARD(Sdl, SDL_Window*, SDL_CreateWindow, (const char* title, int x, int y, int w, int h, Uint32 flags),
        (title, x, y, w, h, flags), nullptr)
FORWARD_VOID(Sdl, SDL_DestroyWindow, (SDL_Window * window), (window))
FORWARD(Sdl, Uint32, SDL_GetWindowFlags, (SDL_Window * window), (window), 0)
FORWARD(Sdl, int, SDL_SetWindowFullscreen, (SDL_Window * window, Uint32 flags), (window, flags), -1)
FORWARD(Sdl, SDL_bool, SDL_GetWindowWMInfo, (SDL_Window * window, SDL_SysWMinfo* info), (window, info), SDL_FALSE)

FORWARD(Sdl, SDL_Renderer*, SDL_CreateRenderer, (SDL_Window * window, int index, Uint32 flags),
        (window, index, flags), nullptr)
FORWARD_VOID(Sdl, SDL_DestroyRenderer, (SDL_Renderer * renderer), (renderer))
FORWARD(Sdl, int, SDL_GetRendererOutputSize, (SDL_Renderer * renderer, int* w, int* h), (renderer, w, h), -1)
FORWARD(Sdl, int, SDL_SetRenderDrawColor, (SDL_Renderer * renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a),
        (renderer, r, g, b, a), -1)
FORWARD(Sdl, int, SDL_RenderClear, (SDL_Renderer * renderer), (renderer), -1)
FORWARD(Sdl, int, SDL_RenderCopy,
        (SDL_Renderer * renderer, SDL_Texture* texture, const SDL_Rect* source, const SDL_Rect* target),
        (renderer, texture, source, target), -1)
FORWARD_VOID(Sdl, SDL_RenderPresent, (SDL_Renderer * renderer), (renderer))
FORWARD(Sdl, SDL_Texture*, SDL_CreateTexture, (SDL_Renderer * renderer, Uint32 format, int access, int w, int h),
        (renderer, format, access, w, h), nullptr)
FORWARD_VOID(Sdl, SDL_DestroyTexture, (SDL_Texture * texture), (texture))
FORWARD(Sdl, int, SDL_UpdateTexture, (SDL_Texture * texture, const SDL_Rect* rect, const void* pixels, int pitch),
        (texture, rect, pixels, pitch), -1)

FORWARD(Xlib, XIOErrorHandler, XSetIOErrorHandler, (XIOErrorHandler handler), (handler), nullptr)
FORWARD_VOID(Xlib, XSetIOErrorExitHandler, (Display * display, XIOErrorExitHandler handler, void* data),
             (display, handler, data))
