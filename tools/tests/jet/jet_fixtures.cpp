/*
 * Builds Jet database fixtures in memory for the tests: a small hand-written archive, a generated
 * one of any size, a sample of each column type, and a set of damaged files. Each case archive has
 * a case table and, through addReferenceTables, the template, directory, user and login-mode
 * tables. Rows are built from text records by caseRow and templateRow, which also fill the
 * input-code columns with codes::MakeInputCode. Each damaged file starts from these archives and
 * changes one thing before build: a page, the tables, a row's raw bytes, a repeated key, or the
 * key column's type.
 */
#include "jet_fixtures.h"

#include "codes/input_code.h"
#include "schema/schema.h"
#include "store/tables.h"
#include "users/password_digest.h"

namespace rs::jettest {

namespace {

using store::schema::CaseTable;
using store::schema::UsageControlTable;
using store::schema::UsersTable;

// Line breaks in the fixture texts are CR LF, the same as those written inside the template
// strings.
const QString Crlf = QStringLiteral("\r\n");

// The first column of the case, template, directory and user tables.
Column id() {
    return {QStringLiteral("id"), ColumnType::LongInteger, 0, true};
}
// Text columns carry a maximum length; memo columns are given 0.
Column text(const char* name, int length) {
    return {QString::fromUtf8(name), ColumnType::Text, length};
}
Column memo(const char* name) {
    return {QString::fromUtf8(name), ColumnType::Memo, 0};
}

// The case table's 19 columns in order. caseRow must give one value per column in this same order.
QVector<Column> caseColumns() {
    return {id(),
            text("姓名", 50),
            text("性别", 10),
            text("年龄", 10),
            text("身份证号", 50),
            text("检查日期", 20),
            text("报告日期", 20),
            text("审核日期", 20),
            text("报告医师", 50),
            text("审核医师", 50),
            text("医院", 100),
            text("名称", 100),
            text("部位", 50),
            memo("表现"),
            memo("诊断"),
            memo("建议"),
            text("编码", 50),
            text("影像分类", 20),
            text("部位编码", 50)};
}

QVector<Column> templateColumns() {
    return {id(),         text("名称", 100), text("部位", 50),     memo("表现"),        memo("诊断"),
            memo("建议"), text("编码", 50),  text("影像分类", 20), text("部位编码", 50)};
}

QVector<Column> directoryColumns(const char* nameColumn) {
    return {id(), text(nameColumn, 50), text("权限", 50), text("备注", 255), text("编码", 50)};
}

// A null QString becomes a database Null, while an empty but non-null string stays text. CaseText
// fields left default are therefore stored as Null.
Value orNull(const QString& s) {
    return s.isNull() ? Value(Null{}) : Value(s);
}

// One case's texts. The single date fills the examination, report and review date columns alike.
struct CaseText {
    QString name, sex, age, film, date, reporter, reviewer, hospital, templateName, bodyPart, findings, diagnosis,
        advice, modality;
};

// The two code columns are not passed through orNull. They hold whatever MakeInputCode gives for
// the name and for the body part.
Row caseRow(qint32 number, const CaseText& c) {
    return {number,
            orNull(c.name),
            orNull(c.sex),
            orNull(c.age),
            orNull(c.film),
            orNull(c.date),
            orNull(c.date),
            orNull(c.date),
            orNull(c.reporter),
            orNull(c.reviewer),
            orNull(c.hospital),
            orNull(c.templateName),
            orNull(c.bodyPart),
            orNull(c.findings),
            orNull(c.diagnosis),
            orNull(c.advice),
            codes::MakeInputCode(c.name),
            orNull(c.modality),
            codes::MakeInputCode(c.bodyPart)};
}

// One template table per modality, with one template's texts. generatedCase picks Templates[i %
// 7], which relies on the array's seven entries.
struct TemplateText {
    const char* table;
    const char* modality;
    const char* bodyPart;
    const char* name;
    const char* findings;
    const char* diagnosis;
    const char* advice;
};

const TemplateText Templates[] = {
    {"X光模板", "X光", "胸部", "胸部正位片",
     "胸廓对称，气管居中。\r\n双肺纹理清晰，走行自然。\r\n心影大小、形态未见异常。", "心、肺、膈未见明显异常。", "--"},
    {"CT模板", "CT", "头颅", "头颅平扫", "脑实质内未见异常密度影，灰白质分界清楚。\r\n中线结构居中。",
     "头颅CT平扫未见明显异常。", "--"},
    {"MR模板", "MR", "腰椎", "腰椎间盘突出", "L4/5、L5/S1椎间盘T2WI信号减低，向后方突出，硬膜囊受压。",
     "L4/5、L5/S1椎间盘突出（中央偏左型）。", "注意休息，避免负重。"},
    {"彩超模板", "彩超", "肝胆", "胆囊结石", "胆囊腔内可见一强回声光团，大小约12×9mm，后伴声影。", "胆囊结石。",
     "建议肝胆外科就诊。"},
    {"心电模板", "心电", "心脏", "正常心电图", "窦性心律，心率72次/分。ST段无偏移，T波直立。", "正常心电图。", "--"},
    {"脑超模板", "脑超", "头颅", "脑超正常", "中线波居中，未见移位。", "脑超未见异常。", "--"},
    {"化验模板", "化验", "血液", "血常规", "白细胞 6.5×10^9/L\r\n血红蛋白 135 g/L", "血常规未见异常。", "--"},
};

// Nine values, in the order of templateColumns.
Row templateRow(qint32 number, const TemplateText& t) {
    const QString name = QString::fromUtf8(t.name);
    const QString part = QString::fromUtf8(t.bodyPart);
    return {number,
            name,
            part,
            QString::fromUtf8(t.findings),
            QString::fromUtf8(t.diagnosis),
            QString::fromUtf8(t.advice),
            codes::MakeInputCode(name),
            QString::fromUtf8(t.modality),
            codes::MakeInputCode(part)};
}

// A findings text of about 5.6 KB in UCS-2: a long examination described section by section.
QString longFindings() {
    // 80 numbered sections, each ending in CR LF.
    QString out;
    for (int i = 1; i <= 80; ++i)
        out += QStringLiteral("第%1层面：双肺纹理清晰，走行自然，未见明显实质性病变，纵隔居中。").arg(i) + Crlf;
    return out;
}

// The tables every archive has, with templates, directories, users and the login mode.
void addReferenceTables(JetDatabase& db) {
    // Each template table gets a single row, numbered 1.
    for (const TemplateText& t : Templates) // one template table per modality
        db.addRow(db.addTable(QString::fromUtf8(t.table), templateColumns()), templateRow(1, t));
    // Each directory row has a number counting from 1, the name, "--" in the permission and note
    // columns, and the name's input code.
    const auto directory = [&](const char* table, const char* column, const QStringList& names) {
        const int index = db.addTable(QString::fromUtf8(table), directoryColumns(column));
        qint32 n = 0;
        for (const QString& name : names)
            db.addRow(index, {++n, name, QStringLiteral("--"), QStringLiteral("--"), codes::MakeInputCode(name)});
    };
    directory("影像医师", "医师姓名", {QStringLiteral("刘建国"), QStringLiteral("陈主任"), QStringLiteral("欧阳明")});
    directory("使用医院", "医院名称", {QStringLiteral("市人民医院"), QStringLiteral("县中医院")});
    // One clinical doctor's name holds a space, so input codes and lookups meet one.
    directory("临床医师", "医师姓名", {QStringLiteral("周大夫"), QStringLiteral("吴 医生")});
    // The user rows store PasswordDigest results, not the typed passwords.
    const int userTable = db.addTable(UsersTable, {id(), text("用户名", 50), text("密码", 50)});
    db.addRow(userTable, {qint32(1), QStringLiteral("管理员"), users::PasswordDigest(QStringLiteral("1234"))});
    db.addRow(userTable, {qint32(2), QStringLiteral("王医生"), users::PasswordDigest(QStringLiteral("xq2005"))});
    const int control = db.addTable(UsageControlTable, {id(), text("进入状态", 20)});
    // The archive starts in password login mode.
    db.addRow(control, {qint32(1), QString::fromLatin1(store::PasswordLoginMarker)});
}

// Every field is derived from i alone, so the same i always gives the same case. For i = 21: name
// 李芳 (surnames[1], given[21 / 20 % 20 = 1]), the chest X-ray template (21 % 7 = 0), 男, 22岁, film
// F100021, reporter 欧阳明 (21 % 3 = 0), hospital 市人民医院, findings ending in 编号21. With 20 surnames
// and 20 given names, names repeat after 400 cases.
CaseText generatedCase(int i) {
    static const QStringList surnames =
        QStringLiteral("王 李 张 刘 陈 杨 黄 赵 吴 周 徐 孙 马 朱 胡 郭 何 高 林 欧阳").split(QLatin1Char(' '));
    static const QStringList given =
        QStringLiteral("伟 芳 娜 秀英 敏 静 丽 强 磊 军 洋 勇 艳 杰 娟 涛 明 超 秀兰 霞").split(QLatin1Char(' '));
    const TemplateText& t = Templates[i % 7];
    CaseText c;
    c.name = surnames[i % surnames.size()] + given[(i / surnames.size()) % given.size()];
    c.sex = i % 2 ? QStringLiteral("男") : QStringLiteral("女");
    c.age = QString::number(1 + i % 90) + QStringLiteral("岁");
    c.film = QStringLiteral("F%1").arg(100000 + i);
    // Dates cycle every 1500 days from 2003-01-01 and are written without zero padding; for
    // example, i = 40 gives 2003-2-10.
    const QDate day = QDate(2003, 1, 1).addDays(i % 1500);
    c.date = QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month()).arg(day.day());
    c.reporter = i % 3 ? QStringLiteral("刘建国") : QStringLiteral("欧阳明");
    c.reviewer = QStringLiteral("陈主任");
    c.hospital = i % 5 ? QStringLiteral("市人民医院") : QStringLiteral("县中医院");
    c.templateName = QString::fromUtf8(t.name);
    c.bodyPart = QString::fromUtf8(t.bodyPart);
    // Every 97th case gets the long findings. Every 13th has a null advice, which caseRow stores
    // as Null.
    c.findings = i % 97 == 0 ? longFindings() : QString::fromUtf8(t.findings) + Crlf + QStringLiteral("编号%1").arg(i);
    c.diagnosis = QString::fromUtf8(t.diagnosis);
    c.advice = i % 13 == 0 ? QString() : QString::fromUtf8(t.advice);
    c.modality = QString::fromUtf8(t.modality);
    return c;
}

} // namespace

