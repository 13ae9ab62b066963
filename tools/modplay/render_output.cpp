// The render's encoders and the rate conversion in front of them.
#include "tools/modplay/render_output.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/out/output_file.h"
#include "platform/out/wav_writer.h"
#include "tools/modplay/codec_libraries.h"

namespace modplay {

namespace {

// Compares without regard to case, so SONG.WAV counts as .wav. The length check comes first
// because the pointer would otherwise start before the text.
bool EndsWith(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  return strcasecmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// ---- WAV files: the machine's WAV writer, fed at the output's rate.

class WavFile : public Encoder {
 public:
  WavFile(uint32_t rate) : rate_(rate) {}
  bool Open(const std::string& path, const std::vector<std::string>& inputs) { return wav_.Open(path, inputs); }
  bool Write(const int16_t* stereo, size_t frames) override {
    // The frames are already at the output's rate here, so the writer is told that rate and not
    // the card's.
    wav_.OnAudio(stereo, frames, double(rate_));
    return wav_.ok();
  }
  bool Commit() override { return wav_.Commit(); }
  std::string error() const override { return wav_.error(); }
  bool ok() const override { return wav_.ok(); }

 private:
  uint32_t rate_;
  out::WavWriter wav_;
};

// ---- A WAV stream on standard output.

void Le16(std::vector<uint8_t>& b, uint32_t v) {
  // Low byte first; the casts drop whatever lies above each byte.
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Le32(std::vector<uint8_t>& b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}

class WavStream : public Encoder {
 public:
  // Writes the 44-byte header at once, before any frame. A failure here is kept in error_, so ok()
  // is already false when the constructor returns.
  explicit WavStream(uint32_t rate) {
    // The RIFF and data sizes are not known while streaming: FFFFFFFFh.
    std::vector<uint8_t> h;
    for (char c : std::string("RIFF")) h.push_back(uint8_t(c));
    Le32(h, 0xFFFFFFFFu);
    for (char c : std::string("WAVEfmt ")) h.push_back(uint8_t(c));
    Le32(h, 16);
    Le16(h, 1);
    Le16(h, 2);
    Le32(h, rate);
    // Bytes per second: two channels of two bytes make 4 bytes a frame, so 44100 Hz gives 176400.
    Le32(h, rate * 4);
    Le16(h, 4);
    Le16(h, 16);
    for (char c : std::string("data")) h.push_back(uint8_t(c));
    Le32(h, 0xFFFFFFFFu);
    Put(h.data(), h.size());
  }
  bool Write(const int16_t* stereo, size_t frames) override {
    bytes_.resize(frames * 4);
    for (size_t i = 0; i < frames * 2; ++i) {
      // Through uint16_t so that negative samples split cleanly: −2 is FFFEh and goes out as FEh,
      // FFh.
      bytes_[2 * i] = uint8_t(uint16_t(stereo[i]));
      bytes_[2 * i + 1] = uint8_t(uint16_t(stereo[i]) >> 8);
    }
    return Put(bytes_.data(), bytes_.size());
  }
  bool Commit() override { return ok(); }
  std::string error() const override { return error_; }
  bool ok() const override { return error_.empty(); }

 private:
  bool Put(const uint8_t* data, size_t size) {
    // A pipe may take only part of the data, so the rest is offered again. Once error_ is set
    // nothing more is written, and the first reason stays.
    while (size > 0 && ok()) {
      const ssize_t n = ::write(STDOUT_FILENO, data, size);
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno, so it is reported as an I/O error.
      if (n <= 0) error_ = std::string("cannot write standard output: ") + std::strerror(n < 0 ? errno : EIO);
      if (n <= 0) break;
      data += n;
      size -= size_t(n);
    }
    return ok();
  }

  std::vector<uint8_t> bytes_;
  std::string error_;
};

// ---- FLAC files: libsndfile writing through an OutputFile.

class FlacFile : public Encoder {
 public:
  FlacFile() = default;
  ~FlacFile() override {
    // Reached with an open handle only when Commit did not run. Closing may still call WriteBytes,
    // which works because file_ is destroyed after this body.
    if (sndfile_ != nullptr) sf_->close(sndfile_);
  }
  bool Open(const std::string& path, uint32_t rate, const std::vector<std::string>& inputs);
  bool Write(const int16_t* stereo, size_t frames) override {
    if (!ok()) return false;
    if (sf_->writef_short(sndfile_, stereo, sf_count_t(frames)) != sf_count_t(frames)) Fail();
    return ok();
  }
  bool Commit() override {
    // Closing makes libsndfile write its last frames and complete the header through the
    // callbacks, so it has to come before file_.Commit(), and file_.ok() is asked only afterwards.
    if (sndfile_ != nullptr && sf_->close(sndfile_) != 0 && file_.ok()) error_ = "cannot write " + file_.path() + ": the FLAC encoder failed";
    // Cleared so that the destructor does not close the handle a second time.
    sndfile_ = nullptr;
    if (!ok()) {
      file_.Discard();
      return false;
    }
    return file_.Commit();
  }
  std::string error() const override { return file_.ok() ? error_ : file_.error(); }
  bool ok() const override { return file_.ok() && error_.empty(); }

 private:
  void Fail() {
    // Only the first failure is recorded, and one of the file itself takes precedence, since
    // error() then gives the file's own reason.
    if (file_.ok() && error_.empty()) error_ = "cannot write " + file_.path() + ": " + sf_->strerror(sndfile_);
  }
  // libsndfile's virtual I/O onto the OutputFile: writes at a position,
  // seeks back to complete the stream's header.
  static sf_count_t Length(void* self) { return sf_count_t(static_cast<FlacFile*>(self)->size_); }
  static sf_count_t Seek(sf_count_t offset, int whence, void* self);
  static sf_count_t Read(void*, sf_count_t, void*) { return 0; }
  static sf_count_t WriteBytes(const void* data, sf_count_t count, void* self);
  static sf_count_t Tell(void* self) { return sf_count_t(static_cast<FlacFile*>(self)->position_); }

  const SndfileCalls* sf_ = nullptr;
  out::OutputFile file_;
  SNDFILE* sndfile_ = nullptr;
  // Bytes written so far and the place of the next write; Seek and WriteBytes keep position_ from
  // passing size_.
  uint64_t size_ = 0, position_ = 0;
  std::string error_;
};

sf_count_t FlacFile::Seek(sf_count_t offset, int whence, void* self) {
  FlacFile& f = *static_cast<FlacFile*>(self);
  const int64_t base = whence == SEEK_CUR ? int64_t(f.position_) : whence == SEEK_END ? int64_t(f.size_) : 0;
  const int64_t to = base + offset;
  // Seeking beyond the end is refused, so the file never gets a gap.
  if (to < 0 || uint64_t(to) > f.size_) return -1;
  f.position_ = uint64_t(to);
  return to;
}

sf_count_t FlacFile::WriteBytes(const void* data, sf_count_t count, void* self) {
  FlacFile& f = *static_cast<FlacFile*>(self);
  // At the end the data is appended; after a seek back it overwrites in place. With 1000 bytes
  // written, 42 bytes at position 0 leave size_ at 1000 and position_ at 42.
  const bool written = f.position_ == f.size_ ? f.file_.Write(data, size_t(count))
                                              : f.file_.WriteAt(f.position_, data, size_t(count));
  // A count of 0 tells libsndfile that the write failed; the reason stays in file_.
  if (!written) return 0;
  f.position_ += uint64_t(count);
  if (f.position_ > f.size_) f.size_ = f.position_;
  return count;
}

bool FlacFile::Open(const std::string& path, uint32_t rate, const std::vector<std::string>& inputs) {
  std::string reason;
  // The library is looked up before the file is opened, so without it no output is started.
  if ((sf_ = Sndfile(reason)) == nullptr) {
    error_ = "cannot write " + path + ": " + reason;
    return false;
  }
  if (!file_.Open(path, inputs)) return false;
  static SF_VIRTUAL_IO io = {Length, Seek, Read, WriteBytes, Tell};
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  info.samplerate = int(rate);
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  // `this` comes back to each callback as `self`, so the object must stay at its address while the
  // handle is open; OpenEncoder keeps it on the heap.
  sndfile_ = sf_->open_virtual(&io, SFM_WRITE, &info, this);
  if (sndfile_ == nullptr) {
    // There is no handle to ask after a failed open; a null one gives libsndfile's reason for that
    // failure.
    error_ = "cannot write " + path + ": " + sf_->strerror(nullptr);
    return false;
  }
  return true;
}

}  // namespace

std::string CheckOutputName(const std::string& path) {
  if (path == "-" || EndsWith(path, ".wav") || EndsWith(path, ".flac")) return "";
  return "--render wants a name ending in .wav or .flac, or - for standard output";
}

std::unique_ptr<Encoder> OpenEncoder(const std::string& path, uint32_t rate,
                                     const std::vector<std::string>& inputs, std::string& message) {
  // Returned even if the header could not be written; the caller learns that from ok().
  if (path == "-") return std::make_unique<WavStream>(rate);
  if (EndsWith(path, ".flac")) {
    auto flac = std::make_unique<FlacFile>();
    if (flac->Open(path, rate, inputs)) return flac;
    message = flac->error();
    return nullptr;
  }
  auto wav = std::make_unique<WavFile>(rate);
  if (wav->Open(path, inputs)) return wav;
  message = wav->error();
  return nullptr;
}

// ---- The sink.

RenderSink::RenderSink(const std::string& path, uint32_t rate, std::vector<std::string> inputs)
    : path_(path), rate_(rate), inputs_(std::move(inputs)) {}

RenderSink::~RenderSink() {
  // Without Finish, the frames still inside the resampler are dropped here, not written.
  if (resampler_ != nullptr) soxr_->delete_(static_cast<soxr_t>(resampler_));
}

void RenderSink::Begin() {
  begun_ = true;
  // The held frames go out first, at the rate they came with, so they precede whatever OnAudio
  // brings next. The vector counts samples, two to a frame.
  if (!held_.empty()) Deliver(held_.data(), held_.size() / 2, heldRate_);
  held_.clear();
}

void RenderSink::OnAudio(const int16_t* stereo, size_t frames, double rate) {
  // The usual case at once: the encoder takes the card's frames as they are
  // (and after a failure takes nothing).
  if (rate == directRate_ && directRate_ > 0) {
    // The result is not looked at; whoever drives the render sees a failure through ok().
    encoder_->Write(stereo, frames);
    return;
  }
  if (frames == 0 || rate <= 0 || !ok()) return;
  // Before the load the card's rate does not change: its frames are held as one run.
  if (!begun_) {
    held_.insert(held_.end(), stereo, stereo + frames * 2);
    heldRate_ = rate;
    return;
  }
  Deliver(stereo, frames, rate);
}

void RenderSink::Deliver(const int16_t* stereo, size_t frames, double rate) {
  if (encoder_ == nullptr) {
    // The encoder is opened at the first delivered frames because only then is the card's rate
    // known: 44099.7 becomes 44100.
    if (rate_ == 0) rate_ = uint32_t(std::lround(rate));
    encoder_ = OpenEncoder(path_, rate_, inputs_, message_);
    if (encoder_ == nullptr) return;
  }
  // Unchanged while no conversion has started and the rates agree in whole hertz.
  if (resampler_ == nullptr && std::fabs(rate - double(rate_)) < 0.5) {
    directRate_ = rate;
    encoder_->Write(stereo, frames);
    return;
  }
  directRate_ = 0;  // converted from now on
  Convert(stereo, frames, rate);
}

void RenderSink::Convert(const int16_t* stereo, size_t frames, double rate) {
  // A resampler is made for one input rate. The old one is drained before the next is created,
  // which keeps the music in order and loses no tail.
  if (resampler_ != nullptr && rate != resamplerRate_) Flush();
  if (resampler_ == nullptr) {
    std::string reason;
    if (soxr_ == nullptr && (soxr_ = Soxr(reason)) == nullptr) {
      message_ = "cannot resample: " + reason;
      return;
    }
    soxr_error_t error = nullptr;
    // Without dither, so that a render is the same on every run.
    soxr_io_spec_t io = soxr_->io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_->quality_spec(SOXR_VHQ, 0);
    resampler_ = soxr_->create(rate, double(rate_), 2, &error, &io, &quality, nullptr);
    if (error != nullptr) {
      message_ = std::string("cannot resample: ") + error;
      resampler_ = nullptr;
      return;
    }
    resamplerRate_ = rate;
  }
  // Room for the expected frames plus 64 spare, times two channels: 441 frames from 44100 to 48000
  // Hz give 480, so 544 frames or 1088 samples.
  converted_.resize((size_t(double(frames) * double(rate_) / rate) + 64) * 2);
  size_t done = 0;
  soxr_->process(static_cast<soxr_t>(resampler_), stereo, frames, nullptr, converted_.data(),
               converted_.size() / 2, &done);
  // The resampler may hold back its first frames for its filter and return none yet; Flush brings
  // out the rest.
  if (done > 0) encoder_->Write(converted_.data(), done);
}

// What the resampler still holds, out; the resampler gone.
void RenderSink::Flush() {
  soxr_t soxr = static_cast<soxr_t>(resampler_);
  converted_.resize(4096 * 2);
  // Null input marks the end of the stream. Starting done at 1 enters the loop, which then runs
  // until a call yields nothing.
  for (size_t done = 1; done > 0;) {
    done = 0;
    soxr_->process(soxr, nullptr, 0, nullptr, converted_.data(), converted_.size() / 2, &done);
    if (done > 0 && encoder_ != nullptr) encoder_->Write(converted_.data(), done);
  }
  // After the end of its input a resampler takes no more, so Convert must make a new one for later
  // frames.
  soxr_->delete_(soxr);
  resampler_ = nullptr;
}

void RenderSink::Finish() {
  // Must run before Commit, or the last converted frames would be missing from the output.
  if (resampler_ != nullptr) Flush();
}

bool RenderSink::Commit() {
  // Without Begin the song never loaded, so no output is created.
  if (!begun_) return false;
  if (encoder_ == nullptr) {
    // Nothing came from the card: the output still has its header.
    if (!message_.empty()) return false;
    // No rate was asked for and none came from the card, yet the header needs one.
    if (rate_ == 0) rate_ = 44100;
    encoder_ = OpenEncoder(path_, rate_, inputs_, message_);
    if (encoder_ == nullptr) return false;
  }
  return encoder_->Commit();
}

}  // namespace modplay
