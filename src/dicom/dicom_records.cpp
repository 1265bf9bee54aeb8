/*
 * Keeps the DICOM side of cases in the database: each case's study identifiers (DICOM检查) and an
 * outbox of report objects (DICOM发送). A stored or modified case that brings a printed PDF, with
 * PACS enabled, gets a new report object written through the caller's connection; queueReport does
 * the same inside its own transaction. sendDueNow repeats claimDue, then sendObject, then
 * recordSendResult. A claim is a lease in 认领者 and 认领到 that expires, so a row whose sender vanished
 * becomes due again. Each failure pushes 下次尝试 back by a doubling pause. The settings are cached
 * for the whole process behind a mutex.
 */
#include "dicom/dicom_records.h"

#include "audit/audit_log.h"
#include "dicom/report_object.h"
#include "schema/schema.h"
#include "store/db_error.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSysInfo>
#include <algorithm>

namespace rs::dicom {

using namespace rs::store;

namespace {

// Values of the 状态 column. Only rows in the waiting state are ever claimed.
const QString Waiting = QStringLiteral("等待");
const QString Sent = QStringLiteral("已发送");

struct Current {
    QMutex mutex;
    std::optional<DicomSettings> settings;
};
// Function-local static: it is created on first use and shared by every thread.
Current& current() {
    static Current state;
    return state;
}

// Every time written here is in UTC with milliseconds in one fixed format. That is what lets
// claimDue compare times as plain text, with text order matching time order.
QString timeText(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QString caseKey(qint64 caseId) {
    return QString::number(caseId);
}

// A film number the store filled with its placeholder is none.
QString realText(const QString& text) {
    // Surrounding spaces are trimmed, so " -- " is also none.
    const QString t = text.trimmed();
    return t == QLatin1String("--") ? QString() : t;
}

// Any other value, empty included, becomes an empty DICOM sex.
QString dicomSex(const QString& sex) {
    if (sex == QStringLiteral("男"))
        return QStringLiteral("M");
    if (sex == QStringLiteral("女"))
        return QStringLiteral("F");
    return {};
}

void insertStudy(DbConnection& db, qint64 caseId, const StudyIdentifiers& s) {
    // The values follow the order of dicomStudyColumns(). The case number is the first.
    db.insert(schema::DicomStudyTable, schema::dicomStudyColumns(),
              {caseKey(caseId), s.patientId, s.accessionNumber, s.studyInstanceUid, s.seriesInstanceUid, s.patientName,
               s.sex, s.birthDate});
}

// The case's study, made now for a case that came from no worklist entry: a new study under the film number.
StudyIdentifiers ensureStudy(DbConnection& db, qint64 caseId, const Report& report, const DicomSettings& settings) {
    if (std::optional<StudyIdentifiers> study = studyOfCase(db, caseId)) {
        // A study kept from a worklist entry is stored without a series UID. One is made the first
        // time a report object needs it and saved, so later objects share the series.
        if (study->seriesInstanceUid.isEmpty()) {
            study->seriesInstanceUid = newUid(settings.uidRoot);
            db.execute(QStringLiteral("update DICOM检查 set 序列实例UID = ? where 病例号 = ?"),
                       {study->seriesInstanceUid, caseKey(caseId)});
        }
        return *study;
    }
    StudyIdentifiers s;
    // The film number as the patient ID (LO, 64 characters) and, when it fits, the accession number (SH, 16).
    const QString film = singleValue(realText(report.filmNumber), 1024);
    // With no film number, case 42 gets the patient ID "RS42".
    s.patientId = film.isEmpty() ? QStringLiteral("RS%1").arg(caseId) : singleValue(film, 64);
    // A 20-character film number stays the patient ID but leaves the accession number empty. An
    // empty film number also gives an empty accession number.
    s.accessionNumber = film.size() <= 16 ? film : QString();
    s.studyInstanceUid = newUid(settings.uidRoot);
    s.seriesInstanceUid = newUid(settings.uidRoot);
    s.patientName = personNameValue(report.name);
    s.sex = dicomSex(report.sex);
    insertStudy(db, caseId, s);
    return s;
}

// The next instance of the case's report series, with its object, into the outbox.
qint64 insertReportObject(DbConnection& db, qint64 caseId, const Report& report, const QByteArray& pdf) {
    const DicomSettings& settings = currentSettings();
    const StudyIdentifiers study = ensureStudy(db, caseId, report, settings);
    const qint64 earlier =
        db.scalar(QStringLiteral("select count(*) from DICOM发送 where 病例号 = ?"), {caseKey(caseId)});
    ReportObject object;
    object.pdf = evenPdf(pdf);
    object.patientName = study.patientName.isEmpty() ? personNameValue(report.name) : study.patientName;
    object.patientId = study.patientId;
    object.sex = study.sex;
    object.birthDate = study.birthDate;
    object.accessionNumber = study.accessionNumber;
    object.studyInstanceUid = study.studyInstanceUid;
    object.seriesInstanceUid = study.seriesInstanceUid;
    object.sopInstanceUid = newUid(settings.uidRoot);
    object.instanceNumber = int(earlier) + 1;
    object.correction = earlier > 0;
    object.title = QStringLiteral("影像诊断报告 %1").arg(caseId);
    object.made = QDateTime::currentDateTime();
    QString error;
    const QByteArray file = makeReportObject(object, &error);
    // makeReportObject's message is thrown as a DbError, so nothing is inserted for this object.
    if (file.isEmpty())
        throw DbError(DbErrorKind::Other, error);
    const QString now = timeText(QDateTime::currentDateTimeUtc());
    // The object and the PDF are both stored as base64 text. The state is waiting with 0 attempts,
    // and 下次尝试 is now, so the row is due at once. The values follow the order of
    // dicomOutboxColumns().
    return db.insert(schema::DicomOutboxTable, schema::dicomOutboxColumns(),
                     {caseKey(caseId), object.sopInstanceUid, QString::number(object.instanceNumber),
                      QString::fromLatin1(file.toBase64()), QString::fromLatin1(object.pdf.toBase64()), Waiting,
                      QStringLiteral("0"), now, QString(), QString(), QString(), now, QString()});
}

} // namespace

const DicomSettings& currentSettings() {
    Current& s = current();
    QMutexLocker lock(&s.mutex);
    // The settings are loaded on the first call only; setCurrentSettings replaces them later.
    if (!s.settings)
        s.settings = DicomSettings::load();
    return *s.settings;
}

void setCurrentSettings(const DicomSettings& settings) {
    Current& s = current();
    QMutexLocker lock(&s.mutex);
    s.settings = settings;
}

WorklistStudy worklistStudy(const WorklistEntry& entry, const QString& shownName) {
    // shownName is stored trimmed, to match keptStudyFor's comparison.
    return {entry.patientId, entry.accessionNumber, entry.studyInstanceUid, entry.patientName,
            entry.sex,       entry.birthDate,       shownName.trimmed()};
}

void keepBesideStoredCase(DbConnection& db, const WriteContext& context, qint64 caseId, const Report& report) {
    // Only while the report still shows the entry's patient: a name typed over it is another patient.
    if (const std::optional<WorklistStudy> study = keptStudyFor(context, report.name))
        insertStudy(db, caseId,
                    {study->patientId, study->accessionNumber, study->studyInstanceUid, QString(), study->patientName,
                     study->sex, study->birthDate});
    // Runs after the study insert, so ensureStudy finds the worklist's identifiers instead of
    // making new ones.
    if (!context.printedPdf.isEmpty() && currentSettings().pacsOn())
        insertReportObject(db, caseId, report, context.printedPdf);
}

void keepBesideModifiedCase(DbConnection& db, const WriteContext& context, qint64 caseId, const Report& report) {
    // A modified case gets a new object only if it already has one, so modifying a case never
    // starts sending it to the PACS.
    if (!context.printedPdf.isEmpty() && currentSettings().pacsOn() && caseHasReportObject(db, caseId))
        insertReportObject(db, caseId, report, context.printedPdf);
}

bool caseHasReportObject(DbConnection& db, qint64 caseId) {
    return db.scalar(QStringLiteral("select count(*) from DICOM发送 where 病例号 = ?"), {caseKey(caseId)}) > 0;
}

std::optional<StudyIdentifiers> studyOfCase(DbConnection& db, qint64 caseId) {
    // Should there be several rows for a case, the newest, the one with the highest id, wins.
    auto c = db.select(QStringLiteral("select 患者ID, 检查号, 检查实例UID, 序列实例UID, 患者姓名, 性别, 出生日期 "
                                      "from DICOM检查 where 病例号 = ? order by id desc limit 1"),
                       {caseKey(caseId)});
    if (!c->next())
        return std::nullopt;
    // A null column becomes an empty string.
    auto v = [&](int i) { return c->value(i).value_or(QString()); };
    return StudyIdentifiers{v(0), v(1), v(2), v(3), v(4), v(5), v(6)};
}

qint64 queueReport(DbConnection& db, qint64 caseId, const Report& report, const QByteArray& pdf) {
    Transaction tx(db);
    // If the insert throws, commit is never reached.
    const qint64 id = insertReportObject(db, caseId, report, pdf);
    tx.commit();
    return id;
}

QList<OutboxRow> outboxRows(DbConnection& db, bool waitingOnly) {
    // The %1 adds the state condition only when waitingOnly is set, and the parameter list matches
    // it.
    auto c = db.select(QStringLiteral("select id, 病例号, 实例UID, 实例号, 状态, 尝试次数, 下次尝试, 认领者, 认领到, "
                                      "原因, 建立时间, 发送时间 from DICOM发送%1 order by id")
                           .arg(waitingOnly ? QStringLiteral(" where 状态 = ?") : QString()),
                       waitingOnly ? Params{Waiting} : Params{});
    QList<OutboxRow> rows;
    while (c->next()) {
        auto v = [&](int i) { return c->value(i).value_or(QString()); };
        rows << OutboxRow{
            c->integer(0), v(1).toLongLong(), v(2), v(3).toInt(), v(4), v(5).toInt(), v(6), v(7), v(8), v(9), v(10),
            v(11)};
    }
    return rows;
}

namespace {
QByteArray base64Column(DbConnection& db, const QString& column, qint64 id) {
    // The column name is put into the SQL text, so only the two fixed names below are passed.
    auto c = db.select(QStringLiteral("select %1 from DICOM发送 where id = ?").arg(column), {id});
    if (!c->next())
        return {};
    // A missing row gives an empty array.
    return QByteArray::fromBase64(c->value(0).value_or(QString()).toLatin1());
}
} // namespace

QByteArray outboxPdf(DbConnection& db, qint64 id) {
    return base64Column(db, QStringLiteral("PDF"), id);
}

QByteArray outboxObject(DbConnection& db, qint64 id) {
    return base64Column(db, QStringLiteral("对象"), id);
}

int makeDueNow(DbConnection& db, qint64 caseId) {
    // Brings the case's waiting rows forward to now, so the next claim finds them due. The answer
    // is execute's count.
    return db.execute(QStringLiteral("update DICOM发送 set 下次尝试 = ? where 病例号 = ? and 状态 = ?"),
                      {timeText(QDateTime::currentDateTimeUtc()), caseKey(caseId), Waiting});
}

std::optional<ClaimedObject> claimDue(DbConnection& db, const QString& workstation, const QDateTime& now,
                                      int leaseSeconds, std::optional<qint64> caseId) {
    Transaction tx(db);
    // The parameters follow the placeholders: the state, then now for 下次尝试, then now for the lease
    // test, then the case number if one is given.
    Params params{Waiting, timeText(now), timeText(now)};
    if (caseId)
        params.push_back(caseKey(*caseId));
    // On a server two workstations may look at once: the row one of them locks is skipped by the other.
    auto c = db.select(QStringLiteral("select id, 病例号, 实例UID, 对象, 尝试次数 from DICOM发送 where 状态 = ? and "
                                      "下次尝试 <= ? and (认领到 is null or 认领到 = '' or 认领到 < ?)%1 "
                                      "order by id limit 1%2")
                           .arg(caseId ? QStringLiteral(" and 病例号 = ?") : QString(), db.rowLockClause(true)),
                       params);
    if (!c->next())
        return std::nullopt;
    ClaimedObject claimed{c->integer(0), c->value(1).value_or(QString()).toLongLong(), c->value(2).value_or(QString()),
                          QByteArray::fromBase64(c->value(3).value_or(QString()).toLatin1()),
                          c->value(4).value_or(QString()).toInt()};
    // The cursor is released before the update on the same connection.
    c.reset();
    db.execute(QStringLiteral("update DICOM发送 set 认领者 = ?, 认领到 = ? where id = ?"),
               {workstation, timeText(now.addSecs(leaseSeconds)), claimed.id});
    tx.commit();
    return claimed;
}

int pauseAfter(int attempts, int firstPauseSeconds) {
    // For example, with a first pause of 30, attempt 1 waits 30 s, attempt 2 waits 60 s and
    // attempt 3 waits 120 s. The doubling stops once 3600 is reached, and a first pause below 1
    // counts as 1.
    qint64 pause = std::max(1, firstPauseSeconds);
    for (int i = 1; i < attempts && pause < 3600; ++i)
        pause *= 2;
    return int(std::min<qint64>(pause, 3600));
}

void recordSendResult(DbConnection& db, const WriteContext& context, const ClaimedObject& claimed,
                      const SendResult& result, const QDateTime& now, int firstPauseSeconds) {
    // claimed.attempts was read at claim time, so this counts the attempt that has just ended.
    const int attempts = claimed.attempts + 1;
    Transaction tx(db);
    if (result.ok)
        db.execute(QStringLiteral("update DICOM发送 set 状态 = ?, 尝试次数 = ?, 发送时间 = ?, 原因 = ?, 认领者 = '', "
                                  "认领到 = '' where id = ?"),
                   {Sent, QString::number(attempts), timeText(now), result.message, claimed.id});
    else
        db.execute(QStringLiteral("update DICOM发送 set 尝试次数 = ?, 下次尝试 = ?, 原因 = ?, 认领者 = '', "
                                  "认领到 = '' where id = ? and 状态 = ?"),
                   {QString::number(attempts), timeText(now.addSecs(pauseAfter(attempts, firstPauseSeconds))),
                    result.message, claimed.id, Waiting});
    // The audit entry is written in the same transaction as the outbox update.
    appendAudit(db, context,
                {audit::PacsSend, schema::CaseTable, claimed.caseId, std::nullopt,
                 jsonObject({{QStringLiteral("SOP实例"), claimed.sopInstanceUid},
                             {QStringLiteral("结果"), result.ok ? QStringLiteral("成功") : QStringLiteral("失败")},
                             {QStringLiteral("说明"), result.message},
                             {QStringLiteral("尝试次数"), QString::number(attempts)}})});
    tx.commit();
}

int claimSeconds(const DicomSettings& settings) {
    // Long enough for connecting, sending and the answer, which the timeouts bound.
    return settings.connectTimeoutSeconds + 2 * settings.timeoutSeconds + 2;
}

int sendDueNow(DbConnection& db, const WriteContext& context, const DicomSettings& settings, const QString& workstation,
               std::optional<qint64> caseId, QString* lastError) {
    int sent = 0;
    // Objects are claimed one at a time. The first failure ends the loop, so an unreachable PACS
    // costs one attempt per call rather than one per waiting row.
    while (std::optional<ClaimedObject> claimed =
               claimDue(db, workstation, QDateTime::currentDateTimeUtc(), claimSeconds(settings), caseId)) {
        const SendResult result = sendObject(settings, claimed->object);
        recordSendResult(db, context, *claimed, result, QDateTime::currentDateTimeUtc(), settings.retryPauseSeconds);
        if (!result.ok) {
            if (lastError)
                *lastError = result.message;
            break;
        }
        ++sent;
    }
    return sent;
}

QString workstationName() {
    // Host name and process id together tell apart two running copies on one machine.
    return QStringLiteral("%1:%2").arg(QSysInfo::machineHostName()).arg(QCoreApplication::applicationPid());
}

} // namespace rs::dicom