// Seven hand-made cases, one per modality, with awkward inputs. Case 2 has an age without 岁 and
// case 4 one with a space. Case 4 has a Latin name with an apostrophe, an empty line inside its
// findings and a null advice. Case 5 has no age, film or reviewer. Case 3 carries the long
// findings on another day.
JetDatabase demoArchive() {
    JetDatabase db;
    // The case archives carry ArchivePassword; typeSample sets none.
    db.setPassword(ArchivePassword);
    const int cases = db.addTable(CaseTable, caseColumns());
    const auto day = QStringLiteral("2004-3-15");
    db.addRow(cases, caseRow(1, {QStringLiteral("张三"), QStringLiteral("男"), QStringLiteral("45岁"),
                                 QStringLiteral("X2004-0001"), day, QStringLiteral("刘建国"), QStringLiteral("陈主任"),
                                 QStringLiteral("市人民医院"), QStringLiteral("胸部正位片"), QStringLiteral("胸部"),
                                 QString::fromUtf8(Templates[0].findings), QString::fromUtf8(Templates[0].diagnosis),
                                 QStringLiteral("如有临床症状，请结合临床随访。"), QStringLiteral("X光")}));
    db.addRow(cases,
              caseRow(2, {QStringLiteral("李秀英"), QStringLiteral("女"), QStringLiteral("62"),
                          QStringLiteral("CT-0815"), day, QStringLiteral("欧阳明"), QStringLiteral("陈主任"),
                          QStringLiteral("县中医院"), QStringLiteral("头颅平扫"), QStringLiteral("头颅"),
                          QStringLiteral("双侧基底节区见数个小点状低密度影，边界清楚。\r\n脑室系统未见扩大。"),
                          QStringLiteral("双侧基底节区腔隙性脑梗塞。"), QStringLiteral("--"), QStringLiteral("CT")}));
    db.addRow(cases, caseRow(3, {QStringLiteral("欧阳明华"), QStringLiteral("男"), QStringLiteral("38岁"),
                                 QStringLiteral("MR-2004-77"), QStringLiteral("2004-3-16"), QStringLiteral("刘建国"),
                                 QStringLiteral("陈主任"), QStringLiteral("市人民医院"), QStringLiteral("腰椎间盘突出"),
                                 QStringLiteral("腰椎"), longFindings(), QStringLiteral("L4/5椎间盘突出。"),
                                 QStringLiteral("结合临床。"), QStringLiteral("MR")}));
    db.addRow(cases, caseRow(4, {QStringLiteral("O'Neil 欧尼尔"), QStringLiteral("女"), QStringLiteral("29 岁"),
                                 QStringLiteral("US 2004/3"), day, QStringLiteral("刘建国"), QStringLiteral("陈主任"),
                                 QStringLiteral("市人民医院"), QStringLiteral("胆囊结石"), QStringLiteral("肝胆"),
                                 QStringLiteral("胆囊腔内可见强回声光团 12×9mm，后伴声影。\r\n\r\n肝脏未见异常。"),
                                 QStringLiteral("胆囊结石。"), QString(), QStringLiteral("彩超")}));
    db.addRow(cases, caseRow(5, {QStringLiteral("赵六"), QStringLiteral("男"), QString(), QString(), day,
                                 QStringLiteral("刘建国"), QString(), QStringLiteral("市人民医院"),
                                 QStringLiteral("正常心电图"), QStringLiteral("心脏"),
                                 QStringLiteral("窦性心律，心率72次/分。"), QStringLiteral("正常心电图。"),
                                 QStringLiteral("--"), QStringLiteral("心电")}));
    db.addRow(cases,
              caseRow(6, {QStringLiteral("孙小红"), QStringLiteral("女"), QStringLiteral("7岁"), QStringLiteral("N-12"),
                          day, QStringLiteral("欧阳明"), QStringLiteral("陈主任"), QStringLiteral("县中医院"),
                          QStringLiteral("脑超正常"), QStringLiteral("头颅"), QStringLiteral("中线波居中。"),
                          QStringLiteral("脑超未见异常。"), QStringLiteral("--"), QStringLiteral("脑超")}));
    db.addRow(cases, caseRow(7, {QStringLiteral("钱七"), QStringLiteral("男"), QStringLiteral("51岁"),
                                 QStringLiteral("L-3"), day, QStringLiteral("刘建国"), QStringLiteral("陈主任"),
                                 QStringLiteral("市人民医院"), QStringLiteral("血常规"), QStringLiteral("血液"),
                                 QStringLiteral("白细胞 6.5×10^9/L\r\n血红蛋白 135 g/L"),
                                 QStringLiteral("血常规未见异常。"), QStringLiteral("--"), QStringLiteral("化验")}));
    addReferenceTables(db);
    return db;
}

