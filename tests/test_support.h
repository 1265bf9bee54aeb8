#pragma once

// Shared fixture for window tests: a real database per test (an encrypted file in a temporary folder, or a schema
// of its own on a PostgreSQL server), a fixed date, message boxes answered by the test, and the program's windows
// registered. Where the database lives is test_database.h's part.

#include "common/admin_log.h"
#include "common/app_state.h"
#include "common/clock.h"
#include "schema/program_schema.h"
#include "schema/schema.h"
#include "store/database.h"
#include "store/settings.h"
#include "store/sqlcipher_connection.h"
#include "test_database.h"
#include "widgets/message_box.h"
#include "widgets/navigation.h"
#include "widgets/plain_text.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

namespace rs::testing {

inline const QDate FixedToday(2026, 12, 12);
inline const QString FixedTodayText = QStringLiteral("2026-12-12");

struct ProgramEnded {
    int status;
};

// Deletes every window, so that the next case starts from none. Popups (a combo box's list) are top-level widgets
// too, but their owner deletes them; deleting one first would leave the owner pointing at it.
inline void closeWindows() {
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!w->parentWidget())
            windows << w;
    for (const auto& w : windows)
        delete w.data(); // a window deleted with its owner is already null here
}

class Fixture {
public:
    Fixture() : m_database(m_dir.path()) {
        m_settings.databasePath = m_database.file();
        m_settings.password = store::StoreSettings::defaultPassword();
        if (onServer()) {
            m_settings.engine = store::Engine::PostgreSql;
            m_settings.server = m_database.programServer();
        }
        store::configureDatabase(m_settings);
        // Never the system journal; in a folder of its own, so that the database's folder holds only what the engine
        // and the program make there.
        adminlog::setLogFileForTests(m_dir.filePath(QStringLiteral("log/admin.log")));
        resetAppState();
        MessageBox::reset();
        MessageBox::setAutomatic(true);
        setTodayProvider([] { return FixedToday; });
        nav::setEndProgramHandler([this](int status) { endStatus = status; });
    }
    ~Fixture() {
        closeWindows();
        store::closeDatabase();
        adminlog::setLogFileForTests({});
        setTodayProvider({});
        nav::setEndProgramHandler({});
        MessageBox::reset();
    }
    // A new empty database in direct-entry mode (or password mode).
    store::DbConnection& createDatabase(bool directEntry = true) {
        {
            auto db = m_database.create();
            store::createSchema(*db);
            if (directEntry)
                db->execute(QStringLiteral("update 使用控制 set 进入状态=?"),
                            {QString::fromLatin1(store::DirectEntryMarker)});
        }
        m_database.grantProgramRole();
        return store::OpenDatabase();
    }
    store::DbConnection& db() { return store::OpenDatabase(); }
    // The connection that may change the tables themselves (add a trigger, drop a table): the program's own on the
    // file; on the server the owner's, since the program may log in as the workstations' role, which may not.
    store::DbConnection& ownerDb() {
        if (!onServer())
            return store::OpenDatabase();
        if (!m_owner)
            m_owner = m_database.connect();
        return *m_owner;
    }
    // A connection of its own to the test's database, as another workstation (or another program) has.
    std::unique_ptr<store::DbConnection> otherConnection() const { return m_database.connectAsProgram(); }
    const store::StoreSettings& settings() const { return m_settings; }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // The schema of this test's database on the server.
    QString serverSchema() const { return m_database.server().schema; }

    std::optional<int> endStatus;

private:
    QTemporaryDir m_dir;
    TestDatabase m_database;
    std::unique_ptr<store::DbConnection> m_owner;
    store::StoreSettings m_settings;
};

template <class T = QWidget> T* child(QWidget* window, const QString& name) {
    T* w = window->findChild<T*>(name);
    if (!w)
        qWarning("no control named %s", qPrintable(name));
    return w;
}

inline QString textOf(QWidget* window, const QString& name) {
    QWidget* w = child(window, name);
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        return rs::editorText(m);
    return {};
}

