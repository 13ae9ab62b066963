// The two 8259 interrupt controllers (master at 20h/21h with IRQ 0–7, slave
// at A0h/A1h with IRQ 8–15 cascaded on master line 2), the vector table, and
// the CPU's interrupt flag. Requests are edges: a raised line waits in the
// request register until it is unmasked and nothing of equal or higher
// priority is in service; a non-specific end-of-interrupt (20h) clears the
// highest bit in service. Initialisation words and the special modes are
// accepted and ignored: the BIOS has programmed the controllers already.
#include <array>
#include <atomic>
#include <bit>

#include "platform/internal.h"

namespace machine {

namespace {

constexpr uint8_t kEndOfInterrupt = 0x20;

struct Controller {
  uint8_t mask = 0;
  uint8_t request = 0;
  uint8_t inService = 0;
  int initWordsLeft = 0;
};

struct InterruptState {
  Controller master, slave;
  // Kept from the registers above at every change, as sets by rank (see
  // ByRank): the lines the masks let through and their requests.
  uint16_t open = 0;
  uint16_t pending = 0;
  std::array<InterruptHandler, 256> vectors{};
  std::atomic<bool> enabled{true};
};
InterruptState state;

// Line order by priority: master 0, 1, then the slave's 8–15 through line
// 2, then master 3–7.
constexpr uint8_t kPriority[15] = {0, 1, 8, 9, 10, 11, 12, 13, 14, 15, 3, 4, 5, 6, 7};

constexpr uint8_t VectorOf(uint8_t line) { return line < 8 ? 0x08 + line : 0x70 + (line - 8); }

constexpr std::array<uint8_t, 15> kVectorByRank = [] {
  std::array<uint8_t, 15> vectors{};
  for (int rank = 0; rank < 15; ++rank) vectors[rank] = VectorOf(kPriority[rank]);
  return vectors;
}();

// A controller pair's lines as a 15-bit set in kPriority's order: master 0
// and 1 are ranks 0–1, the slave's eight lines ranks 2–9, master 3–7
// ranks 10–14.
constexpr uint16_t ByRank(uint8_t master, uint8_t slave) {
  return static_cast<uint16_t>((master & 0x03) | slave << 2 | (master >> 3) << 10);
}

// Each line's bit by rank (none for master line 2, the cascade).
constexpr std::array<uint16_t, 16> kRankBit = [] {
  std::array<uint16_t, 16> bits{};
  for (int line = 0; line < 16; ++line) {
    bits[line] = line < 8 ? ByRank(static_cast<uint8_t>(1u << line), 0) : ByRank(0, static_cast<uint8_t>(1u << (line - 8)));
  }
  return bits;
}();

// The unmasked lines by rank; the slave's only while the master's line 2
// is unmasked.
void MasksChanged() {
  uint8_t slaveOpen = (state.master.mask & 0x04) ? 0 : static_cast<uint8_t>(~state.slave.mask);
  state.open = ByRank(static_cast<uint8_t>(~state.master.mask), slaveOpen);
  state.pending = ByRank(state.master.request, state.slave.request) & state.open;
}

// The rank of the deliverable line of highest priority (a pending request
// ranking above everything in service), or -1.
int NextRank() {
  uint16_t above = 0xFFFF;  // mostly nothing is in service
  if ((state.master.inService | state.slave.inService) != 0) {
    uint16_t inService = ByRank(state.master.inService, state.slave.inService);
    above = static_cast<uint16_t>((inService & -inService) - 1);  // all when only the cascade is
  }
  uint16_t deliverable = state.pending & above;
  return deliverable ? std::countr_zero(deliverable) : -1;
}

void Acknowledge(int rank) {
  uint8_t line = kPriority[rank];
  if (line < 8) {
    state.master.request &= static_cast<uint8_t>(~(1u << line));
    state.master.inService |= static_cast<uint8_t>(1u << line);
  } else {
    state.slave.request &= static_cast<uint8_t>(~(1u << (line - 8)));
    state.slave.inService |= static_cast<uint8_t>(1u << (line - 8));
    state.master.inService |= 0x04;
  }
  state.pending &= static_cast<uint16_t>(~(1u << rank));
}

void ClearHighestInService(Controller& c) {
  c.inService &= static_cast<uint8_t>(c.inService - 1);  // the lowest set bit: line 0 ranks first
}

// A controller's two ports, each on its own: the end-of-interrupt every
// handler writes to the command port needs no decode of the port.
void WriteCommand(Controller& c, uint8_t value) {
  if (value == kEndOfInterrupt) {  // the one write of every interrupt, twice for the slave's
    ClearHighestInService(c);
  } else if (value & 0x10) {
    c.initWordsLeft = (value & 1) ? 3 : 2;  // ICW1; ICW2–4 follow on the data port
  }
}

void WriteData(Controller& c, uint8_t value) {
  if (c.initWordsLeft > 0) {
    --c.initWordsLeft;
  } else {
    c.mask = value;
    MasksChanged();
  }
}

template <bool kData>
class ControllerPort final : public PortDevice {
 public:
  explicit ControllerPort(Controller& c) : c_(c) {}
  uint8_t In8(uint16_t) override { return kData ? c_.mask : c_.request; }
  void Out8(uint16_t, uint8_t value) override { kData ? WriteData(c_, value) : WriteCommand(c_, value); }

