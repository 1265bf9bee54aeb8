/*
 * Stores and reads each workstation user's unstored report as one JSON text in the drafts table.
 * draftContent and draftFromContent both walk DraftFields, so writing and reading use the same key
 * for each field. saveDraft deletes and inserts in one transaction, and readDraft takes the newest
 * row by id, so a pair still gets one draft if several rows exist.
 */
#include "cases/draft_records.h"

#include "schema/schema.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace rs::cases {

using namespace rs::store;

namespace {

// The names the report's fields are kept under in a draft's content.
struct NamedField {
    Field field;
    const char16_t* name;
};
// Renaming a key makes drafts saved under the old key read back with that field empty.
constexpr NamedField DraftFields[] = {
    {Field::Modality, u"影像分类"},
    {Field::BodyPart, u"部位"},
    {Field::Name, u"姓名"},
    {Field::Sex, u"性别"},
    {Field::Age, u"年龄"},
    {Field::FilmNumber, u"片号"},
    {Field::ClinicalDoctor, u"临床医师"},
    {Field::ExamDate, u"检查日期"},
    {Field::ReportDate, u"报告日期"},
    {Field::ReviewDate, u"审核日期"},
    {Field::Reporter, u"报告医师"},
    {Field::Reviewer, u"审核医师"},
    {Field::Hospital, u"医院"},
    {Field::TemplateName, u"名称"},
    {Field::Findings, u"表现"},
    {Field::Diagnosis, u"诊断"},
    {Field::Advice, u"建议"},
    {Field::Number, u"编号"},
};
// Checks only the count: every field in AllFields needs an entry, but a duplicated or missing
// field of equal count is not caught.
static_assert(std::size(DraftFields) == std::size(AllFields));

// The template table is kept beside the fields under its own key.
const QString TemplateTableKey = QStringLiteral("模板表");

} // namespace

QString thisWorkstation() {
    return QSysInfo::machineHostName();
}

QString draftContent(const Report& report, const QString& templateTable) {
    QJsonObject object;
    for (const NamedField& f : DraftFields)
        object.insert(QString::fromUtf16(f.name), report[f.field]);
    object.insert(TemplateTableKey, templateTable);
    // Compact JSON keeps the stored text short.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<Draft> draftFromContent(const QString& content) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Draft draft;
    for (const NamedField& f : DraftFields)
        draft.report[f.field] = object.value(QString::fromUtf16(f.name)).toString();
    draft.templateTable = object.value(TemplateTableKey).toString();
    return draft;
}

void saveDraft(DbConnection& db, const QString& workstation, const QString& user, const Report& report,
               const QString& templateTable, const QDateTime& savedAt) {
    Transaction tx(db);
    db.execute(QStringLiteral("delete from 未存储报告 where 工作站 = ? and 用户 = ?"), {workstation, user});
    db.insert(schema::DraftsTable, schema::draftColumns(),
              {workstation, user, savedAt.toUTC().toString(Qt::ISODateWithMs), draftContent(report, templateTable)});
    tx.commit();
}

std::optional<Draft> readDraft(DbConnection& db, const QString& workstation, const QString& user) {
    // Takes the newest row by id for the pair.
    auto c = db.select(
        QStringLiteral("select 时间, 内容 from 未存储报告 where 工作站 = ? and 用户 = ? order by id desc limit 1"),
        {workstation, user});
    if (!c->next())
        return std::nullopt;
    // Null content becomes an empty string, which fails to parse, so nothing is returned.
    std::optional<Draft> draft = draftFromContent(c->value(1).value_or(QString()));
    if (draft)
        draft->savedAt = QDateTime::fromString(c->value(0).value_or(QString()), Qt::ISODateWithMs);
    return draft;
}

void deleteDraft(DbConnection& db, const QString& workstation, const QString& user) {
    db.execute(QStringLiteral("delete from 未存储报告 where 工作站 = ? and 用户 = ?"), {workstation, user});
}

} // namespace rs::cases
