// The case search: its terms as plain functions, and on a generated archive on the test engine, the index's results
// against a scan of every case, through stores, modifies, deletes, an upgrade and an interrupted reindex.

#include "cases/case_records.h"
#include "codes/input_code.h"
#include "schema/program_schema.h"
#include "schema/schema.h"
#include "schema/upgrade.h"
#include "schema_versions.h"
#include "search/case_search.h"
#include "search/index_terms.h"
#include "search/search_tables.h"
#include "test_database.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace rs;
using search::CaseQuery;
using search::Where;

namespace {

// Phrases the generator puts into the texts, some with the words the queries look for.
const QStringList Findings = {
    QStringLiteral("右肺上叶见一结节影，边界清楚"), QStringLiteral("双肺纹理增粗，未见实变"),
    QStringLiteral("肝内见低密度灶，考虑囊肿"),     QStringLiteral("左肺下叶肿块，考虑肺癌"),
    QStringLiteral("甲状腺右叶结节，TI-RADS 3类"),  QStringLiteral("ＣＴ值约４５ＨＵ，增强后强化"),
    QStringLiteral("心影不大\n肋膈角锐利"),         QStringLiteral("胃窦部壁增厚，胃癌待排"),
    QStringLiteral("𠀋字形钙化灶（罕见字）"),       QStringLiteral("ct plain scan, Nodule 5mm"),
};
const QStringList Diagnoses = {
    QStringLiteral("肺结节"),     QStringLiteral("未见异常"), QStringLiteral("肺癌可能"), QStringLiteral("肝囊肿"),
    QStringLiteral("甲状腺结节"), QStringLiteral("胃癌"),     QStringLiteral("支气管炎"), QStringLiteral("结 节待查"),
};
const QStringList Advice = {QStringLiteral("--"), QStringLiteral("建议随访"), QStringLiteral("建议增强CT检查"),
                            QStringLiteral("三个月后复查")};
const QStringList Names = {QStringLiteral("张三"),    QStringLiteral("单田芳"), QStringLiteral("解放"),
                           QStringLiteral("仇英"),    QStringLiteral("区小明"), QStringLiteral("查理"),
                           QStringLiteral("尉迟恭"),  QStringLiteral("覃雪"),   QStringLiteral("Zhang San"),
                           QStringLiteral("欧阳娜娜")};
const QStringList Dates = {QStringLiteral("2025-03-04"),   QStringLiteral("2026/1/5"),   QStringLiteral("2026-1-5"),
                           QStringLiteral("2026年1月5日"), QStringLiteral("2025.12.31"), QStringLiteral("不详"),
                           QStringLiteral("2026-02-10")};
const QStringList Modalities = {QStringLiteral("CT"), QStringLiteral("MR"), QStringLiteral("X光"),
                                QStringLiteral("彩超")};
const QStringList Physicians = {QStringLiteral("王医生"), QStringLiteral("李医生"), QStringLiteral("赵医生")};
const QStringList Hospitals = {QStringLiteral("第一医院"), QStringLiteral("第二医院")};

Report generated(QRandomGenerator& rng) {
    auto pick = [&](const QStringList& from) { return from.at(rng.bounded(int(from.size()))); };
    Report r;
    r.name = pick(Names);
    r.findings = pick(Findings) + QStringLiteral("。") + pick(Findings);
    r.diagnosis = pick(Diagnoses);
    r.advice = pick(Advice);
    r.examDate = pick(Dates);
    r.reportDate = pick(Dates);
    r.modality = pick(Modalities);
    r.bodyPart = rng.bounded(2) ? QStringLiteral("胸部") : QStringLiteral(" 腹部 ");
    r.reporter = pick(Physicians);
    r.reviewer = pick(Physicians);
    r.hospital = pick(Hospitals);
    return cases::withCasePlaceholders(r, QStringLiteral("2026-12-12"));
}

QString describe(const CaseQuery& q) {
    return QStringLiteral("words=%1 name=%2 modality=%3").arg(q.words, q.nameOrCode, q.modality);
}

} // namespace

