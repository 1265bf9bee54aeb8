#include "admin_settings.h"

#include "admin_support.h"
#include "dicom/dicom_settings.h"
#include "store/settings.h"

#include <QFileInfo>

namespace rs::admin {

using namespace rs::store;

// Shows the settings file as the program reads it: each key with its value's length (never a password's value).
int cmdSettings(const StoreSettings& s, const QString& what, QTextStream& out, QTextStream& err) {
    if (what != QLatin1String("check"))
        usageError(QStringLiteral("用法：settings check"));
    const QString file = StoreSettings::settingsFilePath();
    for (const QString& line : StoreSettings::describeFile(file))
        out << line << "\n";
    // Every mistake of [dicom]: with any, the program offers no DICOM feature.
    const dicom::DicomSettings dicomSettings = dicom::DicomSettings::fromFile(file);
    for (const QString& problem : dicomSettings.problems)
        out << "错误：" << problem << "\n";
    if (!s.problem.isEmpty())
        return fail(err, s.problem);
    if (!dicomSettings.problems.isEmpty())
        return fail(err, QStringLiteral("[dicom] 有 %1 处错误（见上）：检查登记和发送报告到 PACS 都不能使用。")
                             .arg(dicomSettings.problems.size()));
    out << (QFileInfo::exists(file) ? "程序可以使用这个设置文件。\n" : "程序用默认的设置。\n");
    return 0;
}

} // namespace rs::admin
