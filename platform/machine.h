// The stand-in PC as the program sees it: I/O ports, interrupts, the 1 MB
// real-mode address space, the machine's idle operation, and the DOS and BIOS
// services the show and the sound unit call. This is the whole of what lies
// below the line for them; nothing here knows about scenes or songs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

// ---- I/O ports. Unclaimed ports read FFh and ignore writes. A 16-bit access
// to a byte-wide device is two byte accesses (port, then port + 1).
uint8_t In8(uint16_t port);
uint16_t In16(uint16_t port);
void Out8(uint16_t port, uint8_t value);
void Out16(uint16_t port, uint16_t value);

// ---- Interrupts. Vector 08h holds the machine's system timer handler at
// start; IRQ 0–7 use vectors 08h–0Fh, IRQ 8–15 vectors 70h–77h. Vector 23h is
// the Ctrl-Break handler: the machine calls it on the program's thread, at an
// idle point, when the user closes the window or sends Ctrl+C or SIGTERM.
using InterruptHandler = void (*)();
InterruptHandler GetVector(uint8_t vector);
void SetVector(uint8_t vector, InterruptHandler handler);

// CLI/STI. Not counted: a second DisableInterrupts is harmless. An interrupt
// handler runs with interrupts disabled.
void DisableInterrupts();
void EnableInterrupts();

// ---- Memory: the real-mode address space, 1 MB plus the 64 KB above it
// (A20 on), as physical byte addresses. The VGA's display memory is at A0000h,
// its text buffer at B8000h.
constexpr uint32_t kMemorySize = 0x110000;
uint8_t* Linear(uint32_t address);
inline uint8_t* Segment(uint16_t segment) { return Linear(uint32_t(segment) << 4); }
// The physical address of a pointer into the address space.
uint32_t PhysicalAddress(const void* pointer);

// ---- The idle operation. Every busy-wait loop calls it once per turn. In
// virtual time it moves the clock on by a millisecond or to the next edge of
// the vertical retrace, whichever comes first; in real time it sleeps as long.
void Idle();

}  // namespace machine

namespace dos {

// ---- Console: standard output, bytes in code page 437.
void Write(const void* bytes, size_t count);
void WriteString(const char* text);
void Flush();

// ---- Files (functions 3Ch–42h). Results are DOS error codes, 0 = success.
enum : uint16_t {
  kOk = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kMemoryBlocksDestroyed = 7,
  kInsufficientMemory = 8,
  kInvalidBlock = 9,
  kInvalidAccess = 12,
};
using Handle = uint16_t;
// Creates a file or truncates an existing one, open for reading and writing.
// A symbolic link at the name is not followed: that is an access denial.
uint16_t Create(const char* name, Handle& handle);
// access: 0 read, 1 write, 2 read and write.
uint16_t Open(const char* name, uint8_t access, Handle& handle);
uint16_t Close(Handle handle);
uint16_t Read(Handle handle, void* buffer, uint16_t count, uint16_t& done);
uint16_t WriteFile(Handle handle, const void* buffer, uint16_t count, uint16_t& done);
uint16_t Delete(const char* name);
// origin: 0 from the start, 1 from the current position, 2 from the end.
uint16_t Seek(Handle handle, uint8_t origin, int32_t distance, uint32_t& position);

// ---- Conventional memory (functions 48h, 49h, 4Ah), in 16-byte paragraphs.
// On failure `largest` holds the largest free block, as DOS returns it in BX.
uint16_t Allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
uint16_t Free(uint16_t segment);
uint16_t Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);
// Bytes in all free blocks together, and in the largest one.
uint32_t TotalFree();
uint32_t LargestFree();

// ---- Process.
uint16_t GetPsp();  // function 62h: the program's prefix segment (environment at 2Ch)
struct TimeOfDay {
  uint8_t hour, minute, second, hundredths;
};
TimeOfDay GetTime();                     // function 2Ch
[[noreturn]] void Terminate(uint8_t code);  // function 4Ch

// ---- The multiplex interrupt 2Fh: AX in, AX out. 160Ah (Windows
// installation check) leaves AX unchanged: no Windows host runs.
uint16_t Multiplex(uint16_t ax);

}  // namespace dos

namespace bios {
// Interrupt 10h, function 00h: set video mode (03h text, 13h 320×200×256).
void SetVideoMode(uint8_t mode);
}  // namespace bios

namespace rtl {
// The pseudo-random generator: Randomize seeds it from the time of day;
// Random(n) is uniform in 0 to n − 1 (0 for n = 0).
void Randomize();
uint16_t Random(uint16_t n);
}  // namespace rtl
