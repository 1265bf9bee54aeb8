#include "app/application.h"
#include "app/windows.h"
#include "cases/draft_records.h"
#include "codes/keypad_window.h"
#include "codes/keypad_window_names.h"
#include "print/report_printer.h"
#include "test_support.h"
#include "widgets/paged_list.h"
#include "widgets/paged_list_names.h"
#include "widgets/twips.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"
#include "workspace/workspace_commands.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinter>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

using namespace rs;
using namespace rs::testing;
using rs::workspace::MainWindow;
using namespace rs::names::main_window;
using rs::names::paged_list::rowLabel;

namespace {
// Presses Enter on every message box that opens, as a user who types on does, and notes each box's text and the
// button Enter chose.
class EnterOnEveryMessage {
public:
    EnterOnEveryMessage() {
        MessageBox::setAutomatic(false);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            QPushButton* chosen = box->defaultButton();
            const QMessageBox::StandardButton b = chosen ? box->standardButton(chosen) : QMessageBox::NoButton;
            answers << box->text() + (b == QMessageBox::Yes  ? QStringLiteral(">Yes")
                                      : b == QMessageBox::No ? QStringLiteral(">No")
                                      : b == QMessageBox::Ok ? QStringLiteral(">Ok")
                                                             : QStringLiteral(">?"));
            QTest::keyClick(box, Qt::Key_Return);
        });
        m_timer.start(10);
    }
    ~EnterOnEveryMessage() { MessageBox::setAutomatic(true); }
    QStringList answers;

private:
    QTimer m_timer;
};

// Right-clicks the window at `at` as the mouse does, through the window system; answers the menu that opened.
QMenu* rightClick(QWidget* window, QPoint at) {
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, at);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QPoint centreOf(QWidget* window, const QString& name) {
    QWidget* c = child(window, name);
    return c->mapTo(window, c->rect().center());
}

QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << a->text();
    return texts;
}

// Empties the main window's command table for a test, and puts the program's own commands back afterwards.
class CommandsSetAside {
public:
    CommandsSetAside() : m_own(workspace::workspaceCommands()) {
        for (const auto& command : m_own)
            workspace::removeWorkspaceCommand(command.text);
    }
    ~CommandsSetAside() {
        while (!workspace::workspaceCommands().empty())
            workspace::removeWorkspaceCommand(workspace::workspaceCommands().front().text);
        for (const auto& command : m_own)
            workspace::addWorkspaceCommand(command);
    }

private:
    std::vector<workspace::WorkspaceCommand> m_own;
};

// Clicks entry i of an open menu.
void chooseEntry(QMenu* menu, int i) {
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().at(i)).center());
}

// Turns the mouse wheel one notch (down for a negative count) over the middle of `over`, as the window system hands
// it in: to the innermost control under the pointer, from where it goes up to the parents until one accepts it.
void turnWheel(QWidget* over, int notches) {
    const QPoint centre = over->rect().center();
    QWidget* under = over->childAt(centre) ? over->childAt(centre) : over;
    const QPointF at = under->mapFrom(over, centre);
    QWheelEvent wheel(at, under->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(under, &wheel);
}

// Counts the wheel events that reach a widget.
class WheelCounter final : public QObject {
public:
    explicit WheelCounter(QWidget* watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Wheel)
            ++count;
        return false;
    }
};

// Text committed by an input method, as Chinese is typed.
void typeText(QWidget* field, const QString& text) {
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(field, &commit);
}

QString focusName() {
    QWidget* focus = QApplication::focusWidget();
    // A list box's entry field hands its focus on to the box.
    while (focus && focus->focusProxy())
        focus = focus->focusProxy();
    return focus ? focus->objectName() : QString();
}

// The draft of this workstation's user, as the table holds it.
std::optional<cases::Draft> draftInTable() {
    return cases::readDraft(store::OpenDatabase(), cases::thisWorkstation(), appState().LoggedInUser);
}
bool draftHolds(const Report& report) {
    const std::optional<cases::Draft> draft = draftInTable();
    return draft && draft->report == report;
}
// Longer than the draft's interval, for the QTRY_ waits and for showing that nothing happened in it.
constexpr int DraftWaitMs = 8000;
constexpr int OneTickMs = 2600;
} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    // Two hospitals, two physicians, one clinical doctor, X光 and MR templates, three cases.
    void seed(store::DbConnection& db) {
        addDirectoryEntry(db, store::schema::HospitalsTable, QStringLiteral("医院名称"), QStringLiteral("市一院"));
        addDirectoryEntry(db, store::schema::HospitalsTable, QStringLiteral("医院名称"), QStringLiteral("市二院"));
        addDirectoryEntry(db, store::schema::PhysiciansTable, QStringLiteral("医师姓名"), QStringLiteral("王医生"));
        addDirectoryEntry(db, store::schema::PhysiciansTable, QStringLiteral("医师姓名"), QStringLiteral("李医生"));
        addDirectoryEntry(db, store::schema::ClinicalDoctorsTable, QStringLiteral("医师姓名"),
                          QStringLiteral("陈医生"));
        addTemplate(db, QStringLiteral("X光模板"), QStringLiteral("胸片"), QStringLiteral("胸部"),
                    QStringLiteral("X光"), QStringLiteral("表现一"), QStringLiteral("诊断一"));
        addTemplate(db, QStringLiteral("X光模板"), QStringLiteral("颈椎片"), QStringLiteral("颈椎"),
                    QStringLiteral("X光"));
        addTemplate(db, QStringLiteral("X光模板"), QStringLiteral("胸片"), QStringLiteral("胸部二"),
                    QStringLiteral("X光"), QStringLiteral("表现二"), QStringLiteral("诊断二"));
        addTemplate(db, QStringLiteral("MR模板"), QStringLiteral("头MR"), QStringLiteral("头颅"), QStringLiteral("MR"));
        addTemplate(db, QStringLiteral("MR模板"), QStringLiteral("膝CT"), QStringLiteral("膝"), QStringLiteral("CT"));
        addTemplate(db, QStringLiteral("MR模板"), QStringLiteral("头CT"), QStringLiteral("头颅"), QStringLiteral("CT"));
        addCase(db, QStringLiteral("张三"), QStringLiteral("ZS"));
        addCase(db, QStringLiteral("李四"), QStringLiteral("LS"), QStringLiteral("CT"), QStringLiteral("-2"));
        addCase(db, QStringLiteral("王张山"), QStringLiteral("WZS"));
    }

    MainWindow* start() {
        app::registerWindows();
        return workspace::startProgram();
    }

