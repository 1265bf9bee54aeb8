// What every engine behind DbConnection must do alike. Runs on the embedded engine, and with
// RS_TEST_ENGINE=postgresql on a PostgreSQL server.
#include "audit/audit_log.h"
#include "schema/archive_copy.h"
#include "schema/program_schema.h"
#include "schema/schema.h"
#include "schema/upgrade.h"
#include "schema_versions.h"
#include "store/db_error.h"
#include "store/pg_connection.h"
#include "store/recordset.h"
#include "test_database.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace rs::store;
using rs::testing::onServer;
using rs::testing::TestDatabase;

Q_DECLARE_METATYPE(rs::store::DbErrorKind)

namespace {

// A database with every table, on the engine under test.
struct Db {
    QTemporaryDir dir;
    TestDatabase database{dir.path()};
    std::unique_ptr<DbConnection> conn = database.create();
    Db() { createSchema(*conn); }
    DbConnection& operator*() { return *conn; }
    DbConnection* operator->() { return conn.get(); }
};

qint64 addCase(DbConnection& db, const QString& name, const Value& code = std::nullopt) {
    QStringList columns{QStringLiteral("姓名")};
    Params values{name};
    if (code) {
        columns << QStringLiteral("编码");
        values.push_back(*code);
    }
    return db.insert(schema::CaseTable, columns, values);
}

QStringList column(DbConnection& db, const QString& sql, const Params& params = {}) {
    QStringList values;
    auto c = db.select(sql, params);
    while (c->next())
        values << c->value(0).value_or(QStringLiteral("<null>"));
    return values;
}

} // namespace

class TestEngine : public QObject {
    Q_OBJECT

private slots:
    void serverTextsOfNeutralSql_data() {
        QTest::addColumn<QString>("neutral");
        QTest::addColumn<QString>("server");
        QTest::newRow("plain select keeps its own order") << "select * from X光病例"
                                                          << "select * from X光病例";
        QTest::newRow("with a condition") << "select 姓名 from X光病例 where 编码 ilike ? escape '\\'"
                                          << "select 姓名 from X光病例 where 编码 ilike $1 escape '\\'";
        QTest::newRow("question mark in a literal") << "select * from 注册用户 where 用户名='?' and 密码=?"
                                                    << "select * from 注册用户 where 用户名='?' and 密码=$1";
        QTest::newRow("own order") << "select id from X光病例 where id > ? order by id limit ?"
                                   << "select id from X光病例 where id > $1 order by id limit $2";
        QTest::newRow("function of a column") << "select coalesce(姓名, '') from X光病例"
                                              << "select coalesce(姓名, '') from X光病例";
        QTest::newRow("aggregate") << "select count(*) from X光病例"
                                   << "select count(*) from X光病例";
        QTest::newRow("no table") << "select nextval(?::regclass)"
                                  << "select nextval($1::regclass)";
        QTest::newRow("grouped") << "select 部位 from X光模板 group by 部位 order by min(id)"
                                 << "select 部位 from X光模板 group by 部位 order by min(id)";
        QTest::newRow("distinct") << "select distinct (部位) from X光模板"
                                  << "select distinct (部位) from X光模板";
        QTest::newRow("subquery") << "select * from 注册用户 where id=(select max(id) from 注册用户)"
                                  << "select * from 注册用户 where id=(select max(id) from 注册用户)";
        QTest::newRow("a sequence") << "select last_value, is_called from public.\"x光病例_id_seq\""
                                    << "select last_value, is_called from public.\"x光病例_id_seq\"";
        QTest::newRow("words in a literal are no clause")
            << "select * from 使用医院 where 医院名称='order by' or 备注=?"
            << "select * from 使用医院 where 医院名称='order by' or 备注=$1";
        QTest::newRow("not a select") << "update X光病例 set 姓名=? where id=?"
                                      << "update X光病例 set 姓名=$1 where id=$2";
    }
    void serverTextsOfNeutralSql() {
        QFETCH(QString, neutral);
        QFETCH(QString, server);
        QCOMPARE(PgConnection::translate(neutral), server);
    }

