// The I/O port bus: 64 K ports, each either unclaimed (reads FFh, writes
// vanish, as on a PC) or routed to the device that claimed it. Devices that
// an interrupt handler also reaches are accessed under the machine lock, so
// a port access from the program's thread never overlaps the clock's thread.
#include <array>

#include "platform/internal.h"
#include "platform/zeroed_pages.h"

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

namespace {

// `locked`: the device is shared and the machine runs in real time. Boot
// sets the run mode before the devices claim their ports, and a new boot
// clears the routes, so the lock can be decided at the claim; in virtual
// time everything runs on one thread and there is no lock to take.
struct Route {
  PortDevice* device = nullptr;
  bool locked = false;
};
ZeroedPages routeBlock(sizeof(Route) * 0x10000);  // all zeros: every port unclaimed
Route* const routes = reinterpret_cast<Route*>(routeBlock.data());

// A locked route's accesses, out of line so that an unlocked one (every
// access in virtual time) is a table look-up and a jump.
[[gnu::noinline]] uint8_t LockedIn8(PortDevice* device, uint16_t port) {
  internal::LockGuard guard;
  return device->In8(port);
}
[[gnu::noinline]] void LockedOut8(PortDevice* device, uint16_t port, uint8_t value) {
  internal::LockGuard guard;
  device->Out8(port, value);
}
[[gnu::noinline]] uint16_t LockedIn16(PortDevice* device, uint16_t port) {
  internal::LockGuard guard;
  return device->In16(port);
}
[[gnu::noinline]] void LockedOut16(PortDevice* device, uint16_t port, uint16_t value) {
  internal::LockGuard guard;
  device->Out16(port, value);
}

}  // namespace

void ClaimPorts(uint16_t first, uint16_t count, PortDevice* device, bool shared) {
  bool locked = shared && !internal::VirtualTime();
  for (uint32_t p = first; p < uint32_t(first) + count && p < 0x10000; ++p) routes[p] = {device, locked};
}

void ReleasePorts(uint16_t first, uint16_t count) {
  for (uint32_t p = first; p < uint32_t(first) + count && p < 0x10000; ++p) routes[p] = {};
}

// The program's sample uploads and the player's every tick are port
// accesses, so the unlocked path is kept as short as it can be.
uint8_t In8(uint16_t port) {
  const Route& route = routes[port];
  if (!route.device) return 0xFF;
  if (route.locked) return LockedIn8(route.device, port);
  return route.device->In8(port);
}

void Out8(uint16_t port, uint8_t value) {
  const Route& route = routes[port];
  if (!route.device) return;
  if (route.locked) return LockedOut8(route.device, port, value);
  route.device->Out8(port, value);
}

uint16_t In16(uint16_t port) {
  const Route& route = routes[port];
  if (!route.device) {
    // The two halves may belong to different devices.
    return static_cast<uint16_t>(0xFF | (In8(static_cast<uint16_t>(port + 1)) << 8));
  }
  if (route.locked) return LockedIn16(route.device, port);
  return route.device->In16(port);
}

void Out16(uint16_t port, uint16_t value) {
  const Route& route = routes[port];
  if (!route.device) {
    Out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
    return;
  }
  if (route.locked) return LockedOut16(route.device, port, value);
  route.device->Out16(port, value);
}

namespace internal {
void ResetBus() { routeBlock.Clear(); }
}  // namespace internal

}  // namespace machine
