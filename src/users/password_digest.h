#pragma once

#include <QString>

namespace rs::users {

// The 16-digit lower-case hexadecimal digest in which passwords are stored and compared.
QString PasswordDigest(const QString& text);

} // namespace rs::users
