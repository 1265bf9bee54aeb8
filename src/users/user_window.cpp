/*
 * Builds the registered-user window and connects its buttons and list to the functions of
 * user_records. load places the window and fills the PagedList from listUsers; clicking a row
 * copies its name and id into the fields through selectRow. addUser and deleteUser write through
 * OpenDatabase with the logged-in WriteContext and then reload the list. Shared state is m_rows,
 * which holds the rows the list shows and selectRow indexes, and the m_userId label, from which
 * deleteUser reads the chosen id. DbError failures are shown through MessageBox together with
 * their admin-log failure kind.
 */
#include "users/user_window.h"

#include "common/app_state.h"
#include "schema/schema.h"
#include "store/database.h"
#include "store/db_error.h"
#include "users/password_digest.h"
#include "users/user_records.h"
#include "users/user_window_names.h"
#include "widgets/clickable_label.h"
#include "widgets/message_box.h"
#include "widgets/navigation.h"
#include "widgets/paged_list.h"
#include "widgets/plain_text.h"
#include "widgets/twips.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace rs::users {

using namespace rs::names::user_window;

using namespace rs::store;

namespace {

// The box is transparent to the mouse, so a press on it reaches the window beneath, where
// WindowDragger can start a drag.
QFrame* shape(QWidget* parent, const char* name, double left, double top, double width, double height) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setFrameShape(QFrame::Box);
    frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeTwips(frame, left, top, width, height);
    return frame;
}

} // namespace

// m_rows starts as an empty MemoryRows, so a selectRow before the first load sees a count of 0.
// With WA_DeleteOnClose, closing the window deletes it, and the WindowDragger is parented to the
// window and goes with it.
UserWindow::UserWindow(QWidget* parent) : QWidget(parent), m_rows(std::make_shared<MemoryRows>()) {
    setObjectName(QLatin1String(WindowName));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("注册用户管理"));
    buildControls();
    showLabelsAsPlainText(this);
    new WindowDragger(this);
}

UserWindow::~UserWindow() = default;

void UserWindow::buildControls() {
    // All geometry is given in twips and converted through twipsToPixels or placeTwips. The fixed
    // size keeps those absolute positions valid.
    setFixedSize(twipsToPixels(5535), twipsToPixels(3645));
    shape(this, FieldsFrame, 120, 120, 3255, 3375);
    shape(this, ListFrame, 3360, 120, 2025, 3375);
    makeBanner(this, 240, 240, 2895, 855);

    auto label = [this](const char* name, const QString& caption, double pointSize, double left, double top,
                        double width, double height) {
        auto* l = new QLabel(caption, this);
        l->setObjectName(QLatin1String(name));
        l->setFont(windowFont(pointSize));
        // Like the frames, labels let mouse events through, so a drag started on a caption still
        // moves the window.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        placeTwips(l, left, top, width, height);
        return l;
    };
    label(TitleLabel, QStringLiteral("注册用户管理"), 15.75, 240, 1080, 2055, 495)
        ->setStyleSheet(QStringLiteral("color: rgb(0,100,0);"));
    // The label stays empty until a row is chosen; deleteUser takes the id to delete from this
    // text.
    m_userId = label(UserIdLabel, QString(), 14.25, 2280, 1080, 855, 495);
    label(UserNameCaption, QStringLiteral("用户名："), 10.5, 240, 1800, 735, 375);
    label(PasswordCaption, QStringLiteral("密  码："), 10.5, 240, 2400, 735, 255);

    m_userName = new QLineEdit(this);
    m_userName->setObjectName(QLatin1String(UserNameField));
    m_userName->setFont(windowFont(12));
    placeTwips(m_userName, 1080, 1680, 2055, 495);
    // The new user's password is masked: a password must not stand on the screen in the clear.
    m_password = new QLineEdit(this);
    m_password->setObjectName(QLatin1String(PasswordField));
    m_password->setFont(windowFont(12));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // '*'
    placeTwips(m_password, 1080, 2280, 2055, 495);

    auto button = [this](const char* name, const QString& caption, double left, double width) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        placeTwips(b, left, 2880, width, 495);
        return b;
    };
    connect(button(DeleteButton, QStringLiteral("删除"), 240, 615), &QPushButton::clicked, this,
            [this] { deleteUser(); });
    connect(button(AddButton, QStringLiteral("添加"), 960, 1335), &QPushButton::clicked, this, [this] { addUser(); });
    connect(button(ExitButton, QStringLiteral("退出"), 2400, 735), &QPushButton::clicked, this,
            [this] { m_return.leave(this); });

    m_list = new PagedList(this, tenRowGeometry(5280), tenRowTops(), 3600, 1500);
    // The index passed along refers to m_rows, which selectRow checks against its count.
    connect(m_list, &PagedList::rowClicked, this, [this](int, long long index) { selectRow(index); });
}

