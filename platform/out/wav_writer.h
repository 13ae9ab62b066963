// The card's output as a 16-bit stereo WAV file at the card's own rate: the
// first rate seen, rounded to whole hertz in the header. Should the rate
// change later (another active voice count), the rest is resampled to the
// first rate, so the file's timing stays that of the card. The file appears
// under its name only at Commit, complete; until then, and for good when it
// is dropped without Commit, it is a temporary file (see OutputFile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/out/output_file.h"
#include "platform/out/resampler.h"

namespace out {

class WavWriter : public machine::AudioSink {
 public:
  WavWriter() = default;
  ~WavWriter() override;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Starts the file; false when it cannot be created or `path` is one of
  // `inputs`.
  bool Open(const std::string& path, const std::vector<std::string>& inputs = {});
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override;
  // Writes what is left and completes the header.
  void Finish() override;
  // Finish, then the file into place; false, with error(), when any write,
  // the sync or the close failed (nothing is left under the name then).
  bool Commit();
  void Discard();

  // False once a write failed (disk full, …) or the file never opened.
  bool ok() const { return opened_ && file_.ok() && !full_; }
  // "cannot write PATH: reason" once ok() is false.
  std::string error() const;
  uint64_t frames() const { return frames_; }
  uint32_t headerRate() const { return headerRate_; }

 private:
  void WriteFrames(const int16_t* stereo, size_t frames);
  void Drain();
  bool WriteHeader();

  OutputFile file_;
  bool opened_ = false;
  bool finished_ = true;
  bool full_ = false;  // the 4 GB limit of the sizes reached
  double firstRate_ = 0;
  uint32_t headerRate_ = 0;
  bool resampling_ = false;  // once the rate changed, everything goes through the resampler
  Resampler resampler_;
  uint64_t frames_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace out
