/*
 * Writes the console text and, for each retrace that Range keeps, a log line, a PNG when due and a
 * picture for the video. FrameLog::OnFrame brings PictureCache up to date first, because the
 * checksum, the PNG and the video's picture are all read from it. Failed writes go to the shared
 * Failures, whose first entry asks the show to quit. The files must be opened before the run, and
 * committing or discarding them is left to the owner of the sinks.
 */
#include "tools/capture/outputs.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "platform/out/crc32.h"
#include "platform/out/png_writer.h"
#include "sound/sound.h"

namespace capture {

void ConsoleFile::OnConsole(const char* utf8, size_t size) {
  if (!file_.Write(utf8, size)) failures_.Add(file_.error());
}

void ConsoleFile::Finish() {
  // The file is not committed here: the callback decides whether it is kept.
  if (finished_) finished_();
}

bool PictureCache::SameAsLast(const machine::Frame& frame) const {
  const bool graphics = frame.mode == 0x13;
  const uint8_t* memory = graphics ? frame.graphics : frame.text;
  // 65536 bytes in mode 13h, otherwise 80 × 25 × 2 = 4000. Update has to store the same span, or
  // the comparison no longer fits.
  const size_t size = graphics ? 0x10000 : 80 * 25 * 2;
  // An empty memory_ means no frame has been seen yet. The cheap tests run first and the long
  // memory comparison last.
  return !memory_.empty() && frame.mode == mode_ && frame.startAddress == start_ && memory_.size() == size &&
         std::memcmp(frame.dac, dac_, sizeof dac_) == 0 && std::memcmp(memory, memory_.data(), size) == 0;
}

bool PictureCache::Update(const machine::Frame& frame) {
  // rgb_, crc_ and the size still hold for an unchanged picture, so rendering and checksum are
  // skipped.
  if (SameAsLast(frame)) return false;
  const bool graphics = frame.mode == 0x13;
  const uint8_t* memory = graphics ? frame.graphics : frame.text;
  mode_ = frame.mode, start_ = frame.startAddress;
  std::memcpy(dac_, frame.dac, sizeof dac_);
  // A copy, so the next comparison does not depend on this frame's pointers staying valid.
  memory_.assign(memory, memory + (graphics ? 0x10000 : 80 * 25 * 2));
  width_ = machine::PictureWidth(frame), height_ = machine::PictureHeight(frame);
  rgb_.resize(size_t(width_) * height_ * 3);
  machine::RenderPicture(frame, rgb_.data());
  crc_ = out::Crc32(0, rgb_.data(), rgb_.size());
  return true;
}

FrameLog::FrameLog(const Options& options, Range& range, VideoTrack& video, Progress& progress, Failures& failures)
    : options_(options), range_(range), video_(video), progress_(progress), failures_(failures) {}

bool FrameLog::Open() {
  static const char kHeader[] = "frame\ttime_ms\tmode\torder\trow\tstart\tcrc32\n";
  // The - 1 leaves out the string's closing zero byte.
  return log_.Open(options_.out + "/frames.tsv") && log_.Write(kHeader, sizeof kHeader - 1);
}

void FrameLog::OnFrame(const machine::Frame& frame) {
  const int order = sound::GetOrder(), row = sound::GetRow();
  const double seconds = double(frame.time) / double(machine::kPicosecondsPerSecond);
  // Range is told of each retrace, kept or not, since it decides from the time and the order.
  if (range_.OnRetrace(frame.time, order)) {
    picture_.Update(frame);
    WriteLine(frame, order, row);
    // Counts by the show's frame number, not by lines written: with --png 100 and a range starting
    // at frame 1234, the first picture is 1300.
    if (options_.png && frame.number % options_.png == 0) WritePicture(frame.number);
    // The video's clock starts with the range: a retrace at 12.5 s in a range from 12.0 s is added
    // at 0.5 s.
    if (video_.IsOpen() && !video_.Add(seconds - range_.startSeconds(), VideoPicture())) failures_.Add(video_.error());
    ++written_;
  } else if (range_.over() && !failures_.any()) {
    machine::RequestQuit();  // nothing after the range is written
  }
  // Also runs outside the range, as the show plays from its start even while nothing is written.
  progress_.Update(seconds, order, row, written_);
}

void FrameLog::WriteLine(const machine::Frame& frame, int order, int row) {
  char line[128];  // the longest line the fields can make is under 100 bytes
  const int size = std::snprintf(line, sizeof line, "%" PRIu64 "\t%.3f\t%02X\t%u\t%u\t%04X\t%08" PRIX32 "\n",
                                 frame.number, double(frame.time) / 1e9, frame.mode, unsigned(order), unsigned(row),
                                 frame.startAddress, picture_.crc());
  // snprintf returns the length it wanted, which could pass the buffer; the minimum keeps the
  // write within its 127 characters.
  if (!log_.Write(line, std::min(size_t(size), sizeof line - 1))) failures_.Add(log_.error());
}

void FrameLog::WritePicture(uint64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "/frames/%06" PRIu64 ".png", number);
  std::string error;
  if (!out::WritePng(options_.out + name, picture_.width(), picture_.height(), picture_.rgb().data(), &error)) {
    failures_.Add(error);
    return;
  }
  ++pictures_;
}

// Every picture goes to the video at 640 × 400: mode 13h doubled.
const uint8_t* FrameLog::VideoPicture() {
  const int width = picture_.width();
  const std::vector<uint8_t>& rgb = picture_.rgb();
  // Already the video's size, so the cache's own buffer is handed out without a copy; it holds
  // until the next Update.
  if (width == kVideoWidth && picture_.height() == kVideoHeight) return rgb.data();
  doubled_.resize(size_t(kVideoWidth) * kVideoHeight * 3);
  for (int y = 0; y < kVideoHeight; ++y) {
    // Output rows 100 and 101 both read source row 50, which needs a source of at least 320 × 200.
    const uint8_t* row = rgb.data() + size_t(y / 2) * width * 3;
    uint8_t* p = doubled_.data() + size_t(y) * kVideoWidth * 3;
    for (int x = 0; x < kVideoWidth; ++x, p += 3) std::memcpy(p, row + (x / 2) * 3, 3);
  }
  return doubled_.data();
}

}  // namespace capture
