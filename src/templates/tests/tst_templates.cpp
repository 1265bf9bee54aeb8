/*
 * Drives the template buttons through the main window on a fixture database. start() seeds two X光
 * templates (ids 1 and 2), one CT template and one case, then starts the program. Message boxes
 * are scripted: tests queue answers with setNextAnswers for the boxes in the order they appear,
 * and shownTexts lists every text shown, so order and count of questions and messages can be
 * checked. row() reads a template's stored columns in schema::templateColumns() order for
 * comparison.
 */
#include "app/windows.h"
#include "print/report_printer.h"
#include "test_support.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"

#include <QPrinter>
#include <QScopeGuard>

using namespace rs;
using namespace rs::testing;
using rs::workspace::MainWindow;
using namespace rs::names::main_window;

class TestTemplates : public QObject {
    Q_OBJECT

    MainWindow* start(Fixture& f) {
        auto& db = f.createDatabase();
        addTemplate(db, QStringLiteral("X光模板"), QStringLiteral("胸片"), QStringLiteral("胸部"),
                    QStringLiteral("X光"));
        addTemplate(db, QStringLiteral("X光模板"), QStringLiteral("颈椎片"), QStringLiteral("颈椎"),
                    QStringLiteral("X光"));
        addTemplate(db, QStringLiteral("CT模板"), QStringLiteral("头CT"), QStringLiteral("头颅"), QStringLiteral("CT"));
        addCase(db, QStringLiteral("病人"), QStringLiteral("BR"));
        app::registerWindows();
        return workspace::startProgram();
    }
    // Returns an empty list when no row has that id.
    QStringList row(Fixture& f, const QString& table, qint64 id) {
        QStringList values;
        auto c = f.db().select(
            QStringLiteral("select %1 from %2 where id=?").arg(store::schema::templateColumns().join(u','), table),
            {id});
        if (c->next())
            for (int i = 0; i < c->columnCount(); ++i)
                values << c->value(i).value_or(QString());
        return values;
    }

private slots:
    void addTrimsTheNameAndFillsPlaceholders() {
        Fixture f;
        MainWindow* w = start(f);
        // The CT table has one template, so the one added here gets id 2.
        click(w, CtOption);
        // Clearing leaves the modality empty, which becomes "--".
        click(w, ClearButton); // no modality caption
        setTextOf(w, TemplateNameBox, QStringLiteral("  胸部平扫 "));
        setTextOf(w, BodyPartBox, QStringLiteral("胸部"));
        click(w, AddTemplateButton);
        QCOMPARE(MessageBox::shownTexts(), QStringList{"存储完毕！"}); // no question before adding
        QCOMPARE(row(f, QStringLiteral("CT模板"), 2),
                 (QStringList{"胸部平扫", "胸部", "--", "--", "--", "XBPS", "--", "XB"}));
        for (const char* name : {FindingsText, DiagnosisText, AdviceText, ModalityLabel})
            QCOMPARE(textOf(w, QLatin1String(name)), QStringLiteral("--"));
        QCOMPARE(entriesOf(w, TemplateNameBox), (QStringList{"头CT", "胸部平扫"}));
        // The same name again is allowed.
        click(w, AddTemplateButton);
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from CT模板 where 名称='胸部平扫'")), 2);
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光模板")), 2);

        MessageBox::shownTexts().clear();
        // With the body part empty, add and modify both stop at the required check, before any
        // question.
        setTextOf(w, BodyPartBox, QString());
        click(w, AddTemplateButton);
        click(w, ModifyTemplateButton);
        QCOMPARE(MessageBox::shownTexts(), QStringList(2, QStringLiteral("影像名称、部位不能为空！")));
    }

    void modifyOfATemplateChangedElsewhereOverwritesNothing() {
        Fixture f;
        MainWindow* w = start(f);
        choose(w, BodyPartBox, QStringLiteral("胸部"));
        choose(w, TemplateNameBox, QStringLiteral("胸片"));
        // Changed after the template was chosen and remembered, so the modify must be refused.
        f.db().execute(QStringLiteral("update X光模板 set 表现='别处写的表现' where id=1"));
        setTextOf(w, FindingsText, QStringLiteral("我的表现"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyTemplateButton);
        QVERIFY(MessageBox::shownTexts().last().startsWith(QStringLiteral("模板没有修改！")));
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("已被别人修改")));
        // The text written elsewhere is kept.
        QCOMPARE(row(f, QStringLiteral("X光模板"), 1).value(2), QStringLiteral("别处写的表现"));

