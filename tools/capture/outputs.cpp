#include "tools/capture/outputs.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "platform/out/crc32.h"
#include "platform/out/png_writer.h"
#include "sound/sound.h"

namespace capture {

namespace {

std::string CannotWrite(const std::string& path, int error) { return "cannot write " + path + ": " + std::strerror(error); }

// Closes `file`; on a failed run the half-written file is removed.
void CloseOrDrop(std::FILE*& file, const std::string& path, bool failed, Failures& failures) {
  if (!file) return;
  if (std::fclose(file) != 0 && !failed) {
    failures.Add(CannotWrite(path, errno));
    failed = true;
  }
  file = nullptr;
  if (failed) std::remove(path.c_str());
}

}  // namespace

ConsoleFile::ConsoleFile(const std::string& path, Failures& failures, std::function<void()> finished)
    : path_(path), failures_(failures), file_(std::fopen(path.c_str(), "wb")), finished_(std::move(finished)) {}

void ConsoleFile::OnConsole(const char* utf8, size_t size) {
  if (!file_ || failed_) return;
  if (std::fwrite(utf8, 1, size, file_) != size) {
    failed_ = true;
    failures_.Add(CannotWrite(path_, errno));
  }
}

void ConsoleFile::Finish() {
  if (file_ && !failed_ && std::fflush(file_) != 0) {
    failed_ = true;
    failures_.Add(CannotWrite(path_, errno));
  }
  CloseOrDrop(file_, path_, failed_, failures_);
  if (finished_) finished_();
}

bool PictureCache::SameAsLast(const machine::Frame& frame) const {
  const bool graphics = frame.mode == 0x13;
  const uint8_t* memory = graphics ? frame.graphics : frame.text;
  const size_t size = graphics ? 0x10000 : 80 * 25 * 2;
  return !memory_.empty() && frame.mode == mode_ && frame.startAddress == start_ && memory_.size() == size &&
         std::memcmp(frame.dac, dac_, sizeof dac_) == 0 && std::memcmp(memory, memory_.data(), size) == 0;
}

bool PictureCache::Update(const machine::Frame& frame) {
  if (SameAsLast(frame)) return false;
  const bool graphics = frame.mode == 0x13;
  const uint8_t* memory = graphics ? frame.graphics : frame.text;
  mode_ = frame.mode, start_ = frame.startAddress;
  std::memcpy(dac_, frame.dac, sizeof dac_);
  memory_.assign(memory, memory + (graphics ? 0x10000 : 80 * 25 * 2));
  width_ = machine::PictureWidth(frame), height_ = machine::PictureHeight(frame);
  rgb_.resize(size_t(width_) * height_ * 3);
  machine::RenderPicture(frame, rgb_.data());
  crc_ = out::Crc32(0, rgb_.data(), rgb_.size());
  return true;
}

FrameLog::FrameLog(const Options& options, Range& range, VideoTrack& video, Progress& progress, Failures& failures)
    : options_(options), range_(range), video_(video), progress_(progress), failures_(failures),
      path_(options.out + "/frames.tsv") {
  log_ = std::fopen(path_.c_str(), "wb");
  if (log_ && std::fputs("frame\ttime_ms\tmode\torder\trow\tstart\tcrc32\n", log_) < 0) {
    failed_ = true;
    failures_.Add(CannotWrite(path_, errno));
  }
}

void FrameLog::OnFrame(const machine::Frame& frame) {
  const int order = sound::GetOrder(), row = sound::GetRow();
  const double seconds = double(frame.time) / double(machine::kPicosecondsPerSecond);
  if (range_.OnRetrace(frame.time, order)) {
    picture_.Update(frame);
    WriteLine(frame, order, row);
    if (options_.png && frame.number % options_.png == 0) WritePicture(frame.number);
    if (video_.IsOpen()) video_.Add(seconds - range_.startSeconds(), VideoPicture());
    ++written_;
  } else if (range_.over() && !failures_.any()) {
    machine::RequestQuit();  // nothing after the range is written
  }
  progress_.Update(seconds, order, row, written_);
}

void FrameLog::WriteLine(const machine::Frame& frame, int order, int row) {
  if (!log_ || failed_) return;
  if (std::fprintf(log_, "%" PRIu64 "\t%.3f\t%02X\t%u\t%u\t%04X\t%08" PRIX32 "\n", frame.number,
                   double(frame.time) / 1e9, frame.mode, unsigned(order), unsigned(row), frame.startAddress,
                   picture_.crc()) < 0) {
    failed_ = true;
    failures_.Add(CannotWrite(path_, errno));
  }
}

void FrameLog::WritePicture(uint64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "/frames/%06" PRIu64 ".png", number);
  const std::string path = options_.out + name;
  errno = 0;
  if (!out::WritePng(path, picture_.width(), picture_.height(), picture_.rgb().data())) {
    failures_.Add(CannotWrite(path, errno ? errno : EIO));
    std::remove(path.c_str());
    return;
  }
  ++pictures_;
}

// Every picture goes to the video at 640 × 400: mode 13h doubled.
const uint8_t* FrameLog::VideoPicture() {
  const int width = picture_.width();
  const std::vector<uint8_t>& rgb = picture_.rgb();
  if (width == kVideoWidth && picture_.height() == kVideoHeight) return rgb.data();
  doubled_.resize(size_t(kVideoWidth) * kVideoHeight * 3);
  for (int y = 0; y < kVideoHeight; ++y) {
    const uint8_t* row = rgb.data() + size_t(y / 2) * width * 3;
    uint8_t* p = doubled_.data() + size_t(y) * kVideoWidth * 3;
    for (int x = 0; x < kVideoWidth; ++x, p += 3) std::memcpy(p, row + (x / 2) * 3, 3);
  }
  return doubled_.data();
}

void FrameLog::Finish() {
  if (log_ && !failed_ && std::fflush(log_) != 0) {
    failed_ = true;
    failures_.Add(CannotWrite(path_, errno));
  }
  CloseOrDrop(log_, path_, failed_, failures_);
}

}  // namespace capture
