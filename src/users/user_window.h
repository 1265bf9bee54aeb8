#pragma once

#include "widgets/window_look.h"

#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;

namespace rs {
class MemoryRows;
class PagedList;
} // namespace rs

namespace rs::users {

// The registered user window: lists the users, adds one with a password, deletes one.
class UserWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UserWindow)
public:
    explicit UserWindow(QWidget* parent = nullptr);
    ~UserWindow() override;

    // Places the window and lists the users; a failed read is reported and leaves the list empty.
    bool load();
    PagedList* list() const { return m_list; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    bool loadUserList();
    void selectRow(long long index);
    void addUser();
    void deleteUser();

    QLabel* m_userId = nullptr;
    QLineEdit* m_userName = nullptr;
    QLineEdit* m_password = nullptr;
    PagedList* m_list = nullptr;
    std::shared_ptr<MemoryRows> m_rows;
    ReturnToMain m_return;
};

} // namespace rs::users
