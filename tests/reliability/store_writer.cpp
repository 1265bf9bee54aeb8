// The program's store path in a loop, for the crash tests: loads the main window on a database, then fills the
// report and presses 存储病例 again and again, answering the question with Yes. Before each store it prints
//   INTENT <index> <digest>
// and once the program has said "存储完毕！" for it
//   ACK <index> <id> <digest>
// where digest is rowDigest() of the eighteen columns the store writes. With RS_WRITER_CHANGES=1, every fourth case
// stored is then modified (its findings changed and 修改病例 pressed), and another every fourth deleted (删除病例):
//   INTENT_MOD <id> <digest>, ACK_MOD <id> <digest> once "存储完毕！" was said for it;
//   INTENT_DEL <id>, ACK_DEL <id> once the case is gone from the screen without a warning.
// The parent kills it at random moments.
//
// Usage: rs_store_writer DATABASE SEED FIRST_INDEX [COUNT]
// With RS_WRITER_DIE_AT=n it kills itself with SIGKILL just before its n-th file write, sync, truncation or
// deletion after start-up: a crash at an exact point inside the writes of a store.

#include "app/windows.h"
#include "cases/case_actions.h"
#include "cases/case_records.h"
#include "common/app_state.h"
#include "common/clock.h"
#include "fault_vfs.h"
#include "reliability_support.h"
#include "store/database.h"
#include "widgets/message_box.h"
#include "widgets/navigation.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"
#include "writer_support.h"

#include <QApplication>
#include <QRandomGenerator>
#include <cstdio>
#include <unistd.h>

using namespace rs::names::main_window;

namespace {

QString chinese(QRandomGenerator& rng, int count) {
    QString s;
    s.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (i % 37 == 36)
            s += u'\n';
        else
            s += QChar(char16_t(0x4e00 + rng.bounded(0x9fa5 - 0x4e00)));
    }
    return s;
}

rs::testing::ReportTexts reportFor(quint64 seed, qint64 index) {
    QRandomGenerator rng{quint32(seed * 1000003u + quint64(index))};
    static const QStringList surnames{"张", "王", "李", "赵", "欧阳", "司马", "𠀀", "😀"};
    static const QStringList parts{"胸部", "头颅", "腹部", "腰椎", "膝关节"};
    // Mostly short findings, some over several pages, a few long enough for a chain of overflow pages.
    const int roll = int(rng.bounded(100));
    const int findings = roll < 70   ? int(rng.bounded(50, 500))
                         : roll < 97 ? int(rng.bounded(2000, 12000))
                                     : int(rng.bounded(40000, 60000));
    rs::testing::ReportTexts t;
    t.byControl = {
        {PatientNameField, surnames[int(rng.bounded(surnames.size()))] + chinese(rng, 1 + int(rng.bounded(3)))},
        {SexBox, rng.bounded(2) ? QStringLiteral("男") : QStringLiteral("女")},
        {AgeBox, QString::number(rng.bounded(1, 100))},
        {FilmNumberField, QStringLiteral("F%1").arg(index)},
        {ExamDateField, QStringLiteral("2026-11-%1").arg(1 + rng.bounded(28))},
        {ReportDateField, QStringLiteral("2026-12-%1").arg(1 + rng.bounded(28))},
        {ReviewDateField, QStringLiteral("2026-12-%1").arg(1 + rng.bounded(28))},
        {ReporterBox, QStringLiteral("李医生")},
        {ReviewerBox, chinese(rng, 3)},
        {HospitalBox, QStringLiteral("市一院")},
        {TemplateNameBox, chinese(rng, 4)},
        {BodyPartBox, parts[int(rng.bounded(parts.size()))]},
        {FindingsText, chinese(rng, findings)},
        {DiagnosisText, chinese(rng, int(rng.bounded(10, 200)))},
        {AdviceText, chinese(rng, int(rng.bounded(0, 60)))},
    };
    return t;
}

} // namespace

using rs::testing::say;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fputs("usage: rs_store_writer DATABASE SEED FIRST_INDEX [COUNT]\n", stderr);
        return 2;
    }
    rs::testing::useDatabase(args[1]);
    const quint64 seed = args[2].toULongLong();
    const qint64 first = args[3].toLongLong();
    const qint64 count = args.size() > 4 ? args[4].toLongLong() : -1;

    const int dieAt = qEnvironmentVariableIntValue("RS_WRITER_DIE_AT");
    const bool changes = qEnvironmentVariableIntValue("RS_WRITER_CHANGES") == 1;
    if (dieAt > 0)
        rs::testing::FaultVfs::install();
    rs::workspace::MainWindow* form = rs::testing::startWorkstation();
    if (!form)
        return 3;
    say("READY");
    if (dieAt > 0)
        rs::testing::FaultVfs::killAt(dieAt);
    for (qint64 index = first; count < 0 || index < first + count; ++index) {
        const rs::testing::ReportTexts report = reportFor(seed, index);
        rs::testing::fillReport(form, report);
        form->setText(rs::Field::Modality, QStringLiteral("CT"));
        // The placeholders the store puts into empty fields, so that the digest is of what is written.
        const rs::Report shown = rs::cases::withCasePlaceholders(form->report(), rs::todayText());
        form->showReport(shown);
        const QByteArray digest = rs::testing::rowDigest(rs::cases::caseColumnValues(shown));
        say("INTENT " + QByteArray::number(index) + ' ' + digest);
        rs::MessageBox::shownTexts().clear();
        rs::MessageBox::setNextAnswers({rs::MessageBox::Yes, rs::MessageBox::Ok});
        rs::cases::askAndStoreCase(*form);
        if (rs::testing::storeAcknowledged()) {
            const QByteArray stored = rs::testing::rowDigest(rs::cases::caseColumnValues(form->report()));
            const QByteArray id = QByteArray::number(form->caseOnScreen());
            say("ACK " + QByteArray::number(index) + ' ' + id + ' ' + stored);
            if (changes && index % 4 == 1) {
                rs::Report changed = form->report();
                changed.findings = QStringLiteral("修改后的表现 %1").arg(index);
                form->showReport(changed);
                const rs::Report written = rs::cases::withCasePlaceholders(form->report(), rs::todayText());
                say("INTENT_MOD " + id + ' ' + rs::testing::rowDigest(rs::cases::caseColumnValues(written)));
                rs::MessageBox::shownTexts().clear();
                rs::MessageBox::setNextAnswers({rs::MessageBox::Yes, rs::MessageBox::Ok});
                rs::cases::modifyCase(*form);
                if (rs::MessageBox::shownTexts().contains(QStringLiteral("存储完毕！")))
                    say("ACK_MOD " + id + ' ' + rs::testing::rowDigest(rs::cases::caseColumnValues(form->report())));
            } else if (changes && index % 4 == 3) {
                say("INTENT_DEL " + id);
                rs::MessageBox::shownTexts().clear();
                rs::MessageBox::setNextAnswers({rs::MessageBox::Yes});
                rs::cases::deleteCase(*form);
                if (form->caseOnScreen() == 0 && rs::MessageBox::shownTexts().size() == 1)
                    say("ACK_DEL " + id);
            }
        } else {
            say("NACK " + QByteArray::number(index) + ' ' +
                rs::MessageBox::shownTexts().join(u'|').toUtf8().replace('\n', ' '));
        }
    }
    return 0;
}
