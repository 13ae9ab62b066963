// The card's output as a 16-bit stereo WAV file at the card's own rate: the
// first rate seen, rounded to whole hertz in the header. Should the rate
// change later (another active voice count), the rest is resampled to the
// first rate, so the file's timing stays that of the card.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/out/resampler.h"

namespace out {

class WavWriter : public machine::AudioSink {
 public:
  WavWriter() = default;
  ~WavWriter() override;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates the file; false when it cannot be created.
  bool Open(const std::string& path);
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override;
  // Writes what is left, completes the header and closes the file.
  void Finish() override;

  // False once a write failed (disk full, …) or the file never opened.
  bool ok() const { return ok_; }
  uint64_t frames() const { return frames_; }
  uint32_t headerRate() const { return headerRate_; }

 private:
  void WriteFrames(const int16_t* stereo, size_t frames);
  void Drain();
  bool WriteHeader();

  std::FILE* file_ = nullptr;
  bool ok_ = false;
  double firstRate_ = 0;
  uint32_t headerRate_ = 0;
  bool resampling_ = false;  // once the rate changed, everything goes through the resampler
  Resampler resampler_;
  uint64_t frames_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<char> buffer_;  // the file's, until it is closed
};

}  // namespace out
