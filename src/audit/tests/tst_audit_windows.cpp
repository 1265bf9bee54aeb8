#include "app/windows.h"
#include "audit/audit_log.h"
#include "audit/case_history_window.h"
#include "audit/deleted_cases_window.h"
#include "audit/trail_text.h"
#include "cases/case_records.h"
#include "print/report_printer.h"
#include "test_support.h"
#include "widgets/paged_list_names.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"

#include <QFileInfo>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QSet>
#include <QTableWidget>

using namespace rs;
using namespace rs::testing;
using rs::workspace::MainWindow;
using namespace rs::names::main_window;
using rs::names::paged_list::rowLabel;

namespace {

QMenu* rightClick(QWidget* window, QWidget* on) {
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, on->mapTo(window, on->rect().center()));
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

void clickRow(QTableWidget* table, int row) {
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(row, 0)).center());
}

QStringList column(QTableWidget* table, int c, bool visibleOnly = false) {
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        if (!visibleOnly || !table->isRowHidden(row))
            texts << table->item(row, c)->text();
    return texts;
}

// The row of the field with that caption in the history window's field table: caption, this version, the case
// now, mark.
QStringList fieldRow(QTableWidget* table, const QString& caption) {
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->text() == caption)
            return {caption, table->item(row, 1)->text(), table->item(row, 2)->text(), table->item(row, 3)->text()};
    return {};
}

QString pdfText(const QString& path) {
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    text.waitForFinished(30000);
    return QString::fromUtf8(text.readAllStandardOutput());
}

qint64 trailRows(store::DbConnection& db) {
    return db.scalar(QStringLiteral("select count(*) from 审计日志"));
}

} // namespace

class TestAuditWindows : public QObject {
    Q_OBJECT

    MainWindow* start(Fixture& f) {
        auto& db = f.createDatabase();
        addCase(db, QStringLiteral("旧病例"), QStringLiteral("JBL"));
        app::registerWindows();
        MainWindow* w = workspace::startProgram();
        QApplication::setActiveWindow(w);
        return w;
    }
    // Stores a case from the main window, which then has it on screen.
    void store(MainWindow* w, const QString& name, const QString& findings, const QString& diagnosis = {}) {
        click(w, ClearButton);
        setTextOf(w, PatientNameField, name);
        if (!diagnosis.isEmpty())
            setTextOf(w, DiagnosisText, diagnosis);
        setTextOf(w, BodyPartBox, QStringLiteral("胸部"));
        setTextOf(w, TemplateNameBox, QStringLiteral("胸部正位片"));
        setTextOf(w, FindingsText, findings);
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, StoreCaseButton);
    }
    void modify(MainWindow* w, const QString& findings) {
        setTextOf(w, FindingsText, findings);
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyCaseButton);
    }

