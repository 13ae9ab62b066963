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

// The calls of `soname`, opened on the first call of each kind; null with
// `error` when the library or one of its calls is missing.
template <typename Calls, typename BindAll>
const Calls* Load(const char* soname, BindAll bind, const char* needed, std::string& error) {
  static Calls calls;
  static const std::string failure = Open(soname, calls, bind);
  if (failure.empty()) return &calls;
  error = needed + failure;
  return nullptr;
}

}  // namespace

const SndfileCalls* Sndfile(std::string& error) {
  auto bind = [](void* l, SndfileCalls& c, std::string& m) {
    Bind(l, "sf_open_virtual", c.open_virtual, m);
    Bind(l, "sf_writef_short", c.writef_short, m);
    Bind(l, "sf_close", c.close, m);
    Bind(l, "sf_strerror", c.strerror, m);
  };
  const SndfileCalls* calls = Load<SndfileCalls>(kSndfileName, bind, "FLAC needs libsndfile, which cannot be loaded: ", error);
  if (calls == nullptr) error += " (Debian: apt-get install libsndfile1)";
  return calls;
}

const SoxrCalls* Soxr(std::string& error) {
  auto bind = [](void* l, SoxrCalls& c, std::string& m) {
    Bind(l, "soxr_io_spec", c.io_spec, m);
    Bind(l, "soxr_quality_spec", c.quality_spec, m);
    Bind(l, "soxr_create", c.create, m);
    Bind(l, "soxr_process", c.process, m);
    Bind(l, "soxr_delete", c.delete_, m);
  };
  const SoxrCalls* calls = Load<SoxrCalls>(kSoxrName, bind, "--rate needs libsoxr, which cannot be loaded: ", error);
  if (calls == nullptr) error += " (Debian: apt-get install libsoxr0)";
  return calls;
}

}  // namespace modplay