private slots:
    void loadFillsTheWorkspace() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        QVERIFY(w);
        QVERIFY(w->isVisible());
        const QStringList ages = entriesOf(w, AgeBox);
        QCOMPARE(ages.size(), 100);
        QCOMPARE(ages.first(), QStringLiteral("1"));
        QCOMPARE(ages.last(), QStringLiteral("100"));
        QCOMPARE(textOf(w, AgeBox), QString());
        for (const char* date : {ExamDateField, ReportDateField, ReviewDateField})
            QCOMPARE(textOf(w, QLatin1String(date)), FixedTodayText);
        QCOMPARE(textOf(w, HospitalBox), QStringLiteral("市一院"));
        QCOMPARE(entriesOf(w, HospitalBox), (QStringList{"市一院", "市二院"}));
        QCOMPARE(textOf(w, ReporterBox), QStringLiteral("王医生"));
        QCOMPARE(textOf(w, ReviewerBox), QStringLiteral("王医生"));
        QCOMPARE(entriesOf(w, ClinicalDoctorBox), QStringList{"陈医生"});
        QCOMPARE(textOf(w, ClinicalDoctorBox), QString());
        QCOMPARE(entriesOf(w, BodyPartBox), (QStringList{"胸部", "颈椎", "胸部二"}));
        QCOMPARE(textOf(w, SexBox), QStringLiteral("男"));
        QCOMPARE(textOf(w, ModalityLabel), QStringLiteral("X光"));
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("4"));
        QCOMPARE(textOf(w, TitleLabel), QStringLiteral("市一院X光检查报告书"));
        QCOMPARE(textOf(w, TitleShadowLabel), textOf(w, TitleLabel));
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("张三"));
        QCOMPARE(textOf(w, rowLabel(2)), QStringLiteral("王张山"));
        QCOMPARE(textOf(w, rowLabel(3)), QString());
        QCOMPARE(textOf(w, LoginModeLabel), QStringLiteral("用户直接进入系统"));
        for (const char* locked :
             {HospitalBox, ReviewDateField, ReviewerBox, ReporterBox, ReportDateField, ExamDateField, PrintA4Button})
            QVERIFY2(!child(w, QLatin1String(locked))->isEnabled(), locked);
        QVERIFY(child<QRadioButton>(w, XRayOption)->isChecked());
        QCOMPARE(appState().CurrentTemplateTable, QStringLiteral("X光模板"));
        QCOMPARE(w->caseList()->count(), 3);
        QVERIFY(!f.endStatus);
    }

    void emptyTablesAndNextNumber() {
        Fixture f;
        auto& db = f.createDatabase();
        MainWindow* w = start();
        QVERIFY(w);
        QCOMPARE(textOf(w, NumberLabel), QString()); // no case yet
        QCOMPARE(textOf(w, HospitalBox), QString());
        QCOMPARE(textOf(w, TitleLabel), QStringLiteral("X光检查报告书"));
        // The number is the one the next case will really get, also after the newest case was deleted.
        addCase(db, QStringLiteral("甲"), QStringLiteral("J"));
        addCase(db, QStringLiteral("乙"), QStringLiteral("Y"));
        db.execute(QStringLiteral("delete from X光病例 where id=2"));
        click(w, RefreshButton);
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("3"));
    }

    void loginModeAtStartUp_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("storedAfter");
        QTest::newRow("password marker") << "password" << QString::fromLatin1(store::PasswordLoginMarker);
        QTest::newRow("table missing") << "drop" << QString::fromLatin1(store::PasswordLoginMarker);
        QTest::newRow("no row") << "empty" << QString::fromLatin1(store::PasswordLoginMarker);
        QTest::newRow("unknown marker") << "junk" << QString::fromLatin1(store::PasswordLoginMarker);
    }
    void loginModeAtStartUp() {
        QFETCH(QString, setup);
        QFETCH(QString, storedAfter);
        Fixture f;
        auto& db = f.createDatabase(false);
        if (setup == QLatin1String("drop"))
            f.ownerDb().execute(QStringLiteral("drop table 使用控制"));
        else if (setup == QLatin1String("empty"))
            db.execute(QStringLiteral("delete from 使用控制"));
        else if (setup == QLatin1String("junk"))
            db.execute(QStringLiteral("update 使用控制 set 进入状态='whatever'"));
        app::registerWindows();
        int loginShown = 0;
        nav::registerWindow(nav::Window::Login, [&]() -> QWidget* {
            ++loginShown;
            return nullptr;
        });
        MainWindow* w = workspace::startProgram();
        if (setup == QLatin1String("drop") && asWorkstation()) {
            // The workstations' role may not make the table: the program says so and goes no further.
            QVERIFY(!w);
            QVERIFY2(workspace::startupError().contains(QStringLiteral("权限")), qPrintable(workspace::startupError()));
            QCOMPARE(loginShown, 0);
            QVERIFY(!f.ownerDb().tableExists(store::schema::UsageControlTable));
            return;
        }
        QVERIFY(w);
        QVERIFY(!w->isVisible());
        QCOMPARE(loginShown, 1);
        QCOMPARE(textOf(w, LoginModeLabel), QStringLiteral("使用密码进入系统"));
        auto c = db.select(QStringLiteral("select 进入状态 from 使用控制 order by id"));
        QVERIFY(c->next());
        QCOMPARE(*c->value(0), storedAfter);
    }

    void switchingTheLoginMode() {
        Fixture f;
        auto& db = f.createDatabase(true);
        MainWindow* w = start();
        MessageBox::setNextAnswers({MessageBox::No});
        click(w, LoginModeLabel);
        QCOMPARE(MessageBox::shownTexts().last(), QStringLiteral("真的要取消用户直接进入系统方式吗？！"));
        QCOMPARE(textOf(w, LoginModeLabel), QStringLiteral("用户直接进入系统"));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from 使用控制 where 进入状态=?"),
                           {QString::fromLatin1(store::DirectEntryMarker)}),
                 1);
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, LoginModeLabel);
        QCOMPARE(textOf(w, LoginModeLabel), QStringLiteral("使用密码进入系统"));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from 使用控制 where 进入状态=?"),
                           {QString::fromLatin1(store::PasswordLoginMarker)}),
                 1);
        // The next start asks for a login; switching back makes it skip the login again.
        delete w;
        int loginShown = 0;
        nav::registerWindow(nav::Window::Login, [&]() -> QWidget* {
            ++loginShown;
            return nullptr;
        });
        w = workspace::startProgram();
        QCOMPARE(loginShown, 1);
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, LoginModeLabel);
        QCOMPARE(MessageBox::shownTexts().last(), QStringLiteral("真的要取消使用密码进入系统方式吗？！"));
        delete w;
        w = workspace::startProgram();
        QCOMPARE(loginShown, 1);
        QVERIFY(w->isVisible());
    }

    void modalityOptions_data() {
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("modality");
        QTest::addColumn<QStringList>("bodyParts");
        QTest::newRow("X光") << 1 << "X光模板"
                             << "X光" << QStringList{"胸部", "颈椎", "胸部二"};
        QTest::newRow("CT") << 2 << "CT模板"
                            << "CT" << QStringList{};
        QTest::newRow("MR filtered") << 3 << "MR模板"
                                     << "MR" << QStringList{"头颅"};
        QTest::newRow("彩超") << 4 << "彩超模板"
                              << "彩超" << QStringList{};
        QTest::newRow("心电") << 5 << "心电模板"
                              << "心电" << QStringList{};
        QTest::newRow("脑超") << 6 << "脑超模板"
                              << "脑超" << QStringList{};
        QTest::newRow("化验 runs no query") << 7 << "化验模板"
                                            << "化验" << QStringList{};
    }
    void modalityOptions() {
        QFETCH(int, option);
        QFETCH(QString, table);
        QFETCH(QString, modality);
        QFETCH(QStringList, bodyParts);
        Fixture f;
        auto& db = f.createDatabase();
        seed(db);
        addTemplate(db, QStringLiteral("化验模板"), QStringLiteral("血常规"), QStringLiteral("血液"),
                    QStringLiteral("化验"));
        MainWindow* w = start();
        setTextOf(w, PatientNameField, QStringLiteral("病人"));
        setTextOf(w, FindingsText, QStringLiteral("旧表现"));
        setTextOf(w, AdviceText, QStringLiteral("旧建议"));
        MessageBox::setNextAnswers({MessageBox::Yes}); // the typed texts go
        click(w, ModalityOptions[option - 1]);
        QCOMPARE(appState().CurrentTemplateTable, table);
        QCOMPARE(textOf(w, ModalityLabel), modality);
        QCOMPARE(entriesOf(w, BodyPartBox), bodyParts);
        QCOMPARE(textOf(w, BodyPartBox), QString());
        QCOMPARE(textOf(w, FindingsText), QString());
        QCOMPARE(textOf(w, AdviceText), QString());
        QCOMPARE(textOf(w, PatientNameField), QStringLiteral("病人"));
        QCOMPARE(textOf(w, TitleLabel), QStringLiteral("市一院") + modality + QStringLiteral("检查报告书"));
    }

    void bodyPartAndTemplateChoice() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        click(w, MrOption); // MR: the template list of a body part is not filtered
        choose(w, BodyPartBox, QStringLiteral("头颅"));
        QCOMPARE(entriesOf(w, TemplateNameBox), (QStringList{"头MR", "头CT"}));
        MessageBox::setNextAnswers({MessageBox::Yes}); // the chosen body part goes
        click(w, XRayOption);
        setTextOf(w, AdviceText, QStringLiteral("医生写的建议"));
        choose(w, BodyPartBox, QStringLiteral("胸部二"));
        QCOMPARE(entriesOf(w, TemplateNameBox), QStringList{"胸片"});
        QCOMPARE(textOf(w, AdviceText), QString()); // a body part empties the texts
        setTextOf(w, AdviceText, QStringLiteral("医生写的建议"));
        choose(w, TemplateNameBox, QStringLiteral("胸片"));
        // The first row with the name wins, body part included; advice is never copied.
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("1"));
        QCOMPARE(textOf(w, BodyPartBox), QStringLiteral("胸部"));
        QCOMPARE(textOf(w, FindingsText), QStringLiteral("表现一"));
        QCOMPARE(textOf(w, DiagnosisText), QStringLiteral("诊断一"));
        QCOMPARE(textOf(w, AdviceText), QStringLiteral("医生写的建议"));
        QCOMPARE(textOf(w, ExamDateField), FixedTodayText);
    }

    // The wheel over a closed list changes nothing and goes on to the window beneath; an open list still scrolls
    // with it, and the arrow keys still step through a list that has the focus.
    void wheelLeavesClosedListsAlone() {
        Fixture f;
        auto& db = f.createDatabase();
        seed(db);
        addTemplate(db, QStringLiteral("X光模板"), QStringLiteral("胸部侧位"), QStringLiteral("胸部"),
                    QStringLiteral("X光"), QStringLiteral("表现三"), QStringLiteral("诊断三"));
        MainWindow* w = start();
        choose(w, BodyPartBox, QStringLiteral("胸部"));
        QCOMPARE(entriesOf(w, TemplateNameBox), (QStringList{"胸片", "胸部侧位"}));
        choose(w, TemplateNameBox, QStringLiteral("胸片"));
        choose(w, AgeBox, QStringLiteral("40"));
        const Report before = w->report();
        QCOMPARE(before.findings, QStringLiteral("表现一"));

        WheelCounter window(w);
        int turns = 0;
        for (const char* name : {TemplateNameBox, SexBox, AgeBox, BodyPartBox, ClinicalDoctorBox}) {
            for (int notches : {-1, 1, -1}) {
                turnWheel(child(w, QLatin1String(name)), notches);
                ++turns;
            }
            QVERIFY2(w->report() == before, name);
            QVERIFY2(window.count == turns, qPrintable(QString::number(window.count))); // handed on to the window
        }
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("1"));

        auto* ages = child<QComboBox>(w, AgeBox);
        ages->showPopup();
        QScrollBar* bar = ages->view()->verticalScrollBar();
        const int top = bar->value();
        turnWheel(ages->view()->viewport(), -1);
        QVERIFY2(bar->value() > top, qPrintable(QStringLiteral("%1 %2").arg(top).arg(bar->value())));
        ages->hidePopup();
        QCOMPARE(w->report(), before);

        auto* sex = child<QComboBox>(w, SexBox);
        QTest::keyClick(sex, Qt::Key_Down);
        QCOMPARE(textOf(w, SexBox), QStringLiteral("女"));
        QTest::keyClick(sex, Qt::Key_Up);
        QCOMPARE(textOf(w, SexBox), QStringLiteral("男"));
    }

    // Focus leaving a list box, or Enter in its text, chooses nothing, even where the text matches an entry: a
    // recalled report keeps every text. A choice (here the arrow key on the closed list) replaces them, and Ctrl+Z
    // brings them back.
    void leavingAListBoxChoosesNothing() {
        Fixture f;
        auto& db = f.createDatabase();
        seed(db);
        const qint64 id = addCase(db, QStringLiteral("赵六"), QStringLiteral("ZL"));
        db.execute(
            QStringLiteral("update X光病例 set 部位='胸部', 名称='胸片', 医院='市二院', 报告医师='李医生' where id=?"),
            {id});
        MainWindow* w = start();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        choose(w, BodyPartBox, QStringLiteral("胸部")); // the template list holds 胸片
        MessageBox::setNextAnswers({MessageBox::Yes});
        w->recallCase(id);
        for (const char* lock : {HospitalLock, ReporterLock})
            click(w, QLatin1String(lock));
        const Report recalled = w->report();
        QCOMPARE(recalled.findings, QStringLiteral("表现"));
        QVERIFY(!w->hasUnstoredChanges());

        for (const char* name : {BodyPartBox, TemplateNameBox, HospitalBox, ReporterBox}) {
            auto* box = child<QComboBox>(w, QLatin1String(name));
            QVERIFY2(box->findText(box->currentText()) >= 0, name); // a text that matches an entry
            box->setFocus();
            QCOMPARE(focusName(), QLatin1String(name));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY2(focusName() != QLatin1String(name), name);
            QVERIFY2(w->report() == recalled, name);
            box->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            click(w, PatientNameField); // a click elsewhere takes the focus too
            QVERIFY2(w->report() == recalled, name);
        }
        QCOMPARE(textOf(w, TitleLabel), QStringLiteral("市一院X光检查报告书"));

        auto* parts = child<QComboBox>(w, BodyPartBox);
        parts->setCurrentIndex(0);
        parts->setFocus();
        QTest::keyClick(parts, Qt::Key_Down);
        QCOMPARE(textOf(w, BodyPartBox), QStringLiteral("颈椎"));
        QCOMPARE(entriesOf(w, TemplateNameBox), QStringList{"颈椎片"});
        const std::pair<const char*, QString> texts[] = {
            {FindingsText, recalled.findings}, {DiagnosisText, recalled.diagnosis}, {AdviceText, recalled.advice}};
        for (const auto& [name, before] : texts) {
            QCOMPARE(textOf(w, QLatin1String(name)), QString());
            QTest::keyClick(child(w, QLatin1String(name)), Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(textOf(w, QLatin1String(name)), before);
        }
    }

    // Whatever replaces typed text asks first, as leaving the window does: a click on a case of the list, a case
    // found elsewhere, 清空 and a modality option. 否 keeps every field (and the option); an unchanged report, or
    // a change only in fields the action keeps, goes on without a question.
    void replacingTypedTextAsksFirst_data() {
        QTest::addColumn<QString>("way");
        for (const char* way : {"row", "found", ClearButton, MrOption})
            QTest::newRow(way) << QString::fromLatin1(way);
    }
    void replacingTypedTextAsksFirst() {
        QFETCH(QString, way);
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        click(w, RecallCaseButton);
        const auto act = [&] {
            if (way == QLatin1String("row"))
                click(w, rowLabel(1));
            else if (way == QLatin1String("found"))
                w->recallCase(2);
            else
                click(w, way);
        };
        const QString question = QStringLiteral("当前报告尚未存储，确定要放弃吗？");
        setTextOf(w, ReviewDateField, QStringLiteral("2026-01-31")); // kept by every one of them
        MessageBox::shownTexts().clear();
        act();
        QCOMPARE(MessageBox::shownTexts(), QStringList());
        click(w, ClearButton); // nothing typed since: no question either
        QCOMPARE(MessageBox::shownTexts(), QStringList());
        auto checkedOption = [&] {
            for (int i = 1; i <= 7; ++i)
                if (child<QRadioButton>(w, ModalityOptions[i - 1])->isChecked())
                    return i;
            return 0;
        };
        const int option = checkedOption();
        const QString table = appState().CurrentTemplateTable;

        choose(w, BodyPartBox, entriesOf(w, BodyPartBox).value(0));
        choose(w, TemplateNameBox, entriesOf(w, TemplateNameBox).value(0));
        setTextOf(w, PatientNameField, QStringLiteral("孙七"));
        setTextOf(w, FindingsText, QStringLiteral("口述的表现"));
        w->onActivate(); // empty physicians' boxes get their first names, as after the message box below
        const Report typed = w->report();
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::No});
        act();
        QCOMPARE(MessageBox::shownTexts(), QStringList{question});
        QCOMPARE(w->report(), typed);
        QCOMPARE(checkedOption(), option);
        QCOMPARE(appState().CurrentTemplateTable, table);
        {
            EnterOnEveryMessage enter; // the real box: Enter answers 否
            act();
            QTRY_COMPARE(enter.answers, QStringList{question + QStringLiteral(">No")});
        }
        QCOMPARE(w->report(), typed);

        MessageBox::setNextAnswers({MessageBox::Yes});
        act();
        QVERIFY(w->report().findings != typed.findings);
        QCOMPARE(textOf(w, ReviewDateField), QStringLiteral("2026-01-31"));
    }

    // 清空 after a recall: the dates are today's again and the hospital and physicians those of before the recall,
    // so that the next new report carries nothing of the recalled case; what the writer set by hand stays.
    void clearForgetsWhatARecallBrought() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        for (const char* lock : {HospitalLock, ExamDateLock, ReportDateLock, ReporterLock, ReviewerLock})
            click(w, QLatin1String(lock));
        choose(w, HospitalBox, QStringLiteral("市二院"));
        choose(w, ReporterBox, QStringLiteral("李医生"));
        click(w, RecallCaseButton);
        MessageBox::setNextAnswers({MessageBox::Yes}); // the chosen hospital and physician give way to the case's
        click(w, rowLabel(0));
        click(w, rowLabel(1)); // a second recall: what came before the first is what returns
        QCOMPARE(textOf(w, ExamDateField), QStringLiteral("检查日期-2"));
        QCOMPARE(textOf(w, HospitalBox), QStringLiteral("医院-2"));
        click(w, ClearButton);
        QCOMPARE(textOf(w, ExamDateField), FixedTodayText);
        QCOMPARE(textOf(w, ReportDateField), FixedTodayText);
        QCOMPARE(textOf(w, HospitalBox), QStringLiteral("市二院"));
        QCOMPARE(textOf(w, ReporterBox), QStringLiteral("李医生"));
        QCOMPARE(textOf(w, ReviewerBox), QStringLiteral("王医生"));
        QCOMPARE(textOf(w, PatientNameField), QString());

        // Set by hand after the recall: the dates and the hospital stay, the physicians are emptied as always.
        click(w, rowLabel(1));
        setTextOf(w, ExamDateField, QStringLiteral("2026-12-01"));
        setTextOf(w, HospitalBox, QStringLiteral("市三院"));
        setTextOf(w, ReporterBox, QStringLiteral("进修医生"));
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, ClearButton);
        QCOMPARE(textOf(w, ExamDateField), QStringLiteral("2026-12-01"));
        QCOMPARE(textOf(w, ReportDateField), FixedTodayText);
        QCOMPARE(textOf(w, HospitalBox), QStringLiteral("市三院"));
        QCOMPARE(textOf(w, ReporterBox), QString());

        // Without a recall, 清空 keeps the dates and the hospital as they are.
        setTextOf(w, ReportDateField, QStringLiteral("2026-11-30"));
        click(w, ClearButton);
        QCOMPARE(textOf(w, ReportDateField), QStringLiteral("2026-11-30"));

        // The next new report after a recall and 清空 is stored with today's dates and the hospital of before.
        MessageBox::setNextAnswers({MessageBox::Yes}); // the typed report date goes
        click(w, rowLabel(0));
        click(w, ClearButton);
        choose(w, BodyPartBox, QStringLiteral("胸部"));
        choose(w, TemplateNameBox, QStringLiteral("胸片"));
        setTextOf(w, PatientNameField, QStringLiteral("新病人"));
        QCOMPARE(textOf(w, ModalityLabel), QStringLiteral("X光")); // the template's modality is back
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, StoreCaseButton);
        auto stored =
            f.db().select(QStringLiteral("select 检查日期, 报告日期, 医院, 影像分类 from X光病例 where 姓名=?"),
                          {QStringLiteral("新病人")});
        QVERIFY(stored->next());
        QCOMPARE(stored->value(0).value_or(QString()), FixedTodayText);
        QCOMPARE(stored->value(1).value_or(QString()), FixedTodayText);
        QCOMPARE(stored->value(2).value_or(QString()), QStringLiteral("市三院"));
        QCOMPARE(stored->value(3).value_or(QString()), QStringLiteral("X光"));
    }

    // The findings and diagnosis a template replaced come back with Ctrl+Z, each in its own box.
    void undoBringsBackWhatATemplateReplaced() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        choose(w, BodyPartBox, QStringLiteral("胸部"));
        auto* findings = child<QPlainTextEdit>(w, FindingsText);
        auto* diagnosis = child<QPlainTextEdit>(w, DiagnosisText);
        typeText(findings, QStringLiteral("右肺上叶结节\n边界清"));
        typeText(diagnosis, QStringLiteral("待查"));
        choose(w, TemplateNameBox, QStringLiteral("胸片"));
        QCOMPARE(textOf(w, FindingsText), QStringLiteral("表现一"));
        QCOMPARE(textOf(w, DiagnosisText), QStringLiteral("诊断一"));
        QCOMPARE(findings->textCursor().position(), 0);

        QTest::keyClick(findings, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(textOf(w, FindingsText), QStringLiteral("右肺上叶结节\n边界清"));
        QCOMPARE(textOf(w, DiagnosisText), QStringLiteral("诊断一"));
        QTest::keyClick(diagnosis, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(textOf(w, DiagnosisText), QStringLiteral("待查"));
        // And forward again.
        QTest::keyClick(findings, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(textOf(w, FindingsText), QStringLiteral("表现一"));
        QCOMPARE(w->report().templateName, QStringLiteral("胸片"));
    }

    // Tab and Shift+Tab go from field to field in the order of the report, out of the texts too, which take no tab
    // from the keyboard; a pasted tab stays. Unlocked dates and physicians follow the advice.
    void tabFollowsTheReport() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        const QStringList order{BodyPartBox,       PatientNameField, SexBox,       AgeBox,        FilmNumberField,
                                ClinicalDoctorBox, TemplateNameBox,  FindingsText, DiagnosisText, AdviceText};
        child(w, order.first())->setFocus();
        QCOMPARE(focusName(), order.first());
        for (const QString& next : order.mid(1)) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(focusName(), next);
        }
        // The dates, physicians and hospital are locked: the lock boxes and buttons come next.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(qobject_cast<QAbstractButton*>(QApplication::focusWidget()), qPrintable(focusName()));
        for (qsizetype i = order.size() - 1; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(focusName(), order[i]);
        }
        for (const char* name : {FindingsText, DiagnosisText, AdviceText})
            QCOMPARE(textOf(w, QLatin1String(name)), QString());

        click(w, ExamDateLock); // the examination date unlocked
        child(w, AdviceText)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusName(), QLatin1String(ExamDateField));

        auto* findings = child<QPlainTextEdit>(w, FindingsText);
        findings->setFocus();
        QApplication::clipboard()->setText(QStringLiteral("第一\t第二"));
        QTest::keyClick(findings, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(textOf(w, FindingsText), QStringLiteral("第一\t第二"));
    }

    // While the case list is closed, its list and buttons beyond the window's edge take no focus from Tab.
    void tabSkipsTheClosedCaseList() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        const auto reached = [&] {
            QSet<QString> names;
            child(w, BodyPartBox)->setFocus();
            for (int i = 0; i < 80; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                names << focusName();
            }
            return names;
        };
        const QSet<QString> closed = reached();
        QVERIFY(closed.contains(ExitButton));
        for (const char* name : {RefreshButton, FindButton, names::paged_list::Thumb})
            QVERIFY2(!closed.contains(QLatin1String(name)), name);
        click(w, RecallCaseButton);
        const QSet<QString> open = reached();
        for (const char* name : {RefreshButton, FindButton, names::paged_list::Thumb})
            QVERIFY2(open.contains(QLatin1String(name)), name);
    }

    // Every activation reads the physicians and hospitals anew, and keeps the names in the boxes: a search does not
    // put another physician on the report. An empty box gets the first entry.
    void activationKeepsTheChosenNames() {
        Fixture f;
        auto& db = f.createDatabase();
        seed(db);
        MainWindow* w = start();
        for (const char* lock : {HospitalLock, ReporterLock, ReviewerLock})
            click(w, QLatin1String(lock));
        choose(w, ReporterBox, QStringLiteral("李医生"));
        choose(w, HospitalBox, QStringLiteral("市二院"));
        setTextOf(w, ReviewerBox, QString());
        addDirectoryEntry(db, store::schema::PhysiciansTable, QStringLiteral("医师姓名"), QStringLiteral("赵医生"));

        click(w, RecallCaseButton);
        click(w, FindButton);
        click(codes::KeypadWindow::current(), names::keypad_window::letterButton(u'z'));
        click(codes::KeypadWindow::current(), names::keypad_window::BackButton);
        QTRY_VERIFY(!w->keypadSearchPending());
        QCOMPARE(w->caseList()->count(), 2);
        QCOMPARE(textOf(w, ReporterBox), QStringLiteral("李医生"));
        QCOMPARE(textOf(w, HospitalBox), QStringLiteral("市二院"));
        QCOMPARE(textOf(w, ReviewerBox), QStringLiteral("王医生"));
        QCOMPARE(entriesOf(w, ReporterBox), (QStringList{"王医生", "李医生", "赵医生"}));
        QCOMPARE(textOf(w, TitleLabel), QStringLiteral("市二院X光检查报告书"));

        // A recalled case's physicians, and a typed name, stay too.
        MessageBox::setNextAnswers({MessageBox::Yes}); // the chosen names give way to the case's
        click(w, rowLabel(0));
        QCOMPARE(textOf(w, ReporterBox), QStringLiteral("报告医师"));
        setTextOf(w, ReviewerBox, QStringLiteral("进修医生"));
        w->onActivate();
        QCOMPARE(textOf(w, ReporterBox), QStringLiteral("报告医师"));
        QCOMPARE(textOf(w, ReviewerBox), QStringLiteral("进修医生"));
    }

    void editingAids() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        click(w, ExamDateLock);
        QVERIFY(child(w, ExamDateField)->isEnabled());
        click(w, ExamDateLock);
        QVERIFY(!child(w, ExamDateField)->isEnabled());
        click(w, PrintA4Lock);
        QVERIFY(child(w, PrintA4Button)->isEnabled());
        QVERIFY(child(w, PrintB5Button)->isEnabled());

        // The title follows a hospital chosen from the list, not a typed one.
        click(w, HospitalLock);
        choose(w, HospitalBox, QStringLiteral("市二院"));
        QCOMPARE(textOf(w, TitleLabel), QStringLiteral("市二院X光检查报告书"));
        QCOMPARE(textOf(w, TitleShadowLabel), QStringLiteral("市二院X光检查报告书"));
        setTextOf(w, HospitalBox, QStringLiteral("手写医院"));
        QCOMPARE(textOf(w, TitleLabel), QStringLiteral("市二院X光检查报告书"));

        for (const char* name : {PatientNameField, FilmNumberField, FindingsText, DiagnosisText, AdviceText, AgeBox,
                                 TemplateNameBox, BodyPartBox})
            setTextOf(w, QLatin1String(name), QStringLiteral("内容"));
        setTextOf(w, SexBox, QStringLiteral("女"));
        setTextOf(w, ExamDateField, QStringLiteral("2020-01-01"));
        MessageBox::setNextAnswers({MessageBox::Yes}); // what was typed goes
        click(w, ClearButton);
        for (const char* name : {PatientNameField, FilmNumberField, FindingsText, DiagnosisText, AdviceText, AgeBox,
                                 TemplateNameBox, BodyPartBox, ModalityLabel, NumberLabel, ReporterBox, ReviewerBox})
            QVERIFY2(textOf(w, QLatin1String(name)).isEmpty(), name);
        QCOMPARE(textOf(w, SexBox), QStringLiteral("女"));
        QCOMPARE(textOf(w, ExamDateField), QStringLiteral("2020-01-01"));
        QCOMPARE(textOf(w, HospitalBox), QStringLiteral("手写医院"));
        click(w, TodaysDatesButton);
        for (const char* date : {ExamDateField, ReportDateField, ReviewDateField})
            QCOMPARE(textOf(w, QLatin1String(date)), FixedTodayText);
    }

    void leavingAndReturningReloadsTheWorkspace() {
        Fixture f;
        seed(f.createDatabase(false));
        app::registerWindows();
        int loginShown = 0;
        nav::registerWindow(nav::Window::Login, [&]() -> QWidget* {
            ++loginShown;
            // Stands in for a successful login, which shows the hidden main window.
            QTimer::singleShot(0, [] { nav::revealMain(); });
            return nullptr;
        });
        QWidget* hospitals = nullptr;
        nav::registerWindow(nav::Window::Hospitals, [&]() -> QWidget* {
            hospitals = new QWidget;
            hospitals->show();
            return hospitals;
        });
        QPointer<MainWindow> first = workspace::startProgram();
        QCOMPARE(loginShown, 1);
        QTRY_VERIFY(first->isVisible());
        setTextOf(first, PatientNameField, QStringLiteral("张三"));
        click(first, CtOption);
        MessageBox::setNextAnswers({MessageBox::Yes}); // the typed name may go
        click(first, HospitalsButton);
        QTRY_VERIFY(first.isNull()); // unloaded
        QVERIFY(hospitals && hospitals->isVisible());
        QCOMPARE(appState().MainWindowEntered, 1);
        QVERIFY(!f.endStatus);
        delete hospitals;
        auto* again = qobject_cast<MainWindow*>(nav::show(nav::Window::Main));
        QVERIFY(again && again->isVisible());
        QCOMPARE(loginShown, 1);
        QCOMPARE(textOf(again, PatientNameField), QString());
        QCOMPARE(textOf(again, ModalityLabel), QStringLiteral("X光"));
        QCOMPARE(textOf(again, SexBox), QStringLiteral("男"));
        QCOMPARE(textOf(again, ExamDateField), FixedTodayText);
        QCOMPARE(textOf(again, NumberLabel), QStringLiteral("4"));
        QCOMPARE(appState().CurrentTemplateTable, QStringLiteral("X光模板"));
    }

    void standardButtonsSpeakChinese() {
        app::setUpApplication();
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
        // Qt's Chinese texts carry a keyboard mnemonic, shown as 是(Y).
        auto shown = [&](QMessageBox::StandardButton b) {
            return box.button(b)->text().remove(QRegularExpression(QStringLiteral("\\(&.\\)"))).remove(u'&');
        };
        QCOMPARE(shown(QMessageBox::Yes), QStringLiteral("是"));
        QCOMPARE(shown(QMessageBox::No), QStringLiteral("否"));
        QCOMPARE(shown(QMessageBox::Ok), QStringLiteral("确定"));
        QCOMPARE(shown(QMessageBox::Cancel), QStringLiteral("取消"));
    }

    // A report with unstored changes is not dropped without a word by any way out of the workspace: 否 (also the
    // answer of Enter) keeps everything as it was; 是 leaves. An unchanged report leaves without a question.
    void leavingAskesBeforeDiscardingTheReport_data() {
        QTest::addColumn<QString>("way"); // a button, or "close" for the window's own close button
        for (const char* way : {PhysiciansButton, HospitalsButton, ClinicalDoctorsButton, UsersButton,
                                ChangePasswordButton, ExitButton, "close"})
            QTest::newRow(way) << QString::fromLatin1(way);
    }
    void leavingAskesBeforeDiscardingTheReport() {
        QFETCH(QString, way);
        Fixture f;
        seed(f.createDatabase());
        app::registerWindows();
        bool opened = false;
        for (nav::Window other : {nav::Window::Physicians, nav::Window::Hospitals, nav::Window::ClinicalDoctors,
                                  nav::Window::Users, nav::Window::ChangePassword})
            nav::registerWindow(other, [&]() -> QWidget* {
                opened = true;
                return nullptr;
            });
        QPointer<MainWindow> w = workspace::startProgram();
        auto leave = [&] {
            if (way == QLatin1String("close"))
                w->close();
            else
                click(w, way);
        };
        auto left = [&] { return opened || f.endStatus.has_value(); };
        const QString question = QStringLiteral("当前报告尚未存储，确定要放弃吗？");

        choose(w, BodyPartBox, QStringLiteral("颈椎"));
        choose(w, TemplateNameBox, QStringLiteral("颈椎片"));
        setTextOf(w, FindingsText, QStringLiteral("口述的表现"));
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::No});
        leave();
        QCOMPARE(MessageBox::shownTexts(), QStringList{question});
        QVERIFY(!left());
        QVERIFY(w && w->isVisible());
        QCOMPARE(textOf(w, FindingsText), QStringLiteral("口述的表现"));
        {
            EnterOnEveryMessage enter; // the real box: Enter answers 否
            leave();
            QTRY_COMPARE(enter.answers, QStringList{question + QStringLiteral(">No")});
        }
        QVERIFY(!left());

        MessageBox::setNextAnswers({MessageBox::Yes});
        leave();
        QVERIFY(left());
    }

    // ---- the draft of the report being written ----

    // A report typed and then left without a normal way out (a crash: the windows are gone, nothing ran) is offered
    // at the next start: 是 brings back every field and the modality, still unstored; 否 throws the draft away.
    void aDraftIsOfferedAfterAnAbnormalEnd_data() {
        QTest::addColumn<bool>("restore");
        QTest::newRow("是") << true;
        QTest::newRow("否") << false;
    }
    void aDraftIsOfferedAfterAnAbnormalEnd() {
        QFETCH(bool, restore);
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        click(w, MrOption); // MR
        choose(w, BodyPartBox, QStringLiteral("头颅"));
        choose(w, TemplateNameBox, QStringLiteral("头MR"));
        setTextOf(w, PatientNameField, QStringLiteral("张三"));
        setTextOf(w, AgeBox, QStringLiteral("47"));
        setTextOf(w, ClinicalDoctorBox, QStringLiteral("陈医生"));
        setTextOf(w, FindingsText, QStringLiteral("口述的表现\n第二行"));
        setTextOf(w, AdviceText, QStringLiteral("随访"));
        const Report typed = w->report();
        const QStringList templateNames = entriesOf(w, TemplateNameBox);
        QTRY_VERIFY_WITH_TIMEOUT(draftHolds(typed), DraftWaitMs);
        QCOMPARE(draftInTable()->templateTable, QStringLiteral("MR模板"));
        QVERIFY(qAbs(draftInTable()->savedAt.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        const QDateTime draftSaved = draftInTable()->savedAt;

        closeWindows(); // the end of the process, as a crash ends it: no way out ran
        QVERIFY(!f.endStatus);
        resetAppState();
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({restore ? MessageBox::Yes : MessageBox::No});
        MainWindow* again = start();
        // The question names whose report it is and when it was kept.
        QTRY_COMPARE(MessageBox::shownTexts().size(), 1);
        const QString question = MessageBox::shownTexts().first();
        QVERIFY2(question.startsWith(QStringLiteral("恢复上次未存储的报告？")), qPrintable(question));
        QVERIFY2(question.contains(QStringLiteral("姓名：张三")), qPrintable(question));
        QVERIFY2(question.contains(draftSaved.toLocalTime().toString(u"yyyy-MM-dd HH:")), qPrintable(question));
        if (restore) {
            Report expected = typed;
            expected.number = QStringLiteral("4"); // the next number, as the load shows it
            QCOMPARE(again->report(), expected);
            QVERIFY(child<QRadioButton>(again, MrOption)->isChecked());
            QCOMPARE(appState().CurrentTemplateTable, QStringLiteral("MR模板"));
            QCOMPARE(entriesOf(again, BodyPartBox), QStringList{QStringLiteral("头颅")});
            QCOMPARE(entriesOf(again, TemplateNameBox), templateNames);
            QCOMPARE(textOf(again, TitleLabel), QStringLiteral("市一院MR检查报告书"));
            QVERIFY(again->hasUnstoredChanges());
            // Kept as a draft again, and asked about on leaving.
            QTRY_VERIFY_WITH_TIMEOUT(draftHolds(expected), DraftWaitMs);
            MessageBox::setNextAnswers({MessageBox::No});
            click(again, ExitButton);
            QCOMPARE(MessageBox::shownTexts().last(), QStringLiteral("当前报告尚未存储，确定要放弃吗？"));
            QVERIFY(!f.endStatus);
        } else {
            QVERIFY(!draftInTable());
            QCOMPARE(textOf(again, PatientNameField), QString());
            QCOMPARE(textOf(again, ModalityLabel), QStringLiteral("X光"));
            QCOMPARE(appState().CurrentTemplateTable, QStringLiteral("X光模板"));
            QVERIFY(!again->hasUnstoredChanges());
            QTest::qWait(OneTickMs);
            QVERIFY(!draftInTable());
        }
    }

    // The draft goes with every normal end of the report: stored, emptied, typed back to what it was, discarded on
    // leaving. A report without changes leaves none, and a draft that cannot be saved interrupts nobody.
    void theDraftGoesWithTheReport() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        auto typeReport = [&](const QString& name) {
            choose(w, BodyPartBox, QStringLiteral("胸部"));
            choose(w, TemplateNameBox, QStringLiteral("胸片"));
            setTextOf(w, PatientNameField, name);
            setTextOf(w, FindingsText, name + QStringLiteral("的表现"));
            QTRY_VERIFY_WITH_TIMEOUT(draftHolds(w->report()), DraftWaitMs);
        };
        QTest::qWait(OneTickMs);
        QVERIFY(!draftInTable()); // nothing typed

        typeReport(QStringLiteral("张三"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, StoreCaseButton); // 存储病例
        // (On a server the message names the case's number too.)
        QVERIFY2(MessageBox::shownTexts().value(1).startsWith(QStringLiteral("存储完毕！")),
                 qPrintable(MessageBox::shownTexts().join(u'|')));
        QVERIFY(!draftInTable());

        typeReport(QStringLiteral("李四"));
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, ClearButton); // 清空
        QVERIFY(!draftInTable());
        QTest::qWait(OneTickMs);
        QVERIFY(!draftInTable());

        const QString before = textOf(w, PatientNameField);
        setTextOf(w, PatientNameField, QStringLiteral("王五"));
        QTRY_VERIFY_WITH_TIMEOUT(draftInTable(), DraftWaitMs);
        setTextOf(w, PatientNameField, before); // unchanged again
        QTRY_VERIFY_WITH_TIMEOUT(!draftInTable(), DraftWaitMs);

        // The table refuses the draft: no message, nothing saved; once it takes it again, the draft is there.
        refuseWrites(f.ownerDb(), store::schema::DraftsTable, QStringLiteral("insert"));
        MessageBox::shownTexts().clear();
        setTextOf(w, PatientNameField, QStringLiteral("赵六"));
        QTest::qWait(OneTickMs);
        QCOMPARE(MessageBox::shownTexts(), QStringList());
        QVERIFY(!draftInTable());
        allowWrites(f.ownerDb(), store::schema::DraftsTable, QStringLiteral("insert"));
        QTRY_VERIFY_WITH_TIMEOUT(draftHolds(w->report()), DraftWaitMs);

        MessageBox::setNextAnswers({MessageBox::Yes}); // discarded on purpose
        click(w, ExitButton);
        QCOMPARE(f.endStatus, std::optional<int>(0));
        QVERIFY(!draftInTable());
    }

    void anUnchangedReportLeavesWithoutAQuestion() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        MessageBox::shownTexts().clear();
        click(w, RecallCaseButton);
        click(w, rowLabel(0));   // a recalled case, unchanged
        click(w, RefreshButton); // the next number on screen is no change of the report
        click(w, ExitButton);
        QCOMPARE(MessageBox::shownTexts(), QStringList());
        QCOMPARE(f.endStatus, std::optional<int>(0));
    }

    void exitEndsTheProgram() {
        Fixture f;
        f.createDatabase();
        MainWindow* w = start();
        click(w, ExitButton);
        QCOMPARE(f.endStatus, std::optional<int>(0));
    }

    void panelAndRecall() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        const int normal = w->width();
        click(w, RecallCaseButton);
        QVERIFY(w->panelOpen());
        QVERIFY(w->width() > normal);
        click(w, RecallCaseButton);
        QCOMPARE(w->width(), normal);
        click(w, RecallCaseButton);

        setTextOf(w, ReviewDateField, QStringLiteral("2026-01-31"));
        setTextOf(w, ClinicalDoctorBox, QStringLiteral("陈医生"));
        click(w, rowLabel(1)); // 李四, a CT case
        QCOMPARE(textOf(w, ModalityLabel), QStringLiteral("CT"));
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("2"));
        QCOMPARE(textOf(w, PatientNameField), QStringLiteral("李四"));
        QCOMPARE(textOf(w, SexBox), QStringLiteral("性别-2"));
        QCOMPARE(textOf(w, FindingsText), QStringLiteral("表现-2"));
        QCOMPARE(textOf(w, HospitalBox), QStringLiteral("医院-2"));
        // Untouched by a recall: review date, clinical doctor, title, modality option, template table.
        QCOMPARE(textOf(w, ReviewDateField), QStringLiteral("2026-01-31"));
        QCOMPARE(textOf(w, ClinicalDoctorBox), QStringLiteral("陈医生"));
        QCOMPARE(textOf(w, TitleLabel), QStringLiteral("市一院X光检查报告书"));
        QVERIFY(child<QRadioButton>(w, XRayOption)->isChecked());
        QCOMPARE(appState().CurrentTemplateTable, QStringLiteral("X光模板"));

        // A click on an empty row empties the report fields and sets nothing.
        click(w, rowLabel(5));
        QCOMPARE(textOf(w, PatientNameField), QString());
        QCOMPARE(textOf(w, NumberLabel), QString());
        QCOMPARE(textOf(w, ReviewDateField), QStringLiteral("2026-01-31"));
    }

    void keypadSearch() {
        Fixture f;
        auto& db = f.createDatabase();
        seed(db);
        addCase(db, QStringLiteral("无码"), QString()); // empty code
        db.execute(QStringLiteral("update X光病例 set 编码=NULL where id=4"));
        MainWindow* w = start();
        click(w, RecallCaseButton);
        click(w, FindButton);
        QVERIFY(w->keypadSearchPending());
        auto* keypad = codes::KeypadWindow::current();
        QVERIFY(keypad);
        click(keypad, names::keypad_window::letterButton(u'z'));
        click(keypad, names::keypad_window::letterButton(u's'));
        QCOMPARE(keypad->code(), QStringLiteral("zs"));
        QCOMPARE(textOf(keypad, names::keypad_window::CodeField), QStringLiteral("zs"));
        // Nothing is searched until the list window is active again.
        QCOMPARE(w->caseList()->count(), 4);
        click(keypad, names::keypad_window::BackButton);
        QTRY_VERIFY(!w->keypadSearchPending());
        QCOMPARE(w->caseList()->count(), 2);
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("张三"));
        QCOMPARE(textOf(w, rowLabel(1)), QStringLiteral("王张山"));
        QCOMPARE(w->caseList()->thumbTop(), 360.0);
        click(w, rowLabel(1));
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("3"));
        // Another activation without a new search changes nothing.
        w->onActivate();
        QCOMPARE(w->caseList()->count(), 2);

        // The empty code lists every case that has a code.
        click(w, FindButton);
        keypad = codes::KeypadWindow::current();
        click(keypad, names::keypad_window::letterButton(u'a'));
        click(keypad, names::keypad_window::ClearButton);
        QCOMPARE(keypad->code(), QString());
        QCOMPARE(textOf(keypad, names::keypad_window::CodeField), QString());
        click(keypad, names::keypad_window::BackButton);
        QTRY_VERIFY(!w->keypadSearchPending());
        QCOMPARE(w->caseList()->count(), 3);

        // Refresh lists everything again.
        click(w, RefreshButton);
        QCOMPARE(w->caseList()->count(), 4);
    }

    // Letters typed into the keypad's box count as clicked ones; other characters are refused.
    void lettersTypedOnTheKeypad() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        click(w, RecallCaseButton);
        click(w, FindButton);
        auto* keypad = codes::KeypadWindow::current();
        auto* box = child<QLineEdit>(keypad, names::keypad_window::CodeField);
        QTest::keyClicks(box, QStringLiteral("zs"));
        QTest::keyClick(box, Qt::Key_1);
        QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QStringLiteral("张"), Qt::NoModifier);
        typeText(box, QStringLiteral("张"));
        QCOMPARE(keypad->code(), QStringLiteral("zs"));
        QCOMPARE(box->text(), QStringLiteral("zs"));
        QCOMPARE(w->caseList()->count(), 3);
        click(keypad, names::keypad_window::BackButton);
        QTRY_VERIFY(!w->keypadSearchPending());
        QCOMPARE(w->caseList()->count(), 2);
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("张三"));
        QCOMPARE(textOf(w, rowLabel(1)), QStringLiteral("王张山"));

        // Capitals, and letters typed after clicked ones.
        click(w, FindButton);
        keypad = codes::KeypadWindow::current();
        click(keypad, names::keypad_window::letterButton(u'l'));
        QTest::keyClick(child(keypad, names::keypad_window::CodeField), Qt::Key_S, Qt::ShiftModifier);
        QCOMPARE(keypad->code(), QStringLiteral("ls"));
        QCOMPARE(textOf(keypad, names::keypad_window::CodeField), QStringLiteral("ls"));
        click(keypad, names::keypad_window::BackButton);
        QTRY_VERIFY(!w->keypadSearchPending());
        QCOMPARE(w->caseList()->count(), 1);
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("李四"));
    }

    // Saved as a PDF file where no printer is installed, the report is offered under the patient's name, the
    // report's number and its date.
    void pdfFileNamedAfterTheReport() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        setTextOf(w, PatientNameField, QStringLiteral("赵/六"));
        choose(w, BodyPartBox, QStringLiteral("胸部"));
        choose(w, TemplateNameBox, QStringLiteral("胸片"));
        setTextOf(w, ReportDateField, QStringLiteral("2026-12-13"));
        const auto seams = qScopeGuard([] {
            print::setPrinterFactory({});
            print::setPdfPathChooser({});
        });
        print::setPrinterFactory([] { return std::unique_ptr<QPrinter>(); });
        QStringList suggested;
        print::setPdfPathChooser([&](QWidget*, const QString& path) {
            suggested << path;
            return QString(); // cancelled
        });
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Yes});
        click(w, PrintB5Button);
        QCOMPARE(suggested.size(), 1);
        QCOMPARE(QFileInfo(suggested.first()).fileName(),
                 QStringLiteral("赵_六-%1-2026-12-13.pdf").arg(textOf(w, NumberLabel)));
        QVERIFY(!textOf(w, NumberLabel).isEmpty());
        QCOMPARE(textOf(w, PatientNameField), QStringLiteral("赵/六"));
    }

    void refreshAfterScrolling() {
        Fixture f;
        auto& db = f.createDatabase();
        for (int i = 0; i < 100; ++i)
            addCase(db, QStringLiteral("病人%1").arg(i), QStringLiteral("BR"));
        MainWindow* w = start();
        auto* list = w->caseList();
        QCOMPARE(list->thumbTop(), 360.0);
        list->thumbPressed(360 + 50);      // 50 twips into the thumb
        list->thumbMoved(360 + 50 + 2400); // 2400 twips down
        list->thumbReleased();
        QCOMPARE(list->thumbTop(), 2760.0);
        QCOMPARE(list->firstVisible(), 35); // floor(2360 / (240 / (100 / 28)))
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("病人35"));
        click(w, rowLabel(0));
        QCOMPARE(textOf(w, PatientNameField), QStringLiteral("病人35"));
        click(w, RefreshButton);
        QCOMPARE(list->firstVisible(), 0);
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("病人0"));
        click(w, rowLabel(0));
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("1"));
    }

    // The case list by the keyboard: Tab reaches it, the arrows, pages, Home and End move the marked row and Enter
    // recalls it as a click does; the wheel scrolls, and the thumb dragged to the bottom shows the last cases.
    void caseListByKeyboardAndWheel() {
        Fixture f;
        auto& db = f.createDatabase();
        for (int i = 0; i < 100; ++i)
            addCase(db, QStringLiteral("病人%1").arg(i), QStringLiteral("BR"));
        MainWindow* w = start();
        QVERIFY(QTest::qWaitForWindowActive(w));
        click(w, RecallCaseButton);
        PagedList* list = w->caseList();
        QWidget* search = child(w, FindButton);
        search->setFocus();
        QTest::keyClick(search, Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        QCOMPARE(focus, list->thumb());
        QTest::keyClick(focus, Qt::Key_Down);
        QTest::keyClick(focus, Qt::Key_Return);
        QCOMPARE(textOf(w, PatientNameField), QStringLiteral("病人1"));
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("2"));
        QCOMPARE(QApplication::focusWidget(), focus); // on to the next case from here
        QTest::keyClick(focus, Qt::Key_End);
        QCOMPARE(textOf(w, rowLabel(27)), QStringLiteral("病人99"));
        QTest::keyClick(focus, Qt::Key_Enter);
        QCOMPARE(textOf(w, PatientNameField), QStringLiteral("病人99"));
        QTest::keyClick(focus, Qt::Key_Home);
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("病人0"));
        QCOMPARE(list->thumbTop(), 400.0);

        turnWheel(child(w, rowLabel(3)), -2);
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("病人6"));
        QCOMPARE(list->firstVisible(), *firstVisibleIndex(list->thumbTop(), 100, CaseListGeometry));

        list->thumbPressed(list->thumbTop() + 50);
        list->thumbMoved(list->thumbTop() + 50 + 20000); // far below the track
        list->thumbReleased();
        QCOMPARE(list->thumbTop(), 8800.0);
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("病人72"));
        QCOMPARE(textOf(w, rowLabel(27)), QStringLiteral("病人99"));
        click(w, rowLabel(27));
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("100"));
        QVERIFY(MessageBox::shownTexts().isEmpty());
    }

    // Store and print answer to their shortcuts from a report field, by the buttons' own road: the questions, the
    // PDF offered where no printer is, and the A4 button's lock, which is named.
    void storeAndPrintShortcuts() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        QVERIFY(QTest::qWaitForWindowActive(w));
        setTextOf(w, PatientNameField, QStringLiteral("赵六"));
        choose(w, BodyPartBox, QStringLiteral("胸部"));
        choose(w, TemplateNameBox, QStringLiteral("胸片"));
        auto* findings = child<QPlainTextEdit>(w, FindingsText);
        findings->setFocus();
        findings->setPlainText(QStringLiteral("两肺纹理清晰"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        QTest::keyClick(findings, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(MessageBox::shownTexts().size(), 2);
        QCOMPARE(MessageBox::shownTexts().first(), QStringLiteral("真的要存储该病例吗？！"));
        QVERIFY(MessageBox::shownTexts().last().startsWith(QStringLiteral("存储完毕！")));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例 where 姓名='赵六'")), 1);
        QCOMPARE(findings->toPlainText(), QStringLiteral("两肺纹理清晰"));

        const auto seams = qScopeGuard([] {
            print::setPrinterFactory({});
            print::setPdfPathChooser({});
        });
        print::setPrinterFactory([] { return std::unique_ptr<QPrinter>(); });
        int offered = 0;
        print::setPdfPathChooser([&](QWidget*, const QString&) {
            ++offered;
            return QString(); // cancelled
        });
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Yes});
        QTest::keyClick(findings, Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(offered, 1);
        MessageBox::shownTexts().clear();
        QTest::keyClick(findings, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(MessageBox::shownTexts(), QStringList{"“A4打印”按钮已锁定，请先点选它右边的小方框。"});
        QCOMPARE(offered, 1);
        click(w, PrintA4Lock);
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Yes});
        QTest::keyClick(findings, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(offered, 2);
        QCOMPARE(findings->toPlainText(), QStringLiteral("两肺纹理清晰"));
    }

    // The windows of the commands open beside the main window, never over the patient's fields, and Esc closes them.
    void commandWindowsStandBesideAndCloseOnEscape() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->recallCase(1); // for the history
        const QRect nameFields(w->geometry().left(), w->frameGeometry().top(), twipsToPixels(2520),
                               w->frameGeometry().height());
        const std::pair<Qt::Key, const char*> commands[] = {{Qt::Key_F, "CaseSearchWindow"},
                                                            {Qt::Key_T, "StatsWindow"},
                                                            {Qt::Key_D, "DeletedCasesWindow"},
                                                            {Qt::Key_H, "CaseHistoryWindow"}};
        for (const auto& [key, name] : commands) {
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w));
            QTest::keyClick(w, key, Qt::ControlModifier);
            QPointer<QWidget> opened = w->findChild<QWidget*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
            QVERIFY2(opened && opened->isVisible(), name);
            QVERIFY2(!opened->frameGeometry().intersects(nameFields), name);
            opened->activateWindow();
            QTRY_COMPARE(QApplication::activeWindow(), opened.data());
            QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : opened.data();
            QTest::keyClick(focus, Qt::Key_Escape);
            QTRY_VERIFY2(!opened || !opened->isVisible(), name);
        }
        QVERIFY(MessageBox::shownTexts().isEmpty());
    }

    // Enter answers Yes to a question, except where Yes deletes: there it answers No.
    void enterAnswersYesUnlessYesDeletes() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        click(w, RecallCaseButton);
        setTextOf(w, PatientNameField, QStringLiteral("赵六"));
        setTextOf(w, BodyPartBox, QStringLiteral("胸部"));
        setTextOf(w, TemplateNameBox, QStringLiteral("胸片"));
        EnterOnEveryMessage enter;
        click(w, StoreCaseButton);
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例 where 姓名='赵六'")), 1);
        click(w, rowLabel(0));
        click(w, DeleteCaseButton);
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例 where id=1")), 1);
        click(w, LoginModeLabel);
        QCOMPARE(textOf(w, LoginModeLabel), QStringLiteral("使用密码进入系统"));
        QCOMPARE(enter.answers, (QStringList{"真的要存储该病例吗？！>Yes", "存储完毕！>Ok", "真的要删除吗？！>No",
                                             "真的要取消用户直接进入系统方式吗？！>Yes"}));
    }

    // A second 查找 while the keypad is open drops the letters typed so far; only the new keypad's are searched.
    void searchTwice() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        click(w, RecallCaseButton);
        QCoreApplication::processEvents(); // as between a user's clicks
        click(w, FindButton);
        QCoreApplication::processEvents();
        click(codes::KeypadWindow::current(), names::keypad_window::letterButton(u'x'));
        click(w, FindButton);
        QCoreApplication::processEvents();
        QVERIFY(w->keypadSearchPending());
        QCOMPARE(w->caseList()->count(), 3); // closing the replaced keypad searched nothing
        auto* keypad = codes::KeypadWindow::current();
        QCOMPARE(textOf(keypad, names::keypad_window::CodeField), QString());
        click(keypad, names::keypad_window::letterButton(u'z'));
        click(keypad, names::keypad_window::letterButton(u's'));
        click(keypad, names::keypad_window::BackButton);
        QTRY_VERIFY(!w->keypadSearchPending());
        QCOMPARE(w->caseList()->count(), 2);
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("张三"));
    }

    // Without a window manager the replaced keypad's close may hand the activation back to the main window while
    // the new keypad is open: the search still runs once, with the new keypad's letters.
    void searchTwiceWithoutAWindowManager() {
        Fixture f;
        seed(f.createDatabase());
        MainWindow* w = start();
        click(w, RecallCaseButton);
        click(w, FindButton);
        click(codes::KeypadWindow::current(), names::keypad_window::letterButton(u'x'));
        click(w, FindButton);
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(w, &activate);
        QCoreApplication::processEvents();
        QVERIFY(w->keypadSearchPending());
        QCOMPARE(w->caseList()->count(), 3);
        auto* keypad = codes::KeypadWindow::current();
        click(keypad, names::keypad_window::letterButton(u'l'));
        click(keypad, names::keypad_window::letterButton(u's'));
        click(keypad, names::keypad_window::BackButton);
        QApplication::sendEvent(w, &activate);
        QTRY_VERIFY(!w->keypadSearchPending());
        QCOMPARE(w->caseList()->count(), 1);
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("李四"));
    }

    // Another workstation deletes cases after this one read its list: a row whose case is gone says so and the
    // list is read anew; a row never recalls another case than the one it shows, and nothing ends the program.
    void casesDeletedElsewhereWhileTheListIsOpen() {
        Fixture f;
        auto& db = f.createDatabase();
        {
            store::Transaction tx(db);
            for (int i = 1; i <= 4200; ++i)
                addCase(db, QStringLiteral("病人%1").arg(i), QStringLiteral("BR"));
            tx.commit();
        }
        db.execute(QStringLiteral("delete from X光病例 where id=100")); // numbers with a gap
        MainWindow* w = start();
        click(w, RecallCaseButton);
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("病人1"));
        auto other = f.otherConnection();
        other->execute(QStringLiteral("delete from X光病例 where id<=5"));

        // The row still shows a name whose case is gone.
        click(w, rowLabel(0));
        QCOMPARE(MessageBox::shownTexts().last(), QStringLiteral("该病例已不存在（可能已被删除），病例列表已刷新。"));
        QCOMPARE(w->caseList()->count(), 4194);
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("病人6"));
        click(w, rowLabel(0));
        QCOMPARE(textOf(w, PatientNameField), QStringLiteral("病人6"));

        // Deleted beyond the numbers read so far: the last rows of the list have no case any more.
        other->execute(QStringLiteral("delete from X光病例 where id between 4150 and 4154"));
        w->caseList()->showFrom(w->caseList()->count() - 28);
        QCOMPARE(textOf(w, rowLabel(27)), QString());
        click(w, rowLabel(27));
        QVERIFY(!f.endStatus);
        QCOMPARE(MessageBox::shownTexts().last(), QStringLiteral("该病例已不存在（可能已被删除），病例列表已刷新。"));
        QCOMPARE(w->caseList()->count(), 4189);
        w->caseList()->showFrom(w->caseList()->count() - 28);
        for (int row : {0, 13, 27}) {
            const QString shown = textOf(w, rowLabel(row));
            click(w, rowLabel(row));
            QCOMPARE(textOf(w, PatientNameField), shown);
        }
        QCOMPARE(textOf(w, rowLabel(27)), QStringLiteral("病人4200"));
    }

    // A fault that escapes a handler is reported; the program, the window and the report on screen stay.
    void aFaultInAHandlerEndsNothing() {
        Fixture f;
        f.createDatabase();
        MainWindow* w = start();
        setTextOf(w, PatientNameField, QStringLiteral("张三"));
        // A control of the window whose handler fails the way a range check does. (The event is the test's own:
        // unwinding through the toolkit's input handling would leave its bookkeeping of that event behind.)
        class Faulty final : public QWidget {
        public:
            using QWidget::QWidget;
            bool event(QEvent* e) override {
                if (e->type() == QEvent::User)
                    throw std::out_of_range("vector::_M_range_check");
                return QWidget::event(e);
            }
        };
        auto* faulty = new Faulty(w);
        QEvent fault(QEvent::User);
        QCOMPARE(QCoreApplication::sendEvent(faulty, &fault), false);
        QVERIFY(!f.endStatus);
        QVERIFY(w->isVisible());
        QCOMPARE(textOf(w, PatientNameField), QStringLiteral("张三"));
        QVERIFY(MessageBox::shownTexts().last().startsWith(QStringLiteral("程序内部错误")));
    }

    // The window lies inside the screen's free area, and every control of the workspace lies inside the window.
    void fitsTheScreen() {
        Fixture f;
        f.createDatabase();
        MainWindow* w = start();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(area.contains(w->frameGeometry().topLeft()),
                 qPrintable(QStringLiteral("%1,%2").arg(w->x()).arg(w->y())));
        QVERIFY(w->x() + w->width() <= area.right() + 1 || w->x() == area.left());
        const QRect inside = w->rect();
        for (QWidget* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!c->isVisibleTo(w) || c->x() >= twipsToPixels(11175) - 1)
                continue; // the case list's panel lies beyond the workspace until it is opened
            QVERIFY2(inside.contains(c->geometry()), qPrintable(c->objectName()));
        }
        // A dropped-down list's rows leave room around their text, the first one too.
        auto* ages = child<QComboBox>(w, AgeBox);
        ages->showPopup();
        const QRect first = ages->view()->visualRect(ages->model()->index(0, 0));
        QVERIFY2(first.height() >= ages->view()->fontMetrics().height() + 2,
                 qPrintable(QString::number(first.height())));
        QVERIFY(first.top() >= 0);
        ages->hidePopup();
    }

    // The main window's right-click menu and shortcuts come from the command table: none while it is empty; an
    // added command is on the menu and answers to its shortcut; on a case-list row a command for cases gets the
    // row's case.
    void commandMenuAndShortcuts() {
        using workspace::addWorkspaceCommand;
        using workspace::CommandContext;
        Fixture f;
        auto& db = f.createDatabase();
        seed(db);
        db.execute(QStringLiteral("delete from X光病例 where id=1")); // the rows show cases 2 and 3
        CommandsSetAside aside;

        MainWindow* w = start();
        const QPoint background = twipsRect(5000, 1500, 10, 10).center();
        QVERIFY(!w->childAt(background));
        QVERIFY(!rightClick(w, background));
        QVERIFY(!rightClick(w, centreOf(w, ExitButton)));
        QVERIFY(!f.endStatus);
        delete w;

        QStringList ran;
        QList<MainWindow*> windows;
        auto record = [&](const QString& name) {
            return [&, name](const CommandContext& c) {
                ran << QStringLiteral("%1 %2").arg(name).arg(c.caseId);
                windows << &c.window;
            };
        };
        QVERIFY(addWorkspaceCommand(
            {QStringLiteral("测试命令"), QKeySequence(Qt::CTRL | Qt::Key_T), false, record(QStringLiteral("命令"))}));
        QVERIFY(addWorkspaceCommand(
            {QStringLiteral("测试病例命令"), QKeySequence(Qt::Key_F9), true, record(QStringLiteral("病例命令"))}));
        w = start();
        QVERIFY(QTest::qWaitForWindowActive(w));
        click(w, RecallCaseButton); // the case list's panel

        QMenu* menu = rightClick(w, background);
        QVERIFY(menu);
        QCOMPARE(menuTexts(menu), (QStringList{"测试命令\tCtrl+T", "测试病例命令\tF9"}));
        chooseEntry(menu, 0);
        QCOMPARE(ran, QStringList{"命令 0"});
        QVERIFY(!QApplication::activePopupWidget());
        menu = rightClick(w, centreOf(w, RefreshButton)); // a button shows the window's menu
        QVERIFY(menu);
        QCOMPARE(menuTexts(menu).size(), 2);
        menu->close();

        // A row that shows a case: the commands for a case, acting on it; the right-click recalls nothing.
        menu = rightClick(w, centreOf(w, rowLabel(1)));
        QVERIFY(menu);
        QCOMPARE(menuTexts(menu), QStringList{"测试病例命令\tF9"});
        chooseEntry(menu, 0);
        QCOMPARE(ran.last(), QStringLiteral("病例命令 3"));
        QCOMPARE(textOf(w, PatientNameField), QString());
        w->caseList()->showFrom(1); // scrolled: the first row shows the second case
        menu = rightClick(w, centreOf(w, rowLabel(0)));
        QVERIFY(menu);
        chooseEntry(menu, 0);
        QCOMPARE(ran.last(), QStringLiteral("病例命令 3"));
        // An empty row is the window's background.
        menu = rightClick(w, centreOf(w, rowLabel(5)));
        QVERIFY(menu);
        QCOMPARE(menuTexts(menu).size(), 2);
        chooseEntry(menu, 1);
        QCOMPARE(ran.last(), QStringLiteral("病例命令 0"));

        // The shortcuts, also from a report field, into which they type nothing.
        QWidget* findings = child(w, FindingsText);
        findings->setFocus();
        QTest::keyClick(findings, Qt::Key_T, Qt::ControlModifier);
        QTest::keyClick(findings, Qt::Key_F9);
        QCOMPARE(ran.mid(4), (QStringList{"命令 0", "病例命令 0"}));
        QCOMPARE(textOf(w, FindingsText), QString());
        QCOMPARE(windows.count(w), windows.size());
        QVERIFY(!f.endStatus);
    }

    void commandsTheTableRefuses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::addColumn<bool>("withAction");
        QTest::newRow("closes the window") << "甲" << QKeySequence(Qt::CTRL | Qt::Key_W) << true;
        QTest::newRow("quits") << "甲" << QKeySequence(Qt::CTRL | Qt::Key_Q) << true;
        QTest::newRow("closes the program") << "甲" << QKeySequence(Qt::ALT | Qt::Key_F4) << true;
        QTest::newRow("copies") << "甲" << QKeySequence(Qt::CTRL | Qt::Key_C) << true;
        QTest::newRow("types a letter") << "甲" << QKeySequence(Qt::Key_L) << true;
        QTest::newRow("types a capital") << "甲" << QKeySequence(Qt::SHIFT | Qt::Key_L) << true;
        QTest::newRow("taken") << "甲" << QKeySequence(Qt::CTRL | Qt::Key_F) << true;
        QTest::newRow("no text") << " " << QKeySequence() << true;
        QTest::newRow("no action") << "甲" << QKeySequence() << false;
    }
    void commandsTheTableRefuses() {
        QFETCH(QString, text);
        QFETCH(QKeySequence, shortcut);
        QFETCH(bool, withAction);
        using workspace::addWorkspaceCommand;
        const std::function<void(const workspace::CommandContext&)> nothing = [](const workspace::CommandContext&) {};
        CommandsSetAside aside;
        QVERIFY(addWorkspaceCommand({QStringLiteral("已有命令"), QKeySequence(Qt::CTRL | Qt::Key_F), false, nothing}));
        const size_t before = workspace::workspaceCommands().size();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not added")));
        QVERIFY(!addWorkspaceCommand({text, shortcut, false, withAction ? nothing : nullptr}));
        QCOMPARE(workspace::workspaceCommands().size(), before);
        // The same command added again replaces itself, and may change its shortcut.
        QVERIFY(addWorkspaceCommand({QStringLiteral("已有命令"), QKeySequence(Qt::CTRL | Qt::Key_F), true, nothing}));
        QVERIFY(addWorkspaceCommand({QStringLiteral("已有命令"), QKeySequence(Qt::Key_F5), true, nothing}));
        QCOMPARE(workspace::workspaceCommands().size(), before);
        QCOMPARE(workspace::workspaceCommands().back().shortcut, QKeySequence(Qt::Key_F5));
    }

    void startUpErrors_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        if (onServer()) {
            QTest::newRow("server down") << "down" << int(store::DbErrorKind::ServerUnreachable);
            QTest::newRow("wrong password") << "password" << int(store::DbErrorKind::PasswordWrong);
            QTest::newRow("missing table") << "no tables" << int(store::DbErrorKind::NoSuchTable);
        } else {
            QTest::newRow("missing") << "missing" << int(store::DbErrorKind::FileMissing);
            QTest::newRow("wrong password") << "password" << int(store::DbErrorKind::NotADatabase);
            QTest::newRow("not a database") << "junk" << int(store::DbErrorKind::NotADatabase);
        }
    }
    void startUpErrors() {
        QFETCH(QString, kind);
        QFETCH(int, error);
        Fixture f;
        store::StoreSettings s = f.settings();
        if (kind == QLatin1String("password")) {
            f.createDatabase();
            store::closeDatabase();
            s.password = QStringLiteral("不对的密码");
            s.server.password = QStringLiteral("不对的密码");
        } else if (kind == QLatin1String("junk")) {
            QFile junk(f.settings().databasePath);
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write(QByteArray(4096, 'x'));
        } else if (kind == QLatin1String("down")) {
            s.server.host = f.path(QStringLiteral("no-server")); // a socket folder where no server listens
        }
        store::configureDatabase(s);
        app::registerWindows();
        QVERIFY(!workspace::startProgram());
        const QString message = workspace::startupError();
        // On a server, a missing table names the database it is missing from.
        const QString expected =
            onServer() && error == int(store::DbErrorKind::NoSuchTable)
                ? QStringLiteral("数据库服务器上的数据库 %1 中缺少本系统的数据表").arg(s.server.database)
                : store::DbError(store::DbErrorKind(error), {}).userMessage();
        QVERIFY2(message.startsWith(expected), qPrintable(message));
        QVERIFY(message.contains(s.location()));
        for (const QString& secret :
             {store::StoreSettings::defaultPassword(), s.password, f.settings().server.password})
            QVERIFY(secret.isEmpty() || !message.contains(secret));
        QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return w->isVisible(); }));
        QVERIFY(kind != QLatin1String("missing") || !QFile::exists(f.settings().databasePath));
    }
};

// The program's own application object, so that faults escaping a handler meet the same guard as in the program.
int main(int argc, char** argv) {
    rs::app::Application app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestMainWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_main_window.moc"
