// The Jet writer's files read back by an independent reader, the mdb tools (mdb-tables, mdb-schema, mdb-export,
// mdb-ver, run as the user runs them): every table, every column's type and every value comes back as written.

#include "jet_fixtures.h"

#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace rs::jettest;

namespace {

// The result of one tool run. exitCode stays -1 when the program did not start or did not exit
// normally, so a check for exitCode == 0 fails in both cases.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the program and waits up to 10 s for it to start; if it does not, the reason goes into
// err and exitCode keeps -1. Otherwise it waits up to 120 s for the tool to end, then collects
// both streams as UTF-8.
Run run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000)) {
        r.err = program + QStringLiteral(" does not start: ") + p.errorString();
        return r;
    }
    // Closing standard input right away means a tool that reads from it sees end of input instead
    // of waiting until the timeout.
    p.closeWriteChannel();
    p.waitForFinished(120000);
    // A crash counts as -1, not as whatever exitCode() would report.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// mdb-export's text of a value: NULL for an empty column, quoted texts with C escapes for line breaks and tabs.
const QString NullText = QStringLiteral("NULL");
// Options for mdb-export. exportTable splits each line on a tab character, so the delimiter given
// here must come out as one. -e turns line breaks in texts into escapes, so each row stays on one
// line. -0 prints NULL for empty columns. -T gives dates the same pattern that exported() builds
// with "yyyy-MM-dd HH:mm:ss".
const QStringList ExportOptions{QStringLiteral("-d"),
                                QStringLiteral("\\t"),
                                QStringLiteral("-e"),
                                QStringLiteral("-0"),
                                NullText,
                                QStringLiteral("-T"),
                                QStringLiteral("%Y-%m-%d %H:%M:%S")};

// Returns a bare field (a number, a boolean or NULL) unchanged. A quoted field loses its outer
// quotes, has doubled quotes collapsed, and has the escapes \n, \r and \t turned into the
// characters themselves; any other escaped character stands for itself. Example: "a\tb" between
// quotes becomes a quote, a, a tab, b. A single " is shorter than two characters and comes back as
// it is.
QString unquote(const QString& field) {
    if (field.size() < 2 || !field.startsWith(QLatin1Char('"')) || !field.endsWith(QLatin1Char('"')))
        return field; // numbers, booleans and NULL stand bare
    const QString inner = field.mid(1, field.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    QString out;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        // A backslash in the last position has nothing after it and is kept as a plain character.
        if (inner[i] == QLatin1Char('\\') && i + 1 < inner.size()) {
            const QChar c = inner[++i];
            out += c == QLatin1Char('n')   ? QChar('\n')
                   : c == QLatin1Char('r') ? QChar('\r')
                   : c == QLatin1Char('t') ? QChar('\t')
                                           : c;
        } else {
            out += inner[i];
        }
    }
    return QLatin1Char('"') + out; // a leading quote marks a text, so that the text "NULL" is not an empty column
}

// Rows of one table as mdb-export gives them, the header first.
QVector<QStringList> exportTable(const QString& file, const QString& table, Run* result = nullptr) {
    // The exit code and stderr are handed back through result, so a caller can tell a failed
    // export from an empty table.
    Run r = run(QStringLiteral("mdb-export"), ExportOptions + QStringList{file, table});
    QVector<QStringList> rows;
    // Empty lines, such as the one after the final newline, are dropped; since -e keeps each row
    // on one line, every remaining line is one row.
    for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QStringList fields;
        for (const QString& f : line.split(QLatin1Char('\t')))
            fields << unquote(f);
        rows << fields;
    }
    if (result)
        *result = r;
    return rows;
}

// What mdb-export shows for a value written into a column.
QString exported(const Value& v, ColumnType type) {
    // For a Boolean column only a true bool gives "1"; Null, false and any other value give "0",
    // never NULL.
    if (type == ColumnType::Boolean)
        return std::holds_alternative<bool>(v) && std::get<bool>(v) ? QStringLiteral("1") : QStringLiteral("0");
    if (const auto* x = std::get_if<qint32>(&v))
        return QString::number(*x);
    // %.16g gives the shortest form with up to 16 significant digits, e.g. 0.5 gives "0.5" and
    // 1e19 gives "1e+19", the form the number-too-large check below expects.
    if (const auto* d = std::get_if<double>(&v))
        return QString::asprintf("%.16g", *d);
    // Dates are compared in UTC with the pattern passed to mdb-export by -T. They get the leading
    // quote that unquote() leaves on a quoted field.
    if (const auto* t = std::get_if<QDateTime>(&v))
        return QLatin1Char('"') + t->toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // An empty QString, a RawText and a Null all fall through to NULL. An empty text is expected
    // back as an empty column.
    if (const auto* s = std::get_if<QString>(&v); s && !s->isEmpty())
        return QLatin1Char('"') + *s;
    return NullText;
}

