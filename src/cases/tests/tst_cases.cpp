#include "app/windows.h"
#include "print/report_printer.h"
#include "test_support.h"
#include "widgets/paged_list_names.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"

#include <QPrinter>
#include <QProcess>

using namespace rs;
using namespace rs::testing;
using rs::workspace::MainWindow;
using namespace rs::names::main_window;
using rs::names::paged_list::rowLabel;

namespace {
struct CaseRow {
    QStringList values; // the eighteen columns after id
};
CaseRow readCase(store::DbConnection& db, qint64 id) {
    CaseRow row;
    auto c = db.select(QStringLiteral("select %1 from X光病例 where id=?").arg(store::schema::caseColumns().join(u',')),
                       {id});
    if (c->next())
        for (int i = 0; i < c->columnCount(); ++i)
            row.values << c->value(i).value_or(QStringLiteral("<null>"));
    return row;
}
// Prints from now on into the PDF file at `pdf`, as a printer of the print server would.
void printInto(const QString& pdf) {
    print::setPrinterFactory([pdf] {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        return printer;
    });
}

// The text of a printed page, laid out as on paper.
QString pageText(const QString& pdf) {
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!text.waitForFinished(30000))
        return {};
    return QString::fromUtf8(text.readAllStandardOutput());
}
} // namespace

class TestCases : public QObject {
    Q_OBJECT

