// The card's output as a CRC-32 per second of sound, over exactly the bytes
// a WavWriter puts in its data chunk: 16-bit little-endian stereo frames at
// the first rate seen, a second being that rate rounded to whole hertz in
// frames, and the rest resampled to that rate should the rate change. So a
// host without files (a web page) can show what a capture's audio.wav holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/host.h"
#include "platform/out/resampler.h"

namespace out {

// zlib's crc32: `crc` is 0 to start, or the CRC of the bytes before.
uint32_t Crc32Of(uint32_t crc, const uint8_t* bytes, size_t size);

class SecondCrcs : public machine::AudioSink {
 public:
  // `onSecond` gets each second's number (from 0) and CRC as it completes,
  // and at Finish those of the part second left, if any.
  explicit SecondCrcs(std::function<void(uint32_t second, uint32_t crc)> onSecond)
      : onSecond_(std::move(onSecond)) {}

  void OnAudio(const int16_t* stereo, size_t frames, double rate) override;
  void Finish() override;

 private:
  void Take(const int16_t* stereo, size_t frames);
  void Drain();
  void Emit();

  std::function<void(uint32_t, uint32_t)> onSecond_;
  double firstRate_ = 0;
  uint32_t secondFrames_ = 0, inSecond_ = 0, seconds_ = 0, crc_ = 0;
  bool resampling_ = false;
  Resampler resampler_;
};

}  // namespace out
