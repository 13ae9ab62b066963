// Where a render goes: a 16-bit stereo WAV file, a FLAC file, or a WAV
// stream on standard output, chosen by the output's name, at the card's own
// rate or resampled to the rate asked for. Files appear under their names
// only once complete (out::OutputFile); a stream's header leaves its sizes
// unknown, as the RIFF convention allows for streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"

namespace modplay {

struct SoxrCalls;

// The encoded form, fed frames at one fixed rate.
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual bool Write(const int16_t* stereo, size_t frames) = 0;
  // Completes the output (the file into place); false, with error(), when
  // any part of it failed.
  virtual bool Commit() = 0;
  // "cannot write NAME: reason" once something failed.
  virtual std::string error() const = 0;
  virtual bool ok() const = 0;
};

// The encoder for `path` (.wav, .flac, or "-") at `rate` Hz; null with a
// message for a name of another kind or a file that cannot be started.
// `inputs` are the files read, which the output may not replace.
std::unique_ptr<Encoder> OpenEncoder(const std::string& path, uint32_t rate,
                                     const std::vector<std::string>& inputs, std::string& message);
// A message when `path` names no output kind modplay writes; empty if it does.
std::string CheckOutputName(const std::string& path);

// The card's output, at whatever rate it comes, to an encoder at a fixed
// rate. Frames pass unchanged while the card's rate rounds to the output's
// (as a WAV header rounds it); otherwise libsoxr converts them at its very
// high quality.
class RenderSink : public machine::AudioSink {
 public:
  // rate 0: the output takes the card's first rate, rounded to whole hertz.
  RenderSink(const std::string& path, uint32_t rate, std::vector<std::string> inputs);
  ~RenderSink() override;
  // Frames are held until Begin (the song loaded), so that a module that
  // does not load leaves no output at all.
  void Begin();
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override;
  void Finish() override;
  // After Finish: the output completed; false with error().
  bool Commit();
  bool ok() const { return message_.empty() && (encoder_ == nullptr || encoder_->ok()); }
  std::string error() const { return message_.empty() && encoder_ ? encoder_->error() : message_; }

 private:
  void Deliver(const int16_t* stereo, size_t frames, double rate);
  void Convert(const int16_t* stereo, size_t frames, double rate);
  void Flush();

  std::string path_;
  uint32_t rate_;
  std::vector<std::string> inputs_;
  std::unique_ptr<Encoder> encoder_;
  std::string message_;
  const SoxrCalls* soxr_ = nullptr;  // once a conversion was asked for
  void* resampler_ = nullptr;        // soxr_t, while converting
  double resamplerRate_ = 0;
  std::vector<int16_t> converted_;
  double directRate_ = 0;            // the card's rate while frames pass unchanged
  bool begun_ = false;
  std::vector<int16_t> held_;
  double heldRate_ = 0;
};

}  // namespace modplay