bool UserWindow::load() {
    move(0, 0);
    placeLeftOfCentre(this);
    return loadUserList();
}

bool UserWindow::loadUserList() {
    // The new rows are gathered apart from m_rows and swapped in only after the whole read
    // succeeded. A failed read keeps what m_rows held before, which is empty from the constructor
    // on the first load.
    auto rows = std::make_shared<MemoryRows>();
    try {
        for (const UserRow& user : listUsers(OpenDatabase()))
            rows->rows.push_back({user.id, {user.name}});
    } catch (const DbError& e) {
        MessageBox::warning(this, adminlog::Failure::UserListNotRead,
                            QStringLiteral("用户列表未能读取：%1").arg(e.userMessage()));
        return false;
    }
    m_rows = std::move(rows);
    m_list->refill(m_rows);
    return true;
}

void UserWindow::selectRow(long long index) {
    // An index out of range, such as 3 when count is 3, clears both the name and the id instead of
    // reading past the end.
    const bool present = index >= 0 && index < m_rows->count();
    m_userName->setText(present ? m_rows->display(index) : QString());
    m_userId->setText(present ? QString::number(m_rows->id(index)) : QString());
}

void UserWindow::addUser() {
    const QString name = m_userName->text();
    // An empty name adds nothing, but the fields are still cleared and the list is reloaded below.
    if (name.isEmpty()) {
        MessageBox::information(this, QStringLiteral("对不起，您未添加项目！"));
    } else {
        bool duplicate = false;
        try {
            // The check and the insert are one transaction, so no other writer can add the same name between
            // them. The system's own comparison: exact, case-sensitive, nothing trimmed.
            DbConnection& db = OpenDatabase();
            Transaction transaction(db);
            db.lockTable(schema::UsersTable);
            duplicate = userNameTaken(db, name);
            if (!duplicate) {
                // The typed password reaches users::addUser only as its PasswordDigest.
                users::addUser(db, loggedInWriteContext(), name, PasswordDigest(m_password->text()));
                // Commit happens only for a new name; on a duplicate the Transaction ends
                // uncommitted.
                transaction.commit();
            }
        } catch (const DbError& e) {
            MessageBox::warning(this, adminlog::Failure::UserNotAdded,
                                QStringLiteral("用户没有添加！%1").arg(e.userMessage()));
        }
        if (duplicate) // told only after the transaction has ended, so no lock is held while the box is open
            MessageBox::information(this, QStringLiteral("对不起，用户名已经存在！"));
    }
    // This runs after every outcome (empty name, duplicate, error or success), so the fields empty
    // and the list shows what the database now holds.
    m_userName->clear();
    loadUserList();
    m_password->clear();
    m_userName->clear();
}

void UserWindow::deleteUser() {
    // The question is asked as destructive, so Enter answers No.
    if (!MessageBox::destructiveQuestion(this, QStringLiteral("真的要删除吗？！")))
        return;
    bool selected = false;
    // With no row chosen the label is empty, the parse fails, and nothing is deleted.
    const qint64 id = m_userId->text().toLongLong(&selected);
    if (!selected)
        return;
    try {
        users::deleteUser(OpenDatabase(), loggedInWriteContext(), id);
    } catch (const DbError& e) {
        MessageBox::warning(this, adminlog::Failure::UserNotDeleted,
                            QStringLiteral("用户没有删除！%1").arg(e.userMessage()));
        // On failure the fields and the list are left as they were, so the same user stays
        // selected.
        return;
    }
    // The id is cleared, so a second press has no id to delete.
    m_userId->clear();
    m_userName->clear();
    loadUserList();
}

void UserWindow::closeEvent(QCloseEvent* e) {
    // The base handler runs first, and then m_return is told the window has closed.
    QWidget::closeEvent(e);
    m_return.closed();
}

} // namespace rs::users
