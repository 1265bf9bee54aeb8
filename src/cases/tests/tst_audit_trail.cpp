// The audit trail as the records modules write it: one event for every change, in the change's transaction; a
// chain that finds an edited, deleted or reordered row; texts that come back as they were written; on a server a
// workstations' role that can only add to it, and two workstations that keep one chain.
#include "audit/audit_log.h"
#include "cases/case_records.h"
#include "common/app_state.h"
#include "directories/directory_records.h"
#include "schema/program_schema.h"
#include "schema/schema.h"
#include "store/db_error.h"
#include "store/pg_connection.h"
#include "templates/template_records.h"
#include "test_database.h"
#include "test_support.h"
#include "users/user_records.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <thread>

using namespace rs;
using namespace rs::store;
using rs::testing::onServer;
using rs::testing::TestDatabase;

namespace {

// A database with every table: made by the owner, used in the program's role.
struct Db {
    QTemporaryDir dir;
    TestDatabase database{dir.path()};
    std::unique_ptr<DbConnection> owner = database.create();
    std::unique_ptr<DbConnection> program;
    Db() {
        createSchema(*owner);
        database.grantProgramRole();
        program = database.connectAsProgram();
    }
};

Report report(const QString& name, const QString& findings = QStringLiteral("两肺纹理清晰")) {
    Report r;
    r.name = name;
    r.templateName = QStringLiteral("胸片");
    r.bodyPart = QStringLiteral("胸部");
    r.findings = findings;
    r.modality = QStringLiteral("X光");
    return cases::withCasePlaceholders(r, QStringLiteral("2026-12-13"));
}

QStringList actionsOf(const std::vector<AuditRow>& rows) {
    QStringList actions;
    for (const AuditRow& row : rows)
        actions << row.action + u' ' + row.table;
    return actions;
}

// The report's stored fields, for comparing what came back.
QStringList stored(const Report& r) {
    return cases::caseColumnValues(r);
}

} // namespace

