#include "tools/modplay/text_width.h"

namespace modplay {

namespace {
// A byte that starts a character: not a UTF-8 continuation byte.
bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }
}  // namespace

int TextWidth(const std::string& text) {
  int columns = 0;
  for (char c : text) columns += StartsCharacter(c) ? 1 : 0;
  return columns;
}

std::string CutToWidth(const std::string& text, int columns) {
  int seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (StartsCharacter(text[i]) && ++seen > columns) return text.substr(0, i);
  }
  return text;
}

}  // namespace modplay

namespace modplay {
std::string Printable(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c < 0x20 || c > 0x7E) c = '.';
  }
  return out;
}
}  // namespace modplay