// Cases are numbered 1 to cases; 0 gives an empty case table with the reference tables still
// added.
JetDatabase generatedArchive(int cases) {
    JetDatabase db;
    db.setPassword(ArchivePassword);
    const int table = db.addTable(CaseTable, caseColumns());
    for (int i = 1; i <= cases; ++i)
        db.addRow(table, caseRow(qint32(i), generatedCase(i)));
    addReferenceTables(db);
    return db;
}

// One table with each column type. Its rows sit at the edges of the ranges: the smallest and
// largest 32-bit and 16-bit integers, dates from 1900 to 2099, a row of Nulls, and memo texts from
// a short line to several kilobytes.
JetDatabase typeSample() {
    JetDatabase db;
    const int t =
        db.addTable(QStringLiteral("类型样例"), {{QStringLiteral("编号"), ColumnType::LongInteger, 0, true},
                                                 {QStringLiteral("长整数"), ColumnType::LongInteger},
                                                 {QStringLiteral("整数"), ColumnType::Integer},
                                                 {QStringLiteral("日期"), ColumnType::DateTime},
                                                 {QStringLiteral("是否"), ColumnType::Boolean},
                                                 {QStringLiteral("压缩文本"), ColumnType::Text, 100, false, true},
                                                 {QStringLiteral("原样文本"), ColumnType::Text, 100, false, false},
                                                 {QStringLiteral("备注"), ColumnType::Memo, 0, false, true}});
    const auto at = [](int y, int mo, int d, int h, int mi, int s) {
        // Times are built in UTC, so the stored values do not depend on the test machine's time
        // zone.
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    };
    // chinese1000 is 100 copies of a 10-character string, 1000 characters. ascii900 is repeated
    // four times in row 6 for a longer memo.
    QString ascii900, chinese1000;
    for (int i = 0; i < 90; ++i)
        ascii900 += QStringLiteral("line %1 ok").arg(i % 10);
    for (int i = 0; i < 100; ++i)
        chinese1000 += QStringLiteral("一二三四五六七八九十");
    db.addRow(t, {qint32(1), qint32(0), qint32(0), at(1900, 1, 1, 0, 0, 0), true, QStringLiteral("CT 2024 abc"),
                  QStringLiteral("CT 2024 abc"), QStringLiteral("短备注，在行内。")});
    db.addRow(t, {qint32(2), qint32(-1), qint32(-32768), at(2004, 3, 15, 9, 30, 15), false,
                  QStringLiteral("张三 ZS 45"), QStringLiteral("张三"), chinese1000});
    db.addRow(t, {qint32(3), qint32(2147483647), qint32(32767), at(2099, 12, 31, 23, 59, 59), true,
                  QStringLiteral("Ünïcödé ÄÖß"), QStringLiteral("Ünïcödé"), longFindings()});
    // Row 4 holds the smallest 32-bit value and Null in every other column.
    db.addRow(t, {qint32(4), qint32(-2147483647 - 1), Null{}, Null{}, Null{}, Null{}, Null{}, Null{}});
    db.addRow(t, {qint32(5), qint32(123456789), qint32(-7), at(2026, 2, 28, 12, 0, 0), true,
                  QStringLiteral("一丁 ab"), // characters whose low byte is zero: stored plain
                  QStringLiteral("q\"uote\ttab\\back"), ascii900});
    db.addRow(t, {qint32(6), qint32(-99999), qint32(1), at(1999, 12, 31, 23, 59, 58), false,
                  QStringLiteral("line\r\nbreak"), QStringLiteral("全角　空格"), ascii900.repeated(4)});
    return db;
}

