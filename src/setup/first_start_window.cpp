/*
 * Builds and runs a four-page assistant in a QStackedWidget. The pages are added in the order of
 * Page, so an enum value doubles as the stack index. The choice page's radio buttons pick the next
 * page, and finish() dispatches on the current index to one of three finish methods. Each method
 * checks its fields, does its work and writes the settings file through writeSettings. It answers
 * true only when the dialog may be accepted. DbError and std::runtime_error thrown on the way
 * become warning boxes and leave the dialog open. m_passwordAsked carries state from one open-file
 * attempt to the next.
 */
#include "setup/first_start_window.h"

#include "archive_key/archive_key.h"
#include "schema/schema.h"
#include "schema/upgrade.h"
#include "setup/archive_setup.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/pg_connection.h"
#include "store/sqlcipher_connection.h"
#include "users/password_digest.h"
#include "users/user_records.h"
#include "widgets/message_box.h"
#include "widgets/window_look.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <stdexcept>
#include <unistd.h>

namespace rs::setup {

using namespace rs::store;

namespace {

QLineEdit* field(QWidget* parent, const char* name, bool secret = false) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    // Secret fields show no typed characters.
    if (secret)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

QRadioButton* choice(QWidget* parent, const char* name, const QString& text) {
    auto* r = new QRadioButton(text, parent);
    r->setObjectName(QLatin1String(name));
    return r;
}

QLabel* note(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

// Climbs from the folder to its nearest existing ancestor, or the root, and asks access() whether
// this user may write and enter it. For example, /a/b/c with only /a present checks /a, so a
// folder that mkpath could still create counts as writable.
bool folderWritable(const QString& folder) {
    QDir dir(folder);
    while (!dir.exists() && !dir.isRoot())
        dir.setPath(QFileInfo(dir.path()).absolutePath());
    return ::access(QFile::encodeName(dir.path()).constData(), W_OK | X_OK) == 0;
}

// Where a new archive goes unless the user says otherwise: the default place when this user may write there, else
// the user's own data folder.
QString suggestedArchivePath(const StoreSettings& settings) {
    if (folderWritable(QFileInfo(settings.databasePath).absolutePath()))
        return settings.databasePath;
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // An empty or relative XDG_DATA_HOME is ignored in favour of ~/.local/share.
    if (base.isEmpty() || QFileInfo(base).isRelative())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/reportstation/ct.iou");
}

const QString KeyAdvice =
    QStringLiteral("请把密钥抄下来，和备份放在一起妥善保管：丢失了密钥，任何人都无法再读出这个数据库。");

} // namespace

FirstStartWindow::FirstStartWindow(const StoreSettings& settings, const QString& settingsFile, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_settingsFile(settingsFile) {
    // Object names are set on the window and on its widgets so each can be found by name.
    setObjectName(QStringLiteral("FirstStartWindow"));
    setWindowTitle(QStringLiteral("首次使用设置"));
    setFont(windowFont(12));
    setMinimumWidth(560);

    auto* layout = new QVBoxLayout(this);
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("pages"));
    layout->addWidget(m_pages);

    // The choice.
    auto* choicePage = new QWidget(m_pages);
    choicePage->setObjectName(QStringLiteral("choicePage"));
    auto* choiceLayout = new QVBoxLayout(choicePage);
    choiceLayout->addWidget(
        note(choicePage, QStringLiteral("欢迎使用影像报告工作站。本机还没有设置数据库（%1 处没有数据库文件），"
                                        "请选择数据从哪里来：")
                             .arg(QDir::toNativeSeparators(settings.databasePath))));
    m_newEmpty = choice(choicePage, "newEmpty", QStringLiteral("新建一个空白的数据库"));
    m_newDemo = choice(choicePage, "newDemo", QStringLiteral("新建一个含演示数据的数据库（可先试用）"));
    m_openFile = choice(choicePage, "openFile", QStringLiteral("打开已有的数据库文件"));
    m_connectServer = choice(choicePage, "connectServer", QStringLiteral("连接 PostgreSQL 数据库服务器"));
    // Empty is preselected, so Next with no other choice leads to the new-archive page with a
    // login form.
    m_newEmpty->setChecked(true);
    for (QRadioButton* r : {m_newEmpty, m_newDemo, m_openFile, m_connectServer})
        choiceLayout->addWidget(r);
    choiceLayout->addStretch();
    // Added first, so its stack index is Choice; each later page follows in Page order.
    m_pages->addWidget(choicePage);

    // A new archive.
    auto* newPage = new QWidget(m_pages);
    newPage->setObjectName(QStringLiteral("newPage"));
    auto* newLayout = new QVBoxLayout(newPage);
    auto* newForm = new QFormLayout;
    m_newPath = field(newPage, "newPath");
    // Prefilled with the default place when its folder is writable, else a path in the user's data
    // folder.
    m_newPath->setText(QDir::toNativeSeparators(suggestedArchivePath(settings)));
    newForm->addRow(QStringLiteral("数据库文件："), m_newPath);
    newLayout->addLayout(newForm);
    newLayout->addWidget(
        note(newPage, QStringLiteral("新数据库用随机生成的密钥加密，密钥写入设置文件 %1，并只显示一次。")
                          .arg(QDir::toNativeSeparators(settingsFile))));
    m_loginBox = new QWidget(newPage);
    auto* loginLayout = new QVBoxLayout(m_loginBox);
    loginLayout->setContentsMargins(0, 0, 0, 0);
    m_passwordLogin = choice(m_loginBox, "passwordLogin", QStringLiteral("使用密码登录，第一个用户："));
    m_directEntry = choice(m_loginBox, "directEntry", QStringLiteral("不用登录，直接进入"));
    // A group of their own keeps exactly one of the two login ways checked.
    auto* loginGroup = new QButtonGroup(this);
    loginGroup->addButton(m_passwordLogin);
    loginGroup->addButton(m_directEntry);
    m_passwordLogin->setChecked(true);
    auto* userForm = new QFormLayout;
    m_userName = field(m_loginBox, "userName");
    m_userPassword = field(m_loginBox, "userPassword", true);
    m_userPasswordAgain = field(m_loginBox, "userPasswordAgain", true);
    userForm->addRow(QStringLiteral("用户名："), m_userName);
    userForm->addRow(QStringLiteral("密码："), m_userPassword);
    userForm->addRow(QStringLiteral("再输一次："), m_userPasswordAgain);
    loginLayout->addWidget(m_passwordLogin);
    loginLayout->addLayout(userForm);
    loginLayout->addWidget(m_directEntry);
    // toggled fires on both checking and unchecking, so choosing direct entry disables all three
    // user fields and choosing password login enables them again.
    connect(m_passwordLogin, &QRadioButton::toggled, this, [this](bool on) {
        for (QLineEdit* e : {m_userName, m_userPassword, m_userPasswordAgain})
            e->setEnabled(on);
    });
    newLayout->addWidget(m_loginBox);
    newLayout->addStretch();
    m_pages->addWidget(newPage);

    // An existing file.
    auto* openPage = new QWidget(m_pages);
    openPage->setObjectName(QStringLiteral("openPage"));
    auto* openForm = new QFormLayout(openPage);
    auto* pathRow = new QHBoxLayout;
    m_openPath = field(openPage, "openPath");
    auto* browse = new QPushButton(QStringLiteral("浏览…"), openPage);
    browse->setObjectName(QStringLiteral("browseButton"));
    connect(browse, &QPushButton::clicked, this, [this] {
        // The dialog starts at whatever the path field holds; a cancelled dialog returns an empty
        // name and leaves the field as it was.
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("选择数据库文件"), m_openPath->text(),
                                                          QStringLiteral("数据库文件 (*.iou);;所有文件 (*)"));
        if (!file.isEmpty())
            m_openPath->setText(QDir::toNativeSeparators(file));
    });
    pathRow->addWidget(m_openPath);
    pathRow->addWidget(browse);
    openForm->addRow(QStringLiteral("数据库文件："), pathRow);
    m_openPasswordLabel = new QLabel(QStringLiteral("数据库的密码（密钥）："), openPage);
    m_openPassword = field(openPage, "openPassword", true);
    openForm->addRow(m_openPasswordLabel, m_openPassword);
    // The password row stays hidden until a file fails to open with the built-in password.
    m_openPasswordLabel->hide();
    m_openPassword->hide();
    m_pages->addWidget(openPage);