    MainWindow* start(Fixture& f) {
        auto& db = f.createDatabase();
        addDirectoryEntry(db, store::schema::HospitalsTable, QStringLiteral("医院名称"), QStringLiteral("市一院"));
        addTemplate(db, QStringLiteral("X光模板"), QStringLiteral("胸片"), QStringLiteral("胸部"),
                    QStringLiteral("X光"));
        addCase(db, QStringLiteral("旧病例"), QStringLiteral("JBL"));
        app::registerWindows();
        return workspace::startProgram();
    }
    void fillReport(MainWindow* w, const QString& name = QStringLiteral("张三")) {
        setTextOf(w, PatientNameField, name);
        setTextOf(w, BodyPartBox, QStringLiteral("胸部"));
        setTextOf(w, TemplateNameBox, QStringLiteral("胸部正位片"));
    }

private slots:
    // Codes are made from the name without its blanks; a full-width space or a tab is part of the name.
    void codesOfNamesWithoutBlanks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("partCode");
        QTest::newRow("blanks") << " 张三  "
                                << " 胸部 "
                                << "ZS"
                                << "XB";
        QTest::newRow("full-width space") << "\u3000张三"
                                          << "\u3000胸部"
                                          << "*ZS"
                                          << "*XB";
    }
    void codesOfNamesWithoutBlanks() {
        QFETCH(QString, name);
        QFETCH(QString, part);
        QFETCH(QString, code);
        QFETCH(QString, partCode);
        Fixture f;
        MainWindow* w = start(f);
        fillReport(w, name);
        setTextOf(w, BodyPartBox, part);
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, StoreCaseButton);
        const CaseRow row = readCase(f.db(), 2);
        QCOMPARE(row.values.value(0), name); // the name itself is stored as typed
        QCOMPARE(row.values.value(11), part);
        QCOMPARE(row.values.value(15), code);
        QCOMPARE(row.values.value(17), partCode);
    }

    // What is typed into a list box is what is stored, also where it begins a listed entry.
    void typedTextIsNotCompleted() {
        Fixture f;
        MainWindow* w = start(f);
        addDirectoryEntry(f.db(), store::schema::PhysiciansTable, QStringLiteral("医师姓名"), QStringLiteral("李医生"));
        w->onActivate();                  // fills the physicians' lists
        QApplication::setActiveWindow(w); // typing goes to the active window
        auto type = [&](const char* name, const QString& text) {
            auto* box = child<QComboBox>(w, QLatin1String(name));
            box->setFocus();
            QVERIFY(box->hasFocus());
            box->clearEditText();
            for (QChar c : text) { // as an input method hands over Chinese text: key events that carry it
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(box, &press);
            }
            QTest::keyClick(box, Qt::Key_Tab);
            QCOMPARE(box->currentText(), text);
        };
        click(w, ReporterLock);
        type(ReporterBox, QStringLiteral("李"));
        choose(w, BodyPartBox, QStringLiteral("胸部"));
        QCOMPARE(entriesOf(w, TemplateNameBox), QStringList{"胸片"});
        type(TemplateNameBox, QStringLiteral("胸"));
        click(w, AddTemplateButton); // a template of that name is added, not the listed one changed
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光模板 where 名称='胸'")), 1);
        setTextOf(w, PatientNameField, QStringLiteral("张三"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, StoreCaseButton);
        const CaseRow row = readCase(f.db(), 2);
        QCOMPARE(row.values.value(7), QStringLiteral("李"));
        QCOMPARE(row.values.value(10), QStringLiteral("胸"));
    }

    void storeWritesPlaceholdersOnScreenAndInTheRow() {
        Fixture f;
        MainWindow* w = start(f);
        fillReport(w);
        for (const char* name :
             {SexBox, ReporterBox, ReviewerBox, HospitalBox, ExamDateField, ReportDateField, ReviewDateField})
            setTextOf(w, QLatin1String(name), QString());
        setTextOf(w, FindingsText, QStringLiteral("第一行\n第二行"));
        setTextOf(w, AdviceText, QStringLiteral("  ")); // blanks are not empty
        MessageBox::setNextAnswers({MessageBox::Yes});  // what was typed goes
        click(w, ClearButton);                          // clear empties the modality caption too
        MessageBox::shownTexts().clear();
        fillReport(w);
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, StoreCaseButton);
        // 清空 emptied the number field: the case's own number takes its place, and the message names it.
        QCOMPARE(MessageBox::shownTexts(), (QStringList{"真的要存储该病例吗？！", "存储完毕！\n该病例的编号是 2。"}));
        const CaseRow row = readCase(f.db(), 2);
        const QStringList expected{"张三", "--", "--", "--",         FixedTodayText, FixedTodayText, FixedTodayText,
                                   "--",   "--", "--", "胸部正位片", "胸部",         "--",           "--",
                                   "--",   "ZS", "x",  "XB"};
        QCOMPARE(row.values, expected);
        for (const char* name :
             {SexBox, AgeBox, FilmNumberField, ReporterBox, ReviewerBox, HospitalBox, FindingsText, DiagnosisText})
            QCOMPARE(textOf(w, QLatin1String(name)), QStringLiteral("--"));
        QCOMPARE(textOf(w, ModalityLabel), QStringLiteral("x"));
        QCOMPARE(textOf(w, ExamDateField), FixedTodayText);
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("2"));
        QCOMPARE(textOf(w, rowLabel(1)), QStringLiteral("张三")); // the list is reloaded
    }

    void requiredFieldsAndDeclinedQuestions_data() {
        QTest::addColumn<QString>("emptied");
        QTest::newRow("name") << PatientNameField;
        QTest::newRow("body part") << BodyPartBox;
        QTest::newRow("image name") << TemplateNameBox;
    }
    void requiredFieldsAndDeclinedQuestions() {
        QFETCH(QString, emptied);
        Fixture f;
        MainWindow* w = start(f);
        fillReport(w);
        setTextOf(w, emptied, QString());
        for (const char* button : {StoreCaseButton, ModifyCaseButton, PrintB5Button})
            click(w, QLatin1String(button));
        QCOMPARE(MessageBox::shownTexts(), QStringList(3, QStringLiteral("姓名、影像名称、部位不能为空！")));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), 1);

        MessageBox::shownTexts().clear();
        fillReport(w);
        MessageBox::setNextAnswers({MessageBox::No});
        click(w, StoreCaseButton);
        QCOMPARE(MessageBox::shownTexts(), QStringList{"真的要存储该病例吗？！"});
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), 1);
        QCOMPARE(textOf(w, FindingsText), QString()); // no placeholders either
    }

    void aFailedWriteSaysSoAndKeepsTheReport() {
        Fixture f;
        MainWindow* w = start(f);
        // The engine refuses every write to the case table, as a full or read-only disk does.
        refuseWrites(f.ownerDb(), QStringLiteral("X光病例"), QStringLiteral("insert"));
        fillReport(w, QStringLiteral("王五"));
        setTextOf(w, FindingsText, QStringLiteral("重要的表现"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, StoreCaseButton);
        QVERIFY(!MessageBox::shownTexts().contains(QStringLiteral("存储完毕！")));
        QVERIFY(MessageBox::shownTexts().last().startsWith(QStringLiteral("病例没有存储！")));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), 1);
        QCOMPARE(textOf(w, PatientNameField), QStringLiteral("王五"));
        QCOMPARE(textOf(w, FindingsText), QStringLiteral("重要的表现"));

        allowWrites(f.ownerDb(), QStringLiteral("X光病例"), QStringLiteral("insert"));
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, StoreCaseButton);
        // On a server the refused store used up a number: the case gets the next, and the message names it.
        QCOMPARE(MessageBox::shownTexts().last(),
                 onServer() ? QStringLiteral("存储完毕！\n该病例的编号是 3。") : QStringLiteral("存储完毕！"));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例 where 表现='重要的表现'")), 1);
    }

    void modifyRewritesTheRecalledCase() {
        Fixture f;
        MainWindow* w = start(f);
        click(w, RecallCaseButton);
        click(w, rowLabel(0));
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("1"));
        setTextOf(w, PatientNameField, QStringLiteral("李四"));
        setTextOf(w, TemplateNameBox, QStringLiteral("胸部正位片"));
        setTextOf(w, DiagnosisText, QString());
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyCaseButton);
        QCOMPARE(MessageBox::shownTexts(), (QStringList{"真的要修改该病例吗？！", "存储完毕！"}));
        const CaseRow row = readCase(f.db(), 1);
        QCOMPARE(row.values[0], QStringLiteral("李四"));
        QCOMPARE(row.values[13], QStringLiteral("--"));
        QCOMPARE(row.values[15], QStringLiteral("LS")); // still found by the patient's initials
        QCOMPARE(textOf(w, DiagnosisText), QStringLiteral("--"));
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("李四"));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), 1);
    }

    // Another workstation changed the recalled case meanwhile: modify says so and overwrites nothing; after a new
    // recall the user decides, and modify goes through.
    void modifyOfACaseChangedElsewhereOverwritesNothing() {
        Fixture f;
        MainWindow* w = start(f);
        click(w, RecallCaseButton);
        click(w, rowLabel(0));
        f.db().execute(QStringLiteral("update X光病例 set 诊断='别处写的诊断' where id=1"));
        setTextOf(w, DiagnosisText, QStringLiteral("我的诊断"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyCaseButton);
        QCOMPARE(MessageBox::shownTexts().size(), 2);
        QVERIFY(MessageBox::shownTexts().last().startsWith(QStringLiteral("病例没有修改！")));
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("已被别人修改")));
        QCOMPARE(readCase(f.db(), 1).values[13], QStringLiteral("别处写的诊断"));
        QCOMPARE(textOf(w, DiagnosisText), QStringLiteral("我的诊断")); // the user's text stays

        MessageBox::setNextAnswers({MessageBox::Yes}); // the user's text goes for the case as it is now
        click(w, rowLabel(0));
        QCOMPARE(textOf(w, DiagnosisText), QStringLiteral("别处写的诊断"));
        setTextOf(w, DiagnosisText, QStringLiteral("合并后的诊断"));
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyCaseButton);
        QCOMPARE(MessageBox::shownTexts().last(), QStringLiteral("存储完毕！"));
        // The case as just written is what this workstation knows now: a second modify needs no recall.
        setTextOf(w, AdviceText, QStringLiteral("复查"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyCaseButton);
        QCOMPARE(MessageBox::shownTexts().last(), QStringLiteral("存储完毕！"));
        QCOMPARE(readCase(f.db(), 1).values[13], QStringLiteral("合并后的诊断"));
        QCOMPARE(readCase(f.db(), 1).values[14], QStringLiteral("复查"));
    }

    void modifyAndDeleteOnlyTouchTheCaseOnScreen() {
        Fixture f;
        MainWindow* w = start(f);
        // The number after load is the next number, and a template's id can stand there too: neither is a case.
        fillReport(w);
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("2"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyCaseButton);
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("无法修改")));
        choose(w, BodyPartBox, QStringLiteral("胸部"));
        choose(w, TemplateNameBox, QStringLiteral("胸片"));
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("1")); // template 1, and case 1 exists
        setTextOf(w, PatientNameField, QStringLiteral("别人"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyCaseButton);
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("无法修改")));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, DeleteCaseButton);
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("无法删除")));
        QCOMPARE(readCase(f.db(), 1).values.value(0), QStringLiteral("旧病例"));

        // A recalled case that another hand deleted meanwhile.
        click(w, RecallCaseButton);
        MessageBox::setNextAnswers({MessageBox::Yes}); // the typed report goes
        click(w, rowLabel(0));
        f.db().execute(QStringLiteral("delete from X光病例"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyCaseButton);
        QVERIFY(MessageBox::shownTexts().last().startsWith(QStringLiteral("病例没有修改！")));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), 0);
    }

    void deleteEmptiesTheReport() {
        Fixture f;
        MainWindow* w = start(f);
        click(w, ClearButton);
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, DeleteCaseButton); // no number: asks, then does nothing
        QCOMPARE(MessageBox::shownTexts(), QStringList{"真的要删除吗？！"});
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), 1);

        click(w, RecallCaseButton);
        setTextOf(w, ReviewDateField, QStringLiteral("2026-12-01"));
        click(w, rowLabel(0));
        MessageBox::setNextAnswers({MessageBox::No});
        click(w, DeleteCaseButton);
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), 1);
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, DeleteCaseButton);
        QCOMPARE(MessageBox::shownTexts(), QStringList{"真的要删除吗？！"});
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), 0);
        for (const char* name : {ModalityLabel, BodyPartBox, TemplateNameBox, NumberLabel, PatientNameField, SexBox,
                                 AgeBox, FilmNumberField, ExamDateField, ReportDateField, ReporterBox, ReviewerBox,
                                 FindingsText, AdviceText, DiagnosisText})
            QVERIFY2(textOf(w, QLatin1String(name)).isEmpty(), name);
        QCOMPARE(textOf(w, ReviewDateField), QStringLiteral("2026-12-01"));
        QCOMPARE(textOf(w, HospitalBox), QStringLiteral("医院"));
        QCOMPARE(textOf(w, rowLabel(0)), QString());
    }

    void printThenStore_data() {
        QTest::addColumn<bool>("a4");
        QTest::newRow("A4") << true;
        QTest::newRow("B5") << false;
    }
    void printThenStore() {
        QFETCH(bool, a4);
        Fixture f;
        MainWindow* w = start(f);
        const QString pdf = f.path(QStringLiteral("report.pdf"));
        printInto(pdf);
        const QString button = a4 ? PrintA4Button : PrintB5Button;
        if (a4) {
            QVERIFY(!child(w, button)->isEnabled());
            click(w, PrintA4Lock);
        }
        fillReport(w, QStringLiteral("赵六"));
        MessageBox::setNextAnswers({MessageBox::No});
        click(w, button);
        QVERIFY(!QFile::exists(pdf));

        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Yes, MessageBox::Ok});
        click(w, button);
        print::setPrinterFactory({});
        QCOMPARE(MessageBox::shownTexts(),
                 (QStringList{"真的要打印吗？！", "打印完毕，是否要存储该病例？！", "存储完毕！"}));
        const QString page = pageText(pdf);
        QVERIFY2(page.contains(QStringLiteral("赵六")), qPrintable(page));
        QVERIFY(page.contains(QStringLiteral("(编号：2)")));
        // The page shows the fields as they were; the placeholders come with the store that follows.
        QVERIFY(!page.contains(QStringLiteral("--")));
        QCOMPARE(textOf(w, FindingsText), QStringLiteral("--"));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例 where 姓名='赵六'")), 1);
    }

    // A report written from a template shows the template's number; the paper carries the number the case gets.
    void thePaperCarriesTheCasesNumber() {
        Fixture f;
        MainWindow* w = start(f);
        const QString pdf = f.path(QStringLiteral("numbered.pdf"));
        printInto(pdf);
        choose(w, BodyPartBox, QStringLiteral("胸部"));
        choose(w, TemplateNameBox, QStringLiteral("胸片"));
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("1")); // the template's
        setTextOf(w, PatientNameField, QStringLiteral("孙七"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Yes, MessageBox::Ok});
        click(w, PrintB5Button);
        print::setPrinterFactory({});
        const QString page = pageText(pdf);
        QVERIFY2(page.contains(QStringLiteral("(编号：2)")), qPrintable(page));
        QCOMPARE(f.db().scalar(QStringLiteral("select id from X光病例 where 姓名='孙七'")), 2);
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("2"));

        // Stored without printing, the report from the template shows the case's number, and the message names it.
        choose(w, TemplateNameBox, QStringLiteral("胸片"));
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("1"));
        setTextOf(w, PatientNameField, QStringLiteral("周八"));
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, StoreCaseButton);
        QCOMPARE(MessageBox::shownTexts(), (QStringList{"真的要存储该病例吗？！", "存储完毕！\n该病例的编号是 3。"}));
        QCOMPARE(f.db().scalar(QStringLiteral("select id from X光病例 where 姓名='周八'")), 3);
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("3"));
    }

    // A recalled case changed and then printed is stored after printing as a new case: the paper carries the number
    // that case gets, never the one it was recalled under.
    void aChangedRecalledCasePrintsTheNumberItIsStoredUnder() {
        Fixture f;
        MainWindow* w = start(f);
        const QString pdf = f.path(QStringLiteral("changed.pdf"));
        printInto(pdf);
        click(w, RecallCaseButton);
        click(w, rowLabel(0));
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("1"));
        setTextOf(w, TemplateNameBox, QStringLiteral("胸片"));
        setTextOf(w, BodyPartBox, QStringLiteral("胸部"));
        setTextOf(w, FindingsText, QStringLiteral("改过的表现"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Yes, MessageBox::Ok});
        click(w, PrintB5Button);
        print::setPrinterFactory({});
        const QString page = pageText(pdf);
        const qint64 stored = f.db().scalar(QStringLiteral("select id from X光病例 where 表现='改过的表现'"));
        QVERIFY(stored > 1);
        QVERIFY2(page.contains(QStringLiteral("(编号：%1)").arg(stored)), qPrintable(page));
        QCOMPARE(textOf(w, NumberLabel), QString::number(stored));
        QCOMPARE(readCase(f.db(), 1).values.at(12), QStringLiteral("表现")); // the recalled case as it was
    }

    // A recalled case printed as it is holds nothing to store: no question, and no second copy of it. Once a
    // field is changed, printing asks again whether to store it.
    void reprintingARecalledCaseStoresNoCopy() {
        Fixture f;
        MainWindow* w = start(f);
        print::setPrinterFactory([&f] {
            auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(f.path(QStringLiteral("again.pdf")));
            return printer;
        });
        click(w, RecallCaseButton);
        click(w, rowLabel(0));
        QCOMPARE(textOf(w, PatientNameField), QStringLiteral("旧病例"));
        // The stored case has no template name nor body part; the report needs them to print.
        setTextOf(w, TemplateNameBox, QStringLiteral("胸片"));
        setTextOf(w, BodyPartBox, QStringLiteral("胸部"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyCaseButton); // modified: the case on screen is as stored
        const qint64 cases = f.db().scalar(QStringLiteral("select count(*) from X光病例"));
        click(w, rowLabel(0));
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, PrintB5Button);
        QCOMPARE(MessageBox::shownTexts(), QStringList{"真的要打印吗？！"});
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), cases);

        setTextOf(w, FindingsText, QStringLiteral("补充的表现"));
        MessageBox::shownTexts().clear();

        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::No});
        click(w, PrintB5Button);
        print::setPrinterFactory({});
        QCOMPARE(MessageBox::shownTexts(), (QStringList{"真的要打印吗？！", "打印完毕，是否要存储该病例？！"}));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), cases);
    }
};

QTEST_MAIN(TestCases)
#include "tst_cases.moc"
