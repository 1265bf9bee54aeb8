#include "codes/input_code.h"

#include <QtGlobal>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>

namespace rs::codes {

namespace {

// ICU's Windows code page 936 table ("windows-936", "GBK", "cp936" and "MS936" are its aliases). It maps the
// euro sign to the single byte 0x80 as Windows does; the IBM GBK tables (ibm-1386) put it at A2E3 instead.
constexpr const char* Cp936ConverterName = "windows-936-2000";

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr openCp936Converter() {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(Cp936ConverterName, &status));
    if (U_SUCCESS(status)) {
        // Stop at an unmappable character instead of writing the substitution byte, so that no character is
        // ever taken for a 0x1A or '?' it does not have. Fallback mappings stay off: only round-trip codes count.
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setFallback(converter.get(), false);
    }
    if (U_FAILURE(status)) {
        // Without this table every input code and password digest would come out wrong; no data may be written.
        qFatal("cannot open the code page 936 converter %s: %s", Cp936ConverterName, u_errorName(status));
    }
    return converter;
}

// A converter keeps conversion state and must not be shared between threads; each thread opens its own on first
// use (ICU shares the table data itself between them).
UConverter* cp936Converter() {
    thread_local const ConverterPtr converter = openCp936Converter();
    return converter.get();
}

constexpr int signedCode(int gbkBytes) {
    return gbkBytes - 0x10000;
}

struct LetterRange {
    int from; // inclusive; the row ends where the next one starts
    char16_t letter;
};

// First-level GB2312 characters are in pinyin order; each row starts at its boundary character.
constexpr std::array<LetterRange, 23> Ranges{{
    {signedCode(0xB0A1), u'A'}, // 啊
    {signedCode(0xB0C5), u'B'}, // 芭
    {signedCode(0xB2C1), u'C'}, // 擦
    {signedCode(0xB4EE), u'D'}, // 搭
    {signedCode(0xB6EA), u'E'}, // 蛾
    {signedCode(0xB7A2), u'F'}, // 发
    {signedCode(0xB8C1), u'G'}, // 噶
    {signedCode(0xB9FE), u'H'}, // 哈
    {signedCode(0xBBF7), u'J'}, // 击
    {signedCode(0xBFA6), u'K'}, // 喀
    {signedCode(0xC0AC), u'L'}, // 垃
    {signedCode(0xC2E8), u'M'}, // 妈
    {signedCode(0xC4C3), u'N'}, // 拿
    {signedCode(0xC5B6), u'O'}, // 哦
    {signedCode(0xC5BE), u'P'}, // 啪
    {signedCode(0xC6DA), u'Q'}, // 期
    {signedCode(0xC8BB), u'R'}, // 然
    {signedCode(0xC8F6), u'S'}, // 撒
    {signedCode(0xCBFA), u'T'}, // 塌
    {signedCode(0xCDDA), u'W'}, // 挖
    {signedCode(0xCEF4), u'X'}, // 昔
    {signedCode(0xD1B9), u'Y'}, // 压
    {signedCode(0xD4D1), u'Z'}, // 匝
}};
constexpr int FirstLevelBegin = signedCode(0xB0A1); // 啊
constexpr int FirstLevelEnd = signedCode(0xD7F9);   // 座, the first character after the last row
static_assert(Ranges.front().from == FirstLevelBegin);
static_assert(std::is_sorted(Ranges.begin(), Ranges.end(),
                             [](const LetterRange& a, const LetterRange& b) { return a.from < b.from; }));
static_assert(Ranges.back().from < FirstLevelEnd);

struct ExceptionCode {
    int code;
    char16_t letter;
};

// Second-level characters (ordered by radical, not by reading) that still get a letter. The letters are the
// ones codes have always been stored with, even where they differ from today's reading (剌 c, 荠 p, 麋 l ...).
constexpr std::array<ExceptionCode, 115> ExceptionsByLetter{{
    {signedCode(0xDCD0), u'b'}, // 苄
    {signedCode(0xDCEA), u'b'}, // 荜
    {signedCode(0xDDA9), u'b'}, // 荸
    {signedCode(0xDDC9), u'b'}, // 萆
    {signedCode(0xDDF2), u'b'}, // 蒡
    {signedCode(0xDFC1), u'b'}, // 吡
    {signedCode(0xE2D8), u'b'}, // 庳
    {signedCode(0xE6DF), u'b'}, // 孢
    {signedCode(0xE8CB), u'b'}, // 杷
    {signedCode(0xE9C4), u'b'}, // 槟
    {signedCode(0xD8DD), u'c'}, // 剌
    {signedCode(0xDCCA), u'c'}, // 苁
    {signedCode(0xDCFB), u'c'}, // 茺
    {signedCode(0xDDC5), u'c'}, // 菖
    {signedCode(0xF2DC), u'c'}, // 蜍
    {signedCode(0xF3B8), u'c'}, // 蟾
    {signedCode(0xF4F9), u'c'}, // 豉
    {signedCode(0xDDFA), u'd'}, // 蔸
    {signedCode(0xDFB0), u'd'}, // 甙
    {signedCode(0xE0A4), u'd'}, // 啶
    {signedCode(0xE7E9), u'd'}, // 玳
    {signedCode(0xECD1), u'd'}, // 煅
    {signedCode(0xF0DB), u'd'}, // 疔
    {signedCode(0xF4FA), u'd'}, // 酊
    {signedCode(0xF7EC), u'd'}, // 黛
    {signedCode(0xDDAD), u'e'}, // 莪
    {signedCode(0xDCF2), u'f'}, // 茯
    {signedCode(0xDDCA), u'f'}, // 菔
    {signedCode(0xDFBB), u'f'}, // 呋
    {signedCode(0xE9BC), u'f'}, // 榧
    {signedCode(0xF0A5), u'f'}, // 馥
    {signedCode(0xDEBB), u'g'}, // 藁
    {signedCode(0xE8DB), u'g'}, // 枸
    {signedCode(0xE8E9), u'g'}, // 栝
    {signedCode(0xEBD2), u'g'}, // 胍
    {signedCode(0xF2BC), u'g'}, // 蚣
    {signedCode(0xDCF6), u'h'}, // 荟
    {signedCode(0xDDEF), u'h'}, // 蒿
    {signedCode(0xDEBD), u'h'}, // 藿
    {signedCode(0xE7FA), u'h'}, // 琥
    {signedCode(0xF5FA), u'h'}, // 斛
    {signedCode(0xDDF0), u'j'}, // 蒺
    {signedCode(0xE7AD), u'j'}, // 绛
    {signedCode(0xE9D9), u'j'}, // 橘
    {signedCode(0xEAAA), u'j'}, // 戟
    {signedCode(0xEEC3), u'j'}, // 蠲
    {signedCode(0xF0AF), u'j'}, // 鸠
    {signedCode(0xF2BB), u'j'}, // 蚧
    {signedCode(0xF6C4), u'j'}, // 瞿
    {signedCode(0xDAAD), u'k'}, // 诃
    {signedCode(0xDEA2), u'k'}, // 蔻
    {signedCode(0xDCC2), u'l'}, // 苈
    {signedCode(0xDCDF), u'l'}, // 苓
    {signedCode(0xDDE4), u'l'}, // 蒌
    {signedCode(0xDDFC), u'l'}, // 蔹
    {signedCode(0xDEBC), u'l'}, // 藜
    {signedCode(0xE9AC), u'l'}, // 楝
    {signedCode(0xE9B5), u'l'}, // 榈
    {signedCode(0xF2C3), u'l'}, // 蛎
    {signedCode(0xF2EB), u'l'}, // 螂
    {signedCode(0xF7E7), u'l'}, // 麋
    {signedCode(0xF7EB), u'l'}, // 麟
    {signedCode(0xE8A3), u'm'}, // 瑁
    {signedCode(0xEDCB), u'm'}, // 硭
    {signedCode(0xEDE6), u'm'}, // 礞
    {signedCode(0xF2B5), u'm'}, // 虻
    {signedCode(0xF2FA), u'm'}, // 蝥
    {signedCode(0xDDC1), u'n'}, // 萘
    {signedCode(0xE0AB), u'n'}, // 喃
    {signedCode(0xDCF9), u'p'}, // 荠
    {signedCode(0xE7EA), u'p'}, // 珀
    {signedCode(0xE8C1), u'p'}, // 枇
    {signedCode(0xF3AA), u'p'}, // 螵
    {signedCode(0xDCCB), u'q'}, // 芩
    {signedCode(0xDCCD), u'q'}, // 芡
    {signedCode(0xDCCE), u'q'}, // 芪
    {signedCode(0xDCE7), u'q'}, // 茜
    {signedCode(0xE8BD), u'q'}, // 杞
    {signedCode(0xF2C7), u'q'}, // 蚯
    {signedCode(0xF2DE), u'q'}, // 蜣
    {signedCode(0xF4C7), u'q'}, // 羟
    {signedCode(0xF7E8), u'q'}, // 麒
    {signedCode(0xDEA8), u'r'}, // 蕤
    {signedCode(0xDEB8), u'r'}, // 薷
    {signedCode(0xE9A9), u's'}, // 椹
    {signedCode(0xF7EA), u's'}, // 麝
    {signedCode(0xDDCB), u't'}, // 菟
    {signedCode(0xDDE3), u't'}, // 葶
    {signedCode(0xDDDA), u'w'}, // 葳
    {signedCode(0xEBBF), u'w'}, // 肟
    {signedCode(0xF0F4), u'w'}, // 痿
    {signedCode(0xF2DA), u'w'}, // 蜈
    {signedCode(0xDCBA), u'x'}, // 芎
    {signedCode(0xDDA1), u'x'}, // 荨
    {signedCode(0xDEAF), u'x'}, // 薤
    {signedCode(0xDEBA), u'x'}, // 藓
    {signedCode(0xEDD0), u'x'}, // 硇
    {signedCode(0xF2D9), u'x'}, // 蛸
    {signedCode(0xDCBE), u'y'}, // 芫
    {signedCode(0xDCD3), u'y'}, // 苡
    {signedCode(0xDCE8), u'y'}, // 荑
    {signedCode(0xDDC7), u'y'}, // 萸
    {signedCode(0xDDD2), u'y'}, // 菀
    {signedCode(0xDDF7), u'y'}, // 蓣
    {signedCode(0xDEB2), u'y'}, // 薏
    {signedCode(0xE2C2), u'y'}, // 饴
    {signedCode(0xE6C2), u'y'}, // 媛
    {signedCode(0xE9DA), u'y'}, // 橼
    {signedCode(0xF1AF), u'y'}, // 癔
    {signedCode(0xF2BE), u'y'}, // 蚓
    {signedCode(0xF3BF), u'y'}, // 罂
    {signedCode(0xDCC6), u'z'}, // 芷
    {signedCode(0xDFF2), u'z'}, // 唑
    {signedCode(0xE8D9), u'z'}, // 栀
    {signedCode(0xF2CE), u'z'}, // 蛭
}};

constexpr auto Exceptions = [] {
    auto sorted = ExceptionsByLetter;
    std::sort(sorted.begin(), sorted.end(),
              [](const ExceptionCode& a, const ExceptionCode& b) { return a.code < b.code; });
    return sorted;
}();
static_assert(std::adjacent_find(Exceptions.begin(), Exceptions.end(),
                                 [](const ExceptionCode& a, const ExceptionCode& b) { return a.code == b.code; }) ==
                  Exceptions.end(),
              "an exception character is listed twice");
static_assert(Exceptions.front().code >= FirstLevelEnd, "exceptions lie above the letter ranges");

// The letter a character code contributes to an input code, or 0 for none.
char16_t letterForCode(int code) {
    if (code < FirstLevelBegin) {
        return u'*'; // full-width punctuation and symbols, and extension characters below 啊
    }
    if (code < FirstLevelEnd) {
        const auto row = std::upper_bound(Ranges.begin(), Ranges.end(), code,
                                          [](int value, const LetterRange& range) { return value < range.from; });
        return std::prev(row)->letter;
    }
    const auto exception = std::lower_bound(Exceptions.begin(), Exceptions.end(), code,
                                            [](const ExceptionCode& entry, int value) { return entry.code < value; });
    if (exception != Exceptions.end() && exception->code == code) {
        return exception->letter;
    }
    // Latin letters keep their case; '[' and '{', the codes after 'Z' and 'z', have always been kept with them.
    if ((code >= 65 && code <= 91) || (code >= 97 && code <= 123)) {
        return static_cast<char16_t>(code);
    }
    return 0;
}

} // namespace

