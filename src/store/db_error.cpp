#include "db_error.h"

namespace rs::store {

DbError::DbError(DbErrorKind kind, QString detail, int code, int extendedCode)
    : m_kind(kind), m_detail(std::move(detail)), m_code(code), m_extendedCode(extendedCode),
      m_what(m_detail.toStdString()) {}

DbError DbError::about(DbErrorKind kind, const QString& file, QString detail) {
    DbError e(kind, std::move(detail));
    e.m_file = file;
    return e;
}

QString DbError::userMessage() const {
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
    case DbErrorKind::Damaged:
        return QStringLiteral("数据库文件已损坏或不完整（可能被截断）。请用备份恢复：reportstation-admin restore "
                              "备份文件。");
    case DbErrorKind::Unencrypted:
        return QStringLiteral("该文件是未加密的普通 SQLite 数据库，不是本系统的加密数据库。请检查数据库位置的设置。");
    case DbErrorKind::DiskFull:
        return QStringLiteral("磁盘已满，无法写入数据库。请腾出磁盘空间后再试。");
    case DbErrorKind::IoError:
        return QStringLiteral("读写数据库文件时发生磁盘错误。请检查磁盘或存储介质后再试。");
    case DbErrorKind::NoSuchTable:
        return QStringLiteral("数据库中缺少所需的数据表，该文件可能不是本系统的数据库。");
    case DbErrorKind::RowGone:
        return QStringLiteral("该记录已不存在（可能已被删除）。");
    case DbErrorKind::NoEncryption:
        return QStringLiteral("数据库引擎不支持加密，程序拒绝在未加密的情况下运行。");
    case DbErrorKind::ServerUnreachable:
        return QStringLiteral(
            "无法连接数据库服务器：服务器没有运行，或者网络不通。请检查服务器和网络，或与管理员联系。");
    case DbErrorKind::LoginRefused:
        return QStringLiteral("数据库服务器拒绝登录：用户名或密码不正确，或者该用户没有访问这个数据库的权限。"
                              "请检查设置文件中的数据库设置，或与管理员联系。");
    case DbErrorKind::NoPermission:
        return QStringLiteral("数据库服务器拒绝了这次操作：登录的用户没有所需的权限。请与管理员联系。");
    case DbErrorKind::ServerNotTrusted:
        return QStringLiteral("无法与数据库服务器建立加密连接：服务器的证书无法验证，或者缺少签发它的证书。"
                              "请检查设置文件中的 sslmode 和 sslrootcert，或与管理员联系。");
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
        return m_detail;
    case DbErrorKind::Other:
        break;
    }
    return QStringLiteral("数据库操作失败：%1").arg(m_detail);
}

} // namespace rs::store
