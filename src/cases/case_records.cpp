/*
 * Converts reports to and from the case table's rows and the JSON images the audit trail keeps of
 * them. It reads cases, lists and histories, and runs each change (store, modify, delete, restore)
 * inside its own Transaction. StoredOrder ties fifteen report fields to the first fifteen names of
 * schema::caseColumns() by position, so caseColumnValues, readCase and caseFromJson all depend on
 * that order matching. Each write goes through recordedInsert, recordedUpdate or recordedDelete,
 * then indexCaseChange, and commits last. rememberRow is handed to db.afterCommit so it runs with
 * the commit instead of before it.
 */
#include "cases/case_records.h"

#include "audit/audit_log.h"

#include "codes/input_code.h"
#include "dicom/dicom_records.h"
#include "schema/schema.h"
#include "search/case_search.h"
#include "search/search_tables.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace rs::cases {

using namespace rs::store;

namespace {

// The placeholder withCasePlaceholders puts into empty text fields.
const QString Dash = QStringLiteral("--");

// The report's fields in the order of schema::caseColumns(), the two codes left out.
constexpr Field StoredOrder[] = {Field::Name,     Field::Sex,        Field::Age,          Field::FilmNumber,
                                 Field::ExamDate, Field::ReportDate, Field::ReviewDate,   Field::Reporter,
                                 Field::Reviewer, Field::Hospital,   Field::TemplateName, Field::BodyPart,
                                 Field::Findings, Field::Diagnosis,  Field::Advice};

// Copies each string into a Params element, keeping their order, which must match the column list
// it is written with.
Params toParams(const QStringList& values) {
    return Params(values.cbegin(), values.cend());
}

} // namespace

// The report is taken by value and only fields that are exactly empty are replaced, so a field
// holding only spaces is kept. Name, template name, body part, number and clinical doctor are not
// in the list and may stay empty. For example, an empty examDate becomes `today` and an empty sex
// becomes "--".
Report withCasePlaceholders(Report report, const QString& today) {
    const std::pair<Field, QString> placeholders[] = {
        {Field::Findings, Dash},    {Field::Diagnosis, Dash},
        {Field::Advice, Dash},      {Field::Modality, QStringLiteral("x")},
        {Field::Sex, Dash},         {Field::Age, Dash},
        {Field::FilmNumber, Dash},  {Field::ExamDate, today},
        {Field::ReportDate, today}, {Field::ReviewDate, today},
        {Field::Reporter, Dash},    {Field::Reviewer, Dash},
        {Field::Hospital, Dash}};
    for (const auto& [field, placeholder] : placeholders)
        if (report[field].isEmpty())
            report[field] = placeholder;
    return report;
}

// Builds the row in column order: the fifteen StoredOrder fields, then the name's code, the
// modality and the body part's code, eighteen values in all.
QStringList caseColumnValues(const Report& report) {
    QStringList values;
    for (Field f : StoredOrder)
        values << report[f];
    // The codes are made from the trimmed text, so a name with a leading or trailing blank gets
    // the same code as without it.
    values << codes::MakeInputCode(codes::trimBlanks(report.name)) << report.modality
           << codes::MakeInputCode(codes::trimBlanks(report.bodyPart));
    return values;
}

// Copies field by field; reporter and reviewer map to the physician fields, and the template name
// is not printed.
print::ReportFields printedFields(const Report& report) {
    print::ReportFields f;
    f.hospital = report.hospital;
    f.modality = report.modality;
    f.number = report.number;
    f.filmNumber = report.filmNumber;
    f.name = report.name;
    f.sex = report.sex;
    f.age = report.age;
    f.examDate = report.examDate;
    f.bodyPart = report.bodyPart;
    f.clinicalDoctor = report.clinicalDoctor;
    f.findings = report.findings;
    f.diagnosis = report.diagnosis;
    f.advice = report.advice;
    f.reportingPhysician = report.reporter;
    f.reviewingPhysician = report.reviewer;
    f.reviewDate = report.reviewDate;
    f.reportDate = report.reportDate;
    return f;
}

// Gives nothing when no row has that id.
std::optional<Report> readCase(DbConnection& db, qint64 id) {
    DbRecordset rs(db);
    rs.open(QStringLiteral("select * from X光病例 where id=?"), {id});
    if (rs.recordCount() == 0)
        return std::nullopt;
    Report report;
    const QStringList columns = schema::caseColumns();
    // Columns are matched by position, so only the first fifteen names of caseColumns() are read
    // here; the clinical doctor is never filled.
    for (qsizetype i = 0; i < qsizetype(std::size(StoredOrder)); ++i)
        report[StoredOrder[i]] = rs.field(columns[i]);
    report.modality = rs.field(QStringLiteral("影像分类"));
    report.number = rs.field(QStringLiteral("id"));
    // Keeps the row image as read, which is what the later recordedUpdate is compared against.
    rememberRow(db, rs.image(schema::CaseTable));
    return report;
}