    // A server.
    auto* serverPage = new QWidget(m_pages);
    serverPage->setObjectName(QStringLiteral("serverPage"));
    auto* serverLayout = new QVBoxLayout(serverPage);
    auto* serverForm = new QFormLayout;
    m_serverHost = field(serverPage, "serverHost");
    m_serverPort = field(serverPage, "serverPort");
    // The placeholders only hint at a value; an empty port or schema field is simply not written.
    m_serverPort->setPlaceholderText(QStringLiteral("5432"));
    m_serverName = field(serverPage, "serverName");
    m_serverName->setText(QStringLiteral("reportstation"));
    m_serverUser = field(serverPage, "serverUser");
    m_serverPassword = field(serverPage, "serverPassword", true);
    m_serverSchema = field(serverPage, "serverSchema");
    m_serverSchema->setPlaceholderText(QStringLiteral("public"));
    serverForm->addRow(QStringLiteral("服务器（名字、地址或套接字文件夹）："), m_serverHost);
    serverForm->addRow(QStringLiteral("端口："), m_serverPort);
    serverForm->addRow(QStringLiteral("数据库："), m_serverName);
    serverForm->addRow(QStringLiteral("用户："), m_serverUser);
    serverForm->addRow(QStringLiteral("密码："), m_serverPassword);
    serverForm->addRow(QStringLiteral("模式（schema）："), m_serverSchema);
    serverLayout->addLayout(serverForm);
    auto* test = new QPushButton(QStringLiteral("测试连接"), serverPage);
    test->setObjectName(QStringLiteral("testButton"));
    connect(test, &QPushButton::clicked, this, [this] {
        // The test runs the same check that Finish runs, including the connection and the table
        // check.
        const QString problem = serverProblem();
        if (problem.isEmpty())
            MessageBox::information(this, QStringLiteral("连接成功：%1").arg(serverFromFields().describe()));
        else
            MessageBox::warning(this, problem);
    });
    serverLayout->addWidget(test, 0, Qt::AlignLeft);
    serverLayout->addStretch();
    m_pages->addWidget(serverPage);