inline void setTextOf(QWidget* window, const QString& name, const QString& text) {
    QWidget* w = child(window, name);
    if (auto* c = qobject_cast<QComboBox*>(w))
        c->setEditText(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        m->setPlainText(text);
}

inline void click(QWidget* window, const QString& name) {
    QWidget* w = child(window, name);
    QVERIFY(w);
    QVERIFY2(w->isEnabled(), qPrintable(name + QStringLiteral(" is disabled")));
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Chooses entry `text` of a list as the user does with the mouse.
inline void choose(QWidget* window, const QString& comboName, const QString& text) {
    auto* c = child<QComboBox>(window, comboName);
    QVERIFY(c);
    const int i = c->findText(text);
    QVERIFY2(i >= 0, qPrintable(text));
    c->setCurrentIndex(i);
    emit c->activated(i);
}

inline QStringList entriesOf(QWidget* window, const QString& comboName) {
    QStringList list;
    auto* c = child<QComboBox>(window, comboName);
    for (int i = 0; c && i < c->count(); ++i)
        list << c->itemText(i);
    return list;
}

// The window of that object name among the visible top-level windows.
inline QWidget* topLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// The visible top-level window of that class (the main window: topLevelOf<workspace::MainWindow>()).
template <class T> T* topLevelOf() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<T*>(w); window && window->isVisible())
            return window;
    return nullptr;
}

// From now on the database refuses writes of that kind ("insert", "update" or "delete") to table, as a full or
// read-only disk would; allowWrites() ends it.
inline void refuseWrites(store::DbConnection& db, const QString& table, const QString& event) {
    if (db.engine() == store::Engine::PostgreSql) {
        db.execute(QStringLiteral("create or replace function refuse_write() returns trigger language plpgsql as $$ "
                                  "begin raise exception 'refused' using errcode = '53100'; end $$"));
        db.execute(
            QStringLiteral("create trigger refuse_%1 before %1 on %2 for each row execute function refuse_write()")
                .arg(event, table));
    } else {
        db.execute(QStringLiteral("create trigger refuse_%1 before %1 on %2 begin select raise(abort, 'refused'); end")
                       .arg(event, table));
    }
}
inline void allowWrites(store::DbConnection& db, const QString& table, const QString& event) {
    if (db.engine() == store::Engine::PostgreSql)
        db.execute(QStringLiteral("drop trigger refuse_%1 on %2").arg(event, table));
    else
        db.execute(QStringLiteral("drop trigger refuse_%1").arg(event));
}

inline qint64 addCase(store::DbConnection& db, const QString& name, const QString& code,
                      const QString& modality = QStringLiteral("X光"), const QString& extra = QStringLiteral("")) {
    QStringList values;
    for (const QString& c : store::schema::caseColumns())
        values << c + extra;
    values[0] = name;
    values[15] = code;
    values[16] = modality;
    store::Params params;
    for (const QString& v : values)
        params.push_back(v);
    return db.insert(store::schema::CaseTable, store::schema::caseColumns(), params);
}

inline qint64 addTemplate(store::DbConnection& db, const QString& table, const QString& name, const QString& part,
                          const QString& modality, const QString& findings = QStringLiteral("表现"),
                          const QString& diagnosis = QStringLiteral("诊断"),
                          const QString& advice = QStringLiteral("建议")) {
    return db.insert(table, store::schema::templateColumns(),
                     {name, part, findings, diagnosis, advice, QStringLiteral("C"), modality, QStringLiteral("B")});
}

inline void addDirectoryEntry(store::DbConnection& db, const QString& table, const QString& nameColumn,
                              const QString& name, const QString& code = QString()) {
    db.insert(table, {nameColumn, QStringLiteral("权限"), QStringLiteral("备注"), QStringLiteral("编码")},
              {name, QStringLiteral("--"), QStringLiteral("--"), code});
}

} // namespace rs::testing
