// Well-formed UTF-8, as names and texts from the user or the file system are
// checked before they are shown or written into JSON.
#pragma once

#include <cstddef>
#include <string>

// The length of the well-formed UTF-8 sequence at text[i] (1 for ASCII, up to
// 4), or 0 when there is none: a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF or a sequence cut short.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i);

// The sequence of n bytes at text[i] is a C1 control (U+0080..U+009F, C2 80 to
// C2 9F): a terminal takes U+009B as CSI, as it does ESC [.
bool IsUtf8C1Control(const std::string& text, std::size_t i, std::size_t n);

// code (a Unicode scalar value) as UTF-8, at the end of out.
void AppendUtf8(std::string& out, unsigned code);
