/*
 * Reads the [dicom] section of the settings file into a DicomSettings, checking each value and
 * collecting every mistake as a Chinese message in problems instead of stopping at the first one.
 * load finds the file and passes it to fromFile. fromFile starts from the default modality table
 * and the struct's own timeouts, reads each key trimmed, and keeps the default for a number that
 * is empty or rejected. Any problem turns both the worklist and the PACS off through worklistOn
 * and pacsOn, and problemText joins the problems for the user.
 */
#include "dicom/dicom_settings.h"

#include "store/settings.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace rs::dicom {

// The keys are DICOM modalities and the values are the program's modality options, so six X-ray
// modalities share the one option X光.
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

// A code string (a modality): up to 16 capital letters, digits, spaces and underscores.
bool validCodeString(const QString& code) {
    // The pattern is static, so it is compiled once. The anchors make the whole text match: "CT"
    // and "US 2" pass, but "ct" or a 17-character code fails.
    static const QRegularExpression form(QStringLiteral("^[A-Z0-9 _]{1,16}$"));
    return form.match(code).hasMatch();
}
} // namespace

QString DicomSettings::problemText() const {
    if (problems.isEmpty())
        return {};
    return problems.join(u'\n') +
           QStringLiteral("\n检查登记和发送报告到 PACS 都不能使用，改正设置文件后重新启动程序。");
}

DicomSettings DicomSettings::load() {
    const QString file = store::StoreSettings::settingsFilePath();
    // With no file the result is default-constructed: empty peers, so both features are off, no
    // problems, and an empty modalityOptions, because the defaults are filled in only by fromFile.
    if (!QFileInfo::exists(file))
        return {};
    return fromFile(file);
}

DicomSettings DicomSettings::fromFile(const QString& file) {
    DicomSettings s;
    s.modalityOptions = defaultModalityOptions();
    const QSettings ini(file, QSettings::IniFormat);
    const QString section = QStringLiteral("设置文件 %1 的 [dicom] 中").arg(file);
    auto text = [&](const char* key) {
        return ini.value(QStringLiteral("dicom/") + QLatin1String(key)).toString().trimmed();
    };
    // An empty value gives the fallback with no problem. A non-integer or out-of-range value adds
    // a problem and still gives the fallback. For example, timeout = 900 with the range 1 to 600
    // reports a problem and keeps 10.
    auto number = [&](const char* key, int fallback, int low, int high) {
        const QString value = text(key);
        if (value.isEmpty())
            return fallback;
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < low || n > high) {
            s.problems << QStringLiteral("%1 %2 = %3 不是 %4 到 %5 之间的整数。")
                              .arg(section, QLatin1String(key), value)
                              .arg(low)
                              .arg(high);
            return fallback;
        }
        return n;
    };
    auto aeTitle = [&](const char* key) {
        const QString title = text(key);
        // An empty title is not reported: it means the key was left out, and callers decide what
        // that means (the own title becomes REPORTSTATION).
        if (!title.isEmpty() && !validAeTitle(title))
            s.problems << QStringLiteral("%1 %2 = %3 不是 AE 名称：它只能由 1 到 16 个英文字母、数字或符号组成"
                                         "（不能有 \\）。")
                              .arg(section, QLatin1String(key), title);
        return title;
    };
    // A server is all three of its keys, or none.
    auto peer = [&](const char* ae, const char* host, const char* port, const QString& role) {
        // The port's fallback is 0, so a missing or rejected port leaves the peer unset, because
        // isSet needs port > 0.
        DicomPeer p{aeTitle(ae), text(host), number(port, 0, 1, 65535)};
        // The port is counted by its text rather than its parsed number, so a port that is written
        // but invalid still counts. For example, pacs_ae and pacs_host without pacs_port gives 2,
        // which is reported as partial.
        const int written = int(!p.aeTitle.isEmpty()) + int(!p.host.isEmpty()) + int(!text(port).isEmpty());
        if (written > 0 && written < 3)
            s.problems << QStringLiteral("%1 %2、%3、%4 只写了一部分：%5要三项都写。")
                              .arg(section, QLatin1String(ae), QLatin1String(host), QLatin1String(port), role);
        return p;
    };
    s.ownAeTitle = aeTitle("ae_title");
    if (s.ownAeTitle.isEmpty())
        s.ownAeTitle = QStringLiteral("REPORTSTATION");
    s.worklist = peer("worklist_ae", "worklist_host", "worklist_port", QStringLiteral("检查登记服务器"));
    s.worklistModality = text("worklist_modality");
    if (!s.worklistModality.isEmpty() && !validCodeString(s.worklistModality))
        s.problems << QStringLiteral("%1 worklist_modality = %2 不是 DICOM 的检查类型（最多 16 个大写英文字母、数字、"
                                     "空格或下划线，例如 CT）。")
                          .arg(section, s.worklistModality);
    s.worklistStation = aeTitle("worklist_station");
    // The trailing space in the role makes the message read "PACS 要三项都写".
    s.pacs = peer("pacs_ae", "pacs_host", "pacs_port", QStringLiteral("PACS "));
    s.uidRoot = text("uid_root");
    // The members' initial values serve as the fallbacks, so 5, 10 and 30 stay when a key is left
    // out or wrong.
    s.connectTimeoutSeconds = number("connect_timeout", s.connectTimeoutSeconds, 1, 600);
    s.timeoutSeconds = number("timeout", s.timeoutSeconds, 1, 600);
    s.retryPauseSeconds = number("retry_pause", s.retryPauseSeconds, 1, 3600);
    // Arcs of digits joined by dots, the first 0, 1 or 2, none with a leading zero.
    static const QRegularExpression uidForm(QStringLiteral("^[012](\\.(0|[1-9][0-9]*))+$"));
    // "1.2.840.10008" passes. "1.02" fails on the leading zero, "3.1" fails on its first arc, and
    // a root over 34 characters fails on length.
    if (!s.uidRoot.isEmpty() && (s.uidRoot.size() > UidRootMaxLength || !uidForm.match(s.uidRoot).hasMatch()))
        s.problems << QStringLiteral("%1 uid_root = %2 不是可用的 UID 前缀：它由点隔开的数字组成（以 0、1 或 2 开头，"
                                     "各段除 0 外不以 0 开头），最长 %3 个字符（现在 %4 个），程序在它后面再加最多 %5 "
                                     "个字符，合起来不超过 DICOM 允许的 %6 个字符。")
                          .arg(section, s.uidRoot)
                          .arg(UidRootMaxLength)
                          .arg(s.uidRoot.size())
                          .arg(UidSuffixMaxLength)
                          .arg(UidMaxLength);
    const QString prefix = QStringLiteral("dicom/modality_");
    // allKeys gives the keys with their group, as "dicom/modality_us". The prefix is matched in
    // any case and the modality is upper-cased, so modality_us = 超声 replaces the default US → 彩超.
    for (const QString& key : ini.allKeys()) {
        if (!key.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QString modality = key.mid(prefix.size()).toUpper();
        if (!validCodeString(modality))
            s.problems << QStringLiteral(
                              "%1 %2 的检查类型“%3”不是 DICOM 的检查类型（最多 16 个英文字母、数字或下划线）。")
                              .arg(section, key.section(u'/', 1), key.mid(prefix.size()));
        s.modalityOptions.insert(modality, ini.value(key).toString().trimmed());
    }
    return s;
}

} // namespace rs::dicom
