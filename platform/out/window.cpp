// SDL2 window output. The picture goes into a streaming texture of its own
// size (320 × 200 in mode 13h, 640 × 400 for the text screen) and is drawn
// with nearest-neighbour scaling into the largest 4:3 rectangle that fits,
// black around it. Every SDL video call happens on the window's thread.
//
// A window opens only where a display server answers: X11 through DISPLAY,
// Wayland through WAYLAND_DISPLAY. SDL's offscreen and dummy drivers would
// "open" a window nobody sees, so they are used only when SDL_VIDEODRIVER
// asks for them by name.
#include "platform/out/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <cstdlib>
#include <cstring>
#include <future>

#include "platform/out/quiet_stderr.h"

namespace out {

namespace {
SDL_Window* AsWindow(void* p) { return static_cast<SDL_Window*>(p); }
SDL_Renderer* AsRenderer(void* p) { return static_cast<SDL_Renderer*>(p); }
SDL_Texture* AsTexture(void* p) { return static_cast<SDL_Texture*>(p); }

// The drivers worth trying, in SDL's own order of preference.
std::vector<std::string> DisplayDrivers() {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (asked && *asked) return {asked};
  std::vector<std::string> drivers;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (x11 && *x11) drivers.push_back("x11");
  if (wayland && *wayland) drivers.push_back("wayland");
  return drivers;
}

// The display libraries' complaints about a display that does not answer
// would land in the middle of the show's own messages: standard error goes
// to /dev/null while the drivers are tried.
bool InitDisplay() {
  QuietStderr quiet;
  for (const std::string& driver : DisplayDrivers()) {
    if (SDL_VideoInit(driver.c_str()) == 0) return true;
  }
  return false;
}

// Xlib ends the process when the connection to the X server is lost (the
// server ended, the window killed from outside). Instead the window stops
// drawing and asks the program to end, so that the show shuts down as after
// a closed window; Xlib's calls on the dead connection return at once. The
// exit handler belongs to the connection, so it is set once the window is
// made; Xlib's report of the loss, which would end the process before it,
// is silenced from the start.
void OnConnectionLost(Display*, void* lost) {
  static_cast<std::atomic<bool>*>(lost)->store(true);
  machine::RequestQuit();
}

int OnIoError(Display*) { return 0; }

void WatchX11Connection(SDL_Window* window, std::atomic<bool>* lost) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  XSetIOErrorExitHandler(info.info.x11.display, OnConnectionLost, lost);
}

}  // namespace

bool Window::Open(const std::string& title) {
  if (thread_.joinable()) return true;
  std::promise<bool> created;
  std::future<bool> result = created.get_future();
  stop_ = false;
  thread_ = std::thread([this, title, &created] {
    bool ok = Create(title);
    created.set_value(ok);
    if (ok) Loop();
  });
  bool ok = result.get();
  if (!ok) thread_.join();
  return ok;
}

void Window::Close() {
  if (!thread_.joinable()) return;
  stop_ = true;
  mailbox_.Wake();
  // Xlib ends the process from the window's own thread when the display is
  // lost before the window is made (see WatchX11Connection).
  if (std::this_thread::get_id() == thread_.get_id()) {
    thread_.detach();
    return;
  }
  thread_.join();
}

bool Window::Create(const std::string& title) {
  XSetIOErrorHandler(OnIoError);
  if (!InitDisplay()) return false;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  // Drawn by SDL's own renderer into the window's shared memory, not through
  // OpenGL: the GL drivers crash when the display goes away under them, and
  // a 320 × 200 picture scaled up needs no graphics processor.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720,
                                        SDL_WINDOW_RESIZABLE);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  if (!renderer) {
    if (window) SDL_DestroyWindow(window);
    SDL_VideoQuit();
    return false;
  }
  WatchX11Connection(window, &lost_);
  window_ = window;
  renderer_ = renderer;
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  Present();
  return true;
}

void Window::Destroy() {
  if (lost_) return;  // nothing left to destroy on the server's side
  if (texture_) SDL_DestroyTexture(AsTexture(texture_));
  if (renderer_) SDL_DestroyRenderer(AsRenderer(renderer_));
  if (window_) SDL_DestroyWindow(AsWindow(window_));
  SDL_VideoQuit();
  texture_ = renderer_ = window_ = nullptr;
  textureWidth_ = textureHeight_ = 0;
}

void Window::Loop() {
  while (!stop_ && !lost_) {
    if (mailbox_.Take(current_, std::chrono::milliseconds(10))) {
      Draw(current_.frame);
      mailbox_.Done();
    }
    HandleEvents();
  }
  Destroy();
}

void Window::HandleEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) {
      machine::RequestQuit();
    } else if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_RETURN &&
               (event.key.keysym.mod & KMOD_ALT) && !event.key.repeat) {
      bool full = SDL_GetWindowFlags(AsWindow(window_)) & SDL_WINDOW_FULLSCREEN_DESKTOP;
      SDL_SetWindowFullscreen(AsWindow(window_), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else if (event.type == SDL_KEYDOWN && !event.key.repeat) {
      keyPressed_ = true;  // ignored by the show; ends the closing screen
    } else if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                                 event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
      Present();
    }
  }
}

void Window::Draw(const machine::Frame& frame) {
  int width = machine::PictureWidth(frame), height = machine::PictureHeight(frame);
  if (width != textureWidth_ || height != textureHeight_) {
    if (texture_) SDL_DestroyTexture(AsTexture(texture_));
    texture_ = SDL_CreateTexture(AsRenderer(renderer_), SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, width,
                                 height);
    textureWidth_ = width, textureHeight_ = height;
  }
  rgb_.resize(size_t(width) * height * 3);
  machine::RenderPicture(frame, rgb_.data());
  if (texture_) SDL_UpdateTexture(AsTexture(texture_), nullptr, rgb_.data(), width * 3);
  Present();
}

void Window::Present() {
  SDL_Renderer* renderer = AsRenderer(renderer_);
  int w, h;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  SDL_Rect target;
  if (w * 3 > h * 4) {
    target.h = h, target.w = h * 4 / 3;
  } else {
    target.w = w, target.h = w * 3 / 4;
  }
  target.x = (w - target.w) / 2, target.y = (h - target.h) / 2;
  SDL_RenderClear(renderer);
  if (texture_) SDL_RenderCopy(renderer, AsTexture(texture_), nullptr, &target);
  SDL_RenderPresent(renderer);
}

}  // namespace out
