// A store, a modify, a template add and a directory store against a disk that refuses to take more, and a case
// store with an I/O error at each of its writes and syncs in turn. Each time: a clear message that nothing was
// stored and no success message; the file passes the integrity check; the earlier cases are unchanged; the
// fields on screen are kept; and the same action succeeds once the fault is gone.

#include "directories/directory_window_names.h"
#include "fault_vfs.h"
#include "reliability_support.h"
#include "widgets/paged_list_names.h"
#include "workspace/main_window_names.h"

#include <QPointer>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace rs;
using namespace rs::testing;
using namespace rs::names::main_window;
using rs::names::paged_list::rowLabel;

namespace {

const QString DiskFull = QStringLiteral("磁盘已满");
const QString DiskError = QStringLiteral("磁盘错误");

enum class Action { Store, Modify, AddTemplate, StoreDirectory };
enum class Fault { FileSizeLimit, FullFileSystem };
// What happens to the database file while the program has it open, and how it comes back.
enum class Swap { DeletedCopiedBack, MovedAwayAndBack, ReplacedByAnother };

// What the action writes and where to look for it.
struct ActionInfo {
    QString button;
    QString refused;  // how the failure message begins
    bool asks = true; // whether the button asks first
};

ActionInfo infoOf(Action action) {
    switch (action) {
    case Action::Store:
        return {StoreCaseButton, QStringLiteral("病例没有存储！")};
    case Action::Modify:
        return {ModifyCaseButton, QStringLiteral("病例没有修改！")};
    case Action::AddTemplate:
        return {AddTemplateButton, QStringLiteral("模板没有存储！"), false};
    case Action::StoreDirectory:
        return {names::directory_window::StoreButton, QStringLiteral("资料没有存储！")};
    }
    return {};
}

// The file size limit of this process, lowered for a moment and restored.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { lift(); }
    void lift() { setrlimit(RLIMIT_FSIZE, &m_saved); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
};

} // namespace

Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Swap)

class TestFaults : public QObject {
    Q_OBJECT

    int m_tried = 0;

    // A one-line name a line edit holds whole (it keeps at most 32767 characters).
    static QString directoryName(const QString& text) {
        return QString(text).replace(u'\n', u' ').replace(u'\r', u' ').left(32767);
    }
    static void press(QWidget* w, const ActionInfo& info) {
        if (info.asks)
            MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        else
            MessageBox::setNextAnswers({MessageBox::Ok});
        click(w, info.button);
    }

    // Opens the main window on the database at path (which has cases) and prepares the action: the window
    // it runs on, with its fields filled.
    QWidget* prepare(Action action, const QString& text) {
        app::registerWindows();
        QPointer<QWidget> main = workspace::startProgram();
        if (!main)
            return nullptr;
        switch (action) {
        case Action::Store:
            fillReport(main, sampleReport(QStringLiteral("新病人"), 0));
            setTextOf(main, FindingsText, text);
            return main;
        case Action::Modify:
            click(main, RecallCaseButton);
            click(main, rowLabel(0));
            setTextOf(main, FindingsText, text);
            return main;
        case Action::AddTemplate:
            setTextOf(main, TemplateNameBox, QStringLiteral("新模板"));
            setTextOf(main, BodyPartBox, QStringLiteral("头颅"));
            setTextOf(main, FindingsText, text);
            setTextOf(main, DiagnosisText, QStringLiteral("诊断"));
            setTextOf(main, AdviceText, QStringLiteral("建议"));
            return main;
        case Action::StoreDirectory: {
            click(main, PhysiciansButton);
            if (!QTest::qWaitFor([&] { return main.isNull(); }))
                return nullptr;
            QWidget* form2 = topLevel(names::directory_window::PhysiciansWindowName);
            if (form2)
                setTextOf(form2, names::directory_window::NameField, directoryName(text));
            return form2;
        }
        }
        return nullptr;
    }

