/*
 * Builds a benchmark archive of generated cases once, as an encrypted SQLCipher file or as a
 * PostgreSQL schema, and reuses it on later runs. CaseGenerator turns a case index into eighteen
 * column values, drawn from fixed tables and one seeded random stream. Both builders ask it for
 * cases 0 to n-1 in order, so they fill the same rows. ensureArchive writes into a ".partial" file
 * and renames it only once every row and the entry marker are in, so a file at the final path
 * counts as complete. ensureServerArchive keeps a schema only when its marker and case count
 * match; otherwise it drops the schema and builds it again.
 */
#include "archive.h"

#include "audit/audit_log.h"
#include "codes/input_code.h"
#include "schema/program_schema.h"
#include "schema/schema.h"
#include "store/pg_connection.h"
#include "store/sqlcipher_connection.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <sqlite3.h>

namespace rs::bench {

namespace {

// Surname pool; one entry is drawn per case.
const char16_t* const Surnames[] = {u"王", u"李", u"张", u"刘", u"陈", u"杨", u"黄", u"赵", u"吴", u"周",
                                    u"徐", u"孙", u"马", u"朱", u"胡", u"郭", u"何", u"高", u"林", u"罗",
                                    u"郑", u"梁", u"谢", u"宋", u"唐", u"许", u"韩", u"冯", u"邓", u"曹"};
// Given-name characters; each case takes one or two, picked by index into the QString made from
// this literal.
const char16_t GivenChars[] =
    u"伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超秀兰霞平刚桂英华玉萍红娥玲芬建国志红海燕鹏飞文博宇淑生爽思松颂书";

struct Modality {
    const char16_t* text;
    const char16_t* part;
    const char16_t* name;
    const char16_t* findings;
    const char16_t* diagnosis;
};

// Case i uses entry i modulo the table size, so with seven entries the modalities cycle every
// seven cases whatever the random draws are.
const Modality Modalities[] = {
    {u"X光", u"胸部", u"胸部正位片",
     u"胸廓对称，气管居中。双肺纹理清晰，走行自然，双肺野内未见明显实质性病变。双肺门不大，结构清晰。心影大小、形态未见"
     u"异常。"
     u"双侧膈面光整，肋膈角锐利。",
     u"心、肺、膈未见明显异常。"},
    {u"CT", u"头颅", u"头颅平扫",
     u"脑实质内未见异常密度影，灰白质分界清楚。脑室系统大小、形态正常，脑沟、脑池未见增宽，中线结构居中。颅骨未见骨折"
     u"。",
     u"头颅CT平扫未见明显异常。"},
    {u"MR", u"腰椎", u"腰椎间盘突出",
     u"腰椎生理曲度变直，L4/5、L5/S1椎间盘T2WI信号减低，向后方突出，硬膜囊受压，L5/"
     u"S1水平左侧神经根受压。椎管未见狭窄。",
     u"L4/5、L5/S1椎间盘突出。"},
    {u"彩超", u"肝胆", u"胆囊结石",
     u"胆囊大小正常，壁稍毛糙，腔内可见一强回声光团，大小约12×9mm，后伴声影，随体位改变而移动。肝脏及脾脏未见异常。",
     u"胆囊结石，胆囊炎。"},
    {u"心电", u"心脏", u"窦性心动过速", u"窦性心律，心率108次/分。PR间期0.14秒，QRS时限0.08秒，ST-T未见明显异常。",
     u"窦性心动过速。"},
    {u"脑超", u"头颅", u"经颅多普勒",
     u"双侧大脑中动脉、大脑前动脉、大脑后动脉及椎基底动脉血流速度在正常范围，频谱形态正常，未见异常杂音。",
     u"经颅多普勒检查未见明显异常。"},
    {u"化验", u"血液", u"血常规",
     u"白细胞计数6.5×10^9/L，中性粒细胞百分比62%，淋巴细胞百分比30%，红细胞计数4.6×10^12/L，血红蛋白140g/L。",
     u"血常规各项指标在正常范围。"},
};

// Sentences appended in random number and order to vary the length of each case's findings.
const char16_t* const ExtraSentences[] = {
    u"与前片比较，病变范围略有缩小。", u"建议结合临床及实验室检查综合分析。",
    u"所见骨质结构未见明显破坏征象。", u"周围软组织未见明显肿胀。",
    u"必要时进一步增强扫描。",         u"双侧对称，未见明显占位效应。",
};

// Wraps a zero-terminated UTF-16 literal as a QString.
QString S(const char16_t* t) {
    return QString::fromUtf16(t);
}

} // namespace

// The cases of an archive, the same on every engine: case i of n, always the same for the same i and n when they
// are made in order.
class CaseGenerator {
public:
    // The fixed seed makes the sequence of draws, and so every case, repeat from run to run. The
    // generator keeps state between calls, so one instance serves one archive, called with
    // ascending i.
    explicit CaseGenerator(long long cases) : m_cases(cases), m_random(20261212), m_given(S(GivenChars)) {}
    // The eighteen columns of the next case, in their stored order.
    void next(long long i, QString (&values)[18]) {
        QRandomGenerator& random = m_random;
        const long long cases = m_cases;
        // Draw order matters: adding, removing or reordering any bounded() call changes every
        // later case.
        QString name = S(Surnames[random.bounded(int(std::size(Surnames)))]);
        const int givenLength = 1 + random.bounded(2);
        for (int k = 0; k < givenLength; ++k)
            name += m_given.at(random.bounded(int(m_given.size())));
        const Modality& m = Modalities[i % std::size(Modalities)];
        QString findings = S(m.findings);
        for (int k = 0; k < 2 + random.bounded(4); ++k)
            findings += S(ExtraSentences[random.bounded(int(std::size(ExtraSentences)))]);
        // Spreads the cases over 3650 days in index order: with 1000 cases, case 500 lands
        // 500*3650/1000 = 1825 days after the start day. qMax keeps an empty archive from dividing
        // by zero.
        const QDate date = QDate(2016, 1, 1).addDays(qint64(i * 3650 / qMax(1LL, cases)));
        const QString day = date.toString(QStringLiteral("yyyy-MM-dd"));
        const QString hospitals[] = {QStringLiteral("市第一人民医院"), QStringLiteral("市中医院"),
                                     QStringLiteral("县人民医院")};
        const QString doctors[] = {QStringLiteral("王建国"), QStringLiteral("李秀英"), QStringLiteral("张伟"),
                                   QStringLiteral("刘芳")};
        // The order must match store::schema::caseColumns(), which both insert paths pass as the
        // column list.
        const QString row[18] = {name,
                                 random.bounded(2) ? QStringLiteral("男") : QStringLiteral("女"),
                                 QString::number(1 + random.bounded(95)),
                                 QStringLiteral("F%1").arg(i + 1, 8, 10, QLatin1Char('0')),
                                 day,
                                 day,
                                 day,
                                 doctors[random.bounded(4)],
                                 doctors[random.bounded(4)],
                                 hospitals[random.bounded(3)],
                                 S(m.name),
                                 S(m.part),
                                 findings,
                                 S(m.diagnosis),
                                 QStringLiteral("--"),
                                 codes::MakeInputCode(name),
                                 S(m.text),
                                 codes::MakeInputCode(S(m.part))};
        for (int c = 0; c < 18; ++c)
            values[c] = row[c];
    }

private:
    long long m_cases;
    QRandomGenerator m_random;
    QString m_given;
};

// A file already at path is taken as finished without being opened or checked.
bool ensureArchive(const QString& path, const QString& password, long long cases, QString* error) {
    if (QFileInfo(path).isFile())
        return true;
    const QString partial = path + QStringLiteral(".partial");
    // Clears a partial file left by an earlier failed or interrupted build, so this run starts
    // from an empty database.
    QFile::remove(partial);
    try {
        store::SqlCipherConnection db(partial, password, store::OpenOptions{true, false});
        store::createSchema(db);
        sqlite3* h = db.handle();
        QStringList marks;
        // One placeholder per generated column.
        for (int i = 0; i < 18; ++i)
            marks << QStringLiteral("?");
        const QByteArray sql = QStringLiteral("insert into X光病例 (%1) values (%2)")
                                   .arg(store::schema::caseColumns().join(u','), marks.join(u','))
                                   .toUtf8();
        sqlite3_stmt* stmt = nullptr;
        store::throwIfError(h, sqlite3_prepare_v2(h, sql.constData(), -1, &stmt, nullptr), QStringLiteral("prepare"));
        CaseGenerator generator(cases);
        db.execute(QStringLiteral("begin"));
        for (long long i = 0; i < cases; ++i) {
            QString values[18];
            generator.next(i, values);
            QByteArray utf8[18];
            for (int c = 0; c < 18; ++c) {
                utf8[c] = values[c].toUtf8();
                // SQLITE_STATIC is enough because the utf8 buffers live until after the step that
                // reads them, within this iteration.
                sqlite3_bind_text(stmt, c + 1, utf8[c].constData(), int(utf8[c].size()), SQLITE_STATIC);
            }
            const int rc = sqlite3_step(stmt);
            // The statement is finalized before throwIfError so a failed insert does not leave it
            // open.
            if (rc != SQLITE_DONE) {
                sqlite3_finalize(stmt);
                store::throwIfError(h, rc, QStringLiteral("insert"));
            }
            // Reset lets the one prepared statement be bound and run again for the next case.
            sqlite3_reset(stmt);
            // Commits every 50000 rows to bound each transaction: 120000 cases commit at 50000 and
            // 100000, and the rest at the final commit.
            if ((i + 1) % 50000 == 0) {
                db.execute(QStringLiteral("commit"));
                db.execute(QStringLiteral("begin"));
            }
        }
        db.execute(QStringLiteral("commit"));
        sqlite3_finalize(stmt);
        // The entry marker is written only after every row is committed.
        db.execute(QStringLiteral("update 使用控制 set 进入状态=?"), {QString::fromLatin1(store::DirectEntryMarker)});
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        // On any failure the partial file is deleted and the final path is left untouched.
        QFile::remove(partial);
        return false;
    }
    // The rename's result is the answer, so a failed rename reports false with no message.
    return QFile::rename(partial, path);
}

bool ensureServerArchive(const store::PgSettings& server, long long cases, QString* error) {
    try {
        // The admin connection has no schema set, so it can look the schema up in pg_namespace and
        // drop or create it.
        store::PgSettings admin = server;
        admin.schema.clear();
        store::PgConnection db(admin);
        const QString schema = server.schema;
        // A complete archive says so in its login mode, which is set last.
        if (db.scalar(QStringLiteral("select count(*) from pg_namespace where nspname=?"), {schema}) > 0) {
            store::PgConnection existing(server);
            if (existing.tableExists(store::schema::UsageControlTable) &&
                existing.scalar(QStringLiteral("select count(*) from 使用控制 where 进入状态=?"),
                                {QString::fromLatin1(store::DirectEntryMarker)}) == 1 &&
                store::caseCount(existing) == cases) {
                // An archive of an older build gets what this one adds before it is measured.
                store::ensureArchiveIndexes(existing);
                existing.execute(QStringLiteral("vacuum analyze X光病例"));
                return true;
            }
        }
        // The schema name goes into the SQL text as it is, unquoted.
        db.execute(QStringLiteral("drop schema if exists %1 cascade").arg(schema));
        db.execute(QStringLiteral("create schema %1").arg(schema));
        store::PgConnection archive(server);
        store::createSchema(archive);
        // A made archive, not changes of one: the trail (bench_audit fills it) records none of its rows.
        store::setRowAuditTriggers(archive, false);
        CaseGenerator generator(cases);
        long long i = 0;
        // The callback adds one case per call and returns false once i reaches cases, which ends
        // the copy.
        archive.copyRows(store::schema::CaseTable, store::schema::caseColumns(), [&](std::vector<store::Value>& row) {
            if (i >= cases)
                return false;
            QString values[18];
            generator.next(i++, values);
            for (const QString& v : values)
                row.push_back(v);
            return true;
        });
        // Statistics and the visibility map, as the server's own maintenance leaves them after a while.
        archive.execute(QStringLiteral("vacuum analyze X光病例"));
        // The marker is set last, after the rows and statistics, so an interrupted build fails the
        // reuse check and is rebuilt.
        archive.execute(QStringLiteral("update 使用控制 set 进入状态=?"),
                        {QString::fromLatin1(store::DirectEntryMarker)});
        // Triggers are switched back on, so stores made later against this archive are audited.
        store::setRowAuditTriggers(archive, true);
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        // Unlike the file path, a half-built schema stays on the server; the marker check on the
        // next run rejects it.
        return false;
    }
    return true;
}

} // namespace rs::bench