// Builds one expected field per value, taking the column type at the same index. The row must not
// have more values than the table has columns.
QStringList expectedRow(const Table& t, const Row& row) {
    QStringList out;
    for (qsizetype i = 0; i < row.size(); ++i)
        out << exported(row[i], t.columns[i].type);
    return out;
}

// The column names in order, compared with the first line mdb-export prints.
QStringList header(const Table& t) {
    QStringList out;
    for (const Column& c : t.columns)
        out << c.name;
    return out;
}

// The type text mdb-schema prints for a column. Only Text shows the column's own length; Memo and
// OLE always show 255.
QString schemaType(const Column& c) {
    switch (c.type) {
    case ColumnType::Boolean:
        return QStringLiteral("Boolean");
    case ColumnType::Integer:
        return QStringLiteral("Integer");
    case ColumnType::LongInteger:
        return QStringLiteral("Long Integer");
    case ColumnType::Double:
        return QStringLiteral("Double");
    case ColumnType::DateTime:
        return QStringLiteral("DateTime");
    case ColumnType::Text:
        return QStringLiteral("Text (%1)").arg(c.length);
    case ColumnType::Memo:
        return QStringLiteral("Memo/Hyperlink (255)");
    case ColumnType::Ole:
        return QStringLiteral("OLE (255)");
    }
    // Reached only by a value outside the listed enumerators.
    return {};
}

// Table name -> its columns as "name type", from mdb-schema's CREATE TABLE texts.
QHash<QString, QStringList> schemaOf(const QString& file) {
    // Leaving out NOT NULL and default values makes each column line end with its type alone,
    // which is what the parsing below takes apart.
    const Run r = run(QStringLiteral("mdb-schema"),
                      {QStringLiteral("--no-not-null"), QStringLiteral("--no-default-values"), file});
    QHash<QString, QStringList> out;
    QString current;
    for (QString line : r.out.split(QLatin1Char('\n'))) {
        // 14 is the length of "CREATE TABLE [". For "CREATE TABLE [X光病例] (" the name runs from
        // there to the last ']'.
        if (line.startsWith(QStringLiteral("CREATE TABLE ["))) {
            current = line.mid(14, line.lastIndexOf(QLatin1Char(']')) - 14);
            // Creates the entry, so a table without columns still appears with an empty list.
            out[current];
        } else if (!current.isEmpty() && line.startsWith(QStringLiteral("\t["))) {
            line = line.trimmed();
            if (line.endsWith(QLatin1Char(',')))
                line.chop(1);
            // Example: "\t[id]\t\t\tLong Integer," is trimmed to "[id]\t\t\tLong Integer" with the
            // comma chopped. The text between '[' and ']' is the name, the trimmed rest is the
            // type, giving "id Long Integer".
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            out[current] << line.mid(1, close - 1) + QLatin1Char(' ') + line.mid(close + 1).trimmed();
        } else if (line.startsWith(QLatin1Char(')'))) {
            current.clear();
        }
    }
    return out;
}

