#include "tools/modplay/codec_libraries.h"

#include <dlfcn.h>

namespace modplay {

namespace {

// The libraries' binary interfaces by their sonames, as the packages
// install them (libsndfile1, libsoxr0).
constexpr const char* kSndfileName = "libsndfile.so.1";
constexpr const char* kSoxrName = "libsoxr.so.0";

template <typename Call>
bool Bind(void* library, const char* name, Call& call, std::string& missing) {
  call = reinterpret_cast<Call>(dlsym(library, name));
  if (call == nullptr && missing.empty()) missing = name;
  return call != nullptr;
}

// Opens `soname` once; `bind` fills the calls and names the first one
// missing. Empty when all is well.
template <typename Calls, typename BindAll>
std::string Open(const char* soname, Calls& calls, BindAll bind) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    return reason != nullptr ? reason : soname;
  }
  std::string missing;
  bind(library, calls, missing);
  if (missing.empty()) return "";
  dlclose(library);
  return std::string(soname) + " has no " + missing;
}

}  // namespace

const SndfileCalls* Sndfile(std::string& error) {
  static SndfileCalls calls;
  static const std::string failure = Open(kSndfileName, calls, [](void* l, SndfileCalls& c, std::string& m) {
    Bind(l, "sf_open_virtual", c.open_virtual, m);
    Bind(l, "sf_writef_short", c.writef_short, m);
    Bind(l, "sf_close", c.close, m);
    Bind(l, "sf_strerror", c.strerror, m);
  });
  if (failure.empty()) return &calls;
  error = "FLAC needs libsndfile, which cannot be loaded: " + failure + " (Debian: apt-get install libsndfile1)";
  return nullptr;
}

const SoxrCalls* Soxr(std::string& error) {
  static SoxrCalls calls;
  static const std::string failure = Open(kSoxrName, calls, [](void* l, SoxrCalls& c, std::string& m) {
    Bind(l, "soxr_io_spec", c.io_spec, m);
    Bind(l, "soxr_quality_spec", c.quality_spec, m);
    Bind(l, "soxr_create", c.create, m);
    Bind(l, "soxr_process", c.process, m);
    Bind(l, "soxr_delete", c.delete_, m);
  });
  if (failure.empty()) return &calls;
  error = "--rate needs libsoxr, which cannot be loaded: " + failure + " (Debian: apt-get install libsoxr0)";
  return nullptr;
}

}  // namespace modplay