    // The texts of every field of the window the action runs on.
    static QMap<QString, QString> fieldsOf(QWidget* w) {
        QMap<QString, QString> fields;
        for (const QString& name :
             storedControls() + QStringList{ModalityLabel, NumberLabel, names::directory_window::NameField})
            if (w->findChild<QWidget*>(name))
                fields.insert(name, textOf(w, name));
        return fields;
    }

    // What the action wrote, read back: the case, template or directory entry with the text.
    static qint64 rowsWith(store::DbConnection& db, Action action, const QString& text) {
        switch (action) {
        case Action::Store:
        case Action::Modify:
            return db.scalar(QStringLiteral("select count(*) from X光病例 where 表现=?"), {text});
        case Action::AddTemplate:
            return db.scalar(QStringLiteral("select count(*) from X光模板 where 表现=?"), {text});
        case Action::StoreDirectory:
            return db.scalar(QStringLiteral("select count(*) from 影像医师 where 医师姓名=?"), {directoryName(text)});
        }
        return -1;
    }

    // Runs the action against a fault; checks the refusal, the file, the earlier cases and the fields (with the
    // disk still full, or once an injected I/O error has passed); clears the fault and runs the action again.
    enum class CheckWhile { Faulty, Cleared };
    void refusedThenStored(const QString& database, Action action, const QString& text,
                           const std::function<void()>& makeFault, const std::function<void()>& clearFault,
                           const QString& expectedReason, CheckWhile checkWhile) {
        const QMap<qint64, QStringList> before = allCases(*openPlain(database));
        QWidget* w = prepare(action, text);
        QVERIFY(w);
        const QMap<QString, QString> fields = fieldsOf(w);
        const ActionInfo info = infoOf(action);

        MessageBox::shownTexts().clear();
        makeFault();
        press(w, info);
        if (checkWhile == CheckWhile::Cleared)
            clearFault();
        ++m_tried;
        QVERIFY2(!storeAcknowledged(), qPrintable(MessageBox::shownTexts().join(u'|')));
        QVERIFY2(lastMessage().startsWith(info.refused), qPrintable(lastMessage()));
        QVERIFY2(lastMessage().contains(expectedReason), qPrintable(lastMessage()));
        {
            auto db = openPlain(database);
            QCOMPARE(db->integrityCheck(), QString());
            QCOMPARE(allCases(*db), before);
            QCOMPARE(rowsWith(*db, action, text), 0);
        }
        QCOMPARE(fieldsOf(w), fields);
        if (checkWhile == CheckWhile::Faulty)
            clearFault();

        MessageBox::shownTexts().clear();
        press(w, info);
        QVERIFY2(isStoredMessage(lastMessage()), qPrintable(lastMessage()));
        auto db = openPlain(database);
        QCOMPARE(db->integrityCheck(), QString());
        QCOMPARE(rowsWith(*db, action, text), 1);
    }

    void actions() {
        QTest::addColumn<Action>("action");
        QTest::newRow("store") << Action::Store;
        QTest::newRow("modify") << Action::Modify;
        QTest::newRow("template add") << Action::AddTemplate;
        QTest::newRow("directory store") << Action::StoreDirectory;
    }

    static void addEarlierCases(const QString& database) {
        auto db = openPlain(database);
        addCase(*db, QStringLiteral("旧病例甲"), QStringLiteral("JBLJ"));
        addCase(*db, QStringLiteral("旧病例乙"), QStringLiteral("JBLY"), QStringLiteral("CT"), QString(3000, u'长'));
        addCase(*db, QStringLiteral("旧病例丙"), QStringLiteral("JBLB"));
    }

private slots:
    void initTestCase() {
        // Beyond the file size limit a write fails (EFBIG) instead of ending the process, as in the program.
        std::signal(SIGXFSZ, SIG_IGN);
        FaultVfs::install();
    }
    void cleanupTestCase() { qInfo("full-disk and I/O-error cases tried: %d", m_tried); }