// The names badFile accepts. "empty" has no branch of its own and gets the empty byte array that
// any unknown name gets.
QStringList badFileNames() {
    return {QStringLiteral("not-jet"),          QStringLiteral("jet3"),         QStringLiteral("damaged-page"),
            QStringLiteral("missing-tables"),   QStringLiteral("invalid-ucs2"), QStringLiteral("repeated-id"),
            QStringLiteral("number-too-large"), QStringLiteral("empty")};
}

QByteArray badFile(const QString& name) {
    if (name == QLatin1String("not-jet"))
        return notJetFile();
    if (name == QLatin1String("jet3"))
        return jet3File();
    if (name == QLatin1String("damaged-page")) {
        JetDatabase::Layout layout;
        // build fills layout with where each table's data pages went; the case table's page at
        // index 1 is then damaged in the built bytes.
        QByteArray file = generatedArchive(200).build(&layout);
        damagePage(file, layout.dataPages.value(CaseTable).value(1));
        return file;
    }
    if (name == QLatin1String("missing-tables")) {
        // The demo archive without its case and users tables; the other tables remain.
        JetDatabase db = demoArchive();
        db.removeTable(CaseTable);
        db.removeTable(UsersTable);
        return db.build();
    }
    if (name == QLatin1String("invalid-ucs2")) {
        JetDatabase db = generatedArchive(10);
        // Rows 5 and 6 of the case table get raw bytes in place of text: the name (column 1) and
        // the findings (column 13).
        Row& a = db.table(0).rows[4];
        a[1] = RawText{QByteArray("\x20\x5f\x00\xd8\x09\x4e", 6)}; // 张, a lone high surrogate, 三
        Row& b = db.table(0).rows[5];
        b[13] = RawText{QByteArray("\x3a\x80\x3a", 3)}; // an odd number of bytes
        return db.build();
    }
    if (name == QLatin1String("repeated-id")) {
        JetDatabase db = generatedArchive(10);
        // A second row with key 7, which case 7 already has; its other fields come from case 70.
        Row again = caseRow(7, generatedCase(70));
        db.addRow(0, again);
        return db.build();
    }
    if (name == QLatin1String("number-too-large")) {
        // An archive whose key column was changed to a floating-point number, holding a value beyond 64 bits.
        JetDatabase db = generatedArchive(3);
        Table& cases = db.table(0);
        cases.columns[0] = {QStringLiteral("id"), ColumnType::Double};
        // The existing rows get keys 1.0, 2.0 and 3.0 as doubles. The appended row holds 1e19,
        // above the largest signed 64-bit integer, about 9.22e18.
        for (int i = 0; i < cases.rows.size(); ++i)
            cases.rows[i][0] = double(i + 1);
        Row big = caseRow(0, generatedCase(4));
        big[0] = 1e19;
        cases.rows.append(big);
        return db.build();
    }
    return {};
}

} // namespace rs::jettest
