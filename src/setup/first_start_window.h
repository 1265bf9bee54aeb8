#pragma once

#include "store/settings.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QWidget;

namespace rs::setup {

// The first-start assistant (首次使用设置): shown when the program starts and no setting names a database and none is
// at the default place. It makes a new archive (empty, with its first user or direct entry, or with the
// demonstration data), takes an existing file once it has opened it, or a PostgreSQL database once it has reached
// it; writes the settings file and is accepted. Cancel writes nothing.
class FirstStartWindow : public QDialog {
    Q_OBJECT
public:
    // settings: what the program read; settingsFile: the settings file the assistant writes.
    FirstStartWindow(const store::StoreSettings& settings, const QString& settingsFile, QWidget* parent = nullptr);

    // The settings file written, once accepted.
    QString writtenFile() const { return m_settingsFile; }

private:
    enum Page { Choice, NewArchive, OpenFile, Server };
    void showPage(Page page);
    void next();
    void finish();
    bool finishNewArchive();
    bool finishOpenFile();
    bool finishServer();
    // Connects to the server of the fields and checks its tables; empty when it can be used, else why not.
    QString serverProblem();
    store::PgSettings serverFromFields() const;
    void writeSettings(const QList<QPair<QString, QVariant>>& values);

    store::StoreSettings m_settings;
    QString m_settingsFile;
    QStackedWidget* m_pages = nullptr;
    QRadioButton* m_newEmpty = nullptr;
    QRadioButton* m_newDemo = nullptr;
    QRadioButton* m_openFile = nullptr;
    QRadioButton* m_connectServer = nullptr;
    QLineEdit* m_newPath = nullptr;
    QWidget* m_loginBox = nullptr;
    QRadioButton* m_passwordLogin = nullptr;
    QRadioButton* m_directEntry = nullptr;
    QLineEdit* m_userName = nullptr;
    QLineEdit* m_userPassword = nullptr;
    QLineEdit* m_userPasswordAgain = nullptr;
    QLineEdit* m_openPath = nullptr;
    QLabel* m_openPasswordLabel = nullptr;
    QLineEdit* m_openPassword = nullptr;
    bool m_passwordAsked = false; // the file did not open with the built-in password
    QLineEdit* m_serverHost = nullptr;
    QLineEdit* m_serverPort = nullptr;
    QLineEdit* m_serverName = nullptr;
    QLineEdit* m_serverUser = nullptr;
    QLineEdit* m_serverPassword = nullptr;
    QLineEdit* m_serverSchema = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_finish = nullptr;
};

} // namespace rs::setup