class TestCaseSearch : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // A folder of its own for each test's database.
    QString folder(const QString& name) const {
        QDir(m_dir.path()).mkpath(name);
        return m_dir.filePath(name);
    }

    static QList<CaseQuery> queries() {
        QList<CaseQuery> list;
        auto words = [](const QString& w, Where where = Where::Any) {
            CaseQuery q;
            q.words = w;
            q.where = where;
            return q;
        };
        for (const QString& w :
             {QStringLiteral("癌"), QStringLiteral("结节"), QStringLiteral("肺癌可能"), QStringLiteral("结 节"),
              QStringLiteral("结\u3000节"), QStringLiteral("CT"), QStringLiteral("ct值"),
              QStringLiteral("ＮＯＤＵＬＥ"), QStringLiteral("𠀋"), QStringLiteral("𠀋字"), QStringLiteral("锐利"),
              QStringLiteral("不大\n肋"), QStringLiteral("随访 肺"), QStringLiteral("3类"), QStringLiteral("无此词语"),
              QStringLiteral("%"), QStringLiteral("_")})
            list << words(w);
        list << words(QStringLiteral("结节"), Where::Diagnosis) << words(QStringLiteral("结节"), Where::Findings)
             << words(QStringLiteral("CT"), Where::Advice) << words(QStringLiteral("癌"), Where::Diagnosis);
        CaseQuery q = words(QStringLiteral("结节"));
        q.examFrom = QDate(2026, 1, 1);
        q.examTo = QDate(2026, 1, 31);
        q.modality = QStringLiteral("CT");
        list << q;
        q = {};
        q.reportFrom = QDate(2026, 1, 5);
        q.reportTo = QDate(2026, 1, 5);
        list << q;
        q = {};
        q.examTo = QDate(2025, 12, 31);
        q.bodyPart = QStringLiteral("腹部");
        q.hospital = QStringLiteral("第二医院");
        list << q;
        q = words(QStringLiteral("癌"));
        q.physician = QStringLiteral("李医生");
        list << q;
        // Few candidates against a filter of many cases: each candidate is looked up.
        q = words(QStringLiteral("罕见病灶甲"));
        q.hospital = QStringLiteral("第一医院");
        list << q;
        q = {};
        q.reporter = QStringLiteral("王医生");
        q.reviewer = QStringLiteral("赵医生");
        list << q;
        for (const QString& name :
             {QStringLiteral("D"),  QStringLiteral("S"),    QStringLiteral("C"),     QStringLiteral("sh"),
              QStringLiteral("J"),  QStringLiteral("X"),    QStringLiteral("Q"),     QStringLiteral("O"),
              QStringLiteral("Z"),  QStringLiteral("W"),    QStringLiteral("Y"),     QStringLiteral("T"),
              QStringLiteral("tx"), QStringLiteral("zs"),   QStringLiteral("zhang"), QStringLiteral("OYNN"),
              QStringLiteral("单"), QStringLiteral("娜娜"), QStringLiteral("san"),   QStringLiteral("ＺＳ")}) {
            q = {};
            q.nameOrCode = name;
            list << q;
        }
        return list;
    }

    void compareWithScan(store::DbConnection& db, const QString& when) {
        for (const CaseQuery& q : queries()) {
            const std::vector<qint64> found = search::findCases(db, q);
            const std::vector<qint64> scanned = search::scanCases(db, q);
            if (found != scanned)
                QFAIL(qPrintable(QStringLiteral("%1: %2: %3 found, %4 by the scan")
                                     .arg(when, describe(q))
                                     .arg(found.size())
                                     .arg(scanned.size())));
        }
        // The keypad's search by the stored code lists what the scan of every code lists.
        for (const QString& code : {QStringLiteral("Z"), QStringLiteral("ZS"), QStringLiteral("D"),
                                    QStringLiteral("WL"), QStringLiteral("Q")})
            if (cases::caseIdsWithCode(db, code) != oldCodeSearch(db, code))
                QFAIL(qPrintable(QStringLiteral("%1: the keypad's search for %2").arg(when, code)));
    }

    // The rows of the word index and of the code index.
    static QStringList indexRows(store::DbConnection& db) {
        QStringList rows;
        auto c = db.select(QStringLiteral("select 词, 栏, 块, 位 from 病例词索引 order by 词, 栏, 块"));
        while (c->next())
            rows << QStringLiteral("%1 %2 %3 %4").arg(*c->value(0), *c->value(1), *c->value(2), *c->value(3));
        c = db.select(QStringLiteral("select 码, 类, 病例 from 病例编码索引 order by 码, 类, 病例"));
        while (c->next())
            rows << QStringLiteral("code %1 %2 %3").arg(c->value(0).value_or(QString()), *c->value(1), *c->value(2));
        return rows;
    }

    // The indexes made afresh from the cases, in a copy of the database's cases.
    QStringList reindexedRows(testing::TestDatabase& base) {
        auto db = base.connect();
        store::Transaction tx(*db);
        store::restartIndex(*db);
        store::fillIndex(*db);
        const QStringList rows = indexRows(*db);
        // Left as it was: the test goes on with the merged index.
        return rows;
    }

    std::vector<qint64> oldCodeSearch(store::DbConnection& db, const QString& code) {
        std::vector<qint64> ids;
        auto c = db.select(QStringLiteral("select id from X光病例 where %1 order by id")
                               .arg(db.containsCondition(QStringLiteral("编码"))),
                           {store::containsPattern(code)});
        while (c->next())
            ids.push_back(c->integer(0));
        return ids;
    }

