// The stand-in machine's core: clock and PIT, interrupt controllers, the I/O
// bus, the DOS services and the VGA, in virtual time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices.h"
#include "platform/host.h"
#include "platform/internal.h"
#include "platform/machine.h"
#include "support/test_machine.h"

using machine::kPicosecondsPerSecond;
using testing_support::TestMachine;
using testing_support::VirtualConfig;

namespace {

constexpr machine::Time kMs = kPicosecondsPerSecond / 1000;

std::vector<machine::Time> irq0Times;
void RecordTimer() {
  irq0Times.push_back(machine::Now());
  machine::Out8(0x20, 0x20);
}

uint32_t BiosTicks() {
  const uint8_t* t = machine::Linear(0x46C);
  return t[0] | t[1] << 8 | t[2] << 16 | uint32_t(t[3]) << 24;
}

TEST(Clock, SystemTimerTicksAt18Hz) {
  TestMachine m;
  machine::AdvanceTo(10 * kPicosecondsPerSecond);
  // 1,193,182 / 65536 = 18.2065 Hz
  EXPECT_EQ(BiosTicks(), 182u);
}

TEST(Clock, PitDivisorSetsTheRateAndTheVectorTakesIt) {
  TestMachine m;
  irq0Times.clear();
  machine::SetVector(0x08, RecordTimer);
  machine::Out8(0x43, 0x36);
  machine::Out8(0x40, 0xA9);  // 1193: 1000.15 Hz
  machine::Out8(0x40, 0x04);
  machine::AdvanceBy(kPicosecondsPerSecond);
  ASSERT_EQ(irq0Times.size(), 1000u);
  // Each interrupt at exactly k × 1193 / 1,193,182 s after the divisor was set.
  EXPECT_EQ(irq0Times[0], machine::ScaleTime(1, 1193, 1193182));
  EXPECT_EQ(irq0Times[999], machine::ScaleTime(1000, 1193, 1193182));
}

// A device with one event at `next`, which it records when it runs.
struct OneShot : machine::TimedDevice {
  machine::Time next = machine::kNever;
  std::vector<machine::Time> ran;
  machine::Time NextEvent() override { return next; }
  void RunEvent(machine::Time now) override {
    ran.push_back(now);
    next = machine::kNever;
    EventChanged();
  }
};

// A device whose event moves later without a notice to the clock: the
// event runs at its new time, not at the one the clock knew, and the clock
// does not go round on the old one.
TEST(Clock, AnEventMovedLaterWithoutANoticeRunsAtItsNewTime) {
  OneShot late;
  late.next = 3 * kMs;
  TestMachine m;
  machine::AddTimedDevice(&late);
  machine::AdvanceTo(kMs);  // the clock knows 3 ms
  late.next = 5 * kMs;      // and is not told
  machine::AdvanceTo(10 * kMs);
  machine::RemoveTimedDevice(&late);
  EXPECT_EQ(late.ran, std::vector<machine::Time>{5 * kMs});
}

// While the timer's interrupts come one after another, a timer handler
// brings another device's event before the next interrupt: it runs at its
// time, between the two, not when the clock next looks at every device.
OneShot* soon = nullptr;
void BringSoonForward() {
  RecordTimer();
  if (irq0Times.size() == 3) {
    soon->next = machine::Now() + kMs / 10;
    soon->EventChanged();
  }
}

TEST(Clock, AHandlerBringsAnotherDevicesEventBeforeTheNextInterrupt) {
  TestMachine m;
  OneShot device;
  soon = &device;
  irq0Times.clear();
  machine::AddTimedDevice(&device);
  machine::SetVector(0x08, BringSoonForward);
  machine::Out8(0x43, 0x36);
  machine::Out8(0x40, 0xA9);  // 1193: 1000.15 Hz
  machine::Out8(0x40, 0x04);
  machine::AdvanceBy(10 * kMs);
  machine::RemoveTimedDevice(&device);
  ASSERT_GE(irq0Times.size(), 3u);
  EXPECT_EQ(device.ran, std::vector<machine::Time>{irq0Times[2] + kMs / 10});
}

// Handlers that leave their line in service (no end-of-interrupt).
std::vector<int> linesRun;
void KeepLine1() { linesRun.push_back(1); }
void KeepLine3() { linesRun.push_back(3); }
void KeepLine11() { linesRun.push_back(11); }

TEST(Interrupts, ALineInServiceHoldsBackItselfAndLowerLinesButNotHigherOnes) {
  TestMachine m;
  linesRun.clear();
  machine::Out8(0x21, 0x01);  // all open but the timer
  machine::Out8(0xA1, 0x00);
  machine::SetVector(0x09, KeepLine1);
  machine::SetVector(0x0B, KeepLine3);
  machine::SetVector(0x73, KeepLine11);
  auto raise = [](uint8_t line) {
    machine::RaiseIrq(line);
    machine::AdvanceBy(0);
  };
  raise(11);
  raise(3);  // below the slave's lines: waits
  raise(1);  // above them: comes at once
  raise(1);  // its own line is in service: waits
  EXPECT_EQ(linesRun, (std::vector<int>{11, 1}));
  machine::Out8(0x20, 0x20);
  machine::AdvanceBy(0);
  EXPECT_EQ(linesRun, (std::vector<int>{11, 1, 1}));
  machine::Out8(0x20, 0x20);  // line 1 again
  machine::Out8(0xA0, 0x20);  // line 11
  machine::Out8(0x20, 0x20);  // the cascade
  machine::AdvanceBy(0);
  EXPECT_EQ(linesRun, (std::vector<int>{11, 1, 1, 3}));
}

TEST(Interrupts, MaskedLineWaitsAndDisabledInterruptsDefer) {
  TestMachine m;
  irq0Times.clear();
  machine::SetVector(0x08, RecordTimer);
  machine::Out8(0x21, 0x01);  // timer masked
  machine::AdvanceBy(kPicosecondsPerSecond / 10);
  EXPECT_TRUE(irq0Times.empty());
  machine::Out8(0x21, 0x00);
  machine::AdvanceBy(0);
  EXPECT_EQ(irq0Times.size(), 1u);  // the waiting request is delivered once unmasked
  machine::DisableInterrupts();
  machine::AdvanceBy(kPicosecondsPerSecond / 10);
  EXPECT_EQ(irq0Times.size(), 1u);
  machine::EnableInterrupts();
  EXPECT_EQ(irq0Times.size(), 2u);
}

// A program that programs a controller itself: ICW1 on the command port,
// then ICW2 and ICW3 (and ICW4 when ICW1 asks for it) on the data port,
// which are taken and leave the mask alone; the next data write is the mask.
TEST(Interrupts, InitialisationWordsAreTakenAndTheMaskComesAfter) {
  TestMachine m;
  for (const auto& [icw1, words] : {std::pair<uint8_t, int>{0x11, 3}, {0x10, 2}}) {
    SCOPED_TRACE(testing::Message() << "ICW1 " << int(icw1));
    machine::Out8(0xA1, 0x5A);
    machine::Out8(0xA0, icw1);
    for (int w = 0; w < words; ++w) machine::Out8(0xA1, static_cast<uint8_t>(0x70 + w));
    EXPECT_EQ(machine::In8(0xA1), 0x5A);
    machine::Out8(0xA1, 0xC3);
    EXPECT_EQ(machine::In8(0xA1), 0xC3);
  }
}

int slaveCalls = 0;
void SlaveHandler() {
  ++slaveCalls;
  machine::Out8(0xA0, 0x20);
  machine::Out8(0x20, 0x20);
}

TEST(Interrupts, SlaveLineNeedsBothMasksOpen) {
  TestMachine m;
  slaveCalls = 0;
  machine::SetVector(0x73, SlaveHandler);  // IRQ 11
  machine::RaiseIrq(11);
  machine::AdvanceBy(0);
  EXPECT_EQ(slaveCalls, 0);  // masked at A1h after boot
  machine::Out8(0xA1, machine::In8(0xA1) & ~0x08);
  machine::AdvanceBy(0);
  EXPECT_EQ(slaveCalls, 1);
  machine::RaiseIrq(11);
  machine::AdvanceBy(0);
  EXPECT_EQ(slaveCalls, 2);
}

int irq2Calls = 0;
void Irq2Handler() {
  ++irq2Calls;
  machine::Out8(0xA0, 0x20);
  machine::Out8(0x20, 0x20);
}

TEST(Interrupts, Irq9ReachesTheIrq2VectorAsOnAnAt) {
  TestMachine m;
  irq2Calls = 0;
  machine::SetVector(0x0A, Irq2Handler);
  machine::Out8(0xA1, machine::In8(0xA1) & ~0x02);
  for (int i = 0; i < 3; ++i) {
    machine::RaiseIrq(9);
    machine::AdvanceBy(0);
  }
  EXPECT_EQ(irq2Calls, 3);  // each one acknowledged, none left in service
}

TEST(Bus, UnclaimedPortsReadFFAndIgnoreWrites) {
  TestMachine m;
  machine::Out8(0x2E0, 0x12);
  EXPECT_EQ(machine::In8(0x2E0), 0xFF);
  EXPECT_EQ(machine::In16(0x2E0), 0xFFFF);
  // A word at an unclaimed port still reaches the device at the next one
  // (86h is free, 87h a DMA page register).
  machine::Out16(0x86, 0x5A12);
  EXPECT_EQ(machine::In8(0x87), 0x5A);
  EXPECT_EQ(machine::In16(0x86), 0x5AFF);
}

TEST(Dos, FilesBehaveAsUnderDos) {
  TestMachine m;
  char dir[] = "/tmp/zunda-dos-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string name = std::string(dir) + "/\xFF";
  dos::Handle h;
  ASSERT_EQ(dos::Create(name.c_str(), h), dos::kOk);
  uint16_t done;
  EXPECT_EQ(dos::WriteFile(h, "hello", 5, done), dos::kOk);
  EXPECT_EQ(done, 5);
  EXPECT_EQ(dos::Close(h), dos::kOk);
  EXPECT_EQ(dos::Close(h), dos::kInvalidHandle);

  ASSERT_EQ(dos::Open(name.c_str(), 0, h), dos::kOk);
  uint32_t pos;
  EXPECT_EQ(dos::Seek(h, 0, 1, pos), dos::kOk);
  EXPECT_EQ(pos, 1u);
  char buffer[16] = {};
  EXPECT_EQ(dos::Read(h, buffer, 16, done), dos::kOk);
  EXPECT_EQ(done, 4);  // a short read is no error, only fewer bytes
  EXPECT_STREQ(buffer, "ello");
  EXPECT_EQ(dos::Seek(h, 2, 0, pos), dos::kOk);
  EXPECT_EQ(pos, 5u);
  dos::Close(h);
  // Creating again truncates.
  ASSERT_EQ(dos::Create(name.c_str(), h), dos::kOk);
  dos::Close(h);
  ASSERT_EQ(dos::Open(name.c_str(), 0, h), dos::kOk);
  EXPECT_EQ(dos::Read(h, buffer, 16, done), dos::kOk);
  EXPECT_EQ(done, 0);
  dos::Close(h);
  EXPECT_EQ(dos::Delete(name.c_str()), dos::kOk);
  EXPECT_EQ(dos::Open(name.c_str(), 0, h), dos::kFileNotFound);
  EXPECT_EQ(dos::Delete(name.c_str()), dos::kFileNotFound);
  rmdir(dir);
}

TEST(Dos, CreateDoesNotFollowASymbolicLink) {
  TestMachine m;
  char dir[] = "/tmp/zunda-dos-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string target = std::string(dir) + "/target", link = std::string(dir) + "/\xFF";
  FILE* f = std::fopen(target.c_str(), "w");
  std::fputs("keep me", f);
  std::fclose(f);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  dos::Handle h;
  EXPECT_EQ(dos::Create(link.c_str(), h), dos::kAccessDenied);
  f = std::fopen(target.c_str(), "r");
  char text[16] = {};
  std::fgets(text, sizeof text, f);
  std::fclose(f);
  EXPECT_STREQ(text, "keep me");
  unlink(link.c_str());
  unlink(target.c_str());
  rmdir(dir);
}

// A name that is no plain file (a link, also to a device, a FIFO, a folder)
// is never followed, opened or removed: every call is refused at once (a
// FIFO would block), the entry stays as it was, and a create says why once
// on standard error.
TEST(Dos, OnlyPlainFilesAreOpenedCreatedOrDeleted) {
  TestMachine m;
  testing_support::TempFolder folder;
  const std::string target = folder / "target";
  std::ofstream(target) << "keep me";
  const struct {
    const char* kind;
    std::function<int(const std::string&)> make;
    const char* reason;
  } cases[] = {
      {"link", [&](const std::string& at) { return symlink(target.c_str(), at.c_str()); }, "a symbolic link"},
      {"link to a device", [](const std::string& at) { return symlink("/dev/zero", at.c_str()); }, "a symbolic link"},
      {"FIFO", [](const std::string& at) { return mkfifo(at.c_str(), 0600); }, "a FIFO"},
      {"folder", [](const std::string& at) { return mkdir(at.c_str(), 0700); }, "a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string name = folder / "\xFF";
    name += c.kind;
    ASSERT_EQ(c.make(name), 0);
    struct stat before;
    ASSERT_EQ(lstat(name.c_str(), &before), 0);
    dos::Handle h;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dos::Create(name.c_str(), h), dos::kAccessDenied);
    EXPECT_EQ(dos::Create(name.c_str(), h), dos::kAccessDenied);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, std::string(program_invocation_short_name) + ": cannot create the file " + folder.path() +
                        "/FFh" + c.kind + ": it is " + c.reason + ", not a plain file\n");
    for (uint8_t access : {0, 1, 2}) EXPECT_EQ(dos::Open(name.c_str(), access, h), dos::kAccessDenied);
    EXPECT_EQ(dos::Delete(name.c_str()), dos::kAccessDenied);
    struct stat after;
    ASSERT_EQ(lstat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

TEST(Dos, MemoryArenaAllocatesResizesAndFrees) {
  TestMachine m;
  const uint32_t total = dos::TotalFree();
  EXPECT_EQ(total, dos::LargestFree());
  uint16_t a, b, largest;
  ASSERT_EQ(dos::Allocate(0x1000, a, largest), dos::kOk);
  ASSERT_EQ(dos::Allocate(0x1000, b, largest), dos::kOk);
  EXPECT_EQ(b, a + 0x1001);  // one control block between them
  EXPECT_EQ(dos::TotalFree(), total - 2 * (0x1000 + 1) * 16);
  EXPECT_EQ(dos::Allocate(0xFFFF, a, largest), dos::kInsufficientMemory);
  EXPECT_EQ(uint32_t(largest) * 16, dos::LargestFree());
  ASSERT_EQ(dos::Resize(b, 0x10, largest), dos::kOk);
  EXPECT_EQ(dos::Resize(a, 0x1001, largest), dos::kInsufficientMemory);
  EXPECT_EQ(largest, 0x1000);
  EXPECT_EQ(dos::Free(a), dos::kOk);
  EXPECT_EQ(dos::Free(b), dos::kOk);
  EXPECT_EQ(dos::TotalFree(), total);
  EXPECT_EQ(dos::Free(0x0123), dos::kInvalidBlock);
}

TEST(Dos, ReportedFreeMemoryIsExact) {
  machine::MachineConfig config = VirtualConfig();
  config.freeMemory = 278528;
  TestMachine m(config);
  EXPECT_EQ(dos::TotalFree(), 278528u);
  uint16_t s, largest;
  EXPECT_EQ(dos::Allocate(278528 / 16, s, largest), dos::kOk);
  EXPECT_EQ(dos::TotalFree(), 0u);
  EXPECT_LT(machine::PhysicalAddress(machine::Segment(s)) + 278528, 0xA0000u + 1);
}

TEST(Dos, EnvironmentBlockAndWindowsCheck) {
  machine::MachineConfig config = VirtualConfig();
  config.environment = {"PATH=C:\\", "ULTRASND=240,5,5,7,7"};
  config.windowsHost = true;
  TestMachine m(config);
  const uint8_t* psp = machine::Segment(dos::GetPsp());
  const char* env = reinterpret_cast<const char*>(machine::Segment(uint16_t(psp[0x2C] | psp[0x2D] << 8)));
  EXPECT_STREQ(env, "PATH=C:\\");
  EXPECT_STREQ(env + 9, "ULTRASND=240,5,5,7,7");
  EXPECT_EQ(env[30], 0);  // the empty string ends the block
  EXPECT_EQ(dos::Multiplex(0x160A), 0x0000);
}

struct ConsoleCapture : machine::ConsoleSink {
  std::string text;
  void OnConsole(const char* utf8, size_t size) override { text.append(utf8, size); }
};

TEST(Dos, ConsoleWritesCodePage437AsUtf8) {
  ConsoleCapture capture;
  machine::MachineConfig config = VirtualConfig();
  config.consoleSink = &capture;
  TestMachine m(config);
  EXPECT_EQ(dos::Multiplex(0x160A), 0x160A);  // no Windows host
  dos::WriteString("\xFE ok\xC4\xC4\r\nnext");
  EXPECT_EQ(capture.text, "\u25A0 ok\u2500\u2500\nnext");
  // The text screen got the same characters.
  const uint8_t* text = machine::Linear(0xB8000);
  EXPECT_EQ(text[0], 0xFE);
  EXPECT_EQ(text[2 * 80], 'n');
}

TEST(Vga, DacIndexesAutoIncrementWithSixBitComponents) {
  TestMachine m;
  machine::Out8(0x3C8, 0xFF);
  for (uint8_t v : {0x41, 0x02, 0x03, 0x3F, 0x3E, 0x3D}) machine::Out8(0x3C9, v);
  machine::Out8(0x3C7, 0xFF);
  EXPECT_EQ(machine::In8(0x3C9), 0x01);  // the DAC keeps the low 6 bits
  EXPECT_EQ(machine::In8(0x3C9), 0x02);
  EXPECT_EQ(machine::In8(0x3C9), 0x03);
  EXPECT_EQ(machine::In8(0x3C9), 0x3F);  // the index wrapped to entry 0
}

TEST(Vga, RetraceComesAt70HzAndIdleMovesToItsEdges) {
  TestMachine m;
  bios::SetVideoMode(0x13);
  std::vector<machine::Time> starts;
  bool inRetrace = machine::In8(0x3DA) & 8;
  while (starts.size() < 71) {
    machine::Idle();
    bool now = machine::In8(0x3DA) & 8;
    if (now && !inRetrace) starts.push_back(machine::Now());
    inRetrace = now;
  }
  // 70 frames of 800 × 449 dot clocks at 25.175 MHz.
  machine::Time seventy = starts[70] - starts[0];
  EXPECT_NEAR(double(seventy), 70.0 * 359200 / 25175000 * kPicosecondsPerSecond, 2.0);
  EXPECT_NEAR(double(kPicosecondsPerSecond) * 70 / double(seventy), 70.086, 0.001);
}

struct FrameLog : machine::FrameSink {
  std::vector<machine::Frame> frames;
  void OnFrame(const machine::Frame& f) override { frames.push_back(f); }
};

TEST(Vga, FramesCarryModePaletteAndStartAddress) {
  FrameLog log;
  machine::MachineConfig config = VirtualConfig();
  config.frameSink = &log;
  TestMachine m(config);
  bios::SetVideoMode(0x13);
  machine::Linear(0xA0000)[5] = 9;
  machine::Out16(0x3D4, 0xFF0C);
  machine::Out16(0x3D4, 0xAF0D);
  machine::AdvanceBy(20 * kMs);
  ASSERT_EQ(log.frames.size(), 1u);
  const machine::Frame& f = log.frames[0];
  EXPECT_EQ(f.mode, 0x13);
  EXPECT_EQ(f.startAddress, 0xFFAF);
  // −81 units: one line lower and four pixels later.
  std::vector<uint8_t> rgb(320 * 200 * 3);
  machine::RenderPicture(f, rgb.data());
  const uint8_t* dac = f.dac + 9 * 3;
  const uint8_t* shown = &rgb[3 * (324 + 5)];
  EXPECT_EQ(shown[0], uint8_t(dac[0] << 2 | dac[0] >> 4));
  EXPECT_EQ(rgb[0], uint8_t(f.dac[0] << 2 | f.dac[0] >> 4));  // uncovered: colour 0
}

// With no one to take the frames the clock runs no retraces; a sink that
// comes later gets the frames from the next retrace on, each at its time.
TEST(Vga, ASinkAddedLateGetsTheFramesFromTheNextRetraceOn) {
  TestMachine m;
  machine::AdvanceBy(kPicosecondsPerSecond);
  FrameLog log;
  machine::internal::AddFrameSink(&log);
  machine::AdvanceBy(100 * kMs);
  ASSERT_EQ(log.frames.size(), 7u);  // 70.086 a second
  for (size_t k = 0; k < log.frames.size(); ++k) {
    EXPECT_EQ(log.frames[k].number, 70 + k);  // retrace 69 began at 0.998 s, 70 at 1.012 s
    EXPECT_GT(log.frames[k].time, kPicosecondsPerSecond);
  }
}

TEST(Random, SeededSequenceRepeatsAndStaysInRange) {
  machine::MachineConfig config = VirtualConfig();
  config.randomSeed = 77;
  std::vector<uint16_t> first;
  {
    TestMachine m(config);
    rtl::Randomize();
    for (int i = 0; i < 100; ++i) first.push_back(rtl::Random(63));
  }
  TestMachine m(config);
  rtl::Randomize();
  for (int i = 0; i < 100; ++i) {
    uint16_t v = rtl::Random(63);
    EXPECT_EQ(v, first[i]);
    EXPECT_LT(v, 63);
  }
}

}  // namespace