    // The file cannot grow: a file size limit at its present size, as a quota or a full disk leaves it.
    void fileThatCannotGrow_data() { actions(); }
    void fileThatCannotGrow() {
        QFETCH(Action, action);
        Fixture f;
        const QString database = f.settings().databasePath;
        createCaseDatabase(database);
        addEarlierCases(database);
        // Long enough to need new pages in the file whatever the action.
        const QString text = QString(40000, u'肺');
        std::unique_ptr<FileSizeLimit> limit;
        refusedThenStored(
            database, action, text, [&] { limit = std::make_unique<FileSizeLimit>(QFileInfo(database).size()); },
            [&] { limit.reset(); }, DiskFull, CheckWhile::Faulty);
    }

    // A small file system filled to the last byte, freed again afterwards.
    void fullFileSystem_data() { actions(); }
    void fullFileSystem() {
        QFETCH(Action, action);
        Fixture f;
        QString whyNot;
        const QString folder = f.path(QStringLiteral("small-disk"));
        auto mount = TestMount::tmpfs(folder, 2 * 1024 * 1024, &whyNot);
        if (!mount)
            QSKIP(qPrintable(whyNot));
        const QString database = folder + QStringLiteral("/ct.iou");
        store::StoreSettings settings = f.settings();
        settings.databasePath = database;
        store::configureDatabase(settings);
        createCaseDatabase(database);
        addEarlierCases(database);
        QString filler;
        refusedThenStored(
            database, action, QStringLiteral("新的表现\n第二行"), [&] { filler = fillFileSystem(folder); },
            [&] { QVERIFY(QFile::remove(filler)); }, DiskFull, CheckWhile::Faulty);
    }

