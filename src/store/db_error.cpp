/*
 * Builds DbError values and turns each into a Chinese message for the user. The constructor and
 * the two named builders fill the fields; about() adds a file path, and withArgs() adds the values
 * a message quotes plus the server's own words. userMessage() asks wording() for the text, then
 * passes the error and that text to noteForLog(). wording() tries serverMessage() first, which
 * answers only for the database server's kinds. For every other kind it picks a fixed sentence,
 * and it ends with a generic sentence carrying detail().
 */
#include "store/db_error.h"

#include "store/db_error_log.h"

namespace rs::store {

// m_what is copied from m_detail after the move. This works because m_detail is declared before
// m_what, so it is already set. what() points into this copy, so the pointer stays valid as long
// as the error does.
DbError::DbError(DbErrorKind kind, QString detail, int code, int extendedCode)
    : m_kind(kind), m_detail(std::move(detail)), m_code(code), m_extendedCode(extendedCode),
      m_what(m_detail.toStdString()) {}

// Only the file is added here; code and extendedCode stay 0, as for any error built without them.
DbError DbError::about(DbErrorKind kind, const QString& file, QString detail) {
    DbError e(kind, std::move(detail));
    e.m_file = file;
    return e;
}

// An empty detail falls back to the server's text, so detail() and what() still carry PostgreSQL's
// words. serverText is copied into the detail before it is moved into m_serverText; moving it
// first would leave the detail empty.
DbError DbError::withArgs(DbErrorKind kind, QStringList args, QString serverText, QString detail) {
    DbError e(kind, detail.isEmpty() ? serverText : std::move(detail));
    e.m_args = std::move(args);
    e.m_serverText = std::move(serverText);
    return e;
}

namespace {
// The line pg_hba.conf needs for a workstation's address: the address with its mask, or a placeholder.
QString addressWithMask(const QString& address) {
    if (address.isEmpty())
        return QStringLiteral("工作站的地址/32");
    return address + (address.contains(u':') ? QStringLiteral("/128") : QStringLiteral("/32"));
}

// For the wording of a sentence, an unknown address becomes "this workstation" rather than an
// empty gap.
QString fromAddress(const QString& address) {
    return address.isEmpty() ? QStringLiteral("这台工作站") : address;
}

// This sentence is appended after the NotInHba and NoLocalLine specifics, whose text ends with a
// comma so that it reads on.
const char* const Reload = "然后让服务器重新读取设置（pg_ctl reload，或以超级用户执行 SELECT pg_reload_conf();）。";
} // namespace

QString DbError::serverMessage() const {
    // QStringList::value() answers an empty string for a missing index, so an error with too few
    // args still formats instead of reading past the list.
    const auto arg = [this](int i) { return m_args.value(i); };
    QString headline;
    QString specifics;
    switch (m_kind) {
    case DbErrorKind::ServerUnreachable:
        headline = QStringLiteral("无法连接数据库服务器：服务器没有运行，或者网络不通。请确认服务器在运行，"
                                  "并检查设置文件 [postgresql] 中的 host 和 port、网络和防火墙。");
        break;
    case DbErrorKind::LoginRefused:
        headline = QStringLiteral("数据库服务器拒绝了登录。");
        specifics = QStringLiteral("服务器不让用户 %1 登录数据库 %2：服务器上可能没有这个用户，这个用户不能登录"
                                   "（没有 LOGIN），或者没有通过 pg_hba.conf 为它规定的登录方式。请检查设置文件 "
                                   "[postgresql] 中的 user，以及服务器上这个用户和 pg_hba.conf 中相应的行。")
                        .arg(arg(0), arg(1));
        break;
    case DbErrorKind::PasswordWrong:
        headline = QStringLiteral("数据库服务器拒绝了登录：密码不正确。");
        specifics = QStringLiteral("%2 与服务器上用户 %1 的密码不同（也可能服务器上没有用户 %1）。请改正%2，"
                                   "使它与服务器上这个用户的密码相同。设置文件中的密码里有分号（;）、逗号（,）、"
                                   "反斜杠或双引号时，请用双引号把整个值括起来（例如 password=\"…\"）。")
                        .arg(arg(0), arg(1));
        break;
    case DbErrorKind::PasswordMissing:
        headline = QStringLiteral("数据库服务器要求密码，但程序没有找到密码。");
        specifics =
            QStringLiteral("设置文件 [postgresql] 中没有 password，PostgreSQL 密码文件 %2%3中也没有用户 %1 "
                           "的相符一行。请在设置文件 [postgresql] 中写上 password，或者在密码文件中加一行 "
                           "%4（把“密码”换成用户 %1 的密码，文件权限 600）。")
                .arg(arg(0), arg(1),
                     arg(2) == QLatin1String("1") ? QStringLiteral("（这个文件不存在）") : QStringLiteral(" "), arg(3));
        break;
    case DbErrorKind::NoSuchDatabase:
        headline = QStringLiteral("数据库服务器上没有设置文件 [postgresql] 中 name 所指的数据库。");
        specifics = QStringLiteral("服务器上没有名为“%1”的数据库。请改正设置文件 [postgresql] 中的 name，"
                                   "或者请管理员在服务器上建立这个数据库，属于数据表的所有者（createdb -O 所有者 %1；"
                                   "所有者是建立和升级数据表的角色，不是各工作站登录用的角色），再用所有者的设置运行 "
                                   "reportstation-admin init 建立数据表，然后运行 grant 给工作站的角色授权。")
                        .arg(arg(0));
        break;
    case DbErrorKind::NotInHba:
        headline = QStringLiteral("数据库服务器的 pg_hba.conf 中没有允许这次登录的行。");
        specifics = QStringLiteral("pg_hba.conf 中没有允许用户 %1 从 %3 登录数据库 %2 的行。请在服务器的 "
                                   "pg_hba.conf 中加一行“hostssl %2 %1 %4 scram-sha-256”，")
                        .arg(arg(0), arg(1), fromAddress(arg(2)), addressWithMask(arg(2))) +
                    QString::fromUtf8(Reload);
        break;
    case DbErrorKind::NoLocalLine:
        headline = QStringLiteral("数据库服务器的 pg_hba.conf 中没有允许经 Unix 套接字登录的 local 行。");
        specifics = QStringLiteral("用户 %1 经 %3 中的 Unix 套接字登录数据库 %2，而 pg_hba.conf 中没有与之相符的 "
                                   "local 行。请在服务器的 pg_hba.conf 中加一行“local %2 %1 scram-sha-256”，")
                        .arg(arg(0), arg(1), arg(2)) +
                    QString::fromUtf8(Reload);
        break;
    case DbErrorKind::TlsRequiredByHba:
        headline = QStringLiteral("数据库服务器的 pg_hba.conf 不允许不加密的连接，而设置文件 [postgresql] 中的 "
                                  "sslmode=disable 不加密。");
        specifics =
            QStringLiteral("pg_hba.conf 中没有允许用户 %1 从 %3 不加密地登录数据库 %2 的行（大概只有要求加密的 "
                           "hostssl 行）。请把设置文件 [postgresql] 中的 sslmode 改为 verify-full，并用 "
                           "sslrootcert 指定签发服务器证书的 ca.crt；只有在可信的网络中，才可以改在 pg_hba.conf "
                           "中加一行“host %2 %1 %4 scram-sha-256”，并让服务器重新读取设置。")
                .arg(arg(0), arg(1), fromAddress(arg(2)), addressWithMask(arg(2)));
        break;
    case DbErrorKind::SslModeInvalid:
        headline = QStringLiteral("设置的 sslmode 不是有效的值。");
        specifics = QStringLiteral("%2的 sslmode=%1 不是 PostgreSQL 认识的值。请把它改为 verify-full（推荐）、"
                                   "verify-ca、require、prefer、allow 或 disable。")
                        .arg(arg(0), arg(1));
        break;
    case DbErrorKind::ServerWithoutTls:
        headline = QStringLiteral("数据库服务器没有开启加密（TLS），而这台工作站要求加密的连接。");
        specifics = QStringLiteral("%1，所以程序没有连接服务器。请在服务器的 postgresql.conf 中设 ssl = on，并用 "
                                   "ssl_cert_file 和 ssl_key_file 指定服务器的证书和私钥，然后让服务器重新读取设置"
                                   "（或重启服务器）；只有在可信的网络中，才可以改用 sslmode=disable（pg_hba.conf "
                                   "中相应用 host 行而不是 hostssl 行）。")
                        .arg(arg(0));
        break;
    case DbErrorKind::RootCertMissing:
        headline = QStringLiteral("找不到用来验证数据库服务器证书的证书文件。");
        specifics = QStringLiteral("%2 %1 不存在。请把签发服务器证书的 ca.crt 复制到这里，并让运行程序的用户能读取它，"
                                   "或者改正设置文件 [postgresql] 中的 sslrootcert。")
                        .arg(arg(0), arg(1));
        break;
    case DbErrorKind::RootCertUnreadable:
        headline = QStringLiteral("无法读取用来验证数据库服务器证书的证书文件。");
        specifics = QStringLiteral("从 %1 读不出证书：运行程序的用户（%2）没有读取它的权限，或者它不是 PEM 格式的证书。"
                                   "请让这个用户能读取该文件，或者把设置文件 [postgresql] 中的 sslrootcert "
                                   "指向签发服务器证书的 ca.crt。")
                        .arg(arg(0), arg(1));
        break;
    case DbErrorKind::ServerNotTrusted:
        headline = QStringLiteral("数据库服务器的证书无法验证，程序没有连接服务器。");
        specifics = QStringLiteral("服务器的证书不是由 %1 中的证书签发的（或者已经过期）。请把签发服务器证书的 ca.crt "
                                   "放到设置文件 [postgresql] 中 sslrootcert 所指的位置，并确认 host "
                                   "指向的是本系统的数据库服务器。")
                        .arg(arg(0));
        break;
    case DbErrorKind::HostNameMismatch:
        headline = QStringLiteral("数据库服务器的证书上的名字与设置文件 [postgresql] 中的 host 不符。");
        specifics = QStringLiteral("服务器的证书不是为 host=%1 签发的。请在 host 中写证书上的名字（或地址），"
                                   "或者给服务器签发含有“%1”的证书。")
                        .arg(arg(0));
        break;
    case DbErrorKind::TlsFailed:
        headline = QStringLiteral("无法与数据库服务器建立加密连接：加密的握手没有完成。请确认设置文件 [postgresql] "
                                  "中的 host 和 port 指向的是 PostgreSQL 服务器，并检查服务器的 TLS 设置"
                                  "（ssl_cert_file、ssl_key_file）和服务器的日志。");
        break;
    case DbErrorKind::NoDatabaseName:
        headline = QStringLiteral("设置中没有数据库名：设置文件的 [postgresql] 中没有 name。请写上服务器上本系统数据库"
                                  "的名字，例如 name = reportstation。");
        break;
    case DbErrorKind::NoPermission:
        headline = QStringLiteral("数据库服务器拒绝了这次操作：登录的用户没有所需的权限。");
        specifics = QStringLiteral("用户 %1 没有%2的权限。请数据库的所有者运行 reportstation-admin grant %1，"
                                   "给这个用户程序所需的权限。")
                        .arg(arg(0), arg(1).isEmpty() ? QStringLiteral("所需") : arg(1));
        break;
    default:
        // The empty text tells wording() that this is not a server kind, so it uses its own
        // sentences.
        return {};
    }
    QString text = headline;
    // Specifics are appended only when args exist, so an error made without args gives the
    // headline sentence alone. Kinds with no specifics (unreachable server, failed TLS, missing
    // name) always give the headline alone.
    if (!m_args.isEmpty())
        text += specifics;
    // The server's own text goes on a line of its own after the advice, so the user can pass it on
    // as it was.
    if (!m_serverText.isEmpty())
        text += QStringLiteral("\nPostgreSQL 的原文：") + m_serverText;
    return text;
}

QString DbError::userMessage() const {
    // The text is formed before it is logged, so the log note and the message the window shows are
    // the same text.
    QString text = wording();
    noteForLog(*this, text);
    return text;
}

QString DbError::wording() const {
    // Any non-empty server message wins; the switch below is reached only for the other kinds.
    if (QString server = serverMessage(); !server.isEmpty())
        return server;
    switch (m_kind) {
    case DbErrorKind::FileMissing:
        return QStringLiteral(
            "找不到数据库文件。请检查数据库位置的设置，或用管理工具 reportstation-admin init 新建数据库。");
    case DbErrorKind::NotADatabase:
        return QStringLiteral("无法打开数据库：数据库密码不正确，或者该文件不是本系统的数据库（也可能已经损坏）。");
    case DbErrorKind::Locked:
        return QStringLiteral("数据库正被另一个程序使用，请稍后再试。");
    case DbErrorKind::InUse:
        return QStringLiteral("数据库正被另一个程序使用：本系统已经在运行（可能在另一个窗口或另一个用户的会话中）。"
                              "同一个数据库只能由一个程序打开，请先退出那个程序。");
    case DbErrorKind::ReadOnly:
        return QStringLiteral("数据库文件是只读的（或在只读的介质上），无法写入。请检查文件和所在文件夹的写权限。");
    case DbErrorKind::EmptyFile:
        return QStringLiteral(
            "数据库文件是空的（0 字节），不是本系统的数据库。请用备份恢复（reportstation-admin restore "
            "备份文件），或删除该文件后用 reportstation-admin init 新建数据库。");
    case DbErrorKind::NotRegularFile:
        return QStringLiteral("数据库文件 %1 不是普通文件（是文件夹、管道或设备），不是本系统的数据库。"
                              "请检查数据库位置的设置。")
            .arg(m_file);
    case DbErrorKind::Damaged:
        // The findings of the file check are joined with a Chinese semicolon into the one
        // sentence.
        if (!m_args.isEmpty())
            return QStringLiteral("数据库文件已损坏：%1\n请用备份恢复：reportstation-admin restore 备份文件。")
                .arg(m_args.join(QStringLiteral("；")));
        return QStringLiteral("数据库文件已损坏或不完整（可能被截断）。请用备份恢复：reportstation-admin restore "
                              "备份文件。");
    case DbErrorKind::Unencrypted:
        return QStringLiteral("该文件是未加密的普通 SQLite 数据库，不是本系统的加密数据库。请检查数据库位置的设置。");
    case DbErrorKind::DiskFull:
        return QStringLiteral("磁盘已满，无法写入数据库。请腾出磁盘空间后再试。");
    case DbErrorKind::IoError:
        return QStringLiteral("读写数据库文件时发生磁盘错误。请检查磁盘或存储介质后再试。");
    case DbErrorKind::NoSuchTable:
        // With args this is the server's case (database, table). An empty table name drops the
        // quotes altogether rather than showing an empty pair.
        if (!m_args.isEmpty())
            return QStringLiteral(
                       "数据库服务器上的数据库 %1 中缺少本系统的数据表%2。如果这是一个新建的空数据库，请先运行 "
                       "reportstation-admin init 建立数据表；否则请检查设置文件 [postgresql] 中的 name 和 "
                       "schema。")
                .arg(m_args.value(0),
                     m_args.value(1).isEmpty() ? QString() : QStringLiteral("“%1”").arg(m_args.value(1)));
        // Without args the error comes from the file, so the message suggests the file may not be
        // ours.
        return QStringLiteral("数据库中缺少所需的数据表，该文件可能不是本系统的数据库。");
    case DbErrorKind::RowGone:
        return QStringLiteral("该记录已不存在（可能已被删除）。");
    case DbErrorKind::NoEncryption:
        return QStringLiteral("数据库引擎不支持加密，程序拒绝在未加密的情况下运行。");
    case DbErrorKind::AuditHeadDamaged:
        return QStringLiteral("数据库服务器上审计记录的链头已损坏，无法记录这次改动，改动没有保存。"
                              "请数据库管理员运行 reportstation-admin audit repair-head。");
    case DbErrorKind::UnstorableText:
        return QStringLiteral("文字中含有数据库服务器不能保存的控制字符（代码为 0 的字符），没有写入。"
                              "请删去该字符后再试。");
    case DbErrorKind::FileReplaced:
        return QStringLiteral("数据库文件已被移走或替换：%1\n程序打开的数据库文件已不在这个位置，这次没有写入任何内容。"
                              "请把数据库文件放回原处后再试一次，程序会重新打开这个位置上的文件。")
            .arg(m_file);
    case DbErrorKind::FolderNotWritable:
        return QStringLiteral("数据库文件所在的文件夹不可写：%1\n写入数据库时要在这个文件夹中建立临时的日志文件，"
                              "这次没有写入任何内容。请让运行程序的用户能在该文件夹中建立文件后再试。")
            .arg(m_file);
    case DbErrorKind::BadSettings:
        // For settings errors the detail already is the Chinese message, so it is returned
        // unchanged.
        return m_detail;
    case DbErrorKind::SchemaTooNew:
        // The two args are the database's version, then the program's; missing ones become empty
        // through value().
        return QStringLiteral("数据库的版本（%1）比本程序（%2）新，请使用新版本的程序。")
            .arg(m_args.value(0), m_args.value(1));
    case DbErrorKind::SchemaNeedsUpgrade:
        return QStringLiteral("数据库的版本（%1）比本程序（%2）旧。数据库需要升级，请管理员运行 reportstation-admin "
                              "upgrade。")
            .arg(m_args.value(0), m_args.value(1));
    case DbErrorKind::UpgradeFailed:
        // The third arg is already a Chinese sentence and is shown as the cause on its own line.
        return QStringLiteral("数据库从版本 %1 升级到版本 %2 时失败，数据库没有改动。\n原因：%3")
            .arg(m_args.value(0), m_args.value(1), m_args.value(2));
    // These cases list every server kind so the switch names each kind. serverMessage() sets a
    // non-empty headline for each of them, so wording() has already returned before reaching here.
    case DbErrorKind::ServerUnreachable:
    case DbErrorKind::LoginRefused:
    case DbErrorKind::PasswordWrong:
    case DbErrorKind::PasswordMissing:
    case DbErrorKind::NoSuchDatabase:
    case DbErrorKind::NotInHba:
    case DbErrorKind::NoLocalLine:
    case DbErrorKind::TlsRequiredByHba:
    case DbErrorKind::SslModeInvalid:
    case DbErrorKind::ServerWithoutTls:
    case DbErrorKind::RootCertMissing:
    case DbErrorKind::RootCertUnreadable:
    case DbErrorKind::ServerNotTrusted:
    case DbErrorKind::HostNameMismatch:
    case DbErrorKind::TlsFailed:
    case DbErrorKind::NoDatabaseName:
    case DbErrorKind::NoPermission:
        break; // serverMessage() has them
    case DbErrorKind::Other:
        break;
    }
    // Other, and any kind that breaks out of the switch, gets the generic sentence with the
    // engine's detail appended.
    return QStringLiteral("数据库操作失败：%1").arg(m_detail);
}

} // namespace rs::store