class TestAuditTrail : public QObject {
    Q_OBJECT

private slots:
    void everyChangeIsRecordedOnce() {
        Db db;
        DbConnection& p = *db.program;
        // What the handlers hand down: the user logged in, at this workstation.
        const WriteContext doctor = WriteContext::atThisWorkstation(QStringLiteral("张医生"));
        const Report first = report(QStringLiteral("张三"));
        const qint64 id = cases::insertCase(p, doctor, first);
        // The row as the trail keeps it is the row as the table holds it, whoever writes the trail.
        QCOMPARE(*auditRows(p, {}).back().after, rowJson(*readRow(p, schema::CaseTable, id)));
        Report changed = first;
        changed.diagnosis = QStringLiteral("未见异常");
        QCOMPARE(cases::updateCase(p, doctor, id, changed), WriteResult::Done);
        templates::insertTemplate(p, doctor, QStringLiteral("X光模板"), first);
        const qint64 templateId = p.scalar(QStringLiteral("select max(id) from X光模板"));
        templates::readTemplateNamed(p, QStringLiteral("X光模板"), QStringLiteral("胸片"));
        QCOMPARE(templates::updateTemplate(p, doctor, QStringLiteral("X光模板"), templateId, changed),
                 WriteResult::Done);
        templates::deleteTemplateRow(p, doctor, QStringLiteral("X光模板"), templateId);
        directories::insertDirectoryEntry(p, doctor, schema::PhysiciansTable, QStringLiteral("医师姓名"),
                                          QStringLiteral("李医生"));
        const qint64 physician = p.scalar(QStringLiteral("select max(id) from 影像医师"));
        QCOMPARE(directories::updateDirectoryEntry(p, doctor, schema::PhysiciansTable, QStringLiteral("医师姓名"),
                                                   physician, QStringLiteral("王医生")),
                 WriteResult::Done);
        directories::deleteDirectoryEntry(p, doctor, schema::PhysiciansTable, physician);
        const QString digest = QStringLiteral("0123456789abcdef");
        users::addUser(p, doctor, QStringLiteral("管理员"), digest);
        const qint64 user = *users::findUser(p, QStringLiteral("管理员"));
        users::setPassword(p, doctor, user, QStringLiteral("fedcba9876543210"));
        users::deleteUser(p, doctor, user);
        users::writeLoginMode(p, doctor, QString::fromLatin1(DirectEntryMarker));
        cases::deleteCaseRow(p, doctor, id);
        cases::restoreCase(p, doctor.withReason(QStringLiteral("误删")), id);

        const std::vector<AuditRow> trail = auditRows(p, {});
        QCOMPARE(
            actionsOf(trail),
            (QStringList{"store X光病例", "modify X光病例", "store X光模板", "modify X光模板", "delete X光模板",
                         "store 影像医师", "modify 影像医师", "delete 影像医师", "store 注册用户", "password 注册用户",
                         "delete 注册用户", "login-mode 使用控制", "delete X光病例", "restore X光病例"}));
        // A modify records the row as it was and as it became; a delete the row as it was.
        QCOMPARE(stored(*cases::caseFromJson(*trail[1].before)), stored(first));
        QCOMPARE(stored(*cases::caseFromJson(*trail[1].after)), stored(changed));
        QCOMPARE(*trail[12].before, *trail[1].after);
        QVERIFY(!trail[12].after);
        QCOMPARE(trail.back().reason, QStringLiteral("误删"));
        // Every change made through the program names its user and workstation, and only the restore a reason.
        for (const AuditRow& row : trail) {
            QCOMPARE(row.programUser, QStringLiteral("张医生"));
            QCOMPARE(row.workstation, QSysInfo::machineHostName());
            QVERIFY(!row.systemUser.isEmpty());
            QVERIFY(row.utcOffset.startsWith(u'+') || row.utcOffset.startsWith(u'-'));
            QCOMPARE(row.reason.isEmpty(), row.action != audit::Restore);
        }
        QCOMPARE(*trail[9].after, QStringLiteral("{\"id\":%1,\"用户名\":\"管理员\"}").arg(user));
        QVERIFY(!trail[9].before);
        QCOMPARE(*trail[11].after, QStringLiteral("{\"进入状态\":\"%1\"}").arg(QString::fromLatin1(DirectEntryMarker)));
        QCOMPARE(*trail[11].before,
                 QStringLiteral("{\"进入状态\":\"%1\"}").arg(QString::fromLatin1(PasswordLoginMarker)));
        QCOMPARE(trail.back().recordId, std::optional<qint64>(id));
        // The users' digests never reach the trail.
        for (const AuditRow& row : trail) {
            const QString text = row.before.value_or(QString()) + row.after.value_or(QString());
            QVERIFY2(!text.contains(digest) && !text.contains(QStringLiteral("fedcba")), qPrintable(text));
        }
        QVERIFY(trail[8].after->contains(QStringLiteral("\"用户名\":\"管理员\"")));
        // The case is back with its own number, as it was deleted; its history holds every version.
        QCOMPARE(stored(*cases::readCase(p, id)), stored(changed));
        QCOMPARE(cases::caseHistory(p, id).size(), size_t(4));
        QVERIFY(cases::deletedCases(p).empty());
        const ChainCheck chain = verifyAuditChain(p);
        QVERIFY2(chain.intact, qPrintable(chain.problem));
        QCOMPARE(chain.anchor.rows, qint64(trail.size()));
        QCOMPARE(chain.anchor.head, trail.back().hash);
        QCOMPARE(auditAnchor(p).text(), chain.anchor.text());
        // Restoring what is there, or what the trail never saw deleted, is refused and records nothing.
        QVERIFY_THROWS_EXCEPTION(cases::RestoreRefused, cases::restoreCase(p, rs::testing::writeContext(), id));
        QVERIFY_THROWS_EXCEPTION(cases::RestoreRefused, cases::restoreCase(p, rs::testing::writeContext(), id + 100));
        QCOMPARE(auditAnchor(p).rows, qint64(trail.size()));
    }

