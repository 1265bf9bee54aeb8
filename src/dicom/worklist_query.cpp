/*
 * Sends a Modality Worklist C-FIND for one scheduled date to the configured worklist server and
 * turns each answer into a WorklistEntry, then offers helpers that format entry fields for a
 * report. findWorklist connects through prepareScu/connectScu, sends the identifier built by
 * worklistQuery, and passes each answer dataset to toEntry. toEntry converts the dataset to UTF-8,
 * then checks and reads attributes with readText and personNameFits. An answer that fails a check
 * is counted as rejected, and only the first reason is kept. reportName is used both by toEntry,
 * to reject entries without a usable name, and by callers formatting reports.
 */
#include "dicom/worklist_query.h"

#include "dicom/dicom_net.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmnet/scu.h>

#include <QStringDecoder>
#include <memory>

namespace rs::dicom {

namespace {

struct Limit {
    DcmTagKey tag;
    int maxBytes;
};

// Reads a text attribute of an item already converted to UTF-8. Answers false when it is not valid UTF-8 or is
// longer than its value representation allows (a hostile or broken answer).
bool readText(DcmItem& item, const DcmTagKey& tag, int maxChars, QString* out, QString* why) {
    // A missing attribute is not an error: the field is cleared and reading continues.
    OFString value;
    if (item.findAndGetOFStringArray(tag, value).bad()) {
        out->clear();
        return true;
    }
    // A stateless decoder means hasError reflects only this one value.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(QByteArrayView(value.c_str(), qsizetype(value.length())));
    if (utf8.hasError()) {
        *why = QStringLiteral("属性 %1 的文字不是它声明的字符集").arg(QString::fromLatin1(DcmTag(tag).getTagName()));
        return false;
    }
    // The limit counts UTF-16 code units of the untrimmed text, so padding counts towards it.
    if (text.size() > maxChars) {
        *why = QStringLiteral("属性 %1 超长（%2 个字符）")
                   .arg(QString::fromLatin1(DcmTag(tag).getTagName()))
                   .arg(text.size());
        return false;
    }
    *out = text.trimmed();
    return true;
}

bool personNameFits(const QString& name, QString* why) {
    // For example, "Wang^Wei=王^伟" gives two groups, and each must be at most 64 characters.
    const QStringList groups = name.split(u'=');
    if (groups.size() > 3) {
        *why = QStringLiteral("属性 PatientName 有 %1 个组成组（最多 3 个）").arg(groups.size());
        return false;
    }
    for (const QString& group : groups) {
        if (group.size() > 64) {
            *why = QStringLiteral("属性 PatientName 的一个组成组超长（%1 个字符）").arg(group.size());
            return false;
        }
    }
    return true;
}

// Elements inserted empty ask the server to return them, while the filled step attributes are
// matching keys; the date goes out as eight digits, yyyyMMdd.
DcmDataset worklistQuery(const DicomSettings& settings, const QDate& date) {
    DcmDataset query;
    // The answer is asked for in UTF-8; a server that answers in another character set names it, and it is read.
    query.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    for (const DcmTagKey& tag :
         {DCM_PatientName, DCM_PatientID, DCM_PatientSex, DCM_PatientAge, DCM_PatientBirthDate, DCM_AccessionNumber,
          DCM_StudyInstanceUID, DCM_RequestedProcedureDescription, DCM_RequestedProcedureID})
        query.insertEmptyElement(tag);
    DcmItem* step = nullptr;
    query.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step);
    // If no step item is available, the query is sent without modality, station or date keys.
    if (step) {
        step->putAndInsertString(DCM_Modality, settings.worklistModality.toLatin1().constData());
        step->putAndInsertString(DCM_ScheduledStationAETitle, settings.worklistStation.toLatin1().constData());
        step->putAndInsertString(DCM_ScheduledProcedureStepStartDate,
                                 date.toString(QStringLiteral("yyyyMMdd")).toLatin1().constData());
        step->insertEmptyElement(DCM_ScheduledProcedureStepStartTime);
        step->insertEmptyElement(DCM_ScheduledProcedureStepDescription);
    }
    return query;
}

// One answer as an entry; false (with why) when it cannot fill a report.
bool toEntry(DcmDataset& answer, WorklistEntry* e, QString* why) {
    // The answer's own character set (ISO_IR 192, GB18030, GBK …) to UTF-8; an unknown one or bytes that are not
    // of it fail here.
    OFString charset;
    // The declared character set is read only for the error text and stays empty when absent.
    answer.findAndGetOFStringArray(DCM_SpecificCharacterSet, charset);
    if (answer.convertToUTF8().bad()) {
        *why = QStringLiteral("字符集“%1”无法识别或文字与它不符").arg(QString::fromLatin1(charset.c_str()));
        return false;
    }
    DcmItem* step = nullptr;
    // When the answer has no step sequence item, step attributes are looked up at the top level of
    // the answer instead.
    if (answer.findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, step).bad() || !step)
        step = &answer;
    // A person name has at most three groups (alphabetic=ideographic=phonetic), each of 64 characters.
    const bool ok = readText(answer, DCM_PatientName, 3 * 64 + 2, &e->patientName, why) &&
                    personNameFits(e->patientName, why) && readText(answer, DCM_PatientID, 64, &e->patientId, why) &&
                    readText(answer, DCM_PatientSex, 16, &e->sex, why) &&
                    readText(answer, DCM_PatientAge, 4, &e->patientAge, why) &&
                    readText(answer, DCM_PatientBirthDate, 8, &e->birthDate, why) &&
                    readText(answer, DCM_AccessionNumber, 16, &e->accessionNumber, why) &&
                    readText(answer, DCM_StudyInstanceUID, 64, &e->studyInstanceUid, why) &&
                    readText(answer, DCM_RequestedProcedureDescription, 64, &e->requestedProcedure, why) &&
                    readText(*step, DCM_Modality, 16, &e->modality, why) &&
                    readText(*step, DCM_ScheduledStationAETitle, 16, &e->stationAeTitle, why) &&
                    readText(*step, DCM_ScheduledProcedureStepStartDate, 8, &e->scheduledDate, why) &&
                    readText(*step, DCM_ScheduledProcedureStepStartTime, 16, &e->scheduledTime, why);
    if (!ok)
        return false;
    // This read's result is ignored; if it fails, requestedProcedure stays empty and the entry is
    // still accepted.
    if (e->requestedProcedure.isEmpty())
        readText(*step, DCM_ScheduledProcedureStepDescription, 64, &e->requestedProcedure, why);
    // A name made only of separators, such as "^^", yields an empty reportName and is rejected.
    if (e->patientName.isEmpty() || reportName(e->patientName).isEmpty()) {
        *why = QStringLiteral("没有患者姓名");
        return false;
    }
    return true;
}

} // namespace

