#include "templates/template_actions.h"

#include "templates/template_records.h"

#include "codes/input_code.h"
#include "common/app_state.h"
#include "common/report_view.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/recordset.h"
#include "store/schema.h"
#include "widgets/message_box.h"

namespace rs::templates {

using namespace rs::store;

namespace {

const QString RequiredMessage = QStringLiteral("影像名称、部位不能为空！");
const QString ChangedElsewhereMessage =
    QStringLiteral("模板没有修改！该模板在选中之后已被别人修改过（可能是在另一台工作站上）。为了不覆盖别人的修改，"
                   "这次的修改没有保存，屏幕上的内容都还在。请重新选择该模板，核对之后再决定如何修改。");

bool requiredFieldsPresent(ReportView& view) {
    if (view.text(Field::TemplateName).isEmpty() || view.text(Field::BodyPart).isEmpty()) {
        MessageBox::information(view.window(), RequiredMessage);
        return false;
    }
    return true;
}

void fillPlaceholders(ReportView& view) {
    for (Field f : {Field::Findings, Field::Diagnosis, Field::Advice, Field::Modality})
        if (view.text(f).isEmpty())
            view.setText(f, QStringLiteral("--"));
}

Params columns(const ReportView& view, const QString& name) {
    return {name,
            view.text(Field::BodyPart),
            view.text(Field::Findings),
            view.text(Field::Diagnosis),
            view.text(Field::Advice),
            codes::MakeInputCode(codes::trimBlanks(view.text(Field::TemplateName))),
            view.text(Field::Modality),
            codes::MakeInputCode(codes::trimBlanks(view.text(Field::BodyPart)))};
}

void refillBodyParts(ReportView& view, const QString& table) {
    view.setEntries(Field::TemplateName, {});
    view.setEntries(Field::BodyPart, bodyParts(OpenDatabase(), table));
}

// Modify and delete act only on the template chosen from the template list of the current table.
bool templateIsOnScreen(ReportView& view, const QString& action) {
    const QString number = view.text(Field::Number);
    if (view.templateOnScreen() != 0 && number == QString::number(view.templateOnScreen()))
        return true;
    MessageBox::warning(
        view.window(),
        QStringLiteral("没有选中当前模板库中的模板（编号“%1”不是所选的模板），无法%2。请先在影像名称列表中选择模板。")
            .arg(number, action));
    return false;
}

} // namespace

void addTemplate(ReportView& view) {
    if (!requiredFieldsPresent(view))
        return;
    fillPlaceholders(view);
    const QString table = appState().CurrentTemplateTable;
    try {
        DbConnection& db = OpenDatabase();
        Transaction tx(db);
        db.insert(table, schema::templateColumns(), columns(view, codes::trimBlanks(view.text(Field::TemplateName))));
        tx.commit();
    } catch (const DbError& e) {
        MessageBox::warning(view.window(), QStringLiteral("模板没有存储！%1").arg(e.userMessage()));
        return;
    }
    try {
        const QString name = view.text(Field::TemplateName);
        view.setEntries(Field::TemplateName, templateNames(OpenDatabase(), table));
        view.setText(Field::TemplateName, name);
    } catch (const DbError&) {
        // The template is stored; only the list could not be refreshed.
    }
    MessageBox::information(view.window(), QStringLiteral("存储完毕！"));
}

void modifyTemplate(ReportView& view) {
    if (!requiredFieldsPresent(view))
        return;
    fillPlaceholders(view);
    if (!MessageBox::question(view.window(), QStringLiteral("真的要修改吗？！")))
        return;
    if (!templateIsOnScreen(view, QStringLiteral("修改")))
        return;
    const QString table = appState().CurrentTemplateTable;
    const qint64 id = view.templateOnScreen();
    WriteResult result = WriteResult::Done;
    try {
        DbConnection& db = OpenDatabase();
        const Params values = columns(view, view.text(Field::TemplateName));
        // The template is written back only while it still holds what this workstation read (optimistic lock).
        result = updateRemembered(db, table, id, schema::templateColumns(), values);
    } catch (const DbError& e) {
        MessageBox::warning(view.window(), QStringLiteral("模板没有修改！%1").arg(e.userMessage()));
        return;
    }
    if (result == WriteResult::Changed) {
        MessageBox::warning(view.window(), ChangedElsewhereMessage);
        return;
    }
    if (result == WriteResult::Gone) {
        MessageBox::warning(view.window(),
                            QStringLiteral("模板没有修改！%1").arg(DbError(DbErrorKind::RowGone, {}).userMessage()));
        return;
    }
    try {
        refillBodyParts(view, table);
    } catch (const DbError&) {
    }
    MessageBox::information(view.window(), QStringLiteral("存储完毕！"));
}

void deleteTemplate(ReportView& view) {
    if (!MessageBox::deleteQuestion(view.window(), QStringLiteral("真的要删除吗？！")))
        return;
    if (view.text(Field::Number).isEmpty())
        return;
    if (!templateIsOnScreen(view, QStringLiteral("删除")))
        return;
    const QString table = appState().CurrentTemplateTable;
    try {
        deleteTemplateRow(OpenDatabase(), table, view.templateOnScreen());
    } catch (const DbError& e) {
        MessageBox::warning(view.window(), QStringLiteral("模板没有删除！%1").arg(e.userMessage()));
        return;
    }
    view.setTemplateOnScreen(0);
    for (Field f : {Field::Findings, Field::Diagnosis, Field::Advice})
        view.setText(f, QString());
    try {
        refillBodyParts(view, table);
    } catch (const DbError&) {
    }
}

} // namespace rs::templates