// Gives nothing on a parse error or when the top level is not an object. A missing key, or one
// whose value is not a string, leaves that field empty.
std::optional<Report> caseFromJson(const QString& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject row = doc.object();
    Report report;
    const QStringList columns = schema::caseColumns();
    for (qsizetype i = 0; i < qsizetype(std::size(StoredOrder)); ++i)
        report[StoredOrder[i]] = row.value(columns[i]).toString();
    report.modality = row.value(QStringLiteral("影像分类")).toString();
    // A missing or non-numeric id reads as 0, so number becomes "0".
    report.number = QString::number(row.value(QStringLiteral("id")).toInteger());
    return report;
}

// Walks the trail rows for this case in the order forEachAuditRow gives them. A print or other
// non-change event copies the newest known content. When no content is known yet, it waits for the
// next change's before image. Example: print, print, then modify(before A, after B) gives [A as
// beforeEvent, print(A), print(A), B].
std::vector<CaseVersion> caseHistory(DbConnection& db, qint64 id) {
    std::vector<CaseVersion> versions;
    AuditFilter filter;
    filter.table = schema::CaseTable;
    filter.recordId = id;
    // Events whose case is known only from the next change's image of the case before it.
    std::vector<size_t> waiting;
    // Counts only real versions, not event entries, so events alone never block the before-version
    // insert below.
    const auto versionCount = [&] {
        return std::count_if(versions.begin(), versions.end(), [](const CaseVersion& v) { return !v.onlyEvent; });
    };
    forEachAuditRow(db, filter, [&](const AuditRow& row) {
        const bool change = row.action == audit::Store || row.action == audit::Modify || row.action == audit::Delete ||
                            row.action == audit::Restore;
        if (!change) {
            // The case as the last version left it; before any version, as the next change finds it.
            CaseVersion event{row, {}, false, true, false};
            for (auto v = versions.rbegin(); v != versions.rend(); ++v)
                if (!v->onlyEvent || v->contentKnown) {
                    event.report = v->report;
                    event.contentKnown = true;
                    break;
                }
            // Remembers the index this entry is about to take.
            if (!event.contentKnown)
                waiting.push_back(versions.size());
            versions.push_back(event);
            return;
        }
        // The waiting indexes are filled and cleared before the insert below shifts every entry by
        // one. A before image that fails to parse leaves them waiting for a later change.
        if (row.before && !waiting.empty())
            if (std::optional<Report> report = caseFromJson(*row.before)) {
                for (const size_t i : waiting) {
                    versions[i].report = *report;
                    versions[i].contentKnown = true;
                }
                waiting.clear();
            }
        // A case stored before the trail began: its first change recorded it as it was.
        if (versionCount() == 0 && row.action == audit::Modify && row.before)
            if (std::optional<Report> report = caseFromJson(*row.before))
                versions.insert(versions.begin(), {row, *report, true});
        // A delete's version is the case as it was deleted; a change with no image adds no
        // version.
        const std::optional<QString>& json = row.action == audit::Delete ? row.before : row.after;
        if (!json)
            return;
        if (std::optional<Report> report = caseFromJson(*json))
            versions.push_back({row, *report});
    });
    return versions;
}

// Deletes without a before image, or with one that does not parse, are left out.
std::vector<DeletedCase> deletedCases(DbConnection& db) {
    std::vector<DeletedCase> found;
    for (const AuditRow& event : lastDeletesOfMissingRows(db, schema::CaseTable))
        if (std::optional<Report> report = event.before ? caseFromJson(*event.before) : std::nullopt)
            found.push_back({event, *report});
    return found;
}

