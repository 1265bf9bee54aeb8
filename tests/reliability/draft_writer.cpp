// A report typed into the real main window, for the draft crash test: loads the main window on a database, chooses
// the CT option and fills the report, then goes on typing into the findings, a character every 150 ms. It prints
//   TYPED <digest>
// after each change of the report, and
//   DRAFTED <digest>
// each time it finds a newer draft of its report in the table (the digest is draftDigest() of what the draft holds).
// It never stores and never ends by itself: the parent kills it.
//
// Usage: rs_draft_writer DATABASE

#include "app/windows.h"
#include "cases/draft_records.h"
#include "common/app_state.h"
#include "common/clock.h"
#include "reliability_support.h"
#include "store/database.h"
#include "widgets/message_box.h"
#include "widgets/navigation.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"
#include "writer_support.h"

#include <QApplication>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

using rs::testing::say;
using namespace rs::names::main_window;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fputs("usage: rs_draft_writer DATABASE\n", stderr);
        return 2;
    }
    rs::testing::useDatabase(args[1]);
    rs::workspace::MainWindow* form = rs::testing::startWorkstation();
    if (!form)
        return 3;
    rs::testing::click(form, CtOption); // CT
    rs::testing::fillReport(form, rs::testing::sampleReport(QStringLiteral("张三"), 50));
    say("TYPED " + rs::testing::draftDigest(form->report(), rs::appState().CurrentTemplateTable));

    QTimer typing;
    QObject::connect(&typing, &QTimer::timeout, [form] {
        const QString findings = rs::testing::textOf(form, FindingsText);
        rs::testing::setTextOf(form, FindingsText, findings + QChar(char16_t(0x80ba + findings.size() % 20)));
        say("TYPED " + rs::testing::draftDigest(form->report(), rs::appState().CurrentTemplateTable));
    });
    typing.start(150);

    QByteArray lastDrafted;
    QTimer polling;
    QObject::connect(&polling, &QTimer::timeout, [&lastDrafted] {
        try {
            const auto draft = rs::cases::readDraft(rs::store::OpenDatabase(), rs::cases::thisWorkstation(),
                                                    rs::appState().LoggedInUser);
            if (!draft)
                return;
            const QByteArray digest = rs::testing::draftDigest(draft->report, draft->templateTable);
            if (digest != lastDrafted) {
                lastDrafted = digest;
                say("DRAFTED " + digest);
            }
        } catch (const rs::store::DbError& e) {
            say("FAILED " + e.userMessage().toUtf8().replace('\n', ' '));
        }
    });
    polling.start(50);
    return app.exec();
}
