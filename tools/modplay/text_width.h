// Columns a UTF-8 text takes on the terminal, for texts whose characters
// each take one column (Latin letters, box drawing, blocks, arrows).
#pragma once

#include <string>

namespace modplay {

// Columns of a text without escape sequences: one per character.
int TextWidth(const std::string& text);
// The text cut to at most `columns` characters.
std::string CutToWidth(const std::string& text, int columns);

}  // namespace modplay

namespace modplay {
// A name from a file as the terminal may show it: printable ASCII kept,
// every other byte a '.'.
std::string Printable(const std::string& name);
}  // namespace modplay