private slots:
    // The workstation's time: the stored UTC time moved by the recorded offset, across a day and a year.
    void localTimeOfARow_data() {
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("offset");
        QTest::addColumn<QString>("shown");
        QTest::newRow("east") << "2026-12-13T16:30:05.250Z"
                              << "+08:00"
                              << "2026-12-14 00:30:05";
        QTest::newRow("west, half hours") << "2027-01-01T03:00:00.000Z"
                                          << "-03:30"
                                          << "2026-12-31 23:30:00";
        QTest::newRow("unreadable offset") << "2026-12-13T16:30:05.250Z"
                                           << "CST"
                                           << "2026-12-13T16:30:05.250Z";
    }
    void localTimeOfARow() {
        QFETCH(QString, utc);
        QFETCH(QString, offset);
        QFETCH(QString, shown);
        QCOMPARE(audit::localTimeText(utc, offset), shown);
    }

    // Stored and modified twice: the row's menu opens the three versions; an older one shows its changed field
    // marked against the case now, and prints as it was. The window changes nothing: the trail is as long as
    // before, and the main window's modify still notices a change made elsewhere since its recall.
    void historyOfACase() {
        Fixture f;
        MainWindow* w = start(f);
        QTest::keyClick(w, Qt::Key_H, Qt::ControlModifier);
        QCOMPARE(MessageBox::shownTexts().last(), QStringLiteral("屏幕上没有已存储的病例。"));
        QVERIFY(!topLevel(QStringLiteral("CaseHistoryWindow")));

        store(w, QStringLiteral("张三"), QStringLiteral("第一稿表现"));
        modify(w, QStringLiteral("第二稿表现"));
        modify(w, QStringLiteral("定稿表现"));
        QCOMPARE(MessageBox::shownTexts().last(), QStringLiteral("存储完毕！"));
        // The case changes after this workstation stored it, in a way the trail does not show (on a server only the
        // tables' owner can, with the trail's triggers off).
        {
            store::DbConnection& owner = f.ownerDb();
            store::Transaction tx(owner);
            store::setRowAuditTriggers(owner, false);
            owner.execute(QStringLiteral("update X光病例 set 建议='别处的建议' where id=2"));
            store::setRowAuditTriggers(owner, true);
            tx.commit();
        }
        const qint64 rowsBefore = trailRows(f.db());

        click(w, RecallCaseButton);
        QCOMPARE(textOf(w, rowLabel(1)), QStringLiteral("张三"));
        QMenu* menu = rightClick(w, child(w, rowLabel(1)));
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("病例历史\tCtrl+H"));
        menu->actions().first()->trigger();
        menu->close();
        QWidget* history = topLevel(QStringLiteral("CaseHistoryWindow"));
        QVERIFY(history);
        QCOMPARE(history->font().family(), w->font().family());

        auto* versions = child<QTableWidget>(history, QStringLiteral("versionList"));
        auto* fields = child<QTableWidget>(history, QStringLiteral("fieldTable"));
        QCOMPARE(column(versions, 3), (QStringList{"存储", "修改", "修改"}));
        QCOMPARE(versions->currentRow(), 2); // the newest first
        QCOMPARE(fieldRow(fields, QStringLiteral("影像表现")), (QStringList{"影像表现", "定稿表现", "定稿表现", ""}));
        QCOMPARE(fieldRow(fields, QStringLiteral("建议")), (QStringList{"建议", "--", "别处的建议", "不同"}));

        clickRow(versions, 0);
        QCOMPARE(fieldRow(fields, QStringLiteral("影像表现")),
                 (QStringList{"影像表现", "第一稿表现", "定稿表现", "不同"}));
        QCOMPARE(fieldRow(fields, QStringLiteral("姓名")), (QStringList{"姓名", "张三", "张三", ""}));
        // Every field here is one line: the rows are of one height, measured at the widths the window shows.
        QSet<int> heights;
        for (int row = 0; row < fields->rowCount(); ++row)
            heights << fields->rowHeight(row);
        QCOMPARE(heights.size(), 1);
        QVERIFY(*heights.begin() < 3 * fields->fontMetrics().height());

        const QString pdf = f.path(QStringLiteral("version.pdf"));
        QString suggested;
        print::setPdfPathChooser([&](QWidget*, const QString& offered) {
            suggested = offered;
            return pdf;
        });
        click(history, QStringLiteral("printVersion"));
        print::setPdfPathChooser(print::PdfPathChooser());
        QCOMPARE(QFileInfo(suggested).fileName(), QStringLiteral("张三-2-2026-12-12.pdf"));
        QVERIFY(MessageBox::shownTexts().last().startsWith(QStringLiteral("此版本已保存为PDF文件")));
        const QString page = pdfText(pdf);
        QVERIFY2(page.contains(QStringLiteral("第一稿表现")), qPrintable(page));
        QVERIFY(!page.contains(QStringLiteral("定稿表现")));
        QCOMPARE(trailRows(f.db()), rowsBefore);

        // The main window's modify is still checked against the case as it recalled it.
        modify(w, QStringLiteral("覆盖别人的修改"));
        QVERIFY2(MessageBox::shownTexts().last().startsWith(QStringLiteral("病例没有修改！")),
                 qPrintable(MessageBox::shownTexts().last()));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例 where 表现='覆盖别人的修改'")), 0);

        // A deleted case's history says so and marks nothing.
        f.db().execute(QStringLiteral("delete from X光病例 where id=2"));
        history = audit::showCaseHistory(w, 2);
        QVERIFY(textOf(history, QStringLiteral("stateLabel")).contains(QStringLiteral("病例 2 已被删除")));
        QCOMPARE(fieldRow(fields, QStringLiteral("影像表现")), (QStringList{"影像表现", "定稿表现", "", ""}));
    }

    // A print is an event among the versions, not a version with every field empty: its row names the paper and
    // where the page went, and shows the case as it was printed.
    void printIsAnEventInTheHistory() {
        Fixture f;
        MainWindow* w = start(f);
        store(w, QStringLiteral("李四"), QStringLiteral("打印时的表现"));
        const QString pdf = f.path(QStringLiteral("printed.pdf"));
        print::setPrinterFactory([pdf] {
            auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(pdf);
            return printer;
        });
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, PrintB5Button);
        print::setPrinterFactory({});
        QVERIFY(QFileInfo::exists(pdf));
        modify(w, QStringLiteral("打印后的表现"));

        QWidget* history = audit::showCaseHistory(w, 2);
        auto* versions = child<QTableWidget>(history, QStringLiteral("versionList"));
        auto* fields = child<QTableWidget>(history, QStringLiteral("fieldTable"));
        QCOMPARE(column(versions, 3), (QStringList{"存储", "打印", "修改"}));
        QVERIFY2(versions->item(1, 4)->text().contains(QStringLiteral("纸张：B5")) &&
                     !versions->item(1, 4)->text().contains(QStringLiteral("编号")),
                 qPrintable(versions->item(1, 4)->text()));
        QCOMPARE(versions->currentRow(), 2);
        clickRow(versions, 1);
        QCOMPARE(fieldRow(fields, QStringLiteral("姓名")), (QStringList{"姓名", "李四", "李四", ""}));
        QCOMPARE(fieldRow(fields, QStringLiteral("影像表现")),
                 (QStringList{"影像表现", "打印时的表现", "打印后的表现", "不同"}));
    }

    // Two cases deleted; the shortcut opens the list, typed letters find one, and 恢复 with a reason puts it back
    // with its own number: the main window lists it again and the trail ends with the restore and stays intact. A
    // case another workstation put back meanwhile is refused with a message, and the list is read anew.
    void deletedCasesAndRestore() {
        Fixture f;
        MainWindow* w = start(f);
        const QString diagnoses[] = {
            QStringLiteral("右肺上叶结节，建议三个月后复查CT，\n必要时进一步行增强扫描以明确性质。"),
            QStringLiteral("未见异常")};
        for (const QString& name : {QStringLiteral("张三"), QStringLiteral("李四")}) {
            store(w, name, QStringLiteral("表现"), diagnoses[name == QStringLiteral("李四")]);
            MessageBox::setNextAnswers({MessageBox::Yes});
            click(w, DeleteCaseButton);
        }
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), 1);

        // From a report field, which the shortcut leaves as it is.
        QVERIFY(QTest::qWaitForWindowActive(w));
        auto* findings = child<QPlainTextEdit>(w, FindingsText);
        findings->setPlainText(QStringLiteral("甲乙"));
        findings->setFocus();
        findings->moveCursor(QTextCursor::Start);
        QTest::keyClick(findings, Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(findings->toPlainText(), QStringLiteral("甲乙"));
        QWidget* deleted = topLevel(QStringLiteral("DeletedCasesWindow"));
        QVERIFY(deleted);
        auto* list = child<QTableWidget>(deleted, QStringLiteral("deletedList"));
        QCOMPARE(column(list, 3), (QStringList{"李四", "张三"})); // the newest delete first
        QCOMPARE(column(list, 4), (QStringList{"LS", "ZS"}));
        // Number, examination and the first words of the diagnosis tell two patients of one name apart.
        QCOMPARE(column(list, 2), (QStringList{"3", "2"}));
        QCOMPARE(column(list, 5), QStringList(2, todayText()));
        QCOMPARE(column(list, 6), QStringList(2, QStringLiteral("x"))); // stored for a modality left empty
        QCOMPARE(column(list, 7), (QStringList{"未见异常", "右肺上叶结节，建议三个月后复查CT， 必要时进一…"}));
        QCOMPARE(list->item(1, 7)->toolTip(), diagnoses[0]);

        setTextOf(deleted, QStringLiteral("codeEdit"), QStringLiteral("z"));
        QCOMPARE(column(list, 3, true), QStringList{"张三"});
        MessageBox::shownTexts().clear();
        MessageBox::setNextTexts({QStringLiteral("  "), QStringLiteral("误删，病人仍在检查")});
        click(deleted, QStringLiteral("restoreButton"));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), 1);
        click(deleted, QStringLiteral("restoreButton"));
        QCOMPARE(
            MessageBox::shownTexts(),
            (QStringList{"请填写恢复病例 2（张三）的原因：", "没有填写恢复的原因，病例没有恢复。",
                         "请填写恢复病例 2（张三）的原因：", "恢复完毕！病例 2（张三）已按原编号回到病例列表中。"}));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例 where id=2 and 姓名='张三'")), 1);
        QCOMPARE(textOf(w, rowLabel(1)), QStringLiteral("张三"));
        store::AuditFilter ofCase;
        ofCase.table = store::schema::CaseTable;
        ofCase.recordId = 2;
        const store::AuditRow last = store::auditRows(f.db(), ofCase).back();
        QCOMPARE(last.action, store::audit::Restore);
        QCOMPARE(last.reason, QStringLiteral("误删，病人仍在检查"));
        const store::ChainCheck chain = store::verifyAuditChain(f.db());
        QVERIFY2(chain.intact, qPrintable(chain.problem));
        setTextOf(deleted, QStringLiteral("codeEdit"), QString());
        QCOMPARE(column(list, 3), QStringList{"李四"});

        // Another workstation puts 李四 back while this list still shows it.
        cases::restoreCase(*f.otherConnection(), rs::testing::writeContext().withReason(QStringLiteral("另一台工作站")),
                           3);
        MessageBox::setNextTexts({QStringLiteral("也要恢复")});
        clickRow(list, 0);
        click(deleted, QStringLiteral("restoreButton"));
        QCOMPARE(MessageBox::shownTexts().last(), QStringLiteral("病例 3 还在，没有被删除，不需要恢复。"));
        QCOMPARE(list->rowCount(), 0);
        QCOMPARE(textOf(deleted, QStringLiteral("countLabel")), QStringLiteral("没有已删除的病例。"));
        QCOMPARE(store::auditRows(f.db(), {{}, {}, {}, store::audit::Restore, {}, {}}).size(), size_t(2));
    }
};

QTEST_MAIN(TestAuditWindows)
#include "tst_audit_windows.moc"