 private:
  Controller& c_;
};
ControllerPort<false> masterCommand(state.master), slaveCommand(state.slave);
ControllerPort<true> masterData(state.master), slaveData(state.slave);

// What the BIOS points unused hardware vectors at: acknowledge and return.
void MasterDefaultHandler() { Out8(0x20, kEndOfInterrupt); }
void SlaveDefaultHandler() {
  Out8(0xA0, kEndOfInterrupt);
  Out8(0x20, kEndOfInterrupt);
}

// The BIOS's IRQ 9 handler: IRQ 2 of the PC's bus arrives on the slave's
// line 1; the BIOS acknowledges it there and passes it on to vector 0Ah, so
// that software written for IRQ 2 works on an AT.
void Irq9Handler() {
  Out8(0xA0, kEndOfInterrupt);
  InterruptHandler redirected = state.vectors[0x0A];
  if (redirected) redirected();
}

// The system timer handler (vector 08h): counts the BIOS tick and
// acknowledges the interrupt.
void SystemTimerHandler() {
  uint8_t* tick = Linear(internal::kBiosTickCount);
  uint32_t count = tick[0] | tick[1] << 8 | tick[2] << 16 | uint32_t(tick[3]) << 24;
  ++count;
  for (int i = 0; i < 4; ++i) tick[i] = static_cast<uint8_t>(count >> (8 * i));
  Out8(0x20, kEndOfInterrupt);
}

}  // namespace

InterruptHandler GetVector(uint8_t vector) {
  internal::LockGuard guard;
  return state.vectors[vector];
}

void SetVector(uint8_t vector, InterruptHandler handler) {
  internal::LockGuard guard;
  state.vectors[vector] = handler;
}

namespace {
thread_local bool holdsCli = false;
}  // namespace

void DisableInterrupts() {
  if (!holdsCli) {
    internal::Acquire();
    holdsCli = true;
  }
  state.enabled = false;
}

void EnableInterrupts() {
  state.enabled = true;
  if (internal::VirtualTime()) internal::DeliverInterrupts();
  if (holdsCli) {
    holdsCli = false;
    internal::Release();
  }
}

void RaiseIrq(uint8_t line) {
  if (line < 8) {
    state.master.request |= static_cast<uint8_t>(1u << line);
  } else if (line < 16) {
    state.slave.request |= static_cast<uint8_t>(1u << (line - 8));
  } else {
    return;
  }
  state.pending |= kRankBit[line] & state.open;
}

namespace internal {

bool InterruptsEnabled() { return state.enabled; }

void EndInterruptHold() {
  state.enabled = true;
  holdsCli = false;
  ReleaseHeldLock();
}

// Under the machine lock (or on the one thread of virtual time), so the
// flag needs no ordering of its own here: a fenced store per interrupt
// was a noticeable part of a render's time.
void DeliverInterrupts() {
  LockGuard guard;
  // Mostly nothing is waiting, and after a handler mostly nothing more.
  while (state.pending != 0 && state.enabled.load(std::memory_order_relaxed)) {
    int rank = NextRank();
    if (rank < 0) return;
    Acknowledge(rank);
    InterruptHandler handler = state.vectors[kVectorByRank[rank]];
    state.enabled.store(false, std::memory_order_relaxed);  // the CPU clears IF on entry; IRET restores it
    if (handler) handler();
    state.enabled.store(true, std::memory_order_relaxed);
  }
}

void ResetInterrupts() {
  state.master = {};
  state.slave = {};
  // As a PC's BIOS leaves them: timer, keyboard, cascade and floppy
  // unmasked on the master; the slave all masked but the real-time clock's
  // neighbour lines used by cards are opened by their drivers.
  state.master.mask = 0xB8;
  state.slave.mask = 0x9D;
  MasksChanged();
  state.vectors.fill(nullptr);
  for (uint8_t line = 0; line < 16; ++line) {
    state.vectors[VectorOf(line)] = line < 8 ? MasterDefaultHandler : SlaveDefaultHandler;
  }
  state.vectors[0x08] = SystemTimerHandler;
  state.vectors[0x71] = Irq9Handler;
  state.enabled = true;
  holdsCli = false;
}

void InstallInterruptControllers() {
  ClaimPorts(0x20, 1, &masterCommand);
  ClaimPorts(0x21, 1, &masterData);
  ClaimPorts(0xA0, 1, &slaveCommand);
  ClaimPorts(0xA1, 1, &slaveData);
}

void RemoveInterruptControllers() {
  ReleasePorts(0x20, 2);
  ReleasePorts(0xA0, 2);
}

}  // namespace internal

}  // namespace machine
