#include "cases/case_actions.h"

#include "cases/case_records.h"

#include "codes/input_code.h"
#include "common/clock.h"
#include "common/report_view.h"
#include "print/report_printer.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/recordset.h"
#include "store/schema.h"
#include "widgets/message_box.h"

namespace rs::cases {

using namespace rs::store;

namespace {

const QString RequiredMessage = QStringLiteral("姓名、影像名称、部位不能为空！");
const QString StoredMessage = QStringLiteral("存储完毕！");
const QString ChangedElsewhereMessage =
    QStringLiteral("病例没有修改！该病例在调出之后已被别人修改过（可能是在另一台工作站上）。为了不覆盖别人的修改，"
                   "这次的修改没有保存，屏幕上的内容都还在。请重新调出该病例，核对之后再决定如何修改。");

bool requiredFieldsPresent(ReportView& view) {
    if (view.text(Field::Name).isEmpty() || view.text(Field::BodyPart).isEmpty() ||
        view.text(Field::TemplateName).isEmpty()) {
        MessageBox::information(view.window(), RequiredMessage);
        return false;
    }
    return true;
}

void reloadList(ReportView& view) {
    try {
        view.reloadCaseList();
    } catch (const DbError& e) {
        MessageBox::warning(view.window(), QStringLiteral("病例列表未能刷新：%1").arg(e.userMessage()));
    }
}

// Modify and delete act only on the case on screen: recalled from the list, or just stored.
bool caseIsOnScreen(ReportView& view, const QString& action) {
    const QString number = view.text(Field::Number);
    if (view.caseOnScreen() != 0 && number == QString::number(view.caseOnScreen()))
        return true;
    MessageBox::warning(
        view.window(),
        QStringLiteral("屏幕上的编号“%1”不是从病例列表调出的病例，无法%2。请先在病例列表中点击要%2的病例。")
            .arg(number, action));
    return false;
}

} // namespace

void FillEmptyCaseFields(ReportView& view) {
    const QString dash = QStringLiteral("--");
    const std::pair<Field, QString> placeholders[] = {{Field::Findings, dash},
                                                      {Field::Diagnosis, dash},
                                                      {Field::Advice, dash},
                                                      {Field::Modality, QStringLiteral("x")},
                                                      {Field::Sex, dash},
                                                      {Field::Age, dash},
                                                      {Field::FilmNumber, dash},
                                                      {Field::ExamDate, todayText()},
                                                      {Field::ReportDate, todayText()},
                                                      {Field::ReviewDate, todayText()},
                                                      {Field::Reporter, dash},
                                                      {Field::Reviewer, dash},
                                                      {Field::Hospital, dash}};
    for (const auto& [field, placeholder] : placeholders)
        if (view.text(field).isEmpty())
            view.setText(field, placeholder);
}

QStringList WriteCaseColumns(const ReportView& view) {
    // The code is always the patient name's, on modify too: it is what the case list is searched by.
    return {view.text(Field::Name),         view.text(Field::Sex),
            view.text(Field::Age),          view.text(Field::FilmNumber),
            view.text(Field::ExamDate),     view.text(Field::ReportDate),
            view.text(Field::ReviewDate),   view.text(Field::Reporter),
            view.text(Field::Reviewer),     view.text(Field::Hospital),
            view.text(Field::TemplateName), view.text(Field::BodyPart),
            view.text(Field::Findings),     view.text(Field::Diagnosis),
            view.text(Field::Advice),       codes::MakeInputCode(codes::trimBlanks(view.text(Field::Name))),
            view.text(Field::Modality),     codes::MakeInputCode(codes::trimBlanks(view.text(Field::BodyPart)))};
}

namespace {
Params toParams(const QStringList& values) {
    Params params;
    for (const QString& v : values)
        params.push_back(v);
    return params;
}
} // namespace

bool StoreCase(ReportView& view, std::optional<qint64> reservedId) {
    FillEmptyCaseFields(view);
    const QStringList values = WriteCaseColumns(view);
    qint64 id = 0;
    bool shared = false;
    try {
        DbConnection& db = OpenDatabase();
        shared = db.engine() != Engine::SqlCipher;
        Transaction tx(db);
        if (reservedId) {
            Params params{*reservedId};
            for (const QString& v : values)
                params.push_back(v);
            id = db.insert(schema::CaseTable, QStringList{QStringLiteral("id")} + schema::caseColumns(), params);
        } else {
            id = db.insert(schema::CaseTable, schema::caseColumns(), toParams(values));
        }
        tx.commit();
    } catch (const DbError& e) {
        MessageBox::warning(
            view.window(),
            QStringLiteral("病例没有存储！%1\n屏幕上的报告内容都已保留，问题解决后可再次存储。").arg(e.userMessage()));
        return false;
    }
    std::vector<Value> stored(values.cbegin(), values.cend());
    rememberRow({schema::CaseTable, id, schema::caseColumns(), stored});
    QString number = view.text(Field::Number);
    // On a server other workstations store cases too: the number shown may have gone to one of theirs since it
    // was shown. The case's own number takes its place on screen, and the message names it.
    if (shared && number != QString::number(id)) {
        number = QString::number(id);
        MessageBox::information(view.window(), StoredMessage + QStringLiteral("\n该病例的编号是 %1。").arg(number));
    } else {
        MessageBox::information(view.window(), StoredMessage);
    }
    reloadList(view);
    view.setText(Field::Number, number);
    view.setCaseOnScreen(id);
    return true;
}

void storeCase(ReportView& view) {
    if (!requiredFieldsPresent(view))
        return;
    if (!MessageBox::question(view.window(), QStringLiteral("真的要存储该病例吗？！")))
        return;
    StoreCase(view);
}

void modifyCase(ReportView& view) {
    if (!requiredFieldsPresent(view))
        return;
    if (!MessageBox::question(view.window(), QStringLiteral("真的要修改该病例吗？！")))
        return;
    if (!caseIsOnScreen(view, QStringLiteral("修改")))
        return;
    const qint64 id = view.caseOnScreen();
    FillEmptyCaseFields(view);
    WriteResult result = WriteResult::Done;
    try {
        DbConnection& db = OpenDatabase();
        const Params values = toParams(WriteCaseColumns(view));
        // The case is written back only while it still holds what this workstation read (optimistic lock).
        result = updateRemembered(db, schema::CaseTable, id, schema::caseColumns(), values);
    } catch (const DbError& e) {
        MessageBox::warning(view.window(), QStringLiteral("病例没有修改！%1").arg(e.userMessage()));
        return;
    }
    if (result == WriteResult::Changed) {
        MessageBox::warning(view.window(), ChangedElsewhereMessage);
        return;
    }
    if (result == WriteResult::Gone) {
        MessageBox::warning(view.window(),
                            QStringLiteral("病例没有修改！%1").arg(DbError(DbErrorKind::RowGone, {}).userMessage()));
        return;
    }
    MessageBox::information(view.window(), StoredMessage);
    const QString number = view.text(Field::Number);
    reloadList(view);
    view.setText(Field::Number, number);
    view.setCaseOnScreen(id);
}

void deleteCase(ReportView& view) {
    if (!MessageBox::deleteQuestion(view.window(), QStringLiteral("真的要删除吗？！")))
        return;
    if (view.text(Field::Number).isEmpty())
        return;
    if (!caseIsOnScreen(view, QStringLiteral("删除")))
        return;
    try {
        deleteCaseRow(OpenDatabase(), view.caseOnScreen());
    } catch (const DbError& e) {
        MessageBox::warning(view.window(), QStringLiteral("病例没有删除！%1").arg(e.userMessage()));
        return;
    }
    for (Field f : {Field::Modality, Field::BodyPart, Field::TemplateName, Field::Number, Field::Name, Field::Sex,
                    Field::Age, Field::FilmNumber, Field::ExamDate, Field::ReportDate, Field::Reporter, Field::Reviewer,
                    Field::Findings, Field::Advice, Field::Diagnosis})
        view.setText(f, QString());
    view.setCaseOnScreen(0);
    reloadList(view);
}

print::ReportFields printedFields(const ReportView& view) {
    print::ReportFields f;
    f.hospital = view.text(Field::Hospital);
    f.modality = view.text(Field::Modality);
    f.number = view.text(Field::Number);
    f.filmNumber = view.text(Field::FilmNumber);
    f.name = view.text(Field::Name);
    f.sex = view.text(Field::Sex);
    f.age = view.text(Field::Age);
    f.examDate = view.text(Field::ExamDate);
    f.bodyPart = view.text(Field::BodyPart);
    f.clinicalDoctor = view.text(Field::ClinicalDoctor);
    f.findings = view.text(Field::Findings);
    f.diagnosis = view.text(Field::Diagnosis);
    f.advice = view.text(Field::Advice);
    f.reportingPhysician = view.text(Field::Reporter);
    f.reviewingPhysician = view.text(Field::Reviewer);
    f.reviewDate = view.text(Field::ReviewDate);
    return f;
}

void printReport(ReportView& view, print::Paper paper) {
    if (!requiredFieldsPresent(view))
        return;
    if (!MessageBox::question(view.window(), QStringLiteral("真的要打印吗？！")))
        return;
    // On a server several workstations store cases at once: a report that is not a stored case takes its number
    // now, and the case stored after printing gets it, so the paper and the archive agree. A number whose case
    // is not stored in the end stays unused. The embedded engine has one workstation: its next number stays.
    std::optional<qint64> reserved;
    const bool storedCase =
        view.caseOnScreen() != 0 && view.text(Field::Number) == QString::number(view.caseOnScreen());
    if (!storedCase) {
        try {
            reserved = OpenDatabase().reserveId(schema::CaseTable);
        } catch (const DbError&) {
            // Printing does not need the database; storing afterwards will say what is wrong.
        }
        if (reserved)
            view.setText(Field::Number, QString::number(*reserved));
    }
    if (!print::printReportInteractive(view.window(), printedFields(view), paper))
        return;
    if (MessageBox::question(view.window(), QStringLiteral("打印完毕，是否要存储该病例？！")))
        StoreCase(view, reserved);
}

} // namespace rs::cases