    void textsRoundTripUnchanged_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("chinese") << QStringLiteral("张三 胸部正位片");
        QTest::newRow("multi-line") << QStringLiteral("第一行\r\n第二行\n第三行\r第四行\t末尾  ");
        QTest::newRow("quotes") << QStringLiteral("O'Brien \"x\" ’ $1 ? $$");
        QTest::newRow("wildcards and backslash") << QStringLiteral("50% a_b\\c");
        QTest::newRow("sql") << QStringLiteral("'; drop table 注册用户; --");
        QTest::newRow("outside cp936") << QStringLiteral("😀 𠀀 €");
        QTest::newRow("empty") << QString(QLatin1String(""));
        QTest::newRow("long") << QString(100000, QChar(0x80ba));
    }
    void textsRoundTripUnchanged() {
        QFETCH(QString, text);
        Db db;
        const qint64 id = addCase(*db, text);
        DbRecordset rs(*db);
        rs.open(QStringLiteral("select * from X光病例 where 姓名=?"), {text});
        QCOMPARE(rs.recordCount(), 1);
        QCOMPARE(rs.field(QStringLiteral("id")), QString::number(id));
        QCOMPARE(rs.field(QStringLiteral("姓名")), text);
        QVERIFY(rs.value(QStringLiteral("姓名")).has_value());
        QVERIFY(!rs.value(QStringLiteral("编码")).has_value()); // never written: NULL, not ""
    }

    // The file keeps the character 0 like any other; the server cannot hold it and refuses the whole write rather
    // than keep the text cut short.
    void characterZero() {
        Db db;
        const QString text = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        if (!onServer()) {
            const qint64 id = addCase(*db, text);
            auto cursor = db->select(QStringLiteral("select 姓名 from X光病例 where id=?"), {id});
            QVERIFY(cursor->next());
            QCOMPARE(cursor->value(0), std::optional<QString>(text));
            return;
        }
        try {
            addCase(*db, text);
            QFAIL("a text with the character 0 was written");
        } catch (const DbError& e) {
            QCOMPARE(e.kind(), DbErrorKind::UnstorableText);
            QVERIFY(e.userMessage().contains(QStringLiteral("没有写入")));
        }
        QCOMPARE(db->scalar(QStringLiteral("select count(*) from X光病例")), 0);
    }

    // The server keeps a changed row elsewhere on disk and has no order of its own: a select that asks for the id
    // order gets it, on both engines.
    void plainSelectsReturnRowsInIdOrder() {
        Db db;
        for (const char* name : {"甲", "乙", "丙", "丁"})
            addCase(*db, QString::fromUtf8(name), QStringLiteral("X"));
        db->execute(QStringLiteral("update X光病例 set 性别='女' where id in (1, 3)"));
        db->execute(QStringLiteral("update X光病例 set 姓名=姓名 where id=2"));
        DbRecordset rs(*db);
        rs.open(QStringLiteral("select * from X光病例 order by id"));
        QStringList ids;
        for (; !rs.eof(); rs.moveNext())
            ids << rs.field(QStringLiteral("id"));
        QCOMPARE(ids, (QStringList{"1", "2", "3", "4"}));
        rs.moveLast();
        QCOMPARE(rs.field(QStringLiteral("姓名")), QStringLiteral("丁"));
        QCOMPARE(
            column(*db, QStringLiteral(
                            "select 姓名 || '|' || coalesce(性别, '') from X光病例 where 年龄 is null order by id")),
            (QStringList{"甲|女", "乙|", "丙|女", "丁|"}));
    }

    void idsAscendNeverReusedAndCountsExact() {
        Db db;
        QCOMPARE(db->nextId(schema::CaseTable), std::nullopt);
        QCOMPARE(caseTableStats(*db).nextId, std::nullopt);
        for (int i = 1; i <= 6; ++i)
            QCOMPARE(addCase(*db, QString::number(i)), qint64(i));
        QCOMPARE(db->execute(QStringLiteral("delete from X光病例 where id >= ?"), {5}), 2); // one statement, two rows
        QCOMPARE(db->execute(QStringLiteral("delete from X光病例 where id=2")), 1);
        QCOMPARE(db->nextId(schema::CaseTable), std::optional<qint64>(7));
        QCOMPARE(addCase(*db, QStringLiteral("new")), qint64(7));
        const CaseTableStats stats = caseTableStats(*db);
        QCOMPARE(stats.count, 4);
        QCOMPARE(caseCount(*db), 4);
        QCOMPARE(db->scalar(QStringLiteral("select count(*) from X光病例")), 4);
        QCOMPARE(stats.firstId, 1);
        QCOMPARE(stats.lastId, 7);
        QCOMPARE(stats.nextId, std::optional<qint64>(8));
        QCOMPARE(column(*db, QStringLiteral("select id from X光病例 order by id")), (QStringList{"1", "3", "4", "7"}));
    }

    // On the server a workstation can take a number before it stores the case (the printed report's number).
    void reservedIdsAreGivenToNoOtherRow() {
        Db db;
        addCase(*db, QStringLiteral("a"));
        const std::optional<qint64> reserved = db->reserveId(schema::CaseTable);
        if (!onServer()) {
            QCOMPARE(reserved, std::nullopt); // one workstation per file: the next id stays the next id
            return;
        }
        QCOMPARE(reserved, std::optional<qint64>(2));
        QCOMPARE(db->nextId(schema::CaseTable), std::optional<qint64>(3));
        auto other = db.database.connect();
        QCOMPARE(addCase(*other, QStringLiteral("b")), 3);
        QCOMPARE(db->insert(schema::CaseTable, {QStringLiteral("id"), QStringLiteral("姓名")},
                            {*reserved, QStringLiteral("c")}),
                 2);
        QCOMPARE(addCase(*db, QStringLiteral("d")), 4);
        QCOMPARE(column(*db, QStringLiteral("select 姓名 from X光病例 order by id")),
                 (QStringList{"a", "c", "b", "d"}));
        QCOMPARE(caseCount(*db), 4);
    }

    // The forms each engine writes in its own dialect do the same on both.
    void dialectFormsActAlike() {
        Db db;
        const QString table = QStringLiteral("试验");
        const QStringList columns{QStringLiteral("键"), QStringLiteral("值")};
        db->execute(QStringLiteral("create table 试验 (键 %1 primary key, 值 %2 not null, 注 %3)%4")
                        .arg(db->textType(8), db->integerType(), db->textType(20), db->keyOrderedTableOption()));
        const auto rows = [&] { return column(*db, QStringLiteral("select 键 || ':' || 值 from 试验 order by 键")); };
        // A row whose key is there is left as it is; the others are added.
        db->execute(db->insertOrIgnore(table, columns.join(u','), QStringLiteral("(?,?),(?,?)")), {"a", 1, "b", 2});
        db->execute(db->insertOrIgnore(table, columns.join(u','), QStringLiteral("(?,?),(?,?)")), {"a", 9, "c", 3});
        QCOMPARE(rows(), (QStringList{"a:1", "b:2", "c:3"}));
        // The value of a row there is combined with the new one; a new row takes the new value, 64 bits whole.
        const qint64 high = qint64(1) << 62;
        db->execute(db->insertCombining(table, columns, 1, QStringLiteral("|"), 3), {"a", 4, "b", 2, "d", high});
        QCOMPARE(rows(), (QStringList{"a:5", "b:2", "c:3", "d:" + QString::number(high)}));
        {
            Transaction tx(*db);
            // The value in the row there now: the one inserted, or the one kept (not overwritten).
            QCOMPARE(db->insertOrKeep(table, columns, {"e", 7}, columns[0], columns[1]), Value(QStringLiteral("7")));
            QCOMPARE(db->insertOrKeep(table, columns, {"a", 8}, columns[0], columns[1]), Value(QStringLiteral("5")));
            // A locked row is read by its holder, and skipped by another that asks to skip it.
            auto c = db->select(QStringLiteral("select 键 from 试验 where 键 = ?") + db->rowLockClause(), {"a"});
            QVERIFY(c->next());
            c.reset();
            if (onServer()) {
                auto other = db.database.connect();
                QCOMPARE(column(*other, QStringLiteral("select 键 from 试验 order by 键") + other->rowLockClause(true)),
                         (QStringList{"b", "c", "d"}));
            }
            tx.commit();
        }
        QCOMPARE(rows(), (QStringList{"a:5", "b:2", "c:3", "d:" + QString::number(high), "e:7"}));
        // Whole days between two dates, across a leap day and backwards.
        db->execute(QStringLiteral("update 试验 set 注 = '2024-02-27' where 键 = 'a'"));
        db->execute(QStringLiteral("update 试验 set 注 = '2024-03-01' where 键 = 'b'"));
        const QString days = db->daysBetween(QStringLiteral("x.注"), QStringLiteral("y.注"));
        QCOMPARE(db->scalar(QStringLiteral("select %1 from 试验 x, 试验 y where x.键 = 'a' and y.键 = 'b'").arg(days)),
                 3);
        QCOMPARE(db->scalar(QStringLiteral("select %1 from 试验 x, 试验 y where x.键 = 'b' and y.键 = 'a'").arg(days)),
                 -3);
        // Ids one condition holds, as many as it may.
        std::vector<qint64> ids;
        for (qint64 id = 1; id <= qint64(db->mostIdsPerCondition()); ++id)
            ids.push_back(id * 2);
        for (qint64 id = 1; id <= 4; ++id)
            addCase(*db, QString::number(id));
        const auto [condition, params] = db->idListCondition(QStringLiteral("id"), ids);
        QCOMPARE(column(*db, QStringLiteral("select 姓名 from X光病例 where %1 order by id").arg(condition), params),
                 (QStringList{"2", "4"}));
    }

    void codeSearchIgnoresCaseAndTakesWildcardsLiterally() {
        Db db;
        addCase(*db, QStringLiteral("a"), QStringLiteral("ZS"));
        addCase(*db, QStringLiteral("b"), QStringLiteral("xZsy"));
        addCase(*db, QStringLiteral("c"), QStringLiteral("50%"));
        addCase(*db, QStringLiteral("d"), QStringLiteral("a_b"));
        addCase(*db, QStringLiteral("e"), QStringLiteral("axb\\"));
        addCase(*db, QStringLiteral("f")); // no code: never matched
        addCase(*db, QStringLiteral("g"),
                QStringLiteral("Q").repeated(20000) + QStringLiteral("zS")); // a very long name's
        auto names = [&](const QString& code) {
            return column(*db,
                          QStringLiteral("select 姓名 from X光病例 where %1 order by id")
                              .arg(db->containsCondition(QStringLiteral("编码"))),
                          {containsPattern(code)})
                .join(u',');
        };
        QCOMPARE(names(QStringLiteral("zs")), QStringLiteral("a,b,g"));
        QCOMPARE(names(QStringLiteral("ZS")), QStringLiteral("a,b,g"));
        QCOMPARE(names(QStringLiteral("%")), QStringLiteral("c"));
        QCOMPARE(names(QStringLiteral("_")), QStringLiteral("d"));
        QCOMPARE(names(QStringLiteral("\\")), QStringLiteral("e"));
        QCOMPARE(names(QString()), QStringLiteral("a,b,c,d,e,g"));
    }

    void optimisticLock_data() {
        QTest::addColumn<QString>("meanwhile"); // what another workstation does between the read and the write
        QTest::addColumn<int>("expected");
        QTest::newRow("nothing") << "" << int(WriteResult::Done);
        QTest::newRow("changed the findings")
            << "update X光病例 set 表现='改过' where id=1" << int(WriteResult::Changed);
        QTest::newRow("wrote the same values") << "update X光病例 set 表现=表现 where id=1" << int(WriteResult::Done);
        QTest::newRow("filled a NULL column") << "update X光病例 set 建议='' where id=1" << int(WriteResult::Changed);
        QTest::newRow("deleted it") << "delete from X光病例 where id=1" << int(WriteResult::Gone);
        QTest::newRow("changed another case") << "update X光病例 set 表现='x' where id=2" << int(WriteResult::Done);
    }
    void optimisticLock() {
        QFETCH(QString, meanwhile);
        QFETCH(int, expected);
        Db db;
        db->insert(schema::CaseTable, {QStringLiteral("姓名"), QStringLiteral("表现")},
                   {QStringLiteral("张三"), QStringLiteral("原文\n第二行")});
        addCase(*db, QStringLiteral("李四"));
        DbRecordset rs(*db);
        rs.open(QStringLiteral("select * from X光病例 where id=?"), {1});
        const RowImage read = rs.image(schema::CaseTable);
        rs.close();
        QCOMPARE(read.id, 1);
        QVERIFY(!read.values[read.columns.indexOf(QStringLiteral("建议"))].has_value());

        auto other = db.database.connect();
        if (!meanwhile.isEmpty())
            other->execute(meanwhile);
        const QStringList before =
            column(*db, QStringLiteral("select 姓名 || '|' || coalesce(表现, '') from X光病例 order by id"));

        const WriteResult result = updateUnchanged(*db, read, {QStringLiteral("姓名"), QStringLiteral("表现")},
                                                   {QStringLiteral("张三丰"), QStringLiteral("新的")});
        QCOMPARE(int(result), expected);
        const QStringList after =
            column(*db, QStringLiteral("select 姓名 || '|' || coalesce(表现, '') from X光病例 order by id"));
        if (result != WriteResult::Done) {
            QCOMPARE(after, before); // nothing overwritten
            return;
        }
        QCOMPARE(after.first(), QStringLiteral("张三丰|新的"));
        // What was written is now what this workstation knows of the row: a second change goes through.
        const std::optional<RowImage> known = rememberedRow(*db, schema::CaseTable, 1);
        QVERIFY(known);
        QCOMPARE(updateUnchanged(*db, *known, {QStringLiteral("表现")}, {QStringLiteral("再改")}), WriteResult::Done);
        QCOMPARE(updateUnchanged(*db, *known, {QStringLiteral("表现")}, {QStringLiteral("旧的知识")}),
                 WriteResult::Changed);
    }

    // What a connection read is its own: another connection (another workstation, or the database opened anew)
    // finds nothing of it, and a row deleted through the connection is forgotten there.
    void aConnectionRemembersOnlyWhatItRead() {
        Db db;
        addCase(*db, QStringLiteral("甲"));
        addCase(*db, QStringLiteral("乙"));
        DbRecordset rs(*db);
        rs.open(QStringLiteral("select * from X光病例 where id=?"), {1});
        rememberRow(*db, rs.image(schema::CaseTable));
        auto other = db.database.connect();
        QVERIFY(rememberedRow(*db, schema::CaseTable, 1));
        QVERIFY(!rememberedRow(*other, schema::CaseTable, 1));

        // The other connection's write does not become what the first one read: its own write is refused.
        rs.open(QStringLiteral("select * from X光病例 where id=?"), {1});
        rememberRow(*other, rs.image(schema::CaseTable));
        QCOMPARE(updateRemembered(*other, schema::CaseTable, 1, {QStringLiteral("姓名")}, {QStringLiteral("丙")}),
                 WriteResult::Done);
        QCOMPARE(updateRemembered(*db, schema::CaseTable, 1, {QStringLiteral("姓名")}, {QStringLiteral("丁")}),
                 WriteResult::Changed);
        QCOMPARE(column(*db, QStringLiteral("select 姓名 from X光病例 where id=1")), QStringList{QStringLiteral("丙")});

        rs.open(QStringLiteral("select * from X光病例 where id=?"), {2});
        rememberRow(*db, rs.image(schema::CaseTable));
        deleteById(*db, schema::CaseTable, 2);
        QVERIFY(!rememberedRow(*db, schema::CaseTable, 2));
        QVERIFY(rememberedRow(*db, schema::CaseTable, 1));
    }

    // The one list of the program's tables is every table a new database holds (on a file all but the audit trail's
    // head, which only a server keeps): grants, copies and the server's messages go by it.
    void programTablesAreTheTablesMade() {
        Db db;
        const QString sql =
            onServer() ? QStringLiteral("select table_name from information_schema.tables where table_schema = "
                                        "current_schema() and table_type = 'BASE TABLE'")
                       : QStringLiteral("select name from sqlite_master where type = 'table' and name not like "
                                        "'sqlite%' order by name");
        QStringList made = column(*db, sql);
        QStringList expected = programTables();
        if (!onServer())
            expected.removeAll(schema::AuditHeadTable);
        else // the server keeps the names in small letters
            for (QString& table : expected)
                table = table.toLower();
        made.sort();
        expected.sort();
        QCOMPARE(made, expected);
    }

    // A server's message about a missing table names it as the program spells it, whichever of the program's
    // tables it is (the audit trail's head and the search tables included).
    void missingTableIsNamedOnTheServer() {
        if (!onServer())
            QSKIP("a server's message names the table");
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        auto db = database.create();
        for (const QString& table : programTables()) {
            try {
                db->scalar(QStringLiteral("select count(*) from %1").arg(table));
                QFAIL(qPrintable(QStringLiteral("a query of the missing table %1 succeeded").arg(table)));
            } catch (const DbError& e) {
                QCOMPARE(e.kind(), DbErrorKind::NoSuchTable);
                QCOMPARE(e.args().value(1), table);
            }
        }
    }

    void missingTableIsReportedAsSuch() {
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        auto db = database.create();
        try {
            db->scalar(QStringLiteral("select count(*) from X光病例"));
            QFAIL("a query of a missing table succeeded");
        } catch (const DbError& e) {
            QCOMPARE(e.kind(), DbErrorKind::NoSuchTable);
        }
        QVERIFY(!db->tableExists(schema::CaseTable));
        createSchema(*db);
        QVERIFY(db->tableExists(schema::CaseTable));
        QVERIFY(db->tableExists(QStringLiteral("x光病例")) || !onServer());
    }

    // Archives made before the case count existed get it (and the embedded engine's indexes) on the first start,
    // once.
    void archiveIndexesAreAddedOnce() {
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        auto db = database.create();
        createSchema(*db);
        addCase(*db, QStringLiteral("a"));
        addCase(*db, QStringLiteral("b"));
        db->execute(QStringLiteral("drop table 病例统计"));
        if (onServer()) {
            db->execute(QStringLiteral("drop function 病例统计_计数 cascade"));
        } else {
            db->execute(QStringLiteral("drop trigger 病例统计_存储"));
            db->execute(QStringLiteral("drop trigger 病例统计_删除"));
            db->execute(QStringLiteral("drop index X光病例_编码"));
            QVERIFY(!db->indexExists(QStringLiteral("X光病例_编码")));
        }
        ensureArchiveIndexes(*db);
        ensureArchiveIndexes(*db);
        QVERIFY(db->indexExists(QStringLiteral("X光病例_编码")) || onServer());
        QCOMPARE(caseCount(*db), 2);
        addCase(*db, QStringLiteral("c"));
        QCOMPARE(caseCount(*db), 3);
    }

    // ---- versions of the tables ----

    // The tables an upgrade leaves are the tables createTables() makes: every step has its twin there, from every
    // older version.
    void anUpgradedDatabaseHasTheTablesOfANewOne_data() {
        QTest::addColumn<int>("version");
        for (int version = 1; version < CurrentSchemaVersion; ++version)
            QTest::addRow("from %d", version) << version;
    }
    void anUpgradedDatabaseHasTheTablesOfANewOne() {
        QFETCH(int, version);
        Db fresh;
        Db older;
        // A trail that the upgrade's own event follows on.
        appendAudit(*older, rs::testing::writeContext(),
                    {audit::Print, QString(), std::nullopt, std::nullopt, QStringLiteral("{}")});
        rs::testing::turnBackSchema(*older, version);
        QCOMPARE(schemaVersion(*older), version);
        const UpgradeOutcome upgrade = upgradeDatabase(*older);
        QCOMPARE(upgrade.from, version);
        QCOMPARE(upgrade.to, CurrentSchemaVersion);
        QCOMPARE(upgrade.backup.isEmpty(), onServer());
        QCOMPARE(schemaSteps().size() + 1, CurrentSchemaVersion);
        const QString shape =
            onServer() ? QStringLiteral("select table_name || '.' || column_name || ' ' || data_type || ' ' || "
                                        "is_nullable from information_schema.columns "
                                        "where table_schema = current_schema() order by 1")
                       : QStringLiteral("select type || ' ' || name || ' ' || coalesce(sql, '') "
                                        "from sqlite_master order by 1");
        QCOMPARE(column(*older, shape), column(*fresh, shape));
        QCOMPARE(schemaVersion(*older), schemaVersion(*fresh));
        QCOMPARE(upgradeDatabase(*older).upgraded(), false);
        const ChainCheck chain = verifyAuditChain(*older);
        QVERIFY2(chain.intact, qPrintable(chain.problem));
        QCOMPARE(chain.anchor.rows, version < 4 ? 1 : 2);
        // The table the step from 2 adds is one the program can write into.
        QVERIFY(older->tableExists(schema::DraftsTable));
        older->insert(schema::DraftsTable, schema::draftColumns(),
                      {QStringLiteral("ws"), QString(), QStringLiteral("t"), QStringLiteral("{}")});
        QCOMPARE(older->scalar(QStringLiteral("select count(*) from 未存储报告")), 1);
    }

    // A step that fails leaves the database as it was: no step of the upgrade and no version is kept, and on the
    // file no copy stays behind.
    void aFailedUpgradeChangesNothing() {
        Db db;
        addCase(*db, QStringLiteral("甲"));
        rs::testing::turnBackSchema(*db, 1);
        QList<SchemaStep> steps = schemaSteps();
        steps.append({steps.last().from + 1, [](DbConnection& c) {
                          c.execute(QStringLiteral("create table 新表 (id integer)"));
                          throw DbError(DbErrorKind::DiskFull, QStringLiteral("no room"));
                      }});
        QByteArray before;
        if (!onServer()) {
            QFile file(db.database.file());
            QVERIFY(file.open(QIODevice::ReadOnly));
            before = file.readAll();
        }
        try {
            upgradeDatabase(*db, steps);
            QFAIL("the upgrade went through");
        } catch (const DbError& e) {
            QCOMPARE(e.kind(), DbErrorKind::UpgradeFailed);
            QCOMPARE(e.userMessage(), QStringLiteral("数据库从版本 1 升级到版本 %1 时失败，数据库没有改动。\n原因：%2")
                                          .arg(steps.size() + 1)
                                          .arg(DbError(DbErrorKind::DiskFull, {}).userMessage()));
        }
        QCOMPARE(schemaVersion(*db), 1);
        QVERIFY(!db->tableExists(schema::VersionTable));
        QVERIFY(!db->tableExists(QStringLiteral("新表")));
        QVERIFY(!db->tableExists(schema::DraftsTable));
        QCOMPARE(caseCount(*db), 1);
        if (!onServer()) {
            QFile file(db.database.file());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before);
            QCOMPARE(QDir(db.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("ct.iou")});
        }
    }

    // Opening a database whose version is not the program's: a newer one is refused on both engines; an older one
    // on a server is left to its owner's upgrade.
    void otherVersionsWhenOpened() {
        Db db;
        QVERIFY(!ensureCurrentSchema(*db).upgraded());
        auto refusal = [&]() -> std::pair<DbErrorKind, QString> {
            try {
                ensureCurrentSchema(*db);
            } catch (const DbError& e) {
                return {e.kind(), e.userMessage()};
            }
            return {DbErrorKind::Other, QString()};
        };
        {
            Transaction tx(*db);
            writeSchemaVersion(*db, CurrentSchemaVersion + 1);
            tx.commit();
        }
        const auto newer = refusal();
        QCOMPARE(newer.first, DbErrorKind::SchemaTooNew);
        QCOMPARE(newer.second, QStringLiteral("数据库的版本（%1）比本程序（%2）新，请使用新版本的程序。")
                                   .arg(CurrentSchemaVersion + 1)
                                   .arg(CurrentSchemaVersion));
        QVERIFY_THROWS_EXCEPTION(DbError, checkSchemaVersion(*db));
        QVERIFY_THROWS_EXCEPTION(DbError, upgradeDatabase(*db));
        QCOMPARE(schemaVersion(*db), CurrentSchemaVersion + 1);
        if (!onServer())
            return; // an older file is upgraded when opened (tst_store)
        rs::testing::turnBackSchema(*db, 1);
        const auto older = refusal();
        QCOMPARE(older.first, DbErrorKind::SchemaNeedsUpgrade);
        QVERIFY2(older.second.endsWith(QStringLiteral("数据库需要升级，请管理员运行 reportstation-admin upgrade。")),
                 qPrintable(older.second));
        QVERIFY(!db->tableExists(schema::VersionTable));
    }

    void transactionsCommitOrRollBack() {
        Db db;
        {
            Transaction tx(*db);
            addCase(*db, QStringLiteral("gone"));
        }
        {
            Transaction tx(*db);
            addCase(*db, QStringLiteral("kept"));
            tx.commit();
        }
        QCOMPARE(column(*db, QStringLiteral("select 姓名 from X光病例")), QStringList{"kept"});
        QCOMPARE(caseCount(*db), 1);
    }

    // What the program tells the server's triggers travels with the transaction's begin: exactly as given, whatever
    // the text holds, for that transaction only, and again on a new connection when the old one was dropped.
    void transactionSettingsLastTheirTransaction() {
        if (!onServer())
            QSKIP("the embedded engine keeps no settings of a transaction");
        Db db;
        const QString hostile = QStringLiteral("O'Brien \\ \"x\"'); drop table X光病例; --\n报告 $$ E'\\x41'");
        const QString setting = QStringLiteral("select current_setting('reportstation.reason', true)");
        auto current = [&] {
            auto c = db->select(setting);
            return c->next() ? c->value(0).value_or(QString()) : QString();
        };
        auto other = db.database.connect();
        for (const bool dropped : {false, true}) {
            if (dropped)
                other->execute(QStringLiteral("select pg_terminate_backend(?)"),
                               {db->scalar(QStringLiteral("select pg_backend_pid()"))});
            Transaction tx(*db);
            db->setTransactionSettings({{QStringLiteral("reportstation.reason"), hostile}});
            QCOMPARE(current(), hostile);
            addCase(*db, QStringLiteral("with settings"));
            // Given again inside the open transaction, they are set at once.
            db->setTransactionSettings({{QStringLiteral("reportstation.reason"), QStringLiteral("二")}});
            QCOMPARE(current(), QStringLiteral("二"));
            tx.commit();
        }
        QCOMPARE(current(), QString());
        QCOMPARE(caseCount(*db), 2);
        // A transaction that ran no statement commits and leaves nothing behind.
        {
            Transaction tx(*db);
            db->setTransactionSettings({{QStringLiteral("reportstation.reason"), hostile}});
            tx.commit();
        }
        QCOMPARE(current(), QString());
    }

    // The settings file chooses the engine; a file named in the environment is always the file engine.
    // A server over the network must prove its name unless the settings say otherwise; a socket needs no TLS.
    void tlsModeOfTheConnection_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("network, nothing set") << "db.radiology.local"
                                              << ""
                                              << "verify-full";
        QTest::newRow("address, nothing set") << "10.1.2.3"
                                              << ""
                                              << "verify-full";
        QTest::newRow("network, set") << "db.radiology.local"
                                      << "require"
                                      << "require";
        QTest::newRow("network, turned off") << "db.radiology.local"
                                             << "disable"
                                             << "disable";
        QTest::newRow("socket folder") << "/run/postgresql"
                                       << ""
                                       << "";
    }
    void tlsModeOfTheConnection() {
        QFETCH(QString, host);
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        qunsetenv("PGSSLMODE");
        PgSettings s;
        s.host = host;
        s.sslMode = mode;
        QCOMPARE(s.effectiveSslMode(), expected);
    }

    // A server over the network whose certificate cannot be checked is refused, with its own message.
    void untrustedServerIsRefused() {
        qunsetenv("PGSSLMODE");
        // A stand-in server on a loopback port that agrees to TLS, as any server (or anyone between) could.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        QCOMPARE(::listen(listener, 4), 0);
        QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        std::thread server([listener] {
            for (;;) {
                const int peer = ::accept(listener, nullptr, nullptr);
                if (peer < 0)
                    return;
                char request[8];
                if (::recv(peer, request, sizeof request, MSG_WAITALL) == sizeof request)
                    (void)::send(peer, "S", 1, MSG_NOSIGNAL);
                // It cannot go on with the handshake: it takes the client's first words and hangs up.
                char rest[256];
                (void)::recv(peer, rest, sizeof rest, 0);
                ::close(peer);
            }
        });
        QTemporaryDir dir;
        PgSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = QString::number(ntohs(address.sin_port));
        settings.database = QStringLiteral("reportstation");
        settings.user = QStringLiteral("reportstation");
        // An authority to check the server's certificate against (made for this test; its key is gone).
        settings.sslRootCert = dir.filePath(QStringLiteral("ca.crt"));
        QFile authority(settings.sslRootCert);
        QVERIFY(authority.open(QIODevice::WriteOnly));
        authority.write("-----BEGIN CERTIFICATE-----\n"
                        "MIIBkTCCATegAwIBAgIUbx2IAFy/5lxQ0fChHk5dA5Do2SIwCgYIKoZIzj0EAwIw\n"
                        "HTEbMBkGA1UEAwwSU3RhbmQtaW4gYXV0aG9yaXR5MCAXDTI2MTIxMzA3MTgzNloY\n"
                        "DzIxMjYxMTE5MDcxODM2WjAdMRswGQYDVQQDDBJTdGFuZC1pbiBhdXRob3JpdHkw\n"
                        "WTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAT4DnEijO9DPxcFulk1/XlUK6iDMNrP\n"
                        "IVmX6vJ8rqi+gXVp81vFLrICFi1PCnfqI5a5IMvtXfupjxStPloeh3zIo1MwUTAd\n"
                        "BgNVHQ4EFgQU+yULG6jkujEbYoi8UA1hLOFTxL8wHwYDVR0jBBgwFoAU+yULG6jk\n"
                        "ujEbYoi8UA1hLOFTxL8wDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBF\n"
                        "AiEAkr//LO2+ekURPN6k4N486fRLXm+rljnKNbg9DNHGhO0CIF6482crERHcCvvt\n"
                        "c2kXJwC9hgb4ZDRwib8tS8zk+yCm\n"
                        "-----END CERTIFICATE-----\n");
        authority.close();
        settings.connectTimeoutSeconds = 5;
        DbErrorKind kind = DbErrorKind::Other;
        try {
            PgConnection connection(settings);
        } catch (const DbError& e) {
            kind = e.kind();
        }
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        server.join();
        // The stand-in cannot complete the handshake: nothing is sent without it.
        QCOMPARE(kind, DbErrorKind::TlsFailed);
        QVERIFY(DbError(kind, {}).userMessage().startsWith(QStringLiteral("无法与数据库服务器建立加密连接")));
    }

    void settingsChooseTheEngine() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("reportstation.ini"));
        auto load = [&](const QByteArray& text) {
            QFile f(file);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(text);
            f.close();
            qputenv("REPORTSTATION_CONFIG", file.toLocal8Bit());
            const StoreSettings s = StoreSettings::load();
            qunsetenv("REPORTSTATION_CONFIG");
            return s;
        };
        StoreSettings s = load("[database]\nengine=postgresql          ; sqlcipher is the default\n"
                               "[postgresql]\nhost=db.radiology.local\nport=5433\nname=reportstation\n"
                               "user=reportstation\nsslmode=verify-full\npassword=\"p;w,d\"\n");
        QCOMPARE(s.engine, Engine::PostgreSql);
        QCOMPARE(s.server.host, QStringLiteral("db.radiology.local"));
        QCOMPARE(s.server.port, QStringLiteral("5433"));
        QCOMPARE(s.server.database, QStringLiteral("reportstation"));
        QCOMPARE(s.server.user, QStringLiteral("reportstation"));
        QCOMPARE(s.server.sslMode, QStringLiteral("verify-full"));
        QCOMPARE(s.server.password, QStringLiteral("p;w,d"));
        QCOMPARE(load("[postgresql]\nsslrootcert=/etc/reportstation/ca.crt\n").server.sslRootCert,
                 QStringLiteral("/etc/reportstation/ca.crt"));
        QVERIFY(s.problem.isEmpty());
        QVERIFY(s.location().contains(QStringLiteral("reportstation@db.radiology.local:5433/reportstation")));
        QVERIFY(!s.location().contains(QStringLiteral("p;w,d")));

        QCOMPARE(load("[database]\npath=ct.iou\n").engine, Engine::SqlCipher);
        QVERIFY(!load("[database]\nengine=oracle\n").problem.isEmpty());
        qputenv("REPORTSTATION_DB", dir.filePath(QStringLiteral("other.iou")).toLocal8Bit());
        s = load("[database]\nengine=postgresql\n");
        qunsetenv("REPORTSTATION_DB");
        QCOMPARE(s.engine, Engine::SqlCipher);
        QCOMPARE(s.databasePath, dir.filePath(QStringLiteral("other.iou")));
    }

    // What the settings format would cut or change, a settings file others may read or change, and a server
    // database left unnamed: each is said, with the file and the fix.
    void settingsFileProtectsItself() {
        QTemporaryDir dir;
        QString file;
        int files = 0;
        // Each text in a file of its own: QSettings keeps what it read of a file whose time and size look the same.
        auto load = [&](const QByteArray& text, QFile::Permissions permissions) {
            file = dir.filePath(QStringLiteral("reportstation-%1.ini").arg(++files));
            QFile f(file);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(text);
            f.close();
            f.setPermissions(permissions);
            qputenv("REPORTSTATION_CONFIG", file.toLocal8Bit());
            const StoreSettings s = StoreSettings::load();
            qunsetenv("REPORTSTATION_CONFIG");
            return s;
        };
        const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
        const QFile::Permissions readableByAll = ownerOnly | QFile::ReadGroup | QFile::ReadOther;
        const QByteArray server = "[database]\nengine=postgresql\n[postgresql]\nname=reportstation\n";

        // Quoted, a value keeps its ; , \ and " (written \\ and \").
        const QString password = QStringLiteral("a;b,c\\d\"e f");
        StoreSettings s = load(server + "password=\"a;b,c\\\\d\\\"e f\"\n", ownerOnly);
        QCOMPARE(s.server.password, password);
        QVERIFY(s.problem.isEmpty());
        QVERIFY(s.warning.isEmpty());
        QStringList lines = StoreSettings::describeFile(file);
        QVERIFY2(lines.contains(QStringLiteral("  password：11 个字符（不显示）")), qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.contains(QStringLiteral("  name = reportstation（13 个字符）")), qPrintable(lines.join(u'\n')));
        QVERIFY(lines.contains(QStringLiteral("  schema：没有写（程序用：该用户的 search_path，通常是 public）")));
        QVERIFY(!lines.join(u'\n').contains(password));
        QVERIFY(!lines.join(u'\n').contains(QStringLiteral("注意")));

        // Unquoted, a ';' starts a comment and would cut a password: the file is refused, and the check shows the
        // length, and why. A key the program does not read is named at start (a warning) and by the check.
        s = load(server + "password=ab;cd\nsslrootcrt=/etc/ca.crt\n", ownerOnly);
        QCOMPARE(s.problem,
                 QStringLiteral("设置文件 %1 中 [postgresql] 的 password 的值里有没有加引号的分号（;），"
                                "设置文件的格式把分号后面的部分当作注释，程序读到的密码会少了一截。请用双引号"
                                "把整个值括起来，例如 password = \"…\"，值里的 \\ 和 \" 写成 \\\\ 和 "
                                "\\\"。")
                     .arg(file));
        QCOMPARE(s.unknownKeys, QStringList{QStringLiteral("postgresql/sslrootcrt")});
        QVERIFY2(s.warning.contains(QStringLiteral("本系统不读的键：postgresql/sslrootcrt")), qPrintable(s.warning));
        lines = StoreSettings::describeFile(file);
        const int at = int(lines.indexOf(QStringLiteral("  password：2 个字符（不显示）")));
        QVERIFY2(at > 0, qPrintable(lines.join(u'\n')));
        QCOMPARE(lines.value(at + 1), QStringLiteral("    注意：分号（;）后面的部分被当作注释，没有读入。值里有分号时，"
                                                     "请用双引号把整个值括起来。"));
        QVERIFY(lines.contains(QStringLiteral("  postgresql/sslrootcrt：本系统不读这个键（是不是写错了？）")));
        // A comment after a value (after a space, or after a quoted password) is no cut: no note, no refusal. A
        // password cut at a space is refused all the same.
        s = load(server + "host=/var/run/postgresql   ; the server's Unix socket: no TLS needed\n"
                          "password=\"p;w\"          ; the owner's password, in double quotes\n",
                 ownerOnly);
        QVERIFY2(s.problem.isEmpty(), qPrintable(s.problem));
        QCOMPARE(s.server.host, QStringLiteral("/var/run/postgresql"));
        QCOMPARE(s.server.password, QStringLiteral("p;w"));
        QVERIFY2(!StoreSettings::describeFile(file).join(u'\n').contains(QStringLiteral("注意")),
                 qPrintable(StoreSettings::describeFile(file).join(u'\n')));
        QVERIFY(load(server + "password=ab ; cd\n", ownerOnly).problem.contains(QStringLiteral("分号")));
        // A NUL character has no place in a path: the key is named.
        s = load("[database]\npath=/srv/a\\0b.iou\n", ownerOnly);
        QVERIFY2(s.problem.contains(QStringLiteral("[database] 的 path 的值里有空字符")), qPrintable(s.problem));
        // An unquoted '\' is an escape.
        s = load(server + "password=ab\\dc\n", ownerOnly);
        QCOMPARE(s.server.password, QStringLiteral("abc"));
        QVERIFY(StoreSettings::describeFile(file).contains(
            QStringLiteral("    注意：反斜杠（\\）被当作转义符，读入的值与写的不同。要写反斜杠本身，请写成 \\\\。")));

        // An unquoted ',' makes a list of the value: the program would read nothing, so the file is refused.
        s = load(server + "password=ab,cd\n", ownerOnly);
        QCOMPARE(s.problem, QStringLiteral("设置文件 %1 中 [postgresql] 的 password 的值里有没有加引号的逗号（,），"
                                           "设置文件的格式会把它拆成几段，程序读不到原来的值。请用双引号把整个值"
                                           "括起来，例如 password = \"…\"，值里的 \\ 和 \" 写成 \\\\ 和 \\\"。")
                                .arg(file));

        // Without a name libpq would take the user's name for the database's.
        s = load("[database]\nengine=postgresql\n[postgresql]\nuser=reportstation\n", ownerOnly);
        QCOMPARE(s.problem, QStringLiteral("设置文件 %1 的 [postgresql] 中没有 name（数据库名），程序不知道要用服务器上"
                                           "的哪个数据库。请写上服务器上本系统数据库的名字，例如 name = "
                                           "reportstation。")
                                .arg(file));
        QVERIFY(load("[database]\nengine=sqlcipher\n", ownerOnly).problem.isEmpty());

        // A password every user may read: a warning, and the settings hold. Without a password, nothing to say.
        s = load(server + "password=secret\n", readableByAll);
        QVERIFY(s.problem.isEmpty());
        QCOMPARE(s.warning, QStringLiteral("注意：设置文件 %1 中有密码，而本机的所有用户都能读取它（权限 0644）。"
                                           "程序照常运行。请用 chmod 600 %1 让只有它的所有者能读取它（所属的组也要"
                                           "读取时用 chmod 640）。")
                                .arg(file));
        QVERIFY(load(server, readableByAll).warning.isEmpty());
        QVERIFY(load("[database]\npassword=secret\n", readableByAll | QFile::WriteGroup)
                    .warning.contains(QStringLiteral("（权限 0664）")));
        QVERIFY(load("[database]\npassword=secret\n", ownerOnly | QFile::ReadGroup).warning.isEmpty());
        // A file every user may change is refused, password or not.
        for (const QByteArray& text : {server + "password=secret\n", server}) {
            const QString problem = load(text, readableByAll | QFile::WriteOther).problem;
            QCOMPARE(problem,
                     QStringLiteral("设置文件 %1 本机的所有用户都能修改（权限 0646）：任何人都可以借此让程序连接别的"
                                    "数据库服务器，程序不使用这样的设置文件。请用 chmod 600 %1 让只有它的所有者能修改它"
                                    "（所属的组也要读取时用 chmod 640）。")
                         .arg(file));
        }
    }

    // Writing keys keeps every other line and comment of the file, and a value reads back as it was given, quoted
    // where the format needs it. The file is its owner's (0600), or in a folder a group shares (set-group-ID and
    // group-writable, as the installed archive's) that group's to read and write (0660), as an archive there is.
    void settingsWriterKeepsTheFile() {
        QTemporaryDir dir;
        const auto modeAndGroup = [](const QString& path) {
            struct stat st {};
            ::stat(QFile::encodeName(path).constData(), &st);
            return std::pair{int(st.st_mode & 07777), st.st_gid};
        };
        const QString file = dir.filePath(QStringLiteral("reportstation.ini"));
        const QByteArray original = "; the settings of this machine's workstations\n; adduser USER reportstation\n\n"
                                    "[database]\nengine=sqlcipher\npath=/var/lib/reportstation/ct.iou\n\n"
                                    "; the server, when there is one\n[backup]\nkeep=7   ; days\n";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(original);
        f.close();
        const QString odd = QStringLiteral("@a;b,c\\d\"e f 中文");
        StoreSettings::writeValues(file, {{QStringLiteral("database/password"), QStringLiteral("ABCD-EFGH")},
                                          {QStringLiteral("backup/keep"), 14},
                                          {QStringLiteral("postgresql/password"), odd},
                                          {QStringLiteral("database/engine"), QVariant()}});
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        f.close();
        for (const char* kept : {"; the settings of this machine's workstations\n; adduser USER reportstation\n",
                                 "[database]\npath=/var/lib/reportstation/ct.iou\npassword=ABCD-EFGH\n",
                                 "; the server, when there is one\n[backup]\nkeep=14\n"})
            QVERIFY2(text.contains(QString::fromUtf8(kept)), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("engine")));
        const QSettings ini(file, QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("postgresql/password")).toString(), odd);
        QCOMPARE(ini.value(QStringLiteral("backup/keep")).toInt(), 14);
        QCOMPARE(modeAndGroup(file).first, 0600);
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.new-*")}, QDir::Files).isEmpty());

        // The shared folder: its group, mode 0660, for the settings file and any file given to it.
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(shared));
        const gid_t group = 100;
        QCOMPARE(::chown(QFile::encodeName(shared).constData(), uid_t(-1), group), 0);
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 02770), 0);
        const QString sharedIni = shared + QStringLiteral("/reportstation.ini");
        StoreSettings::writeValues(sharedIni, {{QStringLiteral("backup/keep"), 3}});
        QCOMPARE(modeAndGroup(sharedIni), (std::pair{0660, group}));
        const QString archive = shared + QStringLiteral("/ct.iou");
        QFile(archive).open(QIODevice::WriteOnly);
        QFile::setPermissions(archive, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        QVERIFY(shareWithFolderGroup(archive));
        QCOMPARE(modeAndGroup(archive), (std::pair{0660, group}));
        // Elsewhere a file stays as it is.
        QFile(dir.filePath(QStringLiteral("own.iou"))).open(QIODevice::WriteOnly);
        const auto before = modeAndGroup(dir.filePath(QStringLiteral("own.iou")));
        QVERIFY(shareWithFolderGroup(dir.filePath(QStringLiteral("own.iou"))));
        QCOMPARE(modeAndGroup(dir.filePath(QStringLiteral("own.iou"))), before);
    }

    // Mistakes in the settings that the workstation finds before it asks any server, each with its own message.
    void serverSettingsCheckedBeforeConnecting() {
        qunsetenv("PGSSLMODE");
        qunsetenv("PGSSLROOTCERT");
        QTemporaryDir dir;
        PgSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = QStringLiteral("1"); // nothing listens: any attempt to connect would say so instead
        s.database = QStringLiteral("reportstation");
        s.user = QStringLiteral("reportstation");
        const auto failure = [](const PgSettings& settings) {
            try {
                PgConnection connection(settings);
            } catch (const DbError& e) {
                return e.userMessage();
            }
            return QString();
        };
        PgSettings unnamed = s;
        unnamed.database.clear();
        QCOMPARE(failure(unnamed),
                 QStringLiteral("设置中没有数据库名：设置文件的 [postgresql] 中没有 name。请写上服务器上"
                                "本系统数据库的名字，例如 name = reportstation。"));
        PgSettings mistyped = s;
        mistyped.sslMode = QStringLiteral("verify-ful");
        QCOMPARE(
            failure(mistyped),
            QStringLiteral("设置的 sslmode 不是有效的值。设置文件 [postgresql] 中的 sslmode=verify-ful 不是 PostgreSQL "
                           "认识的值。请把它改为 verify-full（推荐）、verify-ca、require、prefer、allow 或 disable。"));
        PgSettings missing = s;
        missing.sslRootCert = dir.filePath(QStringLiteral("ca.crt"));
        QCOMPARE(
            failure(missing),
            QStringLiteral("找不到用来验证数据库服务器证书的证书文件。设置文件 [postgresql] 中 sslrootcert 指定的文件 "
                           "%1 不存在。请把签发服务器证书的 ca.crt 复制到这里，并让运行程序的用户能读取它，或者改正"
                           "设置文件 [postgresql] 中的 sslrootcert。")
                .arg(missing.sslRootCert));
        // Without verification the file is not needed: the attempt goes to the (absent) server.
        missing.sslMode = QStringLiteral("require");
        QVERIFY2(failure(missing).startsWith(QStringLiteral("无法连接数据库服务器")), qPrintable(failure(missing)));
    }

    // ---- the server alone ----

    void fileArchiveMovesToTheServerWithItsIds() {
        if (!onServer())
            QSKIP("the copy goes from the file to a server");
        QTemporaryDir dir;
        SqlCipherConnection file(dir.filePath(QStringLiteral("ct.iou")), QStringLiteral("pw"),
                                 OpenOptions{true, false});
        createSchema(file);
        for (int i = 1; i <= 5; ++i)
            file.insert(
                schema::CaseTable, {QStringLiteral("姓名"), QStringLiteral("表现"), QStringLiteral("编码")},
                {QStringLiteral("病人%1").arg(i), QStringLiteral("第一行\r\n\t第二行 \\N"), QStringLiteral("BR")});
        file.execute(QStringLiteral("delete from X光病例 where id in (2, 5)")); // 5 was the last: never again
        file.insert(QStringLiteral("CT模板"), {QStringLiteral("名称"), QStringLiteral("部位")},
                    {QStringLiteral("头颅平扫"), QStringLiteral("头颅")});
        file.insert(schema::PhysiciansTable, {QStringLiteral("医师姓名")}, {QStringLiteral("王医生")});
        file.insert(schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")},
                    {QStringLiteral("管理员"), QStringLiteral("0123456789abcdef")});
        file.execute(QStringLiteral("update 使用控制 set 进入状态=?"), {QString::fromLatin1(DirectEntryMarker)});
        file.insert(schema::DraftsTable, schema::draftColumns(),
                    {QStringLiteral("工作站一"), QStringLiteral("管理员"), QStringLiteral("2026-12-12T08:00:00.000Z"),
                     QStringLiteral("{\"姓名\":\"张三\",\"表现\":\"第一行\\n第二行\"}")});
        file.execute(QStringLiteral("create table 其他 (x)"));

        TestDatabase server(dir.path());
        auto target = server.create();
        auto& pg = static_cast<PgConnection&>(*target);
        const CopySummary summary = copyArchive(file, pg);
        QCOMPARE(summary.skipped.join(u','), QStringLiteral("其他"));
        QCOMPARE(summary.tables.size(), archiveTables().size());
        QCOMPARE(summary.tables.first(), (QPair<QString, qint64>(schema::CaseTable, 3)));
        auto dump = [](DbConnection& db, const QString& table) {
            return column(db, QStringLiteral("select id || '|' || coalesce(%1, '<null>') from %2 order by id")
                                  .arg(table == schema::CaseTable ? QStringLiteral("姓名 || 表现 || 编码")
                                       : table == schema::UsageControlTable ? QStringLiteral("进入状态")
                                       : table == schema::UsersTable        ? QStringLiteral("用户名 || 密码")
                                       : table == schema::DraftsTable ? QStringLiteral("工作站 || 用户 || 时间 || 内容")
                                                                      : QStringLiteral("id::text"),
                                       table));
        };
        for (const QString& table :
             {schema::CaseTable, schema::UsersTable, schema::UsageControlTable, schema::DraftsTable})
            QCOMPARE(dump(pg, table), dump(file, table).replaceInStrings(QStringLiteral("id::text"), QString()));
        QCOMPARE(caseCount(pg), 3);
        QCOMPARE(schemaVersion(pg), CurrentSchemaVersion);
        QCOMPARE(pg.nextId(schema::CaseTable), std::optional<qint64>(6));
        QCOMPARE(addCase(pg, QStringLiteral("新病人")), 6);
        QCOMPARE(pg.nextId(QStringLiteral("CT模板")), std::optional<qint64>(2));
        QCOMPARE(pg.nextId(QStringLiteral("MR模板")), std::nullopt);
        QCOMPARE(pg.scalar(QStringLiteral("select count(*) from 未存储报告")), 1);

        // A second copy into the same database is refused and changes nothing.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, copyArchive(file, pg));
        QCOMPARE(caseCount(pg), 4);
    }

    // The server gets the program's version of the tables: a file of an older one is upgraded first.
    void anOlderFileIsNotCopied() {
        if (!onServer())
            QSKIP("the copy goes from the file to a server");
        QTemporaryDir dir;
        SqlCipherConnection file(dir.filePath(QStringLiteral("ct.iou")), QStringLiteral("pw"),
                                 OpenOptions{true, false});
        createSchema(file);
        addCase(file, QStringLiteral("甲"));
        rs::testing::turnBackSchema(file, 2);
        TestDatabase server(dir.path());
        auto target = server.create();
        try {
            copyArchive(file, static_cast<PgConnection&>(*target));
            QFAIL("an older file was copied");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("请先升级数据库文件")), e.what());
        }
        QVERIFY(!target->tableExists(schema::CaseTable));
        QVERIFY(!target->tableExists(schema::VersionTable));
    }

    void aFailedCopyLeavesTheServerEmpty() {
        if (!onServer())
            QSKIP("the copy goes from the file to a server");
        QTemporaryDir dir;
        SqlCipherConnection file(dir.filePath(QStringLiteral("ct.iou")), QStringLiteral("pw"),
                                 OpenOptions{true, false});
        createSchema(file);
        addCase(file, QStringLiteral("甲"));
        // The server's texts cannot hold the character 0, which the file can.
        file.insert(schema::UsersTable, {QStringLiteral("用户名")},
                    {QStringLiteral("a") + QChar(0) + QStringLiteral("b")});
        TestDatabase server(dir.path());
        auto target = server.create();
        QVERIFY_THROWS_EXCEPTION(DbError, copyArchive(file, static_cast<PgConnection&>(*target)));
        for (const QString& table : archiveTables())
            QVERIFY2(!target->tableExists(table), qPrintable(table));
        QCOMPARE(file.scalar(QStringLiteral("select count(*) from 注册用户")), 1);
    }

    void droppedConnectionIsMadeAgain() {
        if (!onServer())
            QSKIP("the embedded engine has no connection to lose");
        Db db;
        addCase(*db, QStringLiteral("a"));
        auto other = db.database.connect();
        qint64 pid = db->scalar(QStringLiteral("select pg_backend_pid()"));
        other->execute(QStringLiteral("select pg_terminate_backend(?)"), {pid});
        // A read is made again on a new connection.
        QCOMPARE(column(*db, QStringLiteral("select 姓名 from X光病例")), QStringList{"a"});
        QVERIFY(db->scalar(QStringLiteral("select pg_backend_pid()")) != pid);
        // A write whose answer is lost is not sent again by itself: it might have been done.
        other->execute(QStringLiteral("select pg_terminate_backend(?)"),
                       {db->scalar(QStringLiteral("select pg_backend_pid()"))});
        QVERIFY_THROWS_EXCEPTION(DbError, addCase(*db, QStringLiteral("once")));
        QCOMPARE(column(*db, QStringLiteral("select 姓名 from X光病例")), QStringList{"a"});
        // A transaction whose begin meets the dropped connection begins on a new one: nothing of it was sent.
        pid = db->scalar(QStringLiteral("select pg_backend_pid()"));
        other->execute(QStringLiteral("select pg_terminate_backend(?)"), {pid});
        {
            Transaction tx(*db);
            addCase(*db, QStringLiteral("begun again"));
            tx.commit();
        }
        QVERIFY(db->scalar(QStringLiteral("select pg_backend_pid()")) != pid);
        QCOMPARE(column(*db, QStringLiteral("select 姓名 from X光病例 order by id")),
                 (QStringList{"a", "begun again"}));
        // Work of a transaction on the lost connection fails, and the next statement works again.
        Transaction tx(*db);
        addCase(*db, QStringLiteral("lost"));
        other->execute(QStringLiteral("select pg_terminate_backend(?)"),
                       {db->scalar(QStringLiteral("select pg_backend_pid()"))});
        QVERIFY_THROWS_EXCEPTION(DbError, addCase(*db, QStringLiteral("b")));
        QVERIFY_THROWS_EXCEPTION(DbError, tx.commit());
        QCOMPARE(column(*db, QStringLiteral("select 姓名 from X光病例 order by id")),
                 (QStringList{"a", "begun again"}));
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
