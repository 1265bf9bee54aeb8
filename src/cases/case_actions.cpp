#include "case_actions.h"

#include "clock.h"
#include "database.h"
#include "db_error.h"
#include "input_code.h"
#include "message_box.h"
#include "report_printer.h"
#include "report_view.h"
#include "schema.h"

namespace rs::cases {

using namespace rs::store;

namespace {

const QString RequiredMessage = QStringLiteral("姓名、影像名称、部位不能为空！");
const QString StoredMessage = QStringLiteral("存储完毕！");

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
            view.text(Field::Advice),       codes::MakeInputCode(view.text(Field::Name).trimmed()),
            view.text(Field::Modality),     codes::MakeInputCode(view.text(Field::BodyPart).trimmed())};
}

namespace {
Params toParams(const QStringList& values) {
    Params params;
    for (const QString& v : values)
        params.push_back(v);
    return params;
}
} // namespace

bool StoreCase(ReportView& view) {
    FillEmptyCaseFields(view);
    qint64 id = 0;
    try {
        DbConnection& db = OpenDatabase();
        Transaction tx(db);
        id = db.insert(schema::CaseTable, schema::caseColumns(), toParams(WriteCaseColumns(view)));
        tx.commit();
    } catch (const DbError& e) {
        MessageBox::warning(
            view.window(),
            QStringLiteral("病例没有存储！%1\n屏幕上的报告内容都已保留，问题解决后可再次存储。").arg(e.userMessage()));
        return false;
    }
    MessageBox::information(view.window(), StoredMessage);
    const QString number = view.text(Field::Number);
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
    try {
        DbConnection& db = OpenDatabase();
        QStringList sets;
        for (const QString& c : schema::caseColumns())
            sets << c + QStringLiteral("=?");
        Params params = toParams(WriteCaseColumns(view));
        params.push_back(id);
        Transaction tx(db);
        const int changed = db.execute(QStringLiteral("update X光病例 set %1 where id=?").arg(sets.join(u',')), params);
        if (changed != 1)
            throw DbError(DbErrorKind::RowGone, QStringLiteral("case %1 is gone").arg(id));
        tx.commit();
    } catch (const DbError& e) {
        MessageBox::warning(view.window(), QStringLiteral("病例没有修改！%1").arg(e.userMessage()));
        return;
    }
    MessageBox::information(view.window(), StoredMessage);
    const QString number = view.text(Field::Number);
    reloadList(view);
    view.setText(Field::Number, number);
    view.setCaseOnScreen(id);
}

void deleteCase(ReportView& view) {
    if (!MessageBox::question(view.window(), QStringLiteral("真的要删除吗？！")))
        return;
    if (view.text(Field::Number).isEmpty())
        return;
    if (!caseIsOnScreen(view, QStringLiteral("删除")))
        return;
    try {
        if (OpenDatabase().execute(QStringLiteral("delete from X光病例 where id=?"), {view.caseOnScreen()}) != 1)
            throw DbError(DbErrorKind::RowGone, QStringLiteral("case is gone"));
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
    if (!print::printReportInteractive(view.window(), printedFields(view), paper))
        return;
    if (MessageBox::question(view.window(), QStringLiteral("打印完毕，是否要存储该病例？！")))
        StoreCase(view);
}

} // namespace rs::cases
