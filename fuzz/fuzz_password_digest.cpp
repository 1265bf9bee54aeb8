// Any password through the digest: always 16 lower-case hexadecimal digits, the same each time, and for plain
// ASCII the middle of the standard MD5 of its bytes.

#include "users/password_digest.h"

#include <QCryptographicHash>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void checkDigest(const QString& text) {
    const QString digest = rs::users::PasswordDigest(text);
    if (digest.size() != 16)
        std::abort();
    for (const QChar c : digest)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            std::abort();
    if (rs::users::PasswordDigest(text) != digest)
        std::abort();
    if (rs::users::digestWords(text).size() % 16 != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkDigest(QString::fromUtf8(bytes));
    QString units(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, (size / 2) * 2);
    checkDigest(units);
    bool ascii = true;
    for (const char c : bytes)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        if (rs::users::PasswordDigest(QString::fromLatin1(bytes)) != md5.mid(8, 16))
            std::abort();
    }
    return 0;
}
