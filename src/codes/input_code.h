#pragma once

#include <QString>
#include <optional>

namespace rs::codes {

// The code page 936 (Windows GBK) value of one character as a signed 16-bit number:
// L*256+T-65536 for a double-byte character, the byte value for a single byte; nothing when
// code page 936 cannot represent the character. Safe to call from several threads.
std::optional<int> cp936Value(char32_t character);

// The pinyin-initial input code of a text (张三 -> "ZS").
QString MakeInputCode(const QString& text);

// The text without the blanks (the space character) at its ends. Only blanks: a tab, a line break or a full-width
// space is part of the text, so "　张三" keeps its leading full-width space and its code starts with "*".
QString trimBlanks(const QString& text);

} // namespace rs::codes
