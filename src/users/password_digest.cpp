#include "users/password_digest.h"

#include "codes/input_code.h"

#include <QList>

#include <array>
#include <bit>

namespace rs::users {

namespace {

// A character code page 936 cannot represent is valued as '?' (0x3F), the byte the Windows code page conversion
// puts in its place. Password boxes accept only code page 936 characters, so this only keeps the digest defined.
constexpr int UnrepresentableValue = 0x3F;

struct Md5State {
    quint32 a = 0x67452301;
    quint32 b = 0xefcdab89;
    quint32 c = 0x98badcfe;
    quint32 d = 0x10325476;
};

constexpr std::array<quint32, 64> Additive{
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts of each round, repeated for every four steps.
constexpr std::array<std::array<int, 4>, 4> Rotation{
    {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}}};

void compressBlock(Md5State& state, const quint32* block) {
    quint32 a = state.a;
    quint32 b = state.b;
    quint32 c = state.c;
    quint32 d = state.d;
    for (int step = 0; step < 64; ++step) {
        quint32 mixed = 0;
        int word = 0;
        switch (step / 16) {
        case 0:
            mixed = (b & c) | (~b & d);
            word = step;
            break;
        case 1:
            mixed = (d & b) | (~d & c);
            word = (5 * step + 1) % 16;
            break;
        case 2:
            mixed = b ^ c ^ d;
            word = (3 * step + 5) % 16;
            break;
        default:
            mixed = c ^ (b | ~d);
            word = (7 * step) % 16;
            break;
        }
        const quint32 sum = a + mixed + Additive[step] + block[word];
        a = d;
        d = c;
        c = b;
        b = b + std::rotl(sum, Rotation[step / 16][step % 4]);
    }
    state.a += a;
    state.b += b;
    state.c += c;
    state.d += d;
}

void appendLittleEndianHex(QString& out, quint32 word) {
    static constexpr char16_t Digits[] = u"0123456789abcdef";
    for (int byte = 0; byte < 4; ++byte) {
        const quint32 value = (word >> (8 * byte)) & 0xFF;
        out.append(QChar(Digits[value >> 4]));
        out.append(QChar(Digits[value & 0xF]));
    }
}

} // namespace

std::vector<quint32> digestWords(const QString& text) {
    // Surrogate pairs are joined, so a character outside the BMP counts as one character like any other.
    const QList<uint> characters = text.toUcs4();
    const quint64 count = static_cast<quint64>(characters.size());
    std::vector<quint32> words(16 * ((count + 8) / 64 + 1), 0);

    for (quint64 i = 0; i < count; ++i) {
        const int value = codes::cp936Value(characters[i]).value_or(UnrepresentableValue);
        // Double-byte codes are negative, so their pattern carries FFFF in its upper half and sets every byte above
        // the character's own two (bits shifted past the top are lost). Stored digests were made this way.
        const auto pattern = static_cast<quint32>(value);
        words[i / 4] |= pattern << (8 * (i % 4));
    }

    // End marker and length count characters, not bytes.
    words[count / 4] |= quint32{0x80} << (8 * (count % 4));
    words[words.size() - 2] = static_cast<quint32>(count * 8);
    words[words.size() - 1] = static_cast<quint32>(count >> 29);
    return words;
}

QString PasswordDigest(const QString& text) {
    const std::vector<quint32> words = digestWords(text);
    Md5State state;
    for (std::size_t block = 0; block < words.size(); block += 16) {
        compressBlock(state, words.data() + block);
    }
    // Only the middle half of the MD5 state is kept.
    QString digest;
    digest.reserve(16);
    appendLittleEndianHex(digest, state.b);
    appendLittleEndianHex(digest, state.c);
    return digest;
}

} // namespace rs::users
