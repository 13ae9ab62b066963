// The I/O port bus: 64 K ports, each either unclaimed (reads FFh, writes
// vanish, as on a PC) or routed to the device that claimed it. Devices that
// an interrupt handler also reaches are accessed under the machine lock, so
// a port access from the program's thread never overlaps the clock's thread.
#include <array>
#include <memory>
#include <vector>

#include "platform/internal.h"

namespace machine {

// Kept out of the bus's word accesses, which then need no frame of their
// own: the card, the one device that takes them, has its own.
[[gnu::noinline]] uint16_t PortDevice::In16(uint16_t port) {
  uint16_t low = In8(port);
  return static_cast<uint16_t>(low | (In8(static_cast<uint16_t>(port + 1)) << 8));
}

[[gnu::noinline]] void PortDevice::Out16(uint16_t port, uint16_t value) {
  Out8(port, static_cast<uint8_t>(value));
  Out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

// A shared device's accesses under the machine lock. Boot sets the run mode
// before the devices claim their ports, and a new boot clears the routes,
// so the lock is decided at the claim: a locked route leads to the
// device's stand-in here, and every route is one look-up and one call. In
// virtual time everything runs on one thread and there is no lock to take.
class LockedPort final : public PortDevice {
 public:
  explicit LockedPort(PortDevice* device) : device_(device) {}
  PortDevice* device() const { return device_; }

  uint8_t In8(uint16_t port) override {
    internal::LockGuard guard;
    return device_->In8(port);
  }
  void Out8(uint16_t port, uint8_t value) override {
    internal::LockGuard guard;
    device_->Out8(port, value);
  }
  uint16_t In16(uint16_t port) override {
    internal::LockGuard guard;
    return device_->In16(port);
  }
  void Out16(uint16_t port, uint16_t value) override {
    internal::LockGuard guard;
    device_->Out16(port, value);
  }

 private:
  PortDevice* device_;
};

// An unclaimed port, as on a PC: reads FFh, writes vanish. A word access
// leaves the other half to whoever has the port after it.
class UnclaimedPort final : public PortDevice {
 public:
  uint8_t In8(uint16_t) override { return 0xFF; }
  void Out8(uint16_t, uint8_t) override {}
  uint16_t In16(uint16_t port) override {
    return static_cast<uint16_t>(0xFF | (machine::In8(static_cast<uint16_t>(port + 1)) << 8));
  }
  void Out16(uint16_t port, uint16_t value) override {
    machine::Out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  }
};

namespace {

// Every route leads to a device, so that an access is one look-up and one
// call; the table's half megabyte is written at start and at each boot.
UnclaimedPort unclaimed;
std::array<PortDevice*, 0x10000> routes;
// The stand-ins of the locked devices since the last boot; a device keeps
// its stand-in across its claims.
std::vector<std::unique_ptr<LockedPort>> lockedPorts;

// Every port unclaimed, from the start.
const bool routesCleared = [] {
  routes.fill(&unclaimed);
  return true;
}();

PortDevice* LockedRoute(PortDevice* device) {
  for (const auto& locked : lockedPorts)
    if (locked->device() == device) return locked.get();
  lockedPorts.push_back(std::make_unique<LockedPort>(device));
  return lockedPorts.back().get();
}

}  // namespace

void ClaimPorts(uint16_t first, uint16_t count, PortDevice* device, bool shared) {
  PortDevice* route = shared && !internal::VirtualTime() ? LockedRoute(device) : device;
  for (uint32_t p = first; p < uint32_t(first) + count && p < 0x10000; ++p) routes[p] = route;
}

void ReleasePorts(uint16_t first, uint16_t count) {
  for (uint32_t p = first; p < uint32_t(first) + count && p < 0x10000; ++p) routes[p] = &unclaimed;
}

// The program's sample uploads and the player's every tick are port
// accesses, so the path is kept as short as it can be.
uint8_t In8(uint16_t port) { return routes[port]->In8(port); }
void Out8(uint16_t port, uint8_t value) { routes[port]->Out8(port, value); }
uint16_t In16(uint16_t port) { return routes[port]->In16(port); }
void Out16(uint16_t port, uint16_t value) { routes[port]->Out16(port, value); }

namespace internal {
void ResetBus() {
  routes.fill(&unclaimed);
  lockedPorts.clear();
}
}  // namespace internal

}  // namespace machine
