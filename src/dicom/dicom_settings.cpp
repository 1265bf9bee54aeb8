#include "dicom/dicom_settings.h"

#include "store/settings.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace rs::dicom {

QHash<QString, QString> defaultModalityOptions() {
    QHash<QString, QString> options;
    for (const char* m : {"CR", "DX", "DR", "RF", "MG", "XA"})
        options.insert(QLatin1String(m), QStringLiteral("X光"));
    options.insert(QStringLiteral("CT"), QStringLiteral("CT"));
    options.insert(QStringLiteral("MR"), QStringLiteral("MR"));
    options.insert(QStringLiteral("US"), QStringLiteral("彩超"));
    options.insert(QStringLiteral("ECG"), QStringLiteral("心电"));
    return options;
}

namespace {
// An AE title: 1 to 16 characters of printable ASCII other than the backslash, no leading or trailing blanks.
bool validAeTitle(const QString& title) {
    if (title.isEmpty() || title.size() > 16)
        return false;
    for (QChar c : title)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == u'\\')
            return false;
    return true;
}
} // namespace

DicomSettings DicomSettings::load() {
    const QString file = store::StoreSettings::settingsFilePath();
    if (!QFileInfo::exists(file))
        return {};
    return fromFile(file);
}

DicomSettings DicomSettings::fromFile(const QString& file) {
    DicomSettings s;
    s.modalityOptions = defaultModalityOptions();
    const QSettings ini(file, QSettings::IniFormat);
    auto text = [&](const char* key) {
        return ini.value(QStringLiteral("dicom/") + QLatin1String(key)).toString().trimmed();
    };
    auto number = [&](const char* key, int fallback, int low, int high) {
        const QString value = text(key);
        if (value.isEmpty())
            return fallback;
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < low || n > high) {
            if (s.problem.isEmpty())
                s.problem = QStringLiteral("设置文件 %1 的 [dicom] 中 %2 = %3 不是 %4 到 %5 之间的整数。")
                                .arg(file, QLatin1String(key), value)
                                .arg(low)
                                .arg(high);
            return fallback;
        }
        return n;
    };
    s.ownAeTitle = text("ae_title");
    if (s.ownAeTitle.isEmpty())
        s.ownAeTitle = QStringLiteral("REPORTSTATION");
    s.worklist = {text("worklist_ae"), text("worklist_host"), number("worklist_port", 0, 1, 65535)};
    s.worklistModality = text("worklist_modality");
    s.worklistStation = text("worklist_station");
    s.pacs = {text("pacs_ae"), text("pacs_host"), number("pacs_port", 0, 1, 65535)};
    s.uidRoot = text("uid_root");
    s.connectTimeoutSeconds = number("connect_timeout", s.connectTimeoutSeconds, 1, 600);
    s.timeoutSeconds = number("timeout", s.timeoutSeconds, 1, 600);
    s.retryPauseSeconds = number("retry_pause", s.retryPauseSeconds, 1, 3600);
    for (const QString& title : {s.ownAeTitle, s.worklist.aeTitle, s.pacs.aeTitle}) {
        if (!title.isEmpty() && !validAeTitle(title) && s.problem.isEmpty())
            s.problem = QStringLiteral("设置文件 %1 的 [dicom] 中的 AE 名称“%2”不对：它只能由 1 到 16 个英文字母、"
                                       "数字或符号组成。")
                            .arg(file, title);
    }
    static const QRegularExpression uidForm(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    if (!s.uidRoot.isEmpty() && (s.uidRoot.size() > 24 || !uidForm.match(s.uidRoot).hasMatch()) && s.problem.isEmpty())
        s.problem = QStringLiteral("设置文件 %1 的 [dicom] 中 uid_root = %2 不是一个 UID 前缀（由数字和点组成，"
                                   "最长 24 个字符）。")
                        .arg(file, s.uidRoot);
    const QString prefix = QStringLiteral("dicom/modality_");
    for (const QString& key : ini.allKeys()) {
        if (!key.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        s.modalityOptions.insert(key.mid(prefix.size()).toUpper(), ini.value(key).toString().trimmed());
    }
    return s;
}

} // namespace rs::dicom
