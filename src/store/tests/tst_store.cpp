/*
 * Exercises the encrypted store against files in a temporary folder. Most tests call create(),
 * which makes a new file with the shared password and builds the schema, then drive inserts,
 * queries, recordsets and failure paths on that connection. openError() turns a failed
 * open-and-query into the DbErrorKind that was thrown, so bad files can be compared by kind. The
 * last tests use the process-wide connection instead: configureDatabase must come before
 * OpenDatabase, and closeDatabase releases it so a later test can configure another file.
 */
#include "audit/audit_log.h"
#include "common/safe_file.h"
#include "schema/program_schema.h"
#include "schema/schema.h"
#include "schema_versions.h"
#include "search/search_tables.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/recordset.h"
#include "store/sqlcipher_connection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <sqlite3.h>

using namespace rs::store;

// Registers DbErrorKind with Qt's meta-type system so it can be held in a QVariant, as QTest data
// columns and value comparisons need.
Q_DECLARE_METATYPE(rs::store::DbErrorKind)

class TestStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The password holds quotes, a percent sign and non-ASCII characters, so every open also
    // checks that such characters reach the key intact.
    const QString m_password = QStringLiteral("p'w%d\"测试");

    // Files live inside m_dir and go away with the test object.
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // A file that cannot be opened reads as an empty array.
    static QByteArray contents(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The first option flag creates the file, and creating over an existing file is refused (see
    // creatingOverAnExistingFileIsRefused), so every call needs a name not used before.
    std::unique_ptr<SqlCipherConnection> create(const QString& name) {
        auto db = std::make_unique<SqlCipherConnection>(path(name), m_password, OpenOptions{true, false});
        createSchema(*db);
        return db;
    }
    // A null code leaves 编码 unwritten, so it stays NULL; an empty but non-null code would be
    // written as empty text.
    static void addCase(DbConnection& db, const QString& name, const QString& code = {}) {
        if (code.isNull())
            db.insert(schema::CaseTable, {QStringLiteral("姓名")}, {name});
        else
            db.insert(schema::CaseTable, {QStringLiteral("姓名"), QStringLiteral("编码")}, {name, code});
    }
    // Both the open and a first query run inside the try, so a fault raised by either one is
    // reported; Other means neither threw.
    static DbErrorKind openError(const QString& file, const QString& password, OpenOptions options = {}) {
        try {
            SqlCipherConnection db(file, password, options);
            db.scalar(QStringLiteral("select count(*) from X光病例"));
        } catch (const DbError& e) {
            return e.kind();
        }
        return DbErrorKind::Other;
    }

private slots:
    // Each row is text that encoding, quoting, line-end handling, LIKE wildcards or length could
    // alter on the way in or out.
    void textsRoundTripUnchanged_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("chinese") << QStringLiteral("张三 胸部正位片");
        QTest::newRow("multi-line") << QStringLiteral("第一行\r\n第二行\n第三行\r第四行");
        QTest::newRow("quote") << QStringLiteral("O'Brien \"x\" ’");
        QTest::newRow("percent") << QStringLiteral("50%");
        QTest::newRow("underscore") << QStringLiteral("a_b\\c");
        QTest::newRow("sql") << QStringLiteral("'; drop table 注册用户; --");
        QTest::newRow("outside cp936") << QStringLiteral("😀 𠀀");
        // Empty but not null, so it is stored as empty text and reads back with a value.
        QTest::newRow("empty") << QString(QLatin1String(""));
        QTest::newRow("long") << QString(100000, QChar(0x80ba));
    }
    void textsRoundTripUnchanged() {
        QFETCH(QString, text);
        // The data tag goes into the file name so each row gets a file of its own.
        auto db = create(QStringLiteral("roundtrip-%1.iou").arg(QTest::currentDataTag()));
        addCase(*db, text);
        DbRecordset rs(*db);
        // The text is bound as a parameter, so the quote and SQL rows are compared literally.
        rs.open(QStringLiteral("select * from X光病例 where 姓名=?"), {text});
        QCOMPARE(rs.recordCount(), 1);
        QCOMPARE(rs.field(QStringLiteral("姓名")), text);
        QVERIFY(rs.value(QStringLiteral("姓名")).has_value());
        QVERIFY(!rs.value(QStringLiteral("编码")).has_value()); // never written: NULL, not ""
    }

    // Rows 1 to 5 are added, then 5 and 2 are deleted: 1, 3 and 4 remain, yet the next id is 6,
    // not 5.
    void idsAscendNeverReusedAndCountsExact() {
        auto db = create(QStringLiteral("ids.iou"));
        // An empty table has no next id at all, rather than 1.
        QCOMPARE(db->nextId(schema::CaseTable), std::nullopt);
        for (int i = 0; i < 5; ++i)
            addCase(*db, QString::number(i));
        // Deleting the highest id is what shows ids are not reused.
        deleteById(*db, schema::CaseTable, 5);
        deleteById(*db, schema::CaseTable, 2);
        DbRecordset rs(*db);
        QCOMPARE(db->nextId(schema::CaseTable), std::optional<qint64>(6));
        addCase(*db, QStringLiteral("new"));
        rs.open(QStringLiteral("select * from X光病例 order by id"));
        QCOMPARE(rs.recordCount(), 4);
        QStringList ids;
        for (; !rs.eof(); rs.moveNext())
            ids << rs.field(QStringLiteral("id"));
        // The new row takes id 6, the id nextId announced.
        QCOMPARE(ids, (QStringList{"1", "3", "4", "6"}));
        // Rows are ordered by id, so the last one is the row just added.
        rs.moveLast();
        QCOMPARE(rs.field(QStringLiteral("姓名")), QStringLiteral("new"));
    }

    // The recordset remembers the row it read; the row is then deleted behind its back with raw
    // SQL.
    void updateAndDeleteOfAVanishedRowAreRefused() {
        auto db = create(QStringLiteral("gone.iou"));
        addCase(*db, QStringLiteral("甲"));
        DbRecordset rs(*db);
        rs.open(QStringLiteral("select * from X光病例 where id=1"));
        // rememberRow stores the image read here, which a later updateRemembered compares against.
        rememberRow(*db, rs.image(schema::CaseTable));
        db->execute(QStringLiteral("delete from X光病例"));
        // A vanished row is a result for update but an exception for delete.
        QCOMPARE(updateRemembered(*db, schema::CaseTable, 1, {QStringLiteral("姓名")}, {QStringLiteral("乙")}),
                 WriteResult::Gone);
        QVERIFY_THROWS_EXCEPTION(DbError, deleteById(*db, schema::CaseTable, 1));
        rs.open(QStringLiteral("select * from X光病例 where id=1"));
        QCOMPARE(rs.recordCount(), 0);
        // Reading a field of an empty recordset throws rather than returning empty text.
        QVERIFY_THROWS_EXCEPTION(DbError, rs.field(QStringLiteral("姓名")));
    }

    void codeSearchIgnoresCaseAndTakesWildcardsLiterally() {
        auto db = create(QStringLiteral("like.iou"));
        addCase(*db, QStringLiteral("a"), QStringLiteral("ZS"));
        addCase(*db, QStringLiteral("b"), QStringLiteral("xZSy"));
        addCase(*db, QStringLiteral("c"), QStringLiteral("50%"));
        addCase(*db, QStringLiteral("d"), QStringLiteral("a_b"));
        addCase(*db, QStringLiteral("e"), QStringLiteral("axb"));
        addCase(*db, QStringLiteral("f")); // no code: never matched
        auto names = [&](const QString& code) {
            QStringList found;
            auto c = db->select(QStringLiteral("select 姓名 from X光病例 where 编码 like ? escape '\\' order by id"),
                                {containsPattern(code)});
            // 姓名 is set in every row here, so the optional is always filled.
            while (c->next())
                found << *c->value(0);
            return found.join(u',');
        };
        // ASCII letters compare without case in LIKE, so "zs" finds both ZS and xZSy.
        QCOMPARE(names(QStringLiteral("zs")), QStringLiteral("a,b"));
        QCOMPARE(names(QStringLiteral("%")), QStringLiteral("c"));
        // "_" finds only a_b, not axb, because the wildcard is escaped.
        QCOMPARE(names(QStringLiteral("_")), QStringLiteral("d"));
        // A null code matches every row that has a code; f, whose code is NULL, is left out.
        QCOMPARE(names(QString()), QStringLiteral("a,b,c,d,e"));
    }

    // The connection is closed at the end of the inner block, so everything is on disk before the
    // bytes are read.
    void fileHoldsNoReadableText() {
        const QString secret = QStringLiteral("患者隐私ZXQW");
        {
            auto db = create(QStringLiteral("plain.iou"));
            addCase(*db, secret);
        }
        QFile f(path(QStringLiteral("plain.iou")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(bytes.size() > 0);
        // Table names and CREATE TABLE text are kept in the schema table, so a plain file would
        // show them as UTF-8.
        for (const QString& needle : {secret, schema::CaseTable, schema::UsersTable, QStringLiteral("CREATE TABLE")})
            QVERIFY2(!bytes.contains(needle.toUtf8()), qPrintable(needle));
        // Every plain SQLite file starts with this header.
        QVERIFY(!bytes.startsWith("SQLite format 3"));
    }

    // The returned connection is discarded at once, which closes good.iou before the other opens.
    void badFilesGiveDistinctErrors() {
        create(QStringLiteral("good.iou"));
        QCOMPARE(openError(path(QStringLiteral("missing.iou")), m_password), DbErrorKind::FileMissing);
        // A wrong password gives the same kind as random bytes, so the key is never reported as
        // wrong on its own.
        QCOMPARE(openError(path(QStringLiteral("good.iou")), QStringLiteral("wrong")), DbErrorKind::NotADatabase);

        QFile random(path(QStringLiteral("random.iou")));
        QVERIFY(random.open(QIODevice::WriteOnly));
        // A deterministic filler of 8192 bytes: neither an empty file nor a SQLite header.
        QByteArray junk(8192, '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char((i * 7919) % 251);
        random.write(junk);
        random.close();
        QCOMPARE(openError(random.fileName(), m_password), DbErrorKind::NotADatabase);

        // An ordinary unencrypted SQLite file.
        const QString plainPath = path(QStringLiteral("unencrypted.db"));
        sqlite3* plain = nullptr;
        // Made with the raw sqlite3 API, so it has no key at all.
        QCOMPARE(sqlite3_open(plainPath.toUtf8().constData(), &plain), SQLITE_OK);
        QCOMPARE(sqlite3_exec(plain, "create table t(x); insert into t values(1);", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(plain);
        QCOMPARE(openError(plainPath, m_password), DbErrorKind::Unencrypted);

        // The engine would take an empty file for a new database; it is no database of ours.
        QFile empty(path(QStringLiteral("empty.iou")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        // An empty file is refused by kind, and the size check shows the failed open wrote nothing
        // into it.
        QCOMPARE(openError(empty.fileName(), m_password), DbErrorKind::EmptyFile);
        QCOMPARE(empty.size(), 0);

        // Writing through a read-only open.
        try {
            // The second option flag opens read-only; the write must then fail as ReadOnly, not as
            // a generic error.
            SqlCipherConnection ro(path(QStringLiteral("good.iou")), m_password, OpenOptions{false, true});
            ro.execute(QStringLiteral("delete from X光病例"));
            QFAIL("write through a read-only connection succeeded");
        } catch (const DbError& e) {
            QCOMPARE(e.kind(), DbErrorKind::ReadOnly);
        }
        // The message shown to users must not contain the password.
        QVERIFY(!DbError(DbErrorKind::NotADatabase, {}).userMessage().contains(m_password));
    }

    // begin exclusive keeps the lock until rollback, so the second open in between finds the file
    // locked.
    void lockedDatabaseIsReported() {
        auto holder = create(QStringLiteral("locked.iou"));
        holder->execute(QStringLiteral("begin exclusive"));
        QCOMPARE(openError(path(QStringLiteral("locked.iou")), m_password), DbErrorKind::Locked);
        holder->rollback();
    }

    // Creating over a file that exists throws instead of overwriting it.
    void creatingOverAnExistingFileIsRefused() {
        create(QStringLiteral("exists.iou"));
        QVERIFY_THROWS_EXCEPTION(
            DbError, SqlCipherConnection(path(QStringLiteral("exists.iou")), m_password, OpenOptions{true, false}));
    }

    // A finished file takes its name whole: a name already taken stays as it is unless replacing was asked for, and
    // a file that cannot be synced never takes it.
    void finishedFilesTakeTheirNamesDurably() {
        // Writes the bytes, truncating any earlier content.
        const auto write = [](const QString& file, const QByteArray& bytes) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        };
        const QString from = path(QStringLiteral("finished.part"));
        const QString to = path(QStringLiteral("finished"));
        write(from, "new");
        write(to, "old");
        // Without replace, an existing target fails at the Rename step with EEXIST, and both files
        // keep their content.
        rs::DurableResult result = rs::publishDurably(from, to, false);
        QCOMPARE(int(result.failed), int(rs::DurableStep::Rename));
        QCOMPARE(result.error, EEXIST);
        QCOMPARE(contents(to), QByteArray("old"));
        QCOMPARE(contents(from), QByteArray("new"));
        // With replace, the source takes the name and no longer exists under its own.
        result = rs::publishDurably(from, to, true);
        QVERIFY(result.ok());
        QCOMPARE(contents(to), QByteArray("new"));
        QVERIFY(!QFile::exists(from));
        // A missing source fails at the Sync step with ENOENT, before any rename, so the target
        // keeps "new".
        result = rs::publishDurably(path(QStringLiteral("never-written")), to, true);
        QCOMPARE(int(result.failed), int(rs::DurableStep::Sync));
        QCOMPARE(result.error, ENOENT);
        QCOMPARE(contents(to), QByteArray("new"));
        write(from, "first");
        // A free name is taken even without replace.
        QVERIFY(rs::publishDurably(from, path(QStringLiteral("fresh")), false).ok());
        QCOMPARE(contents(path(QStringLiteral("fresh"))), QByteArray("first"));
        // The folder sync reports the errno it met rather than throwing.
        QCOMPARE(rs::syncFolderToMedium(path(QStringLiteral("no-such-folder"))), ENOENT);
    }

    // ContinueOnError runs each step, keeps going after a DbError and remembers the first one; "c"
    // runs after the failing step.
    void errorPolicies() {
        auto db = create(QStringLiteral("policy.iou"));
        QStringList done;
        ContinueOnError steps;
        steps([&] { done << "a"; });
        steps([&] { db->execute(QStringLiteral("select * from 没有的表")); });
        steps([&] { done << "c"; });
        QCOMPARE(done, (QStringList{"a", "c"}));
        QVERIFY(steps.failed());
        QCOMPARE(steps.firstError()->kind(), DbErrorKind::NoSuchTable);
    }

    // Each round binds 2 to outer (乙, 丙) and 1 to inner (甲, …) with the same SQL text while outer
    // is still open.
    void reusedStatementsKeepResultsApart() {
        auto db = create(QStringLiteral("reuse.iou"));
        for (const char* name : {"甲", "乙", "丙"})
            addCase(*db, QString::fromUtf8(name));
        const QString sql = QStringLiteral("select 姓名 from X光病例 where id >= ? order by id");
        for (int round = 0; round < 3; ++round) {
            auto outer = db->select(sql, {qint64(2)});
            QVERIFY(outer->next());
            // The same text while the first is still open gets a statement of its own.
            auto inner = db->select(sql, {qint64(1)});
            QVERIFY(inner->next());
            QCOMPARE(*inner->value(0), QStringLiteral("甲"));
            QCOMPARE(*outer->value(0), QStringLiteral("乙"));
            QVERIFY(outer->next());
            QCOMPARE(*outer->value(0), QStringLiteral("丙"));
            QVERIFY(!outer->next());
        }
        // A statement given back after an unfinished read starts afresh with new parameters.
        auto partial = db->select(sql, {qint64(1)});
        QVERIFY(partial->next());
        partial.reset();
        auto again = db->select(sql, {qint64(3)});
        QVERIFY(again->next());
        QCOMPARE(*again->value(0), QStringLiteral("丙"));
        QVERIFY(!again->next());
    }

    // Two calls return the same object, and the schema create() built is there.
    void processWideConnectionIsOpenedOnce() {
        create(QStringLiteral("shared.iou"));
        configureDatabase({path(QStringLiteral("shared.iou")), m_password});
        DbConnection* first = &OpenDatabase();
        QCOMPARE(&OpenDatabase(), first);
        QVERIFY(OpenDatabase().tableExists(schema::UsageControlTable));
        // Closing lets a later test configure another file.
        closeDatabase();
    }

    // A file of an older version (1: made before versions were recorded; 2: without the drafts) is upgraded when
    // the program opens it: first copied beside itself, byte for byte, then upgraded with every row kept; the next
    // open finds nothing to do. A newer file is refused, each time it is opened, and left as it is.
    void anOlderFileIsUpgradedWhenOpened_data() {
        // One row for each version older than the current one.
        QTest::addColumn<int>("version");
        for (int version = 1; version < CurrentSchemaVersion; ++version)
            QTest::addRow("version %d", version) << version;
    }
    void anOlderFileIsUpgradedWhenOpened() {
        QFETCH(int, version);
        // Its own folder, so the listing checks see only this test's files.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("ct.iou"));
        {
            SqlCipherConnection db(file, m_password, OpenOptions{true, false});
            createSchema(db);
            addCase(db, QStringLiteral("张三"), QStringLiteral("ZS"));
            db.insert(schema::UsersTable, {QStringLiteral("用户名")}, {QStringLiteral("管理员")});
            // turnBackSchema rewinds the fresh file to the given version, with its rows.
            rs::testing::turnBackSchema(db, version);
            QCOMPARE(schemaVersion(db), version);
        }
        // A known permission mode that the backup must copy.
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
        const QByteArray older = contents(file);
        auto rows = [](DbConnection& db) {
            QStringList found;
            auto c = db.select(
                QStringLiteral("select id || 姓名 || 编码 from X光病例 union all select 用户名 from 注册用户"));
            while (c->next())
                found << c->value(0).value_or(QString());
            return found;
        };

        // The upgrade happens inside OpenDatabase; schemaUpgradeAtOpen reports what it did.
        configureDatabase({file, m_password});
        DbConnection& db = OpenDatabase();
        // For version 2 the backup is ct.iou.v2-backup beside the file.
        const QString backup = file + QStringLiteral(".v%1-backup").arg(version);
        QCOMPARE(schemaUpgradeAtOpen().from, version);
        QCOMPARE(schemaUpgradeAtOpen().to, CurrentSchemaVersion);
        QCOMPARE(schemaUpgradeAtOpen().backup, backup);
        QCOMPARE(schemaVersion(db), CurrentSchemaVersion);
        QCOMPARE(rows(db), (QStringList{QStringLiteral("1张三ZS"), QStringLiteral("管理员")}));
        QCOMPARE(caseCount(db), 1);
        // The side table's indexes as a new database has them, whatever the version had.
        QVERIFY(db.indexExists(QStringLiteral("病例概要_报告日期全")));
        QVERIFY(!db.indexExists(QStringLiteral("病例概要_报告日期")));
        QVERIFY(!db.indexExists(QStringLiteral("病例概要_影像分类")));
        // The backup holds the bytes as they were before the upgrade, unchanged.
        QCOMPARE(contents(backup), older);
        QCOMPARE(QFile::permissions(backup), QFile::permissions(file));
        {
            // Opened read-only, so checking the backup cannot alter it.
            SqlCipherConnection copy(backup, m_password, OpenOptions{false, true});
            QCOMPARE(schemaVersion(copy), version);
            QCOMPARE(rows(copy), rows(db));
            // Each table exists in the backup only from the version that brought it.
            QCOMPARE(copy.tableExists(schema::DraftsTable), version >= 3);
            QCOMPARE(copy.tableExists(schema::AuditTable), version >= 4);
            QCOMPARE(copy.tableExists(schema::DicomOutboxTable), version >= 5);
            QCOMPARE(copy.tableExists(schema::WordIndexTable), version >= 6);
            QCOMPARE(copy.tableExists(schema::WaitingWordsTable), version >= 7);
        }
        // The upgrade is the trail's first event.
        const std::vector<AuditRow> trail = auditRows(db, {});
        QCOMPARE(trail.size(), size_t(1));
        QCOMPARE(trail[0].action, audit::Upgrade);
        // The after text names the versions, e.g. from 2 to the current version.
        QCOMPARE(*trail[0].after,
                 QStringLiteral("{\"从版本\":\"%1\",\"到版本\":\"%2\"}").arg(version).arg(CurrentSchemaVersion));
        closeDatabase();
        // The second open finds the current version and does not upgrade again.
        OpenDatabase();
        QVERIFY(!schemaUpgradeAtOpen().upgraded());
        QVERIFY(OpenDatabase().tableExists(schema::DraftsTable));
        QVERIFY(verifyAuditChain(OpenDatabase()).intact);
        // Exactly the file and one backup, so the reopen made no second copy.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 (QStringList{QStringLiteral("ct.iou"), QStringLiteral("ct.iou.v%1-backup").arg(version)}));

        // Marks the file as newer than this program can read.
        writeSchemaVersion(OpenDatabase(), CurrentSchemaVersion + 1);
        closeDatabase();
        const QByteArray newer = contents(file);
        const QString refused = QStringLiteral("数据库的版本（%1）比本程序（%2）新，请使用新版本的程序。")
                                    .arg(CurrentSchemaVersion + 1)
                                    .arg(CurrentSchemaVersion);
        // Refused on both tries, so a first refusal leaves nothing behind that changes the second.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                OpenDatabase();
                QFAIL("a newer file was opened");
            } catch (const DbError& e) {
                QCOMPARE(e.kind(), DbErrorKind::SchemaTooNew); // not InUse: the refused open keeps no lock
                QCOMPARE(e.userMessage(), refused);
            }
        }
        // The refused opens left the file byte for byte as it was and made no backup.
        QCOMPARE(contents(file), newer);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
