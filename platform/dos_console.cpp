// DOS console output (standard output): the bytes are code page 437. They go
// to the text screen as the BIOS teletype writes them, and to the host's
// standard output (and the console sink) as their Unicode characters in
// UTF-8. A DOS line end (carriage return, line feed) becomes one host line
// feed; bell, backspace and tab stay controls.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/internal.h"

namespace dos {

namespace {

struct Console {
  bool toStdout = true;
  machine::ConsoleSink* sink = nullptr;
  bool pendingReturn = false;  // a carriage return waiting to see a line feed
  bool midLine = false;        // the host's output does not end with a line feed
  std::string out;             // UTF-8 waiting to be written
};
Console console;

void Emit(const char* text, size_t size) { console.out.append(text, size); }

void EmitByte(uint8_t c) {
  switch (c) {
    case 0x07:  // bell: nothing to show
      return;
    case 0x08:
      Emit("\b", 1);
      return;
    case 0x09:
      Emit("\t", 1);
      return;
    case 0x0A:
      Emit("\n", 1);
      return;
    default:
      break;
  }
  char utf8[3];
  int n = machine::EncodeUtf8(machine::kCp437[c], utf8);
  Emit(utf8, static_cast<size_t>(n));
}

void HostByte(uint8_t c) {
  if (console.pendingReturn) {
    console.pendingReturn = false;
    if (c != 0x0A) Emit("\r", 1);
  }
  if (c == 0x0D) {
    console.pendingReturn = true;
    return;
  }
  EmitByte(c);
}

void Drain() {
  if (console.out.empty()) return;
  console.midLine = console.out.back() != '\n';
  if (console.toStdout) std::fwrite(console.out.data(), 1, console.out.size(), stdout);
  if (console.sink) console.sink->OnConsole(console.out.data(), console.out.size());
  console.out.clear();
}

}  // namespace

void Write(const void* bytes, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) {
    machine::internal::TextScreenPut(p[i]);
    HostByte(p[i]);
  }
  Drain();
}

void WriteString(const char* text) { Write(text, std::strlen(text)); }

void Flush() {
  Drain();
  if (console.toStdout) std::fflush(stdout);
}

}  // namespace dos

namespace machine::internal {

void SetConsoleOutputs(bool toStdout, ConsoleSink* sink) {
  dos::console.toStdout = toStdout;
  dos::console.sink = sink;
  dos::console.pendingReturn = false;
  dos::console.midLine = false;
  dos::console.out.clear();
}

// A mode switch clears the screen, so what follows starts at the top; on
// the host's scrolling output that is a new line.
void ConsoleNewScreen() {
  if (!dos::console.midLine) return;
  dos::console.pendingReturn = false;
  dos::Emit("\n", 1);
  dos::Drain();
}

}  // namespace machine::internal