    // A case stored before the trail began has no history until it changes; then it has the row as it was too.
    void aCaseFromBeforeTheTrail() {
        Db db;
        qint64 id = 0;
        {
            // Stored before the trail began: on a server, with its triggers not there yet.
            Transaction tx(*db.owner);
            setRowAuditTriggers(*db.owner, false);
            id = testing::addCase(*db.owner, QStringLiteral("旧病例"), QStringLiteral("JBL"));
            setRowAuditTriggers(*db.owner, true);
            tx.commit();
        }
        QVERIFY(cases::caseHistory(*db.program, id).empty());
        Report changed = *cases::readCase(*db.program, id);
        const Report old = changed;
        changed.findings = QStringLiteral("新的表现");
        QCOMPARE(cases::updateCase(*db.program, rs::testing::writeContext(), id, changed), WriteResult::Done);
        const std::vector<cases::CaseVersion> versions = cases::caseHistory(*db.program, id);
        QCOMPARE(versions.size(), size_t(2));
        QVERIFY(versions[0].beforeEvent && !versions[1].beforeEvent);
        QCOMPARE(versions[0].report.findings, old.findings);
        QCOMPARE(versions[1].report.findings, QStringLiteral("新的表现"));
    }

    // No change without its event: when the event cannot be written, the change is not either, and the
    // workstation's memory of the row stays what the database holds.
    void aRefusedEventLeavesNoChange() {
        Db db;
        DbConnection& p = *db.program;
        const qint64 id = cases::insertCase(p, rs::testing::writeContext(), report(QStringLiteral("张三")));
        testing::refuseWrites(*db.owner, schema::AuditTable, QStringLiteral("insert"));
        QVERIFY_THROWS_EXCEPTION(DbError,
                                 cases::insertCase(p, rs::testing::writeContext(), report(QStringLiteral("李四"))));
        Report changed = report(QStringLiteral("张三"), QStringLiteral("改过的表现"));
        QVERIFY_THROWS_EXCEPTION(DbError, cases::updateCase(p, rs::testing::writeContext(), id, changed));
        QVERIFY_THROWS_EXCEPTION(DbError, cases::deleteCaseRow(p, rs::testing::writeContext(), id));
        QCOMPARE(p.scalar(QStringLiteral("select count(*) from X光病例")), 1);
        QCOMPARE(cases::readCase(*db.owner, id)->findings, QStringLiteral("两肺纹理清晰"));
        testing::allowWrites(*db.owner, schema::AuditTable, QStringLiteral("insert"));
        QCOMPARE(cases::updateCase(p, rs::testing::writeContext(), id, changed), WriteResult::Done);
        QCOMPARE(auditAnchor(p).rows, 2);
        QVERIFY(verifyAuditChain(p).intact);
    }