    auto* buttons = new QHBoxLayout;
    m_back = new QPushButton(QStringLiteral("上一步"), this);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_next = new QPushButton(QStringLiteral("下一步"), this);
    m_next->setObjectName(QStringLiteral("nextButton"));
    m_finish = new QPushButton(QStringLiteral("完成"), this);
    m_finish->setObjectName(QStringLiteral("finishButton"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    buttons->addStretch();
    for (QPushButton* b : {m_back, m_next, m_finish, cancel})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    // Back always returns to Choice, since every other page is one step from it; fields keep what
    // was typed.
    connect(m_back, &QPushButton::clicked, this, [this] { showPage(Choice); });
    connect(m_next, &QPushButton::clicked, this, [this] { next(); });
    connect(m_finish, &QPushButton::clicked, this, [this] { finish(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    showPage(Choice);
}

void FirstStartWindow::showPage(Page page) {
    // Valid because the pages were added in Page order.
    m_pages->setCurrentIndex(page);
    m_back->setVisible(page != Choice);
    m_next->setVisible(page == Choice);
    m_finish->setVisible(page != Choice);
    // The login form appears only for an empty new archive; a demo archive gets no first user and
    // no login-mode choice.
    m_loginBox->setVisible(page == NewArchive && m_newEmpty->isChecked());
    (page == Choice ? m_next : m_finish)->setDefault(true);
}

// Connecting to a server is the remaining case, so it is the else branch rather than a test of
// m_connectServer.
void FirstStartWindow::next() {
    if (m_newEmpty->isChecked() || m_newDemo->isChecked())
        showPage(NewArchive);
    else if (m_openFile->isChecked())
        showPage(OpenFile);
    else
        showPage(Server);
}

// An unknown index leaves done false. Only the two caught exception types become warnings;
// anything else propagates. The dialog is accepted only when a finish method returned true without
// throwing.
void FirstStartWindow::finish() {
    bool done = false;
    try {
        switch (m_pages->currentIndex()) {
        case NewArchive:
            done = finishNewArchive();
            break;
        case OpenFile:
            done = finishOpenFile();
            break;
        case Server:
            done = finishServer();
            break;
        default:
            break;
        }
    } catch (const DbError& e) {
        MessageBox::warning(this, e.userMessage());
    } catch (const std::runtime_error& e) {
        MessageBox::warning(this, QString::fromUtf8(e.what()));
    }
    if (done)
        accept();
}

void FirstStartWindow::writeSettings(const QList<QPair<QString, QVariant>>& values) {
    const QString folder = QFileInfo(m_settingsFile).absolutePath();
    // mkpath also creates missing parents; failure becomes a runtime_error that finish() shows as
    // a warning.
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("无法建立设置文件所在的文件夹：%1").arg(folder).toStdString());
    StoreSettings::writeValues(m_settingsFile, values);
}

bool FirstStartWindow::finishNewArchive() {
    const bool demo = m_newDemo->isChecked();
    // Native separators are accepted and turned back into forward slashes before the checks.
    const QString path = QDir::fromNativeSeparators(m_newPath->text().trimmed());
    if (path.isEmpty() || QFileInfo(path).isRelative()) {
        MessageBox::warning(this, QStringLiteral("请写上新数据库文件的完整路径（以 / 开头）。"));
        return false;
    }
    // An existing file is never overwritten; the user is pointed to the open-file choice instead.
    if (QFileInfo::exists(path)) {
        MessageBox::warning(
            this,
            QStringLiteral("这个位置已经有文件了，不会覆盖：%1\n要使用它，请选“打开已有的数据库文件”。").arg(path));
        return false;
    }
    // With demo data, no user is made and the login fields are ignored even if filled in.
    const bool withUser = !demo && m_passwordLogin->isChecked();
    const QString user = m_userName->text().trimmed();
    if (withUser) {
        if (user.isEmpty()) {
            MessageBox::warning(this, QStringLiteral("请写上第一个用户的用户名。"));
            return false;
        }
        // Passwords must match and be at least 5 characters: "abcd" is refused, "abcde" passes.
        if (m_userPassword->text() != m_userPasswordAgain->text() || m_userPassword->text().size() < 5) {
            MessageBox::warning(this, QStringLiteral("两次输入的密码不相同！或密码少于5个字符！"));
            return false;
        }
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        MessageBox::warning(this, QStringLiteral("无法建立数据库所在的文件夹：%1").arg(folder));
        return false;
    }
    const QString key = newArchiveKey();
    // The password is digested before the archive is created; no user means an empty digest that
    // is never used.
    const QString digest = withUser ? QString(users::PasswordDigest(m_userPassword->text())) : QString();
    // The callback gets the new archive's connection. A demo archive is left as createArchiveFile
    // makes it, while an empty one gets its first user, if any, and its login mode.
    createArchiveFile(path, key, demo, [&](DbConnection& db) {
        if (demo)
            return;
        // Nobody is logged in before the archive exists.
        const WriteContext context = WriteContext::atThisWorkstation();
        if (withUser)
            users::addUser(db, context, user, digest);
        // The login mode is written for every empty archive: password login with a user, direct
        // entry without.
        users::writeLoginMode(db, context, QString::fromLatin1(withUser ? PasswordLoginMarker : DirectEntryMarker));
    });
    // The settings are written only after the file exists, so a failure here leaves a file whose
    // key is lost.
    try {
        writeSettings({{QStringLiteral("database/engine"), QStringLiteral("sqlcipher")},
                       {QStringLiteral("database/path"), path},
                       {QStringLiteral("database/password"), key}});
    } catch (const std::runtime_error&) {
        // Nobody could open the new file without its key: it goes again, and nothing is left behind.
        QFile::remove(path);
        throw;
    }
    // The only place the key is shown, in a box the text can be copied from.
    MessageBox::informationToCopy(this,
                                  QStringLiteral("已建立新的数据库：%1\n\n这个数据库的密钥（只显示这一次）：\n%2\n\n"
                                                 "密钥已写入设置文件 %3。%4")
                                      .arg(path, key, m_settingsFile, KeyAdvice));
    return true;
}

// The first attempt uses the built-in password. If the file cannot be read, the password row
// appears and m_passwordAsked makes every later attempt use the typed password instead.
bool FirstStartWindow::finishOpenFile() {
    const QString path = QDir::fromNativeSeparators(m_openPath->text().trimmed());
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        MessageBox::warning(this, QStringLiteral("找不到这个数据库文件：%1").arg(path));
        return false;
    }
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const bool asked = m_passwordAsked;
    const QString password = asked ? m_openPassword->text() : StoreSettings::defaultPassword();
    try {
        SqlCipherConnection db(absolute, password, OpenOptions{false, true});
        // A file that opens but lacks the tables is refused without asking for a password.
        const QStringList missing = missingTables(db);
        if (!missing.isEmpty()) {
            MessageBox::warning(this, QStringLiteral("这个文件不是本系统的数据库（缺少数据表“%1”）：%2")
                                          .arg(missing.join(QStringLiteral("”“")), absolute));
            return false;
        }
        // Schema version errors are DbErrors of another kind and are rethrown to finish().
        checkSchemaVersion(db);
    } catch (const DbError& e) {
        // Only NotADatabase, from a wrong key or a file that is not a database at all, leads to
        // asking for the password.
        if (e.kind() != DbErrorKind::NotADatabase)
            throw;
        m_passwordAsked = true;
        m_openPasswordLabel->show();
        m_openPassword->show();
        m_openPassword->setFocus();
        // The first failure asks for the password; each later one says the password was wrong.
        if (!asked)
            MessageBox::warning(this,
                                QStringLiteral("这个数据库文件不是用程序内置的密码加密的。请输入它的密码（密钥）。"));
        else
            MessageBox::warning(this, QStringLiteral("密码不对，无法打开这个数据库文件（也可能它不是本系统的数据库）。"
                                                     "请再输入一次。"));
        return false;
    }
    QList<QPair<QString, QVariant>> values{{QStringLiteral("database/engine"), QStringLiteral("sqlcipher")},
                                           {QStringLiteral("database/path"), absolute}};
    // The password is stored only when it differs from the built-in one; a file that opened
    // without asking gets just engine and path.
    if (password != StoreSettings::defaultPassword())
        values.append({QStringLiteral("database/password"), password});
    writeSettings(values);
    MessageBox::information(this, QStringLiteral("将使用数据库文件：%1\n设置已写入：%2").arg(absolute, m_settingsFile));
    return true;
}

PgSettings FirstStartWindow::serverFromFields() const {
    PgSettings server;
    server.host = m_serverHost->text().trimmed();
    server.port = m_serverPort->text().trimmed();
    server.database = m_serverName->text().trimmed();
    server.user = m_serverUser->text().trimmed();
    // The password alone is not trimmed, so leading or trailing spaces in it are kept.
    server.password = m_serverPassword->text();
    server.schema = m_serverSchema->text().trimmed();
    return server;
}

// Checks run cheapest first. The database name must be given. The port may be empty, but if given
// it must be a whole number from 1 to 65535, so "0", "70000" and "54a" are refused. Only then does
// it connect, check the tables and the schema version. A DbError becomes its user message followed
// by the server's description.
QString FirstStartWindow::serverProblem() {
    const PgSettings server = serverFromFields();
    if (server.database.isEmpty())
        return QStringLiteral("请写上服务器上的数据库名。");
    if (!server.port.isEmpty()) {
        bool ok = false;
        const int port = server.port.toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return QStringLiteral("端口应是 1 到 65535 之间的数字。");
    }
    try {
        PgConnection db(server);
        const QStringList missing = missingTables(db);
        if (!missing.isEmpty())
            return QStringLiteral(
                       "连接成功，但服务器上的这个数据库还没有本系统的数据表（%1）。请管理员先用数据表所有者的"
                       "设置运行 reportstation-admin init 和 grant。")
                .arg(server.describe());
        ensureCurrentSchema(db); // an older schema is the owner's to upgrade
    } catch (const DbError& e) {
        return e.userMessage() + QStringLiteral("\n（%1）").arg(server.describe());
    }
    return {};
}

bool FirstStartWindow::finishServer() {
    // The check runs again at Finish, so a test beforehand is not required and a server that
    // changed since is caught.
    if (const QString problem = serverProblem(); !problem.isEmpty()) {
        MessageBox::warning(this, problem);
        return false;
    }
    const PgSettings server = serverFromFields();
    // Engine and database name are always written; the other fields are added only when non-empty,
    // so settings fall back to their own defaults for those left blank.
    QList<QPair<QString, QVariant>> values{{QStringLiteral("database/engine"), QStringLiteral("postgresql")},
                                           {QStringLiteral("postgresql/name"), server.database}};
    auto optional = [&](const char* key, const QString& value) {
        if (!value.isEmpty())
            values.append({QLatin1String(key), value});
    };
    optional("postgresql/host", server.host);
    optional("postgresql/port", server.port);
    optional("postgresql/user", server.user);
    optional("postgresql/password", server.password);
    optional("postgresql/schema", server.schema);
    writeSettings(values);
    MessageBox::information(
        this, QStringLiteral("将使用数据库服务器：%1\n设置已写入：%2").arg(server.describe(), m_settingsFile));
    return true;
}

} // namespace rs::setup
