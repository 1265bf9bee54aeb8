// The audit trail as the records modules write it: one event for every change, in the change's transaction; a
// chain that finds an edited, deleted or reordered row; texts that come back as they were written; on a server a
// workstations' role that can only add to it, and two workstations that keep one chain.
#include "cases/case_records.h"
#include "directories/directory_records.h"
#include "store/audit_log.h"
#include "store/db_error.h"
#include "store/schema.h"
#include "templates/template_records.h"
#include "test_database.h"
#include "test_support.h"
#include "users/user_records.h"

#include <QTemporaryDir>
#include <QTest>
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
        const Report first = report(QStringLiteral("张三"));
        const qint64 id = cases::insertCase(p, first);
        Report changed = first;
        changed.diagnosis = QStringLiteral("未见异常");
        QCOMPARE(cases::updateCase(p, id, changed), WriteResult::Done);
        templates::insertTemplate(p, QStringLiteral("X光模板"), first);
        const qint64 templateId = p.scalar(QStringLiteral("select max(id) from X光模板"));
        templates::readTemplateNamed(p, QStringLiteral("X光模板"), QStringLiteral("胸片"));
        QCOMPARE(templates::updateTemplate(p, QStringLiteral("X光模板"), templateId, changed), WriteResult::Done);
        templates::deleteTemplateRow(p, QStringLiteral("X光模板"), templateId);
        directories::insertDirectoryEntry(p, schema::PhysiciansTable, QStringLiteral("医师姓名"),
                                          QStringLiteral("李医生"));
        const qint64 physician = p.scalar(QStringLiteral("select max(id) from 影像医师"));
        QCOMPARE(directories::updateDirectoryEntry(p, schema::PhysiciansTable, QStringLiteral("医师姓名"), physician,
                                                   QStringLiteral("王医生")),
                 WriteResult::Done);
        directories::deleteDirectoryEntry(p, schema::PhysiciansTable, physician);
        const QString digest = QStringLiteral("0123456789abcdef");
        users::addUser(p, QStringLiteral("管理员"), digest);
        const qint64 user = *users::findUser(p, QStringLiteral("管理员"));
        users::setPassword(p, user, QStringLiteral("fedcba9876543210"));
        users::deleteUser(p, user);
        users::writeLoginMode(p, QString::fromLatin1(DirectEntryMarker));
        cases::deleteCaseRow(p, id);
        cases::restoreCase(p, id, QStringLiteral("误删"));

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
        QVERIFY_THROWS_EXCEPTION(cases::RestoreRefused, cases::restoreCase(p, id, {}));
        QVERIFY_THROWS_EXCEPTION(cases::RestoreRefused, cases::restoreCase(p, id + 100, {}));
        QCOMPARE(auditAnchor(p).rows, qint64(trail.size()));
    }

    // A case stored before the trail began has no history until it changes; then it has the row as it was too.
    void aCaseFromBeforeTheTrail() {
        Db db;
        const qint64 id = testing::addCase(*db.owner, QStringLiteral("旧病例"), QStringLiteral("JBL"));
        QVERIFY(cases::caseHistory(*db.program, id).empty());
        Report changed = *cases::readCase(*db.program, id);
        const Report old = changed;
        changed.findings = QStringLiteral("新的表现");
        QCOMPARE(cases::updateCase(*db.program, id, changed), WriteResult::Done);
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
        const qint64 id = cases::insertCase(p, report(QStringLiteral("张三")));
        testing::refuseWrites(*db.owner, schema::AuditTable, QStringLiteral("insert"));
        QVERIFY_THROWS_EXCEPTION(DbError, cases::insertCase(p, report(QStringLiteral("李四"))));
        Report changed = report(QStringLiteral("张三"), QStringLiteral("改过的表现"));
        QVERIFY_THROWS_EXCEPTION(DbError, cases::updateCase(p, id, changed));
        QVERIFY_THROWS_EXCEPTION(DbError, cases::deleteCaseRow(p, id));
        QCOMPARE(p.scalar(QStringLiteral("select count(*) from X光病例")), 1);
        QCOMPARE(cases::readCase(*db.owner, id)->findings, QStringLiteral("两肺纹理清晰"));
        testing::allowWrites(*db.owner, schema::AuditTable, QStringLiteral("insert"));
        QCOMPARE(cases::updateCase(p, id, changed), WriteResult::Done);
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
    }
    void tamperingIsFound() {
        QFETCH(QString, change);
        QFETCH(qint64, brokenAt);
        Db db;
        for (const QString& name : {QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五")})
            cases::insertCase(*db.program, report(name));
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
        const QStringList texts{QStringLiteral("\"引号\" 'single' \\反斜杠\\ \\u0041"),
                                QStringLiteral("第一行\n第二行\r\n\t制表"), QStringLiteral("控制\x01\x1f字符"),
                                QStringLiteral("表情 😀🫁 和 ㊣ 〇"), QString(1024 * 1024, QChar(0x80ba))};
        Report r = report(QStringLiteral("赵六"));
        const qint64 id = cases::insertCase(p, r);
        for (const QString& text : texts) {
            r.findings = text;
            r.name = text.left(100);
            QCOMPARE(cases::updateCase(p, id, r), WriteResult::Done);
        }
        const std::vector<cases::CaseVersion> versions = cases::caseHistory(p, id);
        QCOMPARE(versions.size(), size_t(texts.size() + 1));
        for (qsizetype i = 0; i < texts.size(); ++i) {
            QCOMPARE(versions[size_t(i + 1)].report.findings, texts[i]);
            QCOMPARE(versions[size_t(i + 1)].report.name, texts[i].left(100));
        }
        QVERIFY(verifyAuditChain(p).intact);
    }

    // On a server the workstations' role adds to the trail and reads it, and nothing else.
    void theWorkstationRoleOnlyAppends() {
        if (!testing::asWorkstation())
            QSKIP("the workstations' role exists on the server only");
        Db db;
        cases::insertCase(*db.program, report(QStringLiteral("张三")));
        // The head it moves on, and nothing more: no second head, none removed.
        for (const QString& sql :
             {QStringLiteral("update 审计日志 set 原因 = 'x'"), QStringLiteral("delete from 审计日志"),
              QStringLiteral("truncate 审计日志"), QStringLiteral("delete from 审计链头"),
              QStringLiteral("insert into 审计链头 (id, 末号, 前一哈希, 哈希) values (2, 0, '', '')"),
              QStringLiteral("truncate 审计链头")}) {
            try {
                db.program->execute(sql);
                QFAIL(qPrintable(QStringLiteral("the workstation role could run: ") + sql));
            } catch (const DbError& e) {
                QCOMPARE(e.kind(), DbErrorKind::NoPermission);
            }
        }
        QCOMPARE(auditAnchor(*db.owner).rows, 1);
        QVERIFY(verifyAuditChain(*db.owner).intact);
    }

    // On a server the trail's head names its newest row: newest rows cut off are found, and without a head no
    // change is made, as none is made without its record.
    void onAServerTheHeadFindsTheNewestRowsCutOff() {
        if (!onServer())
            QSKIP("a file reads its head from the trail");
        Db db;
        for (const QString& name : {QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五")})
            cases::insertCase(*db.program, report(name));
        QVERIFY(verifyAuditChain(*db.owner).intact);
        QVERIFY(auditHeadProblem(*db.owner).isEmpty());
        QCOMPARE(nextRowId(*db.owner, schema::AuditTable), std::optional<qint64>(4));

        db.owner->execute(QStringLiteral("delete from 审计日志 where id = 3"));
        const ChainCheck cut = verifyAuditChain(*db.owner);
        QVERIFY(!cut.intact);
        QCOMPARE(cut.anchor.rows, 2);
        QVERIFY2(cut.problem.contains(QStringLiteral("审计链头")) && cut.problem.contains(QStringLiteral("编号 3")),
                 qPrintable(cut.problem));

        db.owner->execute(QStringLiteral("delete from 审计链头"));
        QVERIFY(auditHeadProblem(*db.owner).contains(QStringLiteral("没有记录")));
        try {
            cases::insertCase(*db.program, report(QStringLiteral("赵六")));
            QFAIL("a case was stored without its record");
        } catch (const DbError& e) {
            QVERIFY2(e.userMessage().contains(QStringLiteral("审计链头")), qPrintable(e.userMessage()));
        }
        QCOMPARE(db.owner->scalar(QStringLiteral("select count(*) from X光病例")), 3);
        QCOMPARE(auditAnchor(*db.owner).rows, 2);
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
                        cases::insertCase(*conn, report(QStringLiteral("工作站%1病例%2").arg(w).arg(i)));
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

QTEST_GUILESS_MAIN(TestAuditTrail)
#include "tst_audit_trail.moc"
