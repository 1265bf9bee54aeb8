#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace rs::users {

// The 16-digit lower-case hexadecimal digest in which passwords are stored and compared.
QString PasswordDigest(const QString& text);

// The 32-bit words the digest compresses: one code page 936 value per character, sign-extended and OR-ed into
// place, then the end marker and the length in characters. Equal to the MD5 message words for ASCII text.
std::vector<quint32> digestWords(const QString& text);

} // namespace rs::users