void restoreCase(DbConnection& db, const WriteContext& context, qint64 id) {
    Transaction tx(db);
    // Two workstations putting the same case back: the second waits, then finds it there.
    db.lockTable(schema::CaseTable);
    // Checked after taking the lock, so the second of two concurrent restores finds the row and is
    // refused.
    if (readRow(db, schema::CaseTable, id))
        throw RestoreRefused(QStringLiteral("病例 %1 还在，没有被删除，不需要恢复。").arg(id).toStdString());
    // Only the newest delete of this id is used; the record number is compared as text.
    auto c = db.select(QStringLiteral("select 之前 from 审计日志 where 表名 = ? and 记录号 = ? and 动作 = ? "
                                      "order by id desc limit 1"),
                       {schema::CaseTable, QString::number(id), audit::Delete});
    const std::optional<QString> before = c->next() ? c->value(0) : std::nullopt;
    if (!before)
        throw RestoreRefused(QStringLiteral("审计记录中没有删除病例 %1 的记录，无法恢复。").arg(id).toStdString());
    const QJsonObject row = QJsonDocument::fromJson(before->toUtf8()).object();
    Params values;
    // Each column is taken from the image by name; only string values are kept, and anything else
    // becomes a null Param.
    for (const QString& column : schema::caseColumns()) {
        const QJsonValue v = row.value(column);
        values.push_back(v.isString() ? Param(v.toString()) : Param());
    }
    // The row is inserted under its old id and recorded as a Restore, so caseHistory later sees it
    // as a version.
    const RowChange restored =
        recordedInsert(db, context, schema::CaseTable, schema::caseColumns(), values, id, audit::Restore);
    indexCaseChange(db, restored);
    // The restored image is captured by value, so it outlives `restored`.
    db.afterCommit([&db, row = *restored.after] { rememberRow(db, row); });
    tx.commit();
}

namespace {
// Reads column 0 as an integer from every remaining row.
std::vector<qint64> ids(store::Cursor& c) {
    std::vector<qint64> found;
    while (c.next())
        found.push_back(c.integer(0));
    return found;
}
QHash<qint64, QString> names(store::Cursor& c) {
    QHash<qint64, QString> found;
    while (c.next())
        found.insert(c.integer(0), c.value(1).value_or(QString()));
    return found;
}
} // namespace

std::vector<qint64> caseIdsWithCode(DbConnection& db, const QString& code) {
    return search::caseIdsWithStoredCode(db, code);
}

// Keyset paging: pass the last id of the previous page as `after`. With after=0 and limit=50 the
// first 50 ids come back; the next call passes the 50th id. The index hint text goes right after
// the table name.
std::vector<qint64> caseIdsAfter(DbConnection& db, qint64 after, qint64 limit) {
    auto c = db.select(QStringLiteral("select id from X光病例%1 where id > ? order by id limit ?")
                           .arg(db.indexHint(QStringLiteral("X光病例_序号"))),
                       {after, limit});
    return ids(*c);
}

QHash<qint64, QString> caseNames(DbConnection& db, const std::vector<qint64>& caseIds) {
    // Returns before building a query with an empty in-list.
    if (caseIds.empty())
        return {};
    QStringList marks;
    Params params;
    // One placeholder per id: three ids give "in (?,?,?)". Ids with no row are simply absent from
    // the hash.
    for (qint64 id : caseIds) {
        marks << QStringLiteral("?");
        params.push_back(id);
    }
    auto c = db.select(QStringLiteral("select id, 姓名 from X光病例 where id in (%1)").arg(marks.join(u',')), params);
    return names(*c);
}

QHash<qint64, QString> caseNamesBetween(DbConnection& db, qint64 first, qint64 last) {
    // Both bounds are included.
    auto c = db.select(QStringLiteral("select id, 姓名 from X光病例 where id between ? and ?"), {first, last});
    return names(*c);
}

qint64 countCaseRows(DbConnection& db) {
    return db.scalar(QStringLiteral("select count(*) from X光病例"));
}

qint64 insertCase(DbConnection& db, const WriteContext& context, const Report& report,
                  std::optional<qint64> reservedId) {
    // Any throw before tx.commit() leaves the commit unreached, so the insert, its trail row and
    // whatever was kept beside it go together.
    Transaction tx(db);
    const RowChange stored = recordedInsert(db, context, schema::CaseTable, schema::caseColumns(),
                                            toParams(caseColumnValues(report)), reservedId);
    db.afterCommit([&db, row = *stored.after] { rememberRow(db, row); });
    dicom::keepBesideStoredCase(db, context, stored.id, report);
    indexCaseChange(db, stored, true);
    tx.commit();
    return stored.id;
}

WriteResult updateCase(DbConnection& db, const WriteContext& context, qint64 id, const Report& report) {
    Transaction tx(db);
    RowChange change;
    const WriteResult result = recordedUpdate(db, context, schema::CaseTable, id, schema::caseColumns(),
                                              toParams(caseColumnValues(report)), &change);
    // A refused or failed update returns before the DICOM, index and commit steps.
    if (result != WriteResult::Done)
        return result;
    dicom::keepBesideModifiedCase(db, context, id, report);
    indexCaseChange(db, change);
    tx.commit();
    return result;
}

void deleteCaseRow(DbConnection& db, const WriteContext& context, qint64 id) {
    Transaction tx(db);
    // The change recordedDelete returns goes straight to the index inside the same transaction.
    indexCaseChange(db, recordedDelete(db, context, schema::CaseTable, id));
    tx.commit();
}

} // namespace rs::cases
