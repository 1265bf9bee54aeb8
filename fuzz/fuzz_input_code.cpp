// Any text, as UTF-8 and as raw UTF-16 (unpaired surrogates included), through the input code.

#include "codes/input_code.h"

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A code holds Latin letters ('[' and '{' come with them) and '*' for full-width symbols, one per character at most.
void checkCode(const QString& text) {
    const QString code = rs::codes::MakeInputCode(text);
    if (code.size() > text.size())
        std::abort();
    for (const QChar c : code)
        if (!((c >= u'A' && c <= u'[') || (c >= u'a' && c <= u'{') || c == u'*'))
            std::abort();
    if (rs::codes::MakeInputCode(text) != code)
        std::abort();
    // A character's letter does not depend on its neighbours: cut between two characters that are not a
    // surrogate pair, the code is the two codes joined.
    const qsizetype half = text.size() / 2;
    if (half > 0 && !text.at(half - 1).isHighSurrogate() && !text.at(half).isLowSurrogate() &&
        rs::codes::MakeInputCode(text.left(half)) + rs::codes::MakeInputCode(text.mid(half)) != code)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkCode(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    QString units(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, (size / 2) * 2);
    checkCode(units);
    if (size >= 4) {
        char32_t character;
        std::memcpy(&character, data, sizeof character);
        // One byte (0 to 255) or a lead and trail byte as a negative 16-bit number.
        if (const auto value = rs::codes::cp936Value(character); value && (*value < -32768 || *value > 255))
            std::abort();
    }
    return 0;
}
