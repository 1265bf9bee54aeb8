#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;

namespace rs::directories {
class MemoryRows;
class PagedList;
} // namespace rs::directories

namespace rs::users {

// The registered user window: lists the users, adds one with a password, deletes one.
class Form7 final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Form7)
public:
    explicit Form7(QWidget* parent = nullptr);
    ~Form7() override;

    // Places the window and lists the users; a failed read is reported and leaves the list empty.
    bool load();
    directories::PagedList* list() const { return m_list; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    bool loadUserList();
    void selectRow(long long index);
    void addUser();
    void deleteUser();
    void exitToMain();

    QLabel* m_label20 = nullptr;
    QLineEdit* m_text2 = nullptr;
    QLineEdit* m_text1 = nullptr;
    directories::PagedList* m_list = nullptr;
    std::shared_ptr<directories::MemoryRows> m_rows;
    bool m_leaving = false;
};

} // namespace rs::users
