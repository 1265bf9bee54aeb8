/*
 * Builds the main window's DICOM commands from the current settings and does their work: opening
 * the worklist window, whose chosen entry refills the report, and putting a case's report into the
 * PACS send queue. Sending takes one of three paths: a report already waiting is made due at once,
 * a case whose report object exists is left alone, and otherwise the case is read, turned into an
 * A4 PDF and queued. Each path that queues something ends by waking the outbox sender.
 */
#include "workspace/dicom_commands.h"

#include "cases/case_records.h"
#include "common/clock.h"
#include "dicom/dicom_records.h"
#include "dicom/outbox_sender.h"
#include "dicom/printed_page.h"
#include "dicom/worklist_window.h"
#include "store/database.h"
#include "store/db_error.h"
#include "widgets/message_box.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"

#include <QComboBox>
#include <QRadioButton>

namespace rs::workspace {

namespace {

void openWorklist(MainWindow& window) {
    auto* worklist = new dicom::WorklistWindow(dicom::currentSettings(), &window);
    QObject::connect(worklist, &dicom::WorklistWindow::chosen, &window,
                     [&window](const dicom::WorklistEntry& entry) { fillFromWorklist(window, entry); });
    worklist->show();
    worklist->query();
}

void sendToPacs(MainWindow& window, qint64 caseId) {
    // A caseId of 0, when the command's context had no case, falls back to the case recalled on
    // screen; 0 there too means there is nothing to send.
    const qint64 id = caseId != 0 ? caseId : window.caseOnScreen();
    if (id == 0) {
        MessageBox::information(&window, QStringLiteral("请先在病例列表中调出要发送到 PACS 的病例。"));
        return;
    }
    try {
        store::DbConnection& db = store::OpenDatabase();
        // A positive count means the report was already queued and is now due; this path falls
        // through to the kick below.
        if (dicom::makeDueNow(db, id) > 0) {
            MessageBox::information(&window, QStringLiteral("病例 %1 的报告正在等待发送，现在就发送。").arg(id));
        } else if (dicom::caseHasReportObject(db, id)) {
            MessageBox::information(&window, QStringLiteral("病例 %1 的报告已经发送到 PACS。修改病例后，更正的报告"
                                                            "会自动发送。")
                                                 .arg(id));
            // Returns before the kick, because nothing was queued.
            return;
        } else {
            const std::optional<Report> report = cases::readCase(db, id);
            if (!report) {
                MessageBox::warning(&window, QStringLiteral("该病例已不存在（可能已被删除）。"));
                return;
            }
            const QByteArray pdf = dicom::reportPdf(cases::printedFields(*report), print::Paper::A4);
            if (pdf.isEmpty()) {
                MessageBox::warning(&window, adminlog::Failure::ReportPdfNotMade,
                                    QStringLiteral("报告的 PDF 没有生成，没有发送。"));
                return;
            }
            dicom::queueReport(db, id, *report, pdf);
            MessageBox::information(&window, QStringLiteral("病例 %1 的报告已放入发送队列，正在发送到 PACS。").arg(id));
        }
    } catch (const store::DbError& e) {
        MessageBox::warning(&window, adminlog::Failure::ReportNotSent,
                            QStringLiteral("报告没有发送：%1").arg(e.userMessage()));
        return;
    }
    // When there is no sender instance, nothing is woken here.
    if (dicom::OutboxSender::instance())
        dicom::OutboxSender::instance()->kick();
}

} // namespace

std::vector<WorkspaceCommand> dicomCommands() {
    std::vector<WorkspaceCommand> commands;
    const dicom::DicomSettings& settings = dicom::currentSettings();
    // Each command appears only when its service is switched on, so the list may be empty.
    if (settings.worklistOn())
        commands.push_back({QStringLiteral("检查登记"), QKeySequence(Qt::CTRL | Qt::Key_L), false,
                            [](const CommandContext& c) { openWorklist(c.window); }});
    if (settings.pacsOn())
        commands.push_back({QStringLiteral("发送报告到 PACS"), QKeySequence(), true,
                            [](const CommandContext& c) { sendToPacs(c.window, c.caseId); }});
    return commands;
}

void sayDicomSettingsProblems(QWidget* window) {
    if (const QString text = dicom::currentSettings().problemText(); !text.isEmpty())
        MessageBox::warning(window, QStringLiteral("DICOM 设置有误：\n%1").arg(text));
}

bool fillFromWorklist(MainWindow& window, const dicom::WorklistEntry& entry) {
    if (window.hasUnstoredChanges() &&
        !MessageBox::destructiveQuestion(&window, QStringLiteral("当前报告尚未存储，确定要放弃吗？")))
        return false;
    // What 清空 does (its question was asked above): the report is emptied and a recalled case forgotten, so that
    // 修改病例 cannot write this patient into another case.
    window.clearReport();
    // Cleared before the fields are filled and set again only at the end, so the study of an
    // earlier entry never stays attached to this patient.
    window.setWorklistStudy(std::nullopt);
    const dicom::DicomSettings& settings = dicom::currentSettings();
    const QString option = dicom::modalityOptionFor(entry.modality, settings.modalityOptions);
    if (!option.isEmpty()) {
        for (const char* name : names::main_window::ModalityOptions) {
            auto* radio = window.findChild<QRadioButton*>(QLatin1String(name));
            if (radio && radio->text().startsWith(option)) {
                // click() runs the option's own handler, which refills the body parts; the report
                // was just emptied and marked unchanged, so that handler asks no question.
                radio->click();
                break;
            }
        }
    }
    if (auto* parts = window.findChild<QComboBox*>(QLatin1String(names::main_window::BodyPartBox))) {
        // The procedure is matched against the box's current entries, which the modality option
        // has just filled.
        QStringList entries;
        for (int i = 0; i < parts->count(); ++i)
            entries << parts->itemText(i);
        const QString part = dicom::bodyPartIn(entry.requestedProcedure, entries);
        if (!part.isEmpty()) {
            const int index = parts->findText(part);
            parts->setCurrentIndex(index);
            emit parts->activated(index); // as the user's choice: the part's templates are offered
        }
    }
    const QString name = dicom::reportName(entry.patientName);
    window.setText(Field::Name, name);
    if (const QString sex = dicom::reportSex(entry.sex); !sex.isEmpty())
        window.setText(Field::Sex, sex);
    // The scheduled date is read as yyyyMMdd; when it does not parse, the age is worked out
    // against today's date.
    const QDate examDate = QDate::fromString(entry.scheduledDate, QStringLiteral("yyyyMMdd"));
    if (const QString age =
            dicom::reportAge(entry.patientAge, entry.birthDate, examDate.isValid() ? examDate : today());
        !age.isEmpty())
        window.setText(Field::Age, age);
    window.setText(Field::FilmNumber, entry.accessionNumber);
    // The study is built from the name as converted for the report, the same text that went into
    // the name field.
    window.setWorklistStudy(dicom::worklistStudy(entry, name));
    return true;
}

} // namespace rs::workspace
