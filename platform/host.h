// Switching the stand-in machine on and off, for the programs in tools/ and
// for tests: which clock drives it, where its pictures, sound and console text
// go, and what its services answer. The machine boots itself (boot.cpp); the
// host's window, terminal and audio device (platform/out) join a real-time
// machine only where a program attaches them (out::UseHostOutputs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices.h"

namespace machine {

// What the display shows at the start of a vertical retrace.
struct Frame {
  uint64_t number = 0;        // retraces since the machine was switched on
  Time time = 0;              // machine time of the retrace's start
  uint8_t mode = 0x03;        // video mode: 03h text, 13h graphics
  uint16_t startAddress = 0;  // CRTC start address
  uint8_t dac[768] = {};      // 256 entries of 6-bit red, green, blue
  const uint8_t* graphics = nullptr;  // display memory, 64 KB (A0000h)
  const uint8_t* text = nullptr;      // text buffer, 80 × 25 character/attribute pairs (B8000h)
};

// The picture as shown: 320 × 200 in mode 13h (start address applied,
// uncovered positions in colour 0), 640 × 400 in text mode (8 × 16 cells).
int PictureWidth(const Frame& frame);
int PictureHeight(const Frame& frame);
// Writes PictureWidth × PictureHeight RGB pixels, 8 bits a component.
void RenderPicture(const Frame& frame, uint8_t* rgb);

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void OnFrame(const Frame& frame) = 0;
  virtual void Finish() {}
};

// The card's output as it is produced: interleaved left/right frames at the
// card's own rate (617,400 / active voices Hz).
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual void OnAudio(const int16_t* stereo, size_t frames, double rate) = 0;
  virtual void Finish() {}
  // False while the sink has no use for the sound. While no sink listens,
  // the card does not mix: its voices move on exactly as when heard, and
  // the frames go to no one.
  virtual bool Listening() const { return true; }
};

// The largest magnitude the card's mixed sum reached on either side, before
// its clip to 16 bits, since the last call (0 at the first, which starts the
// metering): how far a song is from clipping, or how far into it.
double TakeCardMixPeak();

// The console text as UTF-8, exactly as it goes to standard output.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void OnConsole(const char* utf8, size_t size) = 0;
  virtual void Finish() {}
};

enum class TimeMode { Real, Virtual };
// Real time only. Auto: a window when a display can be opened, else the
// terminal when standard output is one, else none; ZUNDA_VIDEO overrides.
enum class VideoOutput { Auto, Window, Terminal, None };
// "window", "terminal" or "none" (ZUNDA_VIDEO's values); Auto for anything else.
VideoOutput ParseVideoOutput(const std::string& name);
// Real time only: the host's audio device, or silence on a timer thread with
// the same timing (also the fallback when no device opens).
enum class AudioOutput { Device, None };

struct MachineConfig {
  TimeMode time = TimeMode::Real;
  VideoOutput video = VideoOutput::Auto;
  AudioOutput audio = AudioOutput::Device;
  std::string windowTitle = "Zunda Glimorvex";
  // Real time: one line on standard error names the output chosen when it is
  // not the window, and says when there is no audio device.
  bool reportOutputs = false;
  // When the program ends, the screen it leaves stays this long before the
  // machine is switched off, as a PC's would: in a window until a key is
  // pressed, in virtual time as further retraces. Not in the terminal, whose
  // normal screen keeps the text anyway.
  Time closingScreen = 0;

  // Further outputs (capture, tests). In virtual time these are the only ones.
  FrameSink* frameSink = nullptr;
  AudioSink* audioSink = nullptr;
  ConsoleSink* consoleSink = nullptr;
  bool consoleToStdout = true;

  // What the stand-in answers.
  bool windowsHost = false;       // the multiplex check reports a Windows host
  int64_t freeMemory = -1;        // bytes free in the arena at start; -1: the machine's own size
  bool randomSeedSet = false;     // Randomize uses randomSeed instead of the time of day
  uint32_t randomSeed = 0;
  bool cardPresent = true;        // a GF1 card at cardBase
  uint16_t cardBase = 0x220;
  bool useProcessEnvironment = true;  // else the environment holds exactly `environment`
  std::vector<std::string> environment;  // NAME=value strings
};

// A machine in virtual time with no outputs of its own and an empty
// environment: only the sinks the caller adds see anything.
MachineConfig VirtualMachineConfig();

// Switches the machine on: fresh memory, DOS, devices, the clock at 0, and in
// real time the host's outputs (out::UseHostOutputs) or a timer thread. One
// machine at a time.
void Boot(const MachineConfig& config);
// Stops the threads, finishes the sinks and outputs, restores the terminal.
void PowerOff();
bool IsOn();
// Boot, run `program` on this thread, PowerOff; returns the program's exit
// code (or ends the process with it when the host's libraries cannot be shut
// down, as after a lost display). dos::Terminate ends the process from
// inside the program after the same PowerOff.
int Run(const MachineConfig& config, int (*program)());

// Virtual time only (tests, renders): move the clock on, running every event
// on the way.
void AdvanceTo(Time t);
void AdvanceBy(Time dt);
// Virtual time: how far a device's output (the card's sound) may lag behind
// the clock at the end of an advance; 0, the default, for none. A render
// that only passes the sound on lets it lag, so that the card's mixing is
// not cut into pieces at every step the render takes; it calls FlushOutput
// where the sound must be complete. Boot sets it back to 0.
void SetOutputLag(Time lag);
// Brings every device's output up to now.
void FlushOutput();

// Catches the end signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, and SIGPIPE
// sent by another process) from now on, for the rest of the process: each
// is a quit request, and one that comes while no machine is on makes every
// later machine end at its first idle point. Programs call it first thing,
// before they create any file; without it a machine catches them only
// while it is on.
void CatchEndSignals();

// A request to end the program (window closed, Ctrl+C, SIGTERM): the machine
// calls vector 23h at the program's next idle point.
void RequestQuit();
bool QuitRequested();

}  // namespace machine