// On a connection failure or a failed C-FIND, only error is set. A non-success final status clears
// entries but keeps the rejected count.
WorklistAnswer findWorklist(const DicomSettings& settings, const QDate& date, NetworkAbort* abort) {
    WorklistAnswer result;
    const QString server = serverName(QStringLiteral("检查登记服务器"), settings.worklist);
    DcmSCU scu;
    prepareScu(scu, settings, settings.worklist, UID_FINDModalityWorklistInformationModel);
    if (const QString error = connectScu(scu, server, settings, abort); !error.isEmpty()) {
        result.error = error;
        return result;
    }
    const T_ASC_PresentationContextID context =
        scu.findPresentationContextID(UID_FINDModalityWorklistInformationModel, "");
    DcmDataset query = worklistQuery(settings, date);
    OFList<QRResponse*> responses;
    const OFCondition cond = scu.sendFINDRequest(context, &query, &responses);
    // Each response is taken into a unique_ptr at once, so all of them are deleted on every return
    // path.
    std::vector<std::unique_ptr<QRResponse>> owned;
    for (QRResponse* r : responses)
        owned.emplace_back(r);
    if (cond.bad()) {
        // A failed exchange aborts the association rather than releasing it.
        scu.abortAssociation();
        result.error = networkError(server, settings, cond, QStringLiteral("查询中断"));
        return result;
    }
    scu.releaseAssociation();
    Uint16 finalStatus = 0;
    for (const auto& response : owned) {
        // A response without a dataset carries the final status. If none arrives, finalStatus
        // stays 0 and the query counts as successful.
        if (!response->m_dataset) {
            finalStatus = response->m_status;
            continue;
        }
        WorklistEntry entry;
        QString why;
        if (toEntry(*response->m_dataset, &entry, &why)) {
            result.entries << entry;
        } else {
            ++result.rejected;
            if (result.rejectedWhy.isEmpty())
                result.rejectedWhy = why;
        }
    }
    if (finalStatus != 0x0000) {
        result.entries.clear();
        result.error =
            QStringLiteral("%1 拒绝了查询（状态 0x%2）。").arg(server).arg(finalStatus, 4, 16, QLatin1Char('0'));
    }
    // Concatenating yyyyMMdd and HHMMSS strings makes string order equal to time order. An entry
    // with no time sorts before others on the same date.
    std::sort(result.entries.begin(), result.entries.end(), [](const WorklistEntry& a, const WorklistEntry& b) {
        return a.scheduledDate + a.scheduledTime < b.scheduledDate + b.scheduledTime;
    });
    return result;
}

