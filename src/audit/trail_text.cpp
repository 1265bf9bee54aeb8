/*
 * Supplies the shared presentation pieces of the audit windows: a row's local time, worked out by
 * the store's audit code; a placeholder for a row with no program user; the fixed, ordered list of
 * case-field captions; and the action-plus-关闭 button row.
 */
#include "audit/trail_text.h"

#include "audit/audit_log.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace rs::audit {

// Hands the work to store::auditLocalTime. For example, "2026-12-13T16:30:05.250Z" with "+08:00"
// gives "2026-12-14 00:30:05", and an offset like "CST" returns the UTC text unchanged.
QString localTimeText(const QString& utcTime, const QString& utcOffset) {
    return store::auditLocalTime(utcTime, utcOffset);
}

QString programUserText(const QString& user) {
    return user.isEmpty() ? QStringLiteral("（未记录）") : user;
}

const std::vector<CaseField>& caseFields() {
    // Built once on first call and returned by reference; the vector's order is the order the
    // windows list the fields.
    static const std::vector<CaseField> fields{
        {Field::Hospital, QStringLiteral("医院")},
        {Field::Modality, QStringLiteral("分类")},
        {Field::BodyPart, QStringLiteral("部位")},
        {Field::TemplateName, QStringLiteral("影像名称")},
        {Field::Name, QStringLiteral("姓名")},
        {Field::Sex, QStringLiteral("性别")},
        {Field::Age, QStringLiteral("年龄")},
        {Field::FilmNumber, QStringLiteral("片号")},
        {Field::ExamDate, QStringLiteral("检查日期")},
        {Field::ReportDate, QStringLiteral("报告日期")},
        {Field::ReviewDate, QStringLiteral("审核日期")},
        {Field::Reporter, QStringLiteral("报告医生")},
        {Field::Reviewer, QStringLiteral("审核医生")},
        {Field::Findings, QStringLiteral("影像表现")},
        {Field::Diagnosis, QStringLiteral("诊断意见")},
        {Field::Advice, QStringLiteral("建议")},
    };
    return fields;
}

QHBoxLayout* actionAndCloseRow(QWidget* window, QPushButton* action) {
    auto* closeButton = new QPushButton(QStringLiteral("关闭"), window);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    QObject::connect(closeButton, &QPushButton::clicked, window, &QWidget::close);
    // The layout is returned without a parent, so the caller must install it; the stretch pushes
    // both buttons to the right.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(action);
    buttons->addWidget(closeButton);
    return buttons;
}

} // namespace rs::audit