    // An I/O error at each write, sync, truncation and deletion of a case store in turn, and a full disk at each.
    void ioErrorAtEachStepOfAStore_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("sysErrno");
        QTest::addColumn<QString>("reason");
        QTest::newRow("I/O error") << SQLITE_IOERR << EIO << DiskError;
        QTest::newRow("no space") << SQLITE_FULL << ENOSPC << DiskFull;
    }
    void ioErrorAtEachStepOfAStore() {
        QFETCH(int, error);
        QFETCH(int, sysErrno);
        QFETCH(QString, reason);
        Fixture f;
        const QString pristine = f.path(QStringLiteral("pristine.iou"));
        createCaseDatabase(pristine);
        addEarlierCases(pristine);
        store::StoreSettings settings = f.settings();
        const QString text = QString(3000, u'影');

        // A dry run counts the operations of one store.
        settings.databasePath = f.path(QStringLiteral("count.iou"));
        QVERIFY(QFile::copy(pristine, settings.databasePath));
        store::configureDatabase(settings);
        {
            QPointer<QWidget> w = prepare(Action::Store, text);
            QVERIFY(w);
            FaultVfs::startRecording();
            pressAnswered(w, StoreCaseButton);
            QVERIFY2(isStoredMessage(lastMessage()), qPrintable(lastMessage()));
            delete w;
        }
        const QList<FaultVfs::Event> events = FaultVfs::events();
        FaultVfs::reset();
        QStringList steps;
        for (const FaultVfs::Event& e : events)
            steps << FaultVfs::opName(e.op) + u' ' + e.file;
        qInfo("one store: %lld operations: %s", qint64(events.size()), qPrintable(steps.join(QStringLiteral(", "))));
        QVERIFY(events.size() >= 4);

        for (int step = 1; step <= events.size(); ++step) {
            const QString where = QStringLiteral("step %1 (%2)").arg(step).arg(steps[step - 1]);
            settings.databasePath = f.path(QStringLiteral("step-%1.iou").arg(step));
            QVERIFY(QFile::copy(pristine, settings.databasePath));
            store::configureDatabase(settings);
            refusedThenStored(
                settings.databasePath, Action::Store, text, [&] { FaultVfs::failAt(step, error, sysErrno); },
                [&] {
                    QVERIFY2(FaultVfs::injectedFailures() == 1, qPrintable(where));
                    FaultVfs::reset();
                },
                reason, CheckWhile::Cleared);
            if (QTest::currentTestFailed())
                qWarning("failed at %s", qPrintable(where));
            closeWindows();
            store::closeDatabase();
        }
    }

    // The database file deleted, moved away or replaced while the program has it open. The store says so and
    // writes nothing: not into the file it opened, not beside whatever is at the path now; the lock goes with
    // the file, and reads go on in the file opened. With a file back at the path, the next store opens it (and
    // locks it) and stores there.
    void databaseFileGoneOrReplaced_data() {
        QTest::addColumn<Swap>("swap");
        QTest::newRow("deleted, a copy put back") << Swap::DeletedCopiedBack;
        QTest::newRow("moved away and back") << Swap::MovedAwayAndBack;
        QTest::newRow("replaced by another database") << Swap::ReplacedByAnother;
    }
    void databaseFileGoneOrReplaced() {
        QFETCH(Swap, swap);
        Fixture f;
        const QString database = f.settings().databasePath;
        const QString folder = QFileInfo(database).absolutePath();
        createCaseDatabase(database);
        addEarlierCases(database);
        const QString other = f.path(QStringLiteral("other.iou"));
        createCaseDatabase(other);
        const QString text = QStringLiteral("换了文件以后的表现");
        QWidget* w = prepare(Action::Store, text);
        QVERIFY(w);
        QVERIFY(store::InstanceLock::isHeld(database));
        const QMap<QString, QString> fields = fieldsOf(w);

        // The file the program opened stays reachable under another name, to see that nothing is written into it.
        const QString opened = f.path(QStringLiteral("opened.iou"));
        const QString copy = f.path(QStringLiteral("copy.iou"));
        QVERIFY(QFile::copy(database, copy));
        switch (swap) {
        case Swap::DeletedCopiedBack:
            QCOMPARE(::link(QFile::encodeName(database).constData(), QFile::encodeName(opened).constData()), 0);
            QVERIFY(QFile::remove(database));
            break;
        case Swap::MovedAwayAndBack:
            QVERIFY(QFile::rename(database, opened));
            break;
        case Swap::ReplacedByAnother:
            QCOMPARE(::link(QFile::encodeName(database).constData(), QFile::encodeName(opened).constData()), 0);
            QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(database).constData()), 0);
            break;
        }
        const QByteArray openedBefore = fileDigest(opened);
        const QStringList filesBefore = QDir(folder).entryList(QDir::Files, QDir::Name);
        const QByteArray atPathBefore = fileDigest(database);

        // Twice while the file is away or another one is there: the same message, nothing written anywhere.
        for (int attempt = 0; attempt < 2; ++attempt) {
            MessageBox::shownTexts().clear();
            pressAnswered(w, StoreCaseButton);
            QVERIFY2(!storeAcknowledged(), qPrintable(MessageBox::shownTexts().join(u'|')));
            QVERIFY2(lastMessage().startsWith(QStringLiteral("病例没有存储！数据库文件已被移走或替换：") + database),
                     qPrintable(lastMessage()));
            QVERIFY2(!lastMessage().contains(QStringLiteral("只读")) && !lastMessage().contains(DiskError),
                     qPrintable(lastMessage()));
            QCOMPARE(fileDigest(opened), openedBefore);
            QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), filesBefore);
            QCOMPARE(fileDigest(database), atPathBefore);
            QVERIFY(!store::InstanceLock::isHeld(opened));
            QCOMPARE(fieldsOf(w), fields);
            // The windows go on reading the file opened: the program does not end for want of its file.
            QCOMPARE(store::caseCount(store::OpenDatabase()), 3);
            if (swap == Swap::ReplacedByAnother)
                break; // a file is at the path: the next store opens it
        }
        QCOMPARE(integrityOf(opened), QStringLiteral("ok"));
        QCOMPARE(rowsWith(*openPlain(opened), Action::Store, text), 0);

        switch (swap) {
        case Swap::DeletedCopiedBack:
            QVERIFY(QFile::copy(copy, database));
            break;
        case Swap::MovedAwayAndBack:
            QVERIFY(QFile::rename(opened, database));
            break;
        case Swap::ReplacedByAnother:
            break;
        }
        MessageBox::shownTexts().clear();
        pressAnswered(w, StoreCaseButton);
        QVERIFY2(isStoredMessage(lastMessage()), qPrintable(lastMessage()));
        QCOMPARE(rowsWith(*openPlain(database), Action::Store, text), 1);
        QCOMPARE(store::caseCount(store::OpenDatabase()), swap == Swap::ReplacedByAnother ? 1 : 4);
        QCOMPARE(integrityOf(database), QStringLiteral("ok"));
        if (swap != Swap::MovedAwayAndBack)
            QCOMPARE(rowsWith(*openPlain(opened), Action::Store, text), 0);
        // The lock is on the file at the path now: a second program is refused.
        QVERIFY(store::InstanceLock::isHeld(database));
        QVERIFY(swap == Swap::MovedAwayAndBack || !store::InstanceLock::isHeld(opened));
        store::OpenOptions second;
        second.instanceLock = true;
        try {
            store::SqlCipherConnection(database, defaultPassword(), second);
            QFAIL("a second program opened the database in use");
        } catch (const store::DbError& e) {
            QCOMPARE(e.kind(), store::DbErrorKind::InUse);
        }
    }

    // The folder of the database takes no new file while the program runs (as root, whom file modes do not stop,
    // the store runs with the file rights of nobody): the engine cannot make its journal, and the message says
    // that the folder is not writable, not that the disk failed. Once it is writable again, the store goes through.
    void folderTakesNoJournal() {
        Fixture f;
        const QString folder = f.path(QStringLiteral("records"));
        QVERIFY(QDir().mkpath(folder));
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        // Nobody must reach the folder (and only be refused in it).
        QVERIFY(QFile::setPermissions(QFileInfo(folder).absolutePath(), open));
        store::StoreSettings settings = f.settings();
        settings.databasePath = folder + QStringLiteral("/ct.iou");
        store::configureDatabase(settings);
        createCaseDatabase(settings.databasePath);
        addEarlierCases(settings.databasePath);
        const QString text = QStringLiteral("文件夹不可写时的表现");
        refusedThenStored(
            settings.databasePath, Action::Store, text,
            [&] {
                QVERIFY(QFile::setPermissions(folder, open & ~QFile::WriteOwner));
                if (::geteuid() == 0)
                    ::setfsuid(65534);
                QVERIFY(::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK, AT_EACCESS) != 0);
            },
            [&] {
                if (::geteuid() == 0)
                    ::setfsuid(0);
                QVERIFY(QFile::setPermissions(folder, open));
            },
            QStringLiteral("数据库文件所在的文件夹不可写：") + folder, CheckWhile::Cleared);
    }

    // The other writes meet an I/O error in the middle of their commit: the database file's pages are written
    // but cannot be synced, so the commit must not stand.
    void ioErrorInOtherWrites_data() { actions(); }
    void ioErrorInOtherWrites() {
        QFETCH(Action, action);
        Fixture f;
        const QString database = f.settings().databasePath;
        createCaseDatabase(database);
        addEarlierCases(database);
        refusedThenStored(
            database, action, QStringLiteral("表现\n第二行"),
            [&] { FaultVfs::failOn(FaultVfs::Op::Sync, QFileInfo(database).fileName(), 1, SQLITE_IOERR, EIO); },
            [] {
                QCOMPARE(FaultVfs::injectedFailures(), 1);
                FaultVfs::reset();
            },
            DiskError, CheckWhile::Cleared);
    }
};

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