private slots:
    void foldsAndSplitsWords() {
        QCOMPARE(search::foldText(QStringLiteral("ＣＴ值Ａｂ１２　x")), QStringLiteral("ct值ab12 x"));
        QCOMPARE(search::queryWords(QStringLiteral(" 结节\u3000ＣＴ  结节 肺癌 ")),
                 (QStringList{QStringLiteral("结节"), QStringLiteral("ct"), QStringLiteral("肺癌")}));
        QVERIFY(search::queryWords(QStringLiteral(" \u3000 ")).isEmpty());
        QCOMPARE(search::wordGrams(QStringLiteral("癌")), QStringList{QStringLiteral("癌")});
        QCOMPARE(search::wordGrams(QStringLiteral("肺结节")),
                 (QStringList{QStringLiteral("肺结"), QStringLiteral("结节")}));
        QCOMPARE(search::wordGrams(QStringLiteral("𠀋字")), QStringList{QStringLiteral("𠀋字")});
        QVERIFY(search::gramsProveWord(QStringLiteral("𠀋字")));
        QVERIFY(!search::gramsProveWord(QStringLiteral("肺结节")));
        const QSet<QString> grams = search::textGrams(QStringLiteral("肺 结节\n"));
        QCOMPARE(grams, (QSet<QString>{QStringLiteral("肺"), QStringLiteral("结"), QStringLiteral("节"),
                                       QStringLiteral("结节")}));
    }

    void readsDatesInTheirOlderForms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("date");
        QTest::newRow("program") << QStringLiteral("2026-01-05") << QStringLiteral("2026-01-05");
        QTest::newRow("slashes") << QStringLiteral("2026/1/5") << QStringLiteral("2026-01-05");
        QTest::newRow("short dashes") << QStringLiteral("2026-1-5") << QStringLiteral("2026-01-05");
        QTest::newRow("chinese") << QStringLiteral("2026年1月5日") << QStringLiteral("2026-01-05");
        QTest::newRow("chinese no day sign") << QStringLiteral(" 2026年12月31 ") << QStringLiteral("2026-12-31");
        QTest::newRow("dots") << QStringLiteral("2025.12.31") << QStringLiteral("2025-12-31");
        QTest::newRow("compact") << QStringLiteral("20260105") << QStringLiteral("2026-01-05");
        QTest::newRow("full-width") << QStringLiteral("２０２６／１／５") << QStringLiteral("2026-01-05");
        QTest::newRow("no such day") << QStringLiteral("2026-02-30") << QString();
        QTest::newRow("placeholder") << QStringLiteral("--") << QString();
        QTest::newRow("words") << QStringLiteral("上周三") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void readsDatesInTheirOlderForms() {
        QFETCH(QString, text);
        QFETCH(QString, date);
        QCOMPARE(search::normalizedDate(text).value_or(QString()), date);
    }

    void findsNamesByEveryReading_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letters");
        QTest::newRow("单") << QStringLiteral("单") << QStringLiteral("DSC");
        QTest::newRow("解") << QStringLiteral("解") << QStringLiteral("JX");
        QTest::newRow("仇") << QStringLiteral("仇") << QStringLiteral("CQ");
        QTest::newRow("区") << QStringLiteral("区") << QStringLiteral("QO");
        QTest::newRow("查") << QStringLiteral("查") << QStringLiteral("CZ");
        QTest::newRow("尉") << QStringLiteral("尉") << QStringLiteral("WY");
        QTest::newRow("覃") << QStringLiteral("覃") << QStringLiteral("TQ");
        QTest::newRow("张 has one") << QStringLiteral("张") << QStringLiteral("Z");
    }
    void findsNamesByEveryReading() {
        QFETCH(QString, name);
        QFETCH(QString, letters);
        const std::vector<QString> sets = search::nameLetters(name);
        QCOMPARE(sets.size(), size_t(1));
        for (QChar l : letters)
            QVERIFY2(sets[0].contains(l), qPrintable(name + u' ' + l));
        if (name == QStringLiteral("张"))
            QCOMPARE(sets[0], QStringLiteral("Z"));
        // The stored code is untouched: 覃 still has no letter in it.
        QCOMPARE(codes::MakeInputCode(QStringLiteral("覃雪")), QStringLiteral("X"));
        QVERIFY(search::lettersMatch(search::nameLetters(QStringLiteral("单田芳")), QStringLiteral("STF")));
        QVERIFY(search::lettersMatch(search::nameLetters(QStringLiteral("覃雪")), QStringLiteral("QX")));
        QVERIFY(!search::lettersMatch(search::nameLetters(QStringLiteral("覃雪")), QStringLiteral("XQ")));
    }

    void boundsTheCodeIndex() {
        QCOMPARE(search::codeSubstrings(QStringLiteral("ZS")),
                 (QSet<QString>{QStringLiteral("Z"), QStringLiteral("S"), QStringLiteral("ZS")}));
        const QString code = QStringLiteral("ABCDEFGHIJ");
        const QSet<QString> subs = search::codeSubstrings(code);
        QVERIFY(subs.contains(QStringLiteral("ABCDEFGH")));
        QVERIFY(!subs.contains(QStringLiteral("ABCDEFGHI")));
        QVERIFY(search::codeSubstrings(QString(search::LongCode + 1, u'Z')).isEmpty());
    }

    // The archive: generated cases, the index checked against the scan after each kind of change.
    void matchesTheScanThroughEveryChange() {
        testing::TestDatabase base(folder(QStringLiteral("changes")));
        auto db = base.create();
        store::createSchema(*db);
        QRandomGenerator rng(17);
        for (int i = 0; i < 400; ++i)
            cases::insertCase(*db, rs::testing::writeContext(), generated(rng));
        // Where the words are known to be: every 50th case holds a phrase found nowhere else.
        for (int i = 0; i < 8; ++i) {
            Report r = generated(rng);
            r.diagnosis = QStringLiteral("罕见病灶甲") + QString::number(i);
            cases::insertCase(*db, rs::testing::writeContext(), r);
        }
        CaseQuery rare;
        rare.words = QStringLiteral("罕见病灶甲");
        QCOMPARE(search::findCases(*db, rare).size(), size_t(8));
        rare.where = Where::Findings;
        QVERIFY(search::findCases(*db, rare).empty());
        compareWithScan(*db, QStringLiteral("stored"));
        // More than the limit never wait: the stores themselves took batches in.
        QVERIFY(store::waitingWordCases(*db).size() <=
                size_t(store::WaitingWordsLimit + store::WaitingWordsCountEvery));
        QVERIFY(db->scalar(QStringLiteral("select count(*) from 病例词索引")) > 0);
        while (store::mergeWaitingWords(*db, 100) > 0) {
        }
        QVERIFY(store::waitingWordCases(*db).empty());
        compareWithScan(*db, QStringLiteral("stored and merged"));

        // Modify and delete, through the records module as the windows do.
        for (qint64 id = 3; id <= 400; id += 7) {
            const std::optional<Report> read = cases::readCase(*db, id);
            QVERIFY(read);
            Report changed = generated(rng);
            QCOMPARE(cases::updateCase(*db, rs::testing::writeContext(), id, changed), store::WriteResult::Done);
        }
        for (qint64 id = 5; id <= 400; id += 11)
            cases::deleteCaseRow(*db, rs::testing::writeContext(), id);
        compareWithScan(*db, QStringLiteral("modified and deleted"));
        // Taken in part by part, with changes between: cases changed twice, deleted and brought back while they
        // wait, and the index's old words of every one of them gone once merged.
        QCOMPARE(store::mergeWaitingWords(*db, 20), 20);
        compareWithScan(*db, QStringLiteral("partly merged"));
        for (qint64 id = 10; id <= 400; id += 13) {
            if (!cases::readCase(*db, id))
                continue;
            Report changed = generated(rng);
            changed.findings = QStringLiteral("再次修改");
            QCOMPARE(cases::updateCase(*db, rs::testing::writeContext(), id, changed), store::WriteResult::Done);
        }
        cases::deleteCaseRow(*db, rs::testing::writeContext(), 17);
        cases::deleteCaseRow(*db, rs::testing::writeContext(), 23);
        cases::restoreCase(*db, rs::testing::writeContext().withReason(QStringLiteral("误删")), 23);
        compareWithScan(*db, QStringLiteral("changed again while waiting"));
        while (store::mergeWaitingWords(*db, 50) > 0) {
        }
        compareWithScan(*db, QStringLiteral("all merged"));
        QVERIFY(store::waitingWordCases(*db).empty());
        // The merged index is the one a reindex makes: no bit of an old text is left behind, none is missing.
        QCOMPARE(indexRows(*db), reindexedRows(base));

        // A modify that finds the case changed elsewhere writes nothing, in the index neither.
        QVERIFY(cases::readCase(*db, 2));
        auto other = base.connect();
        other->execute(QStringLiteral("update X光病例 set 诊断 = '别处改过' where id = 2"));
        Report late = generated(rng);
        late.diagnosis = QStringLiteral("不应写入的诊断");
        QCOMPARE(cases::updateCase(*db, rs::testing::writeContext(), 2, late), store::WriteResult::Changed);
        CaseQuery notWritten;
        notWritten.words = QStringLiteral("不应写入");
        QVERIFY(search::findCases(*db, notWritten).empty());

        // The side table keeps the dates of the older forms as dates.
        auto c = db->select(QStringLiteral("select count(*) from 病例概要 where 检查日期 = '2026-01-05'"));
        QVERIFY(c->next());
        QVERIFY(c->integer(0) > 0);
        QCOMPARE(db->scalar(QStringLiteral("select count(*) from 病例概要")),
                 db->scalar(QStringLiteral("select count(*) from X光病例")));

        // A case written past the records module (another program, a hand) is found all the same: the search
        // reads every case until a reindex brings the index in step again.
        db->insert(store::schema::CaseTable, {QStringLiteral("姓名"), QStringLiteral("编码"), QStringLiteral("诊断")},
                   {QStringLiteral("外来"), QStringLiteral("WL"), QStringLiteral("外来的结节")});
        QVERIFY(!store::indexProgress(*db).inStep());
        compareWithScan(*db, QStringLiteral("written past the index"));
        QCOMPARE(cases::caseIdsWithCode(*db, QStringLiteral("WL")), oldCodeSearch(*db, QStringLiteral("WL")));
        store::restartIndex(*db);
        QVERIFY(store::fillIndex(*db));
        QVERIFY(store::indexProgress(*db).inStep());
        compareWithScan(*db, QStringLiteral("reindexed"));
    }

    // On a server, a merge leaves alone a waiting case that a change under way holds, and a store on another
    // workstation does not wait for a merge under way.
    void serverMergesAndChangesDoNotWait() {
        if (!testing::onServer())
            QSKIP("one writer at a time on the file");
        testing::TestDatabase base(folder(QStringLiteral("merges")));
        auto db = base.create();
        store::createSchema(*db);
        QRandomGenerator rng(11);
        for (int i = 0; i < 30; ++i)
            cases::insertCase(*db, rs::testing::writeContext(), generated(rng));
        auto other = base.connect();
        {
            store::Transaction changing(*other);
            QVERIFY(cases::readCase(*other, 5));
            QCOMPARE(cases::updateCase(*other, rs::testing::writeContext(), 5, generated(rng)),
                     store::WriteResult::Done);
            QCOMPARE(store::mergeWaitingWords(*db, 100), 29);
            changing.commit();
        }
        QCOMPARE(store::waitingWordCases(*db), std::vector<qint64>{5});
        {
            store::Transaction merging(*db);
            QCOMPARE(store::mergeWaitingWords(*db, 100), 1);
            cases::insertCase(*other, rs::testing::writeContext(), generated(rng));
            merging.commit();
        }
        QCOMPARE(store::waitingWordCases(*db), std::vector<qint64>{31});
        QCOMPARE(store::mergeWaitingWords(*other, 100), 1);
        compareWithScan(*db, QStringLiteral("merged beside changes"));
        QCOMPARE(indexRows(*db), reindexedRows(base));
    }

    void keypadSearchListsWhatItListedBefore() {
        testing::TestDatabase base(folder(QStringLiteral("keypad")));
        auto db = base.create();
        store::createSchema(*db);
        QRandomGenerator rng(5);
        const QStringList names = {
            QStringLiteral("张三"), QStringLiteral("张小三"),           QStringLiteral("枸杞"),
            QStringLiteral("黄芪"), QStringLiteral("a[b{c}d"),          QStringLiteral("（左）"),
            QStringLiteral("鼙"),   QStringLiteral("ABCDEFGHIJKLMNOP"), QString(30000, u'张') + QStringLiteral("三"),
            QStringLiteral("zs")};
        for (int i = 0; i < 60; ++i) {
            Report r = generated(rng);
            r.name = names.at(i % names.size());
            cases::insertCase(*db, rs::testing::writeContext(), r);
        }
        // New cases wait for the merge to get their code keys, and are listed all the same; then merged, and
        // after a rename and a delete while waiting.
        QCOMPARE(db->scalar(QStringLiteral("select count(*) from 病例编码索引")), qint64(0));
        auto compare = [&](const char* when) {
            for (const QString& code :
                 {QStringLiteral("ZS"), QStringLiteral("zs"), QStringLiteral("Z"), QStringLiteral("GQ"),
                  QStringLiteral("hQ"), QStringLiteral("[B"), QStringLiteral("*Z*"), QStringLiteral("CDEFGHIJKL"),
                  QStringLiteral("ABCDEFGHIJKLMNOP"), QStringLiteral("ZZZZZZZZZZZZS"), QStringLiteral("Q"),
                  QStringLiteral("%"), QString()})
                if (cases::caseIdsWithCode(*db, code) != oldCodeSearch(*db, code))
                    QFAIL(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(when), code)));
        };
        compare("waiting");
        while (store::mergeWaitingWords(*db, 25) > 0) {
        }
        compare("merged");
        Report renamed = generated(rng);
        renamed.name = QStringLiteral("黄芪");
        QVERIFY(cases::readCase(*db, 1));
        QCOMPARE(cases::updateCase(*db, rs::testing::writeContext(), 1, renamed), store::WriteResult::Done);
        cases::deleteCaseRow(*db, rs::testing::writeContext(), 2);
        compare("renamed and deleted while waiting");
        while (store::mergeWaitingWords(*db, 25) > 0) {
        }
        compare("merged again");
        QCOMPARE(indexRows(*db), reindexedRows(base));
    }

    // A database from before the search tables gets them by the upgrade, its cases indexed by later batches; a
    // reindex stopped halfway goes on where it was, and the search is exact meanwhile.
    void upgradeIndexesAndReindexResumes() {
        testing::TestDatabase base(folder(QStringLiteral("upgrade")));
        auto db = base.create();
        store::createSchema(*db);
        QRandomGenerator rng(3);
        for (int i = 0; i < 120; ++i)
            cases::insertCase(*db, rs::testing::writeContext(), generated(rng));
        testing::turnBackSchema(*db, 5);
        store::upgradeDatabase(*db);
        // The upgrade marks every case as not indexed and leaves the filling to later batches, outside its write;
        // the search is exact before the first batch, between batches, and with the last few cases not reached.
        store::IndexProgress upgraded = store::indexProgress(*db);
        QCOMPARE(upgraded.done, qint64(0));
        QCOMPARE(upgraded.target, qint64(120));
        compareWithScan(*db, QStringLiteral("upgraded, nothing indexed"));
        for (const int batch : {30, 87, 25}) {
            QCOMPARE(store::fillIndex(
                         *db, [](qint64, qint64) { return false; }, batch),
                     batch == 25);
            compareWithScan(*db, QStringLiteral("upgraded, indexed to %1").arg(store::indexProgress(*db).done));
        }
        QVERIFY(store::indexProgress(*db).complete());

        store::restartIndex(*db);
        int calls = 0;
        QVERIFY(!store::fillIndex(
            *db, [&](qint64, qint64) { return ++calls < 2; }, 25));
        const store::IndexProgress halfway = store::indexProgress(*db);
        QCOMPARE(halfway.done, qint64(50));
        // Changes meanwhile, on both sides of the reindex's place.
        cases::insertCase(*db, rs::testing::writeContext(), generated(rng));
        QVERIFY(cases::readCase(*db, 80));
        QCOMPARE(cases::updateCase(*db, rs::testing::writeContext(), 80, generated(rng)), store::WriteResult::Done);
        cases::deleteCaseRow(*db, rs::testing::writeContext(), 20);
        compareWithScan(*db, QStringLiteral("halfway"));
        QCOMPARE(cases::caseIdsWithCode(*db, QStringLiteral("Z")), oldCodeSearch(*db, QStringLiteral("Z")));
        // The deleted case (reached) and the modified one (not reached) are taken in; the new one waits, and is
        // modified again beside a case the reindex will meet waiting.
        QCOMPARE(store::mergeWaitingWords(*db, 2), 2);
        compareWithScan(*db, QStringLiteral("halfway, merged"));
        auto modify = [&](qint64 id) {
            QVERIFY(cases::readCase(*db, id));
            QCOMPARE(cases::updateCase(*db, rs::testing::writeContext(), id, generated(rng)), store::WriteResult::Done);
        };
        modify(121);
        modify(60);
        // The reindex passes case 60 while it waits, which is changed once more after that.
        QVERIFY(!store::fillIndex(
            *db, [](qint64, qint64) { return false; }, 25));
        modify(60);
        QVERIFY(store::fillIndex(*db));
        QVERIFY(store::indexProgress(*db).complete());
        compareWithScan(*db, QStringLiteral("resumed"));
        while (store::mergeWaitingWords(*db, 10) > 0) {
        }
        compareWithScan(*db, QStringLiteral("resumed and merged"));
        QCOMPARE(indexRows(*db), reindexedRows(base));
    }
};

QTEST_GUILESS_MAIN(TestCaseSearch)
#include "tst_case_search.moc"