        // Deleted elsewhere: said so, nothing added.
        f.db().execute(QStringLiteral("delete from X光模板 where id=1"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyTemplateButton);
        QVERIFY(MessageBox::shownTexts().last().startsWith(QStringLiteral("模板没有修改！")));
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("不存在")));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光模板")), 1);

        // Chosen again after the other change, the template is modified.
        choose(w, BodyPartBox, QStringLiteral("颈椎"));
        choose(w, TemplateNameBox, QStringLiteral("颈椎片"));
        f.db().execute(QStringLiteral("update X光模板 set 诊断='别处' where id=2"));
        // Choosing again reads and remembers the changed row, so the modify then succeeds.
        choose(w, TemplateNameBox, QStringLiteral("颈椎片"));
        setTextOf(w, FindingsText, QStringLiteral("新表现"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyTemplateButton);
        QCOMPARE(MessageBox::shownTexts().last(), QStringLiteral("存储完毕！"));
        QCOMPARE(row(f, QStringLiteral("X光模板"), 2).value(2), QStringLiteral("新表现"));
    }

    void modifyKeepsTheNameAsTypedAndRefillsBodyParts() {
        Fixture f;
        MainWindow* w = start(f);
        choose(w, BodyPartBox, QStringLiteral("颈椎"));
        choose(w, TemplateNameBox, QStringLiteral("颈椎片"));
        // The number shows the chosen template's id.
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("2"));
        setTextOf(w, TemplateNameBox, QStringLiteral(" 颈椎正侧位 "));
        setTextOf(w, DiagnosisText, QString());
        setTextOf(w, AdviceText, QString());
        // Answering No shows only the question and writes nothing, though the placeholders are
        // already on screen.
        MessageBox::setNextAnswers({MessageBox::No});
        click(w, ModifyTemplateButton);
        QCOMPARE(MessageBox::shownTexts(), QStringList{"真的要修改吗？！"});
        QCOMPARE(textOf(w, DiagnosisText), QStringLiteral("--")); // written before the question
        QCOMPARE(row(f, QStringLiteral("X光模板"), 2).value(0), QStringLiteral("颈椎片"));

        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyTemplateButton);
        QCOMPARE(MessageBox::shownTexts().last(), QStringLiteral("存储完毕！"));
        // The name is kept with its blanks; its code JZZCW is made from the trimmed name.
        QCOMPARE(row(f, QStringLiteral("X光模板"), 2),
                 (QStringList{" 颈椎正侧位 ", "颈椎", "表现", "--", "--", "JZZCW", "X光", "JZ"}));
        // Body parts are read again and the name list is left empty.
        QCOMPARE(entriesOf(w, BodyPartBox), (QStringList{"胸部", "颈椎"}));
        QCOMPARE(entriesOf(w, TemplateNameBox), QStringList{});
        QCOMPARE(textOf(w, TemplateNameBox), QString());
    }

    void modifyAndDeleteOnlyTouchTheChosenTemplate() {
        Fixture f;
        MainWindow* w = start(f);
        // The load shows the next case number (2), which is also the id of a template.
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("2"));
        setTextOf(w, TemplateNameBox, QStringLiteral("别的"));
        setTextOf(w, BodyPartBox, QStringLiteral("别处"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok, MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyTemplateButton);
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("无法修改")));
        click(w, DeleteTemplateButton);
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("无法删除")));
        // A template chosen under X光 is not touched after switching to CT.
        choose(w, BodyPartBox, QStringLiteral("胸部"));
        choose(w, TemplateNameBox, QStringLiteral("胸片"));
        MessageBox::setNextAnswers({MessageBox::Yes}); // the template's texts go
        // Switching tables drops the chosen template, so the delete that follows is refused and
        // both tables keep their rows.
        click(w, CtOption);
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, DeleteTemplateButton);
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("无法删除")));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from CT模板")), 1);
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光模板")), 2);
    }

    // The template buttons act on the template chosen last, also after a print or a store has shown another
    // number, until another template is chosen or the report is emptied.
    void theChosenTemplateOutlivesAPrintAndAStore() {
        Fixture f;
        MainWindow* w = start(f);
        // Printing goes to a PDF file in the fixture folder; the guard resets the factory when the
        // test ends.
        print::setPrinterFactory([&f] {
            auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(f.path(QStringLiteral("page.pdf")));
            return printer;
        });
        const auto noPrinter = qScopeGuard([] { print::setPrinterFactory({}); });
        choose(w, BodyPartBox, QStringLiteral("胸部"));
        choose(w, TemplateNameBox, QStringLiteral("胸片"));
        setTextOf(w, PatientNameField, QStringLiteral("赵六"));
        setTextOf(w, FindingsText, QStringLiteral("改写的表现"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::No}); // printed, not stored
        click(w, PrintB5Button);
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("2")); // the number the case will get
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        // The modify after a print still reaches template 1.
        click(w, ModifyTemplateButton);
        QCOMPARE(MessageBox::shownTexts(), (QStringList{"真的要修改吗？！", "存储完毕！"}));
        QCOMPARE(row(f, QStringLiteral("X光模板"), 1).value(2), QStringLiteral("改写的表现"));

        // The template's lists are read anew after a change: the names are given again for the store.
        setTextOf(w, BodyPartBox, QStringLiteral("胸部"));
        setTextOf(w, TemplateNameBox, QStringLiteral("胸片"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, StoreCaseButton);
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例 where 姓名='赵六'")), 1);
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes});
        // The delete after a store still reaches template 1: only the question is shown, no
        // success message.
        click(w, DeleteTemplateButton);
        QCOMPARE(MessageBox::shownTexts(), QStringList{"真的要删除吗？！"});
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光模板 where id=1")), 0);

        // Emptied, the report has no template to change.
        choose(w, BodyPartBox, QStringLiteral("颈椎"));
        choose(w, TemplateNameBox, QStringLiteral("颈椎片"));
        MessageBox::setNextAnswers({MessageBox::Yes});
        // Clearing the report drops the chosen template; typing the names again does not choose
        // one.
        click(w, ClearButton);
        setTextOf(w, TemplateNameBox, QStringLiteral("颈椎片"));
        setTextOf(w, BodyPartBox, QStringLiteral("颈椎"));
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyTemplateButton);
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("无法修改")));
    }

    void deleteRemovesTheChosenTemplate() {
        Fixture f;
        MainWindow* w = start(f);
        choose(w, BodyPartBox, QStringLiteral("胸部"));
        choose(w, TemplateNameBox, QStringLiteral("胸片"));
        // Answering No leaves both rows and the texts on screen.
        MessageBox::setNextAnswers({MessageBox::No});
        click(w, DeleteTemplateButton);
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光模板")), 2);
        QCOMPARE(textOf(w, FindingsText), QStringLiteral("表现"));
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, DeleteTemplateButton);
        QCOMPARE(MessageBox::shownTexts(), QStringList{"真的要删除吗？！"});
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光模板 where id=1")), 0);
        // Only the other body part remains, and the template's texts are cleared.
        QCOMPARE(entriesOf(w, BodyPartBox), QStringList{"颈椎"});
        QCOMPARE(textOf(w, TemplateNameBox), QString());
        QCOMPARE(textOf(w, FindingsText), QString());
        QCOMPARE(textOf(w, AdviceText), QString());
    }

    void aRefusedWriteIsReported() {
        Fixture f;
        MainWindow* w = start(f);
        // Inserts into X光模板 through the fixture's owner connection are made to fail.
        refuseWrites(f.ownerDb(), QStringLiteral("X光模板"), QStringLiteral("insert"));
        setTextOf(w, TemplateNameBox, QStringLiteral("新模板"));
        setTextOf(w, BodyPartBox, QStringLiteral("胸部"));
        click(w, AddTemplateButton);
        QVERIFY(MessageBox::shownTexts().last().startsWith(QStringLiteral("模板没有存储！")));
        QVERIFY(!MessageBox::shownTexts().contains(QStringLiteral("存储完毕！")));
        // The failed add leaves the count at 2 and shows no success message.
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光模板")), 2);
    }
};

QTEST_MAIN(TestTemplates)
#include "tst_templates.moc"
