// What the parts of the stand-in machine share among themselves: the run
// mode, the machine lock, the interrupt controllers' delivery, the display's
// timing and frame publishing, and the hooks the host layer (platform/out)
// installs. Not for use above platform/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/host.h"
#include "platform/machine.h"

namespace machine::internal {

// ---- Run mode, set by Boot.
void StartRun(bool virtualTime);
// Read on every lock and device access, so kept where it inlines.
extern bool virtualTimeRun;
inline bool VirtualTime() { return virtualTimeRun; }
// Virtual time: a host whose program must give way to something else (a
// page's event loop, its audio clock) is told where each idle step of the
// program will move the clock, before it moves. StartRun removes it.
void SetIdlePace(void (*pace)(Time target));
// Real time: nanoseconds of the host's steady clock since Boot, in machine
// time units.
Time HostTime();

// ---- The machine lock. Reentrant for the thread that holds it; a no-op in
// virtual time, where everything runs on one thread.
void TakeLock();
void GiveLock();
inline void Acquire() {
  if (!VirtualTime()) TakeLock();
}
inline void Release() {
  if (!VirtualTime()) GiveLock();
}
// Lets go of the lock however deep this thread holds it: the program is
// ending, and the threads being stopped may be waiting for it.
void ReleaseHeldLock();
struct LockGuard {
  LockGuard() { Acquire(); }
  ~LockGuard() { Release(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
};

// ---- Clock.
void ResetClock();
// Runs every timed event up to `t` and leaves the clock at `t`. Takes the lock.
void RunClockTo(Time t);
// The earliest event of any timed device after now (kNever when none).
Time NextClockEvent();

// ---- Interrupt controllers and vectors.
void ResetInterrupts();
// Runs the handlers of the deliverable interrupt requests (interrupts
// enabled, line unmasked, nothing of higher priority in service).
void DeliverInterrupts();
bool InterruptsEnabled();
// The program ends: interrupts on again and the lock let go.
void EndInterruptHold();

// ---- I/O bus.
void ResetBus();

// ---- Memory: the BIOS data area's timer tick count (0040:006Ch).
void ResetMemory();
constexpr uint32_t kBiosTickCount = 0x46C;

// ---- Devices installed by Boot.
void InstallPit();
void RemovePit();
void InstallInterruptControllers();
void RemoveInterruptControllers();

// ---- DOS.
struct DosSetup {
  int64_t freeMemory = -1;
  bool windowsHost = false;
  std::vector<std::string> environment;
};
void StartDos(const DosSetup& setup);
void StopDos();  // closes every file the program left open

// Where the console text goes besides the text screen.
void SetConsoleOutputs(bool toStdout, ConsoleSink* sink);
// Called by a mode switch: the host's output continues on a new line.
void ConsoleNewScreen();

// ---- VGA.
void InstallVga();
void RemoveVga();
// The start of the next retrace after `t`, and the next edge (start or end
// of a retrace) after `t`, in the display's own time (machine time in
// virtual time, host time in real time).
Time NextRetraceStart(Time t);
Time NextRetraceEdge(Time t);
// The display's time now.
Time DisplayTime();
// Real time: publishes the frame of the latest retrace if it has not been
// published yet. Called from the program's thread.
void PublishDueFrame();
void AddFrameSink(FrameSink* sink);
// Writes a character to the text screen (teletype), as the BIOS does for
// the console in text mode.
void TextScreenPut(uint8_t character);
uint8_t VideoMode();

// ---- Random generator.
void ResetRandom(bool seedSet, uint32_t seed);

// ---- Hooks from the host layer.
struct HostHooks {
  // Called by dos::Terminate before the process ends.
  void (*powerOff)() = nullptr;
  // Called by the BIOS mode switch, before anything is drawn in the new mode.
  void (*modeChanged)(uint8_t mode) = nullptr;
};
void SetHostHooks(const HostHooks& hooks);
const HostHooks& Hooks();

// ---- Switching on: the devices Boot installs, the card's output going to
// `cardOutput` (a fan-out to every sink that wants it), and their removal.
class AudioFanOut : public AudioSink {
 public:
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override {
    for (AudioSink* sink : sinks) sink->OnAudio(stereo, frames, rate);
  }
  bool Listening() const override {
    for (const AudioSink* sink : sinks)
      if (sink->Listening()) return true;
    return false;
  }
  std::vector<AudioSink*> sinks;
};
void InstallDevices(const MachineConfig& config, AudioSink* cardOutput);
void RemoveDevices();

// ---- The host's outputs in real time (platform/out attaches them).
struct RealTimeOutputs {
  // Boot, devices installed: open the picture outputs and start the clock's
  // driver (the audio device, or StartTimerClock without one).
  void (*start)(const MachineConfig& config);
  // The program's last screen stays for `hold` (a window until a key).
  void (*holdClosingScreen)(Time hold);
  // PowerOff: the clock's driver stops, the sound it holds plays out.
  void (*stopClock)();
  // PowerOff, after the sinks finished: the picture outputs close.
  void (*close)();
  // The BIOS mode switch, before anything is drawn in the new mode.
  void (*modeChanged)(uint8_t mode);
};
void SetRealTimeOutputs(const RealTimeOutputs* outputs);
// The card's output goes to `sink` too (the audio device), or no more.
void AddAudioSink(AudioSink* sink);
void RemoveAudioSink(AudioSink* sink);
// The clock follows the host's steady clock on a thread of its own.
void StartTimerClock();
void StopTimerClock();

// The Ctrl-Break path: vector 23h when a quit was requested. Called at idle
// points with interrupts enabled.
void ServiceQuit();

// The host's libraries cannot be shut down (the display's connection was
// lost and its library would wait forever on it): once the machine is off,
// the process ends without running the exit handlers.
void RequestQuickExit();
bool QuickExitRequested();
// Ends the process with `code`, quickly when asked for.
[[noreturn]] void ExitProcess(int code);

}  // namespace machine::internal