// Prefers the second (ideographic) group with its components joined without spaces: "Wang^Wei=王^伟"
// gives "王伟". Otherwise the alphabetic components are joined by spaces: "Wang^Wei" gives "Wang
// Wei". value() yields an empty group when it is absent.
QString reportName(const QString& personName) {
    const QStringList groups = personName.split(u'=');
    auto parts = [](const QString& group) {
        QStringList found;
        for (const QString& part : group.split(u'^'))
            if (!part.trimmed().isEmpty())
                found << part.trimmed();
        return found;
    };
    const QStringList ideographic = parts(groups.value(1));
    if (!ideographic.isEmpty())
        return ideographic.join(QString());
    return parts(groups.value(0)).join(u' ');
}

// Only exact "M" and "F" are mapped; any other code gives an empty string.
QString reportSex(const QString& sex) {
    if (sex == QLatin1String("M"))
        return QStringLiteral("男");
    if (sex == QLatin1String("F"))
        return QStringLiteral("女");
    return {};
}

// A four-character age such as "045Y" becomes "45岁", with leading zeros dropped by toInt.
// Otherwise the age is computed from the birth date. Example: born on the 15th, examined on the
// 14th of the same month 14 years later; years starts at 14, but that anniversary is still a day
// ahead, so the result is 13.
QString reportAge(const QString& patientAge, const QString& birthDate, const QDate& examDate) {
    static const QHash<QChar, QString> units{{u'Y', QStringLiteral("岁")},
                                             {u'M', QStringLiteral("月")},
                                             {u'W', QStringLiteral("周")},
                                             {u'D', QStringLiteral("天")}};
    if (patientAge.size() == 4 && units.contains(patientAge[3].toUpper())) {
        bool ok = false;
        const int n = patientAge.left(3).toInt(&ok);
        if (ok)
            return QString::number(n) + units.value(patientAge[3].toUpper());
    }
    const QDate born = QDate::fromString(birthDate, QStringLiteral("yyyyMMdd"));
    if (!born.isValid() || !examDate.isValid() || born > examDate)
        return {};
    int years = examDate.year() - born.year();
    if (examDate < born.addYears(years))
        --years;
    if (years >= 1)
        return QString::number(years) + QStringLiteral("岁");
    // Under one year, whole months are counted the same way. Under one month, days are used, so an
    // exam on the birth date gives "0天".
    int months = (examDate.year() - born.year()) * 12 + examDate.month() - born.month();
    if (examDate < born.addMonths(months))
        --months;
    if (months >= 1)
        return QString::number(months) + QStringLiteral("月");
    return QString::number(born.daysTo(examDate)) + QStringLiteral("天");
}

QString modalityOptionFor(const QString& modality, const QHash<QString, QString>& options) {
    // The lookup key is trimmed and upper-cased, so options must be keyed in upper case; an
    // unknown modality gives an empty string.
    return options.value(modality.trimmed().toUpper());
}

QString bodyPartIn(const QString& procedure, const QStringList& bodyParts) {
    QString best;
    // The longest part contained in the procedure wins, ignoring case. "CT Chest Abdomen" with
    // "Chest" and "Abdomen" gives "Abdomen". On equal length, the first listed part is kept.
    for (const QString& part : bodyParts)
        if (!part.isEmpty() && part.size() > best.size() && procedure.contains(part, Qt::CaseInsensitive))
            best = part;
    return best;
}

QString entryTime(const WorklistEntry& entry) {
    const QString t = entry.scheduledTime;
    // "143000" becomes "14:30", dropping seconds; shorter values are returned unchanged.
    if (t.size() >= 4)
        return t.left(2) + u':' + t.mid(2, 2);
    return t;
}

} // namespace rs::dicom
