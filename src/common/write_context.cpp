/*
 * Builds WriteContext values and decides whether a worklist study still belongs to the report
 * being stored.
 */
#include "common/write_context.h"

#include <QSysInfo>

namespace rs {

WriteContext WriteContext::atThisWorkstation(const QString& user) {
    // The host name is read once per process and shared by every context.
    static const QString host = QSysInfo::machineHostName();
    WriteContext context;
    context.user = user;
    context.workstation = host;
    return context;
}

WriteContext WriteContext::withReason(const QString& why) const {
    WriteContext context = *this;
    context.reason = why;
    return context;
}

std::optional<WorklistStudy> keptStudyFor(const WriteContext& context, const QString& patientName) {
    // An exact match against the trimmed name. shownName is stored trimmed, so only surrounding
    // spaces are forgiven.
    if (context.worklistStudy && context.worklistStudy->shownName == patientName.trimmed())
        return context.worklistStudy;
    return std::nullopt;
}

} // namespace rs