std::optional<int> cp936Value(char32_t character) {
    if (character > 0x10FFFF || U_IS_SURROGATE(character)) {
        return std::nullopt;
    }
    UChar units[2];
    int32_t unitCount = 0;
    U16_APPEND_UNSAFE(units, unitCount, static_cast<UChar32>(character));

    char bytes[4];
    UErrorCode status = U_ZERO_ERROR;
    // ucnv_fromUChars resets the converter first, so an earlier stop leaves nothing behind.
    const int32_t byteCount = ucnv_fromUChars(cp936Converter(), bytes, sizeof bytes, units, unitCount, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // ICU drops unmappable default-ignorable characters (soft hyphen, zero-width joiner, variation selectors)
    // without an error, leaving no bytes: they have no code either.
    if (byteCount == 1) {
        return static_cast<unsigned char>(bytes[0]);
    }
    if (byteCount == 2) {
        return static_cast<unsigned char>(bytes[0]) * 256 + static_cast<unsigned char>(bytes[1]) - 65536;
    }
    return std::nullopt;
}

QString MakeInputCode(const QString& text) {
    QString code;
    code.reserve(text.size());
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        char32_t character = text.at(i).unicode();
        if (QChar::isHighSurrogate(character) && i + 1 < length && text.at(i + 1).isLowSurrogate()) {
            character = QChar::surrogateToUcs4(text.at(i).unicode(), text.at(i + 1).unicode());
            ++i;
        }
        if (const std::optional<int> value = cp936Value(character)) {
            if (const char16_t letter = letterForCode(*value)) {
                code.append(QChar(letter));
            }
        }
    }
    return code;
}

QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    return text.mid(begin, end - begin);
}

} // namespace rs::codes
