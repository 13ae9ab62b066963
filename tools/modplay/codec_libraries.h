// libsndfile and libsoxr, opened the first time a render needs one: a WAV
// file at the card's own rate needs neither, and mapping both at every
// start (with the codecs libsndfile brings along) costs about 2 ms, more
// than loading a small module.
#pragma once

#include <sndfile.h>
#include <soxr.h>

#include <string>

namespace modplay {

struct SndfileCalls {
  decltype(&sf_open_virtual) open_virtual;
  decltype(&sf_writef_short) writef_short;
  decltype(&sf_close) close;
  decltype(&sf_strerror) strerror;
};

struct SoxrCalls {
  decltype(&soxr_io_spec) io_spec;
  decltype(&soxr_quality_spec) quality_spec;
  decltype(&soxr_create) create;
  decltype(&soxr_process) process;
  decltype(&soxr_delete) delete_;
};

// The library's calls, or null with the reason in `error` ("FLAC needs
// libsndfile, which cannot be loaded: …").
const SndfileCalls* Sndfile(std::string& error);
const SoxrCalls* Soxr(std::string& error);

}  // namespace modplay