    void tamperingIsFound_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<qint64>("brokenAt");
        QTest::newRow("a row edited") << QStringLiteral("update 审计日志 set 之后 = replace(之后, '李四', '李五') "
                                                        "where id = 2")
                                      << qint64(2);
        QTest::newRow("a row deleted") << QStringLiteral("delete from 审计日志 where id = 2") << qint64(3);
        QTest::newRow("a hash made anew")
            << QStringLiteral("update 审计日志 set 哈希 = '%1' where id = 2").arg(QString(64, u'a')) << qint64(2);
        QTest::newRow("rows swapped") << QStringLiteral("update 审计日志 set id = 100 where id = 2;"
                                                        "update 审计日志 set id = 2 where id = 3;"
                                                        "update 审计日志 set id = 3 where id = 100")
                                      << qint64(2);
        // The record's number is hashed as it is stored: another text of the same number is another row.
        QTest::newRow("a record number with a leading 0")
            << QStringLiteral("update 审计日志 set 记录号 = '0' || 记录号 where id = 2") << qint64(2);
        QTest::newRow("a record number with a leading space")
            << QStringLiteral("update 审计日志 set 记录号 = ' ' || 记录号 where id = 2") << qint64(2);
    }
    void tamperingIsFound() {
        QFETCH(QString, change);
        QFETCH(qint64, brokenAt);
        Db db;
        for (const QString& name : {QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五")})
            cases::insertCase(*db.program, rs::testing::writeContext(), report(name));
        QVERIFY(verifyAuditChain(*db.owner).intact);
        for (const QString& statement : change.split(u';'))
            db.owner->execute(statement);
        const ChainCheck check = verifyAuditChain(*db.owner);
        QVERIFY(!check.intact);
        QCOMPARE(check.brokenId, brokenAt);
        QVERIFY(!check.problem.isEmpty());
    }

    // Whatever a field holds comes back from the trail as it was stored.
    void hostileTextRoundTrips() {
        Db db;
        DbConnection& p = *db.program;
        const QStringList texts{QStringLiteral("\"引号\" 'single' \\反斜杠\\ \\u0041 \\b \\f"),
                                QStringLiteral("第一行\n第二行\r\n\t制表"),
                                QStringLiteral("控制\x01\x1f字符"),
                                QStringLiteral("退格\b换页\f"),
                                QStringLiteral("表情 😀🫁 和 ㊣ 〇"),
                                QString(1024 * 1024, QChar(0x80ba))};
        Report r = report(QStringLiteral("赵六"));
        const qint64 id = cases::insertCase(p, rs::testing::writeContext(), r);
        for (const QString& text : texts) {
            r.findings = text;
            r.name = text.left(100);
            QCOMPARE(cases::updateCase(p, rs::testing::writeContext(), id, r), WriteResult::Done);
            QCOMPARE(*auditRows(p, {}).back().after, rowJson(*readRow(p, schema::CaseTable, id)));
        }
        const std::vector<cases::CaseVersion> versions = cases::caseHistory(p, id);
        QCOMPARE(versions.size(), size_t(texts.size() + 1));
        for (qsizetype i = 0; i < texts.size(); ++i) {
            QCOMPARE(versions[size_t(i + 1)].report.findings, texts[i]);
            QCOMPARE(versions[size_t(i + 1)].report.name, texts[i].left(100));
        }
        QVERIFY(verifyAuditChain(p).intact);
    }

    // On a server the workstations' role reads the trail, and every change it makes outside the program is recorded
    // all the same; it can neither forge, hide nor reorder a row, nor move the head.
    void theWorkstationRoleCannotWriteTheTrail() {
        if (!testing::asWorkstation())
            QSKIP("the workstations' role exists on the server only");
        Db db;
        DbConnection& ws = *db.program;
        const qint64 id = cases::insertCase(ws, rs::testing::writeContext(), report(QStringLiteral("张三")));
        QString role;
        if (auto c = ws.select(QStringLiteral("select session_user")); c->next())
            role = c->value(0).value_or(QString());
        // Changes made with the role's login, as psql would: each leaves exactly one row, marked as made outside
        // the program, with the login role.
        struct Outside {
            QString sql;
            QString action;
        };
        for (const Outside& change :
             {Outside{QStringLiteral("update X光病例 set 诊断 = '被悄悄改了' where id = %1"), audit::Modify},
              Outside{QStringLiteral("delete from X光病例 where id = %1"), audit::Delete}}) {
            const qint64 before = auditAnchor(*db.owner).rows;
            QCOMPARE(ws.execute(change.sql.arg(id)), 1);
            const std::vector<AuditRow> rows = auditRows(*db.owner, {});
            QCOMPARE(qint64(rows.size()), before + 1);
            const AuditRow& row = rows.back();
            QCOMPARE(row.action, change.action);
            QCOMPARE(row.recordId, std::optional<qint64>(id));
            QCOMPARE(row.systemUser, role);
            QVERIFY(row.programUser.isEmpty());
            QVERIFY2(row.reason.startsWith(QStringLiteral("在本程序之外改动")), qPrintable(row.reason));
            QVERIFY(!row.workstation.isEmpty());
            const ChainCheck chain = verifyAuditChain(*db.owner);
            QVERIFY2(chain.intact, qPrintable(chain.problem));
        }
        // An event that changes no row goes through the owner's function; the owner's own events do not.
        appendAudit(ws, rs::testing::writeContext(),
                    {audit::Print, schema::CaseTable, id, std::nullopt, QStringLiteral("{}")});
        QVERIFY_THROWS_EXCEPTION(DbError, appendAudit(ws, rs::testing::writeContext(),
                                                      {audit::Upgrade, {}, std::nullopt, std::nullopt, {}}));

        const AuditAnchor anchor = auditAnchor(*db.owner);
        const QString forged = QStringLiteral(
            "insert into 审计日志 (id, 时间, 时区, 工作站, 系统用户, 程序用户, 动作, 表名, 记录号, 之前, 之后, "
            "原因, 前一哈希, 哈希) values (%1, '2026-12-13T08:30:15.123Z', '+08:00', 'x', 'x', '', "
            "'delete', 'X光病例', '7', null, null, '', '%2', '%3')");
        for (const QString& sql :
             {forged.arg(anchor.rows + 1).arg(anchor.head, QString(64, u'a')),
              forged.arg(0).arg(anchor.head, anchor.head), QStringLiteral("update 审计日志 set 原因 = 'x'"),
              QStringLiteral("delete from 审计日志"), QStringLiteral("truncate 审计日志"),
              QStringLiteral("update 审计链头 set 末号 = 3"), QStringLiteral("delete from 审计链头"),
              QStringLiteral("insert into 审计链头 (id, 末号, 前一哈希, 哈希) values (2, 0, '', '')"),
              QStringLiteral("truncate 审计链头"), QStringLiteral("select 末号 from 审计链头"),
              QStringLiteral("select 审计_写入('', '', '', '', 'delete', '', null, null, null, '')"),
              QStringLiteral("alter table X光病例 disable trigger 审计_行")}) {
            try {
                ws.execute(sql);
                QFAIL(qPrintable(QStringLiteral("the workstation role could run: ") + sql));
            } catch (const DbError& e) {
                QVERIFY2(e.kind() == DbErrorKind::NoPermission, e.what());
            }
            const ChainCheck chain = verifyAuditChain(*db.owner);
            QVERIFY2(chain.intact, qPrintable(chain.problem));
            QCOMPARE(chain.anchor.text(), anchor.text());
        }
    }

    // On a server the trail's head names its newest row: newest rows cut off, or a head moved, are found; until the
    // owner repairs it no change is made (none is made without its record), and the workstation says why in Chinese.
    void onAServerADamagedHeadIsFoundAndRepaired() {
        if (!onServer())
            QSKIP("a file reads its head from the trail");
        Db db;
        for (const QString& name : {QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五")})
            cases::insertCase(*db.program, rs::testing::writeContext(), report(name));
        QVERIFY(verifyAuditChain(*db.owner).intact);
        QVERIFY(auditHeadProblem(*db.owner).isEmpty());
        QCOMPARE(nextRowId(*db.owner, schema::AuditTable), std::optional<qint64>(4));

        db.owner->execute(QStringLiteral("delete from 审计日志 where id = 3"));
        const ChainCheck cut = verifyAuditChain(*db.owner);
        QVERIFY(!cut.intact);
        QCOMPARE(cut.anchor.rows, 2);
        QVERIFY2(cut.problem.contains(QStringLiteral("审计链头")) && cut.problem.contains(QStringLiteral("编号 3")) &&
                     cut.problem.contains(QStringLiteral("repair-head")),
                 qPrintable(cut.problem));

        for (const QString& damage :
             {QStringLiteral("update 审计链头 set 末号 = 1"), QStringLiteral("delete from 审计链头")}) {
            const qint64 stored = db.owner->scalar(QStringLiteral("select count(*) from X光病例"));
            db.owner->execute(damage);
            QVERIFY(!auditHeadProblem(*db.owner).isEmpty());
            try {
                cases::insertCase(*db.program, rs::testing::writeContext(), report(QStringLiteral("赵六")));
                QFAIL("a case was stored without its record");
            } catch (const DbError& e) {
                QCOMPARE(e.kind(), DbErrorKind::AuditHeadDamaged);
                QVERIFY2(e.userMessage().contains(QStringLiteral("reportstation-admin audit repair-head")) &&
                             !e.userMessage().contains(QStringLiteral("审计日志_pkey")),
                         qPrintable(e.userMessage()));
            }
            QCOMPARE(db.owner->scalar(QStringLiteral("select count(*) from X光病例")), stored);
            // The owner's repair sets the head to the newest row and records it with the head before and after.
            const AuditRow repair = repairAuditHead(*db.owner, rs::testing::writeContext());
            QCOMPARE(repair.action, audit::RepairHead);
            QVERIFY(repair.after->contains(QStringLiteral("新链头")));
            QVERIFY(auditHeadProblem(*db.owner).isEmpty());
            cases::insertCase(*db.program, rs::testing::writeContext(), report(QStringLiteral("赵六")));
            QVERIFY(auditHeadProblem(*db.owner).isEmpty());
        }
        // The chain goes on from the newest row; the repairs keep the heads they replaced (the anchor written down
        // before the cut still finds it).
        const ChainCheck after = verifyAuditChain(*db.owner);
        QVERIFY2(after.intact, qPrintable(after.problem));
        AuditFilter repairFilter;
        repairFilter.action = audit::RepairHead;
        const std::vector<AuditRow> repairs = auditRows(*db.owner, repairFilter);
        QCOMPARE(repairs.size(), size_t(2));
        QVERIFY2(repairs[0].after->startsWith(QStringLiteral("{\"原链头\":\"1:")), qPrintable(*repairs[0].after));
        QVERIFY2(repairs[1].after->startsWith(QStringLiteral("{\"原链头\":\"（无）")), qPrintable(*repairs[1].after));
    }

    // The table refuses rows the chain could not show: an id not above 0 on both engines; on a server also a hash
    // that is not 64 small hexadecimal letters and a time that is not UTC in ISO 8601.
    void theTableRefusesRowsTheChainCannotSee() {
        Db db;
        cases::insertCase(*db.program, rs::testing::writeContext(), report(QStringLiteral("张三")));
        const AuditAnchor anchor = auditAnchor(*db.owner);
        const QString hash = anchor.head;
        QStringList refused{QStringLiteral("0|2026-12-13T08:30:15.123Z|%1").arg(hash),
                            QStringLiteral("-5|2026-12-13T08:30:15.123Z|%1").arg(hash)};
        if (onServer())
            refused << QStringLiteral("9|2026-12-13T08:30:15.123Z|%1").arg(hash.toUpper())
                    << QStringLiteral("9|2026-12-13T08:30:15.123Z|abc")
                    << QStringLiteral("9|2026-12-13 08:30:15|%1").arg(hash);
        for (const QString& row : refused) {
            const QStringList v = row.split(u'|');
            QVERIFY_THROWS_EXCEPTION(
                DbError,
                db.owner->insert(schema::AuditTable, QStringList{QStringLiteral("id")} + schema::auditColumns(),
                                 {v[0].toLongLong(), v[1], QStringLiteral("+08:00"), QStringLiteral("x"),
                                  QStringLiteral("x"), QString(), audit::Print, QString(), Param(), Param(), Param(),
                                  QString(), hash, v[2]}));
        }
        QCOMPARE(auditAnchor(*db.owner).text(), anchor.text());
        QVERIFY(verifyAuditChain(*db.owner).intact);
        // A row that got in all the same (the checks taken away) is read by verify and list, not passed over.
        removeAuditRules(*db.owner);
        db.owner->insert(schema::AuditTable, QStringList{QStringLiteral("id")} + schema::auditColumns(),
                         {qint64(0), QStringLiteral("2026-12-13T08:30:15.123Z"), QStringLiteral("+08:00"),
                          QStringLiteral("x"), QStringLiteral("x"), QString(), audit::Print, QString(), Param(),
                          Param(), Param(), QString(), AuditGenesisHash, hash});
        QCOMPARE(auditRows(*db.owner, {}).front().id, 0);
        const ChainCheck hidden = verifyAuditChain(*db.owner);
        QVERIFY(!hidden.intact);
        QCOMPARE(hidden.brokenId, 0);
    }

    // A workstation killed while it stores, again and again: on a server every acknowledged store has exactly one
    // event, no event records a store that did not happen, and the trail verifies after every kill.
    void killedWorkstationsLeaveOneEventPerAcknowledgedStore() {
        if (!onServer())
            QSKIP("the file's kill tests are the reliability suite's");
        Db db;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("RS_AUDIT_WRITER_SCHEMA"), db.database.server().schema);
        QSet<qint64> acknowledged;
        QRandomGenerator rng(11);
        for (int kill = 0; kill < 8; ++kill) {
            QProcess writer;
            writer.setProcessEnvironment(env);
            writer.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(writer.waitForReadyRead(30000));
            QTest::qWait(20 + int(rng.bounded(200)));
            writer.kill();
            writer.waitForFinished(30000);
            for (const QByteArray& line : writer.readAllStandardOutput().split('\n'))
                if (!line.isEmpty())
                    acknowledged.insert(line.toLongLong());
            const ChainCheck chain = verifyAuditChain(*db.owner);
            QVERIFY2(chain.intact, qPrintable(QStringLiteral("after kill %1: %2").arg(kill).arg(chain.problem)));
            QMap<qint64, int> stores;
            AuditFilter ofCases;
            ofCases.table = schema::CaseTable;
            forEachAuditRow(*db.owner, ofCases, [&](const AuditRow& row) { ++stores[row.recordId.value_or(0)]; });
            for (const qint64 id : acknowledged)
                QCOMPARE(stores.value(id), 1);
            QCOMPARE(qint64(stores.size()), db.owner->scalar(QStringLiteral("select count(*) from X光病例")));
            for (auto it = stores.cbegin(); it != stores.cend(); ++it)
                QVERIFY(cases::readCase(*db.owner, it.key()).has_value());
        }
        QVERIFY(acknowledged.size() > 0);
    }

    // Workstations storing at the same moment keep one unbroken chain.
    void twoWritersKeepOneChain() {
        Db db;
        constexpr int PerWriter = 25;
        std::vector<std::thread> writers;
        std::atomic<int> failures{0};
        for (int w = 0; w < 2; ++w)
            writers.emplace_back([&db, w, &failures] {
                try {
                    auto conn = db.database.connectAsProgram();
                    for (int i = 0; i < PerWriter; ++i)
                        cases::insertCase(*conn, rs::testing::writeContext(),
                                          report(QStringLiteral("工作站%1病例%2").arg(w).arg(i)));
                } catch (const DbError& e) {
                    qWarning("writer %d: %s", w, e.what());
                    ++failures;
                }
            });
        for (std::thread& t : writers)
            t.join();
        QCOMPARE(failures.load(), 0);
        const ChainCheck chain = verifyAuditChain(*db.owner);
        QVERIFY2(chain.intact, qPrintable(chain.problem));
        QCOMPARE(chain.anchor.rows, 2 * PerWriter);
    }
};

// The killed workstation of killedWorkstationsLeaveOneEventPerAcknowledgedStore: stores cases until it is killed,
// writing each acknowledged case's id on a line of its own.
int storeUntilKilled() {
    store::PgSettings server = testing::programServer();
    server.schema = qEnvironmentVariable("RS_AUDIT_WRITER_SCHEMA");
    PgConnection db(server);
    for (int i = 0;; ++i) {
        const qint64 id = cases::insertCase(db, rs::testing::writeContext(), report(QStringLiteral("病人%1").arg(i)));
        std::printf("%lld\n", id);
        std::fflush(stdout);
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("RS_AUDIT_WRITER_SCHEMA"))
        return storeUntilKilled();
    TestAuditTrail test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_audit_trail.moc"
