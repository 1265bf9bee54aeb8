// The report as a value: its fields, the placeholders a store or a template adds, and the stored columns.

#include "cases/case_records.h"
#include "schema/schema.h"
#include "templates/template_records.h"

#include <QTest>

using namespace rs;

// Checks the report value and the free functions that fill its placeholders and turn it into
// stored columns; none of it needs a window or a database.
class TestCaseReport : public QObject {
    Q_OBJECT

    static Report full() {
        // Gives each field distinct text in AllFields order, so any value read back shows which
        // field it came from: the first field gets "v0", the second "v1", and so on.
        Report r;
        int i = 0;
        for (Field f : AllFields)
            r[f] = QStringLiteral("v%1").arg(i++);
        return r;
    }

private slots:
    // Each field is its own member: writing one through the index leaves every other as it was.
    void everyFieldIsItsOwnMember() {
        const Report r = full();
        QSet<QString> seen;
        for (Field f : AllFields)
            seen.insert(r[f]);
        // If two fields shared one member, the later write would overwrite the earlier, and the
        // set would hold fewer strings than there are fields.
        QCOMPARE(seen.size(), int(std::size(AllFields)));
        QCOMPARE(r.name, r[Field::Name]);
        QCOMPARE(r.reviewer, r[Field::Reviewer]);
        QCOMPARE(r.number, r[Field::Number]);
    }

    void casePlaceholders_data() {
        QTest::addColumn<int>("field");
        // Dates take the day passed in, and modality takes "x" rather than the dash.
        QTest::addColumn<QString>("placeholder"); // empty: the field stays empty
        const QString dash = QStringLiteral("--");
        const QString today = QStringLiteral("2026-12-13");
        const std::pair<Field, QString> rows[] = {{Field::Findings, dash},     {Field::Diagnosis, dash},
                                                  {Field::Advice, dash},       {Field::Modality, QStringLiteral("x")},
                                                  {Field::Sex, dash},          {Field::Age, dash},
                                                  {Field::FilmNumber, dash},   {Field::ExamDate, today},
                                                  {Field::ReportDate, today},  {Field::ReviewDate, today},
                                                  {Field::Reporter, dash},     {Field::Reviewer, dash},
                                                  {Field::Hospital, dash},     {Field::Name, {}},
                                                  {Field::BodyPart, {}},       {Field::TemplateName, {}},
                                                  {Field::ClinicalDoctor, {}}, {Field::Number, {}}};
        for (const auto& [field, placeholder] : rows)
            QTest::addRow("field %d", int(field)) << int(field) << placeholder;
    }
    void casePlaceholders() {
        QFETCH(int, field);
        QFETCH(QString, placeholder);
        const Field f = Field(field);
        // An empty report gets a placeholder in every field that has one.
        QCOMPARE(cases::withCasePlaceholders(Report{}, QStringLiteral("2026-12-13"))[f], placeholder);
        // A field with text keeps it, a blank included.
        Report typed;
        // A single blank counts as text, so no placeholder replaces it.
        typed[f] = QStringLiteral(" ");
        QCOMPARE(cases::withCasePlaceholders(typed, QStringLiteral("2026-12-13"))[f], QStringLiteral(" "));
    }

    // The columns in their stored order, the codes made from the name and the body part without their blanks.
    void caseColumns() {
        Report r = full();
        // The blanks around the name are kept in the stored name, though not in its code.
        r.name = QStringLiteral(" 张三 ");
        r.bodyPart = QStringLiteral("胸部");
        const QStringList values = cases::caseColumnValues(r);
        const QStringList columns = store::schema::caseColumns();
        // There is one value per stored column, so a column's index in the schema is also the
        // index of its value.
        QCOMPARE(values.size(), columns.size());
        // indexOf gives -1 for an unknown column, and value(-1) returns an empty string, so a
        // misspelt column fails the comparison instead of crashing.
        auto at = [&](const char16_t* column) { return values.value(columns.indexOf(QString::fromUtf16(column))); };
        QCOMPARE(at(u"姓名"), r.name);
        // Columns need not share their field's name: the film number is stored under this column.
        QCOMPARE(at(u"身份证号"), r.filmNumber);
        QCOMPARE(at(u"审核日期"), r.reviewDate);
        QCOMPARE(at(u"报告医师"), r.reporter);
        QCOMPARE(at(u"名称"), r.templateName);
        QCOMPARE(at(u"表现"), r.findings);
        QCOMPARE(at(u"诊断"), r.diagnosis);
        QCOMPARE(at(u"建议"), r.advice);
        QCOMPARE(at(u"影像分类"), r.modality);
        QCOMPARE(at(u"编码"), QStringLiteral("ZS"));
        QCOMPARE(at(u"部位编码"), QStringLiteral("XB"));
        // Since full() made every field's text unique, its absence here means no column holds that
        // field.
        QVERIFY(!values.contains(r.clinicalDoctor)); // not stored with the case
        QVERIFY(!values.contains(r.number));
    }

    void templateColumnsAndPlaceholders() {
        Report r;
        r.templateName = QStringLiteral(" 胸片 ");
        r.bodyPart = QStringLiteral("胸部");
        r.findings = QStringLiteral("未见异常");
        // Unlike the case placeholders, an empty modality becomes "--" here.
        const Report shown = templates::withTemplatePlaceholders(r);
        QCOMPARE(shown.findings, r.findings);
        QCOMPARE(shown.diagnosis, QStringLiteral("--"));
        QCOMPARE(shown.advice, QStringLiteral("--"));
        QCOMPARE(shown.modality, QStringLiteral("--"));
        QCOMPARE(shown.name, QString());
        // The template name is passed separately, already trimmed, and the row carries that name
        // rather than the one with blanks; "XP" and "XB" are the codes of the template name and
        // the body part.
        const QStringList values = templates::templateColumnValues(shown, QStringLiteral("胸片"));
        QCOMPARE(values, (QStringList{QStringLiteral("胸片"), QStringLiteral("胸部"), QStringLiteral("未见异常"),
                                      QStringLiteral("--"), QStringLiteral("--"), QStringLiteral("XP"),
                                      QStringLiteral("--"), QStringLiteral("XB")}));
    }
};

// It runs without a GUI application, since nothing here opens a widget.
QTEST_GUILESS_MAIN(TestCaseReport)
#include "tst_case_report.moc"