// A text as plain UCS-2 (little-endian, as this machine keeps it).
QByteArray plainText(const QString& s) {
    // Copies the UTF-16 code units as they lie in memory, 2 bytes per character, for comparison
    // with the bytes of the built file.
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

QStringList tablesOf(const QString& file, Run* result = nullptr) {
    // -1 prints one table name per line, so splitting on newlines gives the list.
    const Run r = run(QStringLiteral("mdb-tables"), {QStringLiteral("-1"), file});
    if (result)
        *result = r;
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Test slots for the Jet writer. Each one builds a fixture, saves it into dir_ and reads it back
// with the mdb tools. The QTemporaryDir removes the folder and its files when the test object is
// destroyed.
class TestJetWriter : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Returns an empty path when the file cannot be written, which the callers check. The QFile is
    // closed on return, so the bytes are on disk before a tool reads them.
    QString save(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
        return path;
    }

private slots:
    // Stops the whole test when the folder cannot be made, or when any of the four tools does not
    // answer --version with status 0.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        for (const char* tool : {"mdb-tables", "mdb-schema", "mdb-export", "mdb-ver"})
            QVERIFY2(run(QString::fromLatin1(tool), {QStringLiteral("--version")}).exitCode == 0,
                     qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(tool)));
    }

    // One value selects the fixture: -1 gives demoArchive(), 0 gives typeSample(), and a positive
    // count gives generatedArchive() with that many cases.
    void readBack_data() {
        QTest::addColumn<int>("cases"); // generated cases; -1 for the demo archive, 0 for the type sample
        QTest::newRow("demo archive") << -1;
        QTest::newRow("every type") << 0;
        QTest::newRow("10000 cases") << 10000;
    }
    // Every table listed, every column with its type, every row with every value, in the order written.
    void readBack() {
        QFETCH(int, cases);
        // The fixture goes on the heap because JetDatabase holds all tables and rows by value.
        const auto db = std::make_unique<JetDatabase>(cases < 0    ? demoArchive()
                                                      : cases == 0 ? typeSample()
                                                                   : generatedArchive(cases));
        const QByteArray bytes = db->build();
        const QString file = save(QStringLiteral("good.iou"), bytes);
        QVERIFY(!file.isEmpty());
        // Walks the file one PageSize step at a time and reads the first byte of each page, its
        // page type; 0x05 marks a page-map page.
        if (cases > 0) { // the generated cases lie on more pages than one map row covers: page-map pages
            int pageMaps = 0;
            for (qsizetype at = 0; at < bytes.size(); at += PageSize)
                pageMaps += bytes[at] == 0x05;
            QVERIFY(pageMaps > 0);
        }

        // mdb-ver prints JET4 only when the header says version 1.
        QCOMPARE(run(QStringLiteral("mdb-ver"), {file}).out.trimmed(), QStringLiteral("JET4"));
        QStringList names;
        for (const Table& t : db->tables())
            names << t.name;
        const QStringList listed = tablesOf(file);
        // The sets must be equal and the counts must match. Together this catches a missing table,
        // an extra table, and a name listed twice.
        QCOMPARE(QSet<QString>(listed.cbegin(), listed.cend()), QSet<QString>(names.cbegin(), names.cend()));
        QCOMPARE(listed.size(), names.size());

        const QHash<QString, QStringList> schema = schemaOf(file);
        for (const Table& t : db->tables()) {
            QStringList columns;
            for (const Column& c : t.columns)
                columns << c.name + QLatin1Char(' ') + schemaType(c);
            // Compares in order: the columns must come back in the order they were defined, each
            // with its type text.
            QCOMPARE(schema.value(t.name), columns);

            Run r;
            const QVector<QStringList> rows = exportTable(file, t.name, &r);
            // Any output on standard error fails the table, even with exit code 0, so warnings
            // about unreadable rows are caught.
            QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), qPrintable(t.name + QLatin1Char(' ') + r.err));
            // One more line than rows, for the header.
            QCOMPARE(rows.size(), t.rows.size() + 1);
            QCOMPARE(rows[0], header(t));
            for (qsizetype i = 0; i < t.rows.size(); ++i)
                QCOMPARE(rows[i + 1], expectedRow(t, t.rows[i]));
        }
    }

    // The sample uses each storage form: memo texts on long-value pages, compressed and plain texts.
    void storageForms() {
        // Checks that the type sample uses every storage form.
        const QByteArray file = typeSample().build();
        int longValuePages = 0;
        // Long-value pages carry LVAL at bytes 4 to 7 of the page. At least three are needed for
        // the memo values stored outside the row.
        for (qsizetype at = 0; at < file.size(); at += PageSize)
            longValuePages += file.mid(at + 4, 4) == QByteArrayLiteral("LVAL");
        QVERIFY(longValuePages >= 3);
        // The same text must appear once compressed and once as plain UCS-2. This only holds when
        // a column that allows compression and one that does not both hold that text.
        QVERIFY(file.contains(compressedText(QStringLiteral("CT 2024 abc"))));
        QVERIFY(file.contains(plainText(QStringLiteral("CT 2024 abc"))));
        // 一 is U+4E00, whose low byte is zero. Such a character cannot be compressed, so the whole
        // text gives an empty result.
        QVERIFY(compressedText(QStringLiteral("一丁")).isEmpty());
        // 8 bytes: FF FE, 'a', a zero byte, 张 (U+5F20) as 20 5F, another zero byte, then 'b'. The
        // zero bytes surround the character that stays two bytes wide.
        QCOMPARE(compressedText(QStringLiteral("a张b")), QByteArray("\xff\xfe"
                                                                    "a\0\x20\x5f\0b",
                                                                    8));
    }

    // The database password is kept masked in the header and read back from it; the file stays readable.
    void password() {
        // The demo's password must be recovered from the masked header. Neither its Latin-1 nor
        // its UCS-2 form may appear in the file's bytes.
        const QByteArray bytes = demoArchive().build();
        QCOMPARE(headerPassword(bytes), ArchivePassword);
        QVERIFY(!bytes.contains(ArchivePassword.toLatin1()));
        QVERIFY(!bytes.contains(plainText(ArchivePassword)));
        // The type sample has no password, so the header reads back as empty.
        JetDatabase other = typeSample();
        QCOMPARE(headerPassword(other.build()), QString());
        // Writing through write() and listing the tables checks that the mdb tools still read a
        // file with a two-character password.
        other.setPassword(QStringLiteral("口令"));
        const QString file = dir_.filePath(QStringLiteral("password.iou"));
        QString error;
        QVERIFY2(other.write(file, &error), qPrintable(error));
        QCOMPARE(headerPassword(other.build()), QStringLiteral("口令"));
        QCOMPARE(tablesOf(file), QStringList{QStringLiteral("类型样例")});
    }

    // The bad files are what they claim, as far as the mdb tools can tell.
    void badFiles() {
        // Writes badFile(name) into the temporary folder and returns its path. Each call writes
        // the file again.
        const auto path = [&](const QString& name) {
            return save(QStringLiteral("bad-%1.iou").arg(name), badFile(name));
        };
        Run r;

        // Both files must make mdb-tables fail, and mdb-export must fail without printing
        // anything.
        for (const QString& name : {QStringLiteral("not-jet"), QStringLiteral("empty")}) {
            tablesOf(path(name), &r);
            QVERIFY2(r.exitCode != 0, qPrintable(name));
            exportTable(path(name), QStringLiteral("X光病例"), &r);
            QVERIFY2(r.exitCode != 0 && r.out.isEmpty(), qPrintable(name));
        }
        QVERIFY(badFile(QStringLiteral("empty")).isEmpty());

        // The Jet 3 header is recognised by mdb-ver, but listing its tables fails.
        QCOMPARE(run(QStringLiteral("mdb-ver"), {path(QStringLiteral("jet3"))}).out.trimmed(), QStringLiteral("JET3"));
        tablesOf(path(QStringLiteral("jet3")), &r);
        QVERIFY(r.exitCode != 0);

        // The two dropped tables are neither listed nor exportable; the other tables are still
        // there.
        const QStringList left = tablesOf(path(QStringLiteral("missing-tables")));
        QVERIFY(!left.contains(QStringLiteral("X光病例")) && !left.contains(QStringLiteral("注册用户")));
        QVERIFY(left.contains(QStringLiteral("影像医师")) && left.contains(QStringLiteral("使用控制")));
        exportTable(path(QStringLiteral("missing-tables")), QStringLiteral("X光病例"), &r);
        QVERIFY(r.exitCode != 0);

        // A damaged page loses its rows without a failing exit: the reader only warns.
        const QVector<QStringList> damaged =
            exportTable(path(QStringLiteral("damaged-page")), QStringLiteral("X光病例"), &r);
        QCOMPARE(r.exitCode, 0);
        // At least one row survives and fewer than 200 are left. Each surviving row is matched
        // with the written row at its id minus one, which relies on the generated ids counting 1,
        // 2, 3 in order.
        QVERIFY(damaged.size() > 1 && damaged.size() - 1 < 200);
        const JetDatabase whole = generatedArchive(200);
        for (qsizetype i = 1; i < damaged.size(); ++i)
            QCOMPARE(damaged[i], expectedRow(whole.tables()[0], whole.tables()[0].rows[damaged[i][0].toInt() - 1]));

        // Texts that are not UCS-2: the reader puts "?" for the lone surrogate.
        const QVector<QStringList> texts =
            exportTable(path(QStringLiteral("invalid-ucs2")), QStringLiteral("X光病例"), &r);
        QCOMPARE(r.exitCode, 0);
        // value() gives an empty string for a missing row or field, so a short export fails the
        // comparison instead of reading past the end. Row 5 is the fifth data row, after the
        // header at 0.
        QCOMPARE(texts.value(5).value(1), QStringLiteral("\"张?三"));
        QCOMPARE(texts.value(6).value(13), QStringLiteral("\"耺")); // the odd last byte is dropped without a word

        const QVector<QStringList> repeated =
            exportTable(path(QStringLiteral("repeated-id")), QStringLiteral("X光病例"), &r);
        // 12 lines are the header and 11 rows. Rows 7 and 11 both carry id 7 but have different
        // second fields, so the export keeps both.
        QCOMPARE(repeated.size(), qsizetype(12));
        QCOMPARE(repeated[7][0], QStringLiteral("7"));
        QCOMPARE(repeated[11][0], QStringLiteral("7"));
        QVERIFY(repeated[7][1] != repeated[11][1]);

        const QString large = path(QStringLiteral("number-too-large"));
        // The id column of this file is a Double. The last of its 4 rows holds 1e19, beyond 32-bit
        // integers, and is exported as "1e+19".
        QCOMPARE(schemaOf(large).value(QStringLiteral("X光病例")).value(0), QStringLiteral("id Double"));
        const QVector<QStringList> numbers = exportTable(large, QStringLiteral("X光病例"), &r);
        QCOMPARE(numbers.size(), qsizetype(5));
        QCOMPARE(numbers[4][0], QStringLiteral("1e+19"));
    }
};

// Runs the tests with a QCoreApplication only, without a GUI.
QTEST_GUILESS_MAIN(TestJetWriter)
#include "tst_jet_writer.moc"
