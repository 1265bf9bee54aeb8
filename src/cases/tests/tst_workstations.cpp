// Several workstations on one PostgreSQL database, each its own process: this test is one workstation, and it
// starts others as child processes of its own program that it drives line by line over their standard input.
#include "app/windows.h"
#include "common/app_state.h"
#include "print/report_printer.h"
#include "test_support.h"
#include "users/user_window.h"
#include "users/user_window_names.h"
#include "widgets/paged_list.h"
#include "widgets/paged_list_names.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"

#include <QPrinter>
#include <QProcess>
#include <QSet>
#include <QTextStream>
#include <cstdio>

using namespace rs;
using namespace rs::testing;
using rs::workspace::MainWindow;
using namespace rs::names::main_window;
using rs::names::paged_list::rowLabel;

namespace {

void fillReport(MainWindow* w, const QString& name) {
    setTextOf(w, PatientNameField, name);
    setTextOf(w, BodyPartBox, QStringLiteral("胸部"));
    setTextOf(w, TemplateNameBox, QStringLiteral("胸部正位片"));
}

void printTo(const QString& pdf) {
    print::setPrinterFactory([pdf] {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        return printer;
    });
}

QString lastMessage() {
    return MessageBox::shownTexts().value(MessageBox::shownTexts().size() - 1);
}

// The number a printed page shows.
QString printedNumber(const QString& pdf) {
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    text.waitForFinished(30000);
    static const QRegularExpression number(QStringLiteral("\\(编号：(\\d+)\\)"));
    return number.match(QString::fromUtf8(text.readAllStandardOutput())).captured(1);
}

// One command of the driving process, carried out on the workstation's main window; answers one line.
QString carryOut(MainWindow* w, const QStringList& command) {
    const QString verb = command.value(0);
    MessageBox::reset(); // no answer left over from the command before
    MessageBox::setAutomatic(true);
    if (verb == QLatin1String("store")) { // store NAME: answers the number shown afterwards
        fillReport(w, command.value(1));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, StoreCaseButton);
        return textOf(w, NumberLabel) + u' ' + lastMessage();
    }
    if (verb == QLatin1String("storeMany")) { // storeMany PREFIX N: answers the numbers, comma-separated
        QStringList numbers;
        for (int i = 0; i < command.value(2).toInt(); ++i) {
            fillReport(w, command.value(1) + QString::number(i));
            MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
            click(w, StoreCaseButton);
            if (!lastMessage().startsWith(QStringLiteral("存储完毕！")))
                return QStringLiteral("failed ") + lastMessage();
            numbers << textOf(w, NumberLabel);
        }
        return numbers.join(u',');
    }
    if (verb == QLatin1String("addUsers")) { // addUsers PREFIX N: adds PREFIX0..PREFIXn-1 in the user window
        users::UserWindow form;
        if (!form.load())
            return QStringLiteral("failed ") + lastMessage();
        for (int i = 0; i < command.value(2).toInt(); ++i) {
            setTextOf(&form, names::user_window::UserNameField, command.value(1) + QString::number(i));
            setTextOf(&form, names::user_window::PasswordField, QStringLiteral("pw"));
            click(&form, names::user_window::AddButton);
        }
        return QStringLiteral("ok");
    }
    if (verb == QLatin1String("print")) { // print NAME PDF: a new report, printed on B5 and stored; answers the number
        click(w, RefreshButton);
        fillReport(w, command.value(1));
        printTo(command.value(2));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Yes, MessageBox::Ok});
        click(w, PrintB5Button);
        print::setPrinterFactory({});
        return textOf(w, NumberLabel) + u' ' + lastMessage();
    }
    if (verb == QLatin1String("recall")) { // recall INDEX of the refreshed full list, giving up what is on screen
        if (w->hasUnstoredChanges())
            w->clearReport(); // as after 是 to the question a recall asks
        click(w, RefreshButton);
        click(w, rowLabel(command.value(1).toInt()));
        return textOf(w, NumberLabel);
    }
    if (verb == QLatin1String("recallAt")) { // recallAt INDEX of the refreshed full list, wherever it lies
        click(w, RefreshButton);
        w->caseList()->showFrom(command.value(1).toLongLong());
        click(w, rowLabel(0));
        return textOf(w, NumberLabel);
    }
    if (verb == QLatin1String("set")) { // set CONTROL TEXT
        setTextOf(w, command.value(1), command.mid(2).join(u' '));
        return QStringLiteral("ok");
    }
    if (verb == QLatin1String("modify") || verb == QLatin1String("delete")) { // answers what followed the question
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, verb == QLatin1String("modify") ? ModifyCaseButton : DeleteCaseButton);
        const QStringList after = MessageBox::shownTexts().mid(1);
        return after.isEmpty() ? QStringLiteral("ok") : after.join(u'|');
    }
    return QStringLiteral("unknown command ") + verb;
}

// The child's side: a workstation on the database of schema, until its input ends.
int runWorkstation(const QString& schema) {
    store::configureDatabase(serverSettings(schema));
    resetAppState();
    MessageBox::reset();
    MessageBox::setAutomatic(true);
    setTodayProvider([] { return FixedToday; });
    nav::setEndProgramHandler([](int) {});
    app::registerWindows();
    QTextStream out(stdout);
    MainWindow* w = workspace::startProgram();
    if (!w) {
        out << "failed " << workspace::startupError().replace(u'\n', u' ') << Qt::endl;
        return 1;
    }
    click(w, RecallCaseButton); // the case list's panel
    out << "ready" << Qt::endl;
    QTextStream in(stdin);
    for (QString line = in.readLine(); !line.isNull(); line = in.readLine())
        out << carryOut(w, line.split(u' ')).replace(u'\n', QStringLiteral("\\n")) << Qt::endl;
    return 0;
}

// The driving side of one child workstation.
class Workstation {
public:
    explicit Workstation(const QString& schema) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("workstation"), schema});
        m_started = m_process.waitForStarted(30000) && readLine() == QLatin1String("ready");
    }
    ~Workstation() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }
    bool started() const { return m_started; }
    void send(const QString& command) { m_process.write((command + u'\n').toUtf8()); }
    QString readLine() {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(120000))
                return QStringLiteral("<no answer>");
        return QString::fromUtf8(m_process.readLine()).chopped(1).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    }
    QString ask(const QString& command) {
        send(command);
        return readLine();
    }

private:
    QProcess m_process;
    bool m_started = false;
};

} // namespace

class TestWorkstations : public QObject {
    Q_OBJECT

    MainWindow* start(Fixture& f) {
        f.createDatabase();
        app::registerWindows();
        MainWindow* w = workspace::startProgram();
        if (w)
            click(w, RecallCaseButton);
        return w;
    }

private slots:
    void storesAtTheSameMomentAllArrive() {
        Fixture f;
        f.createDatabase();
        Workstation a(f.serverSchema());
        Workstation b(f.serverSchema());
        QVERIFY(a.started() && b.started());
        const int each = 40;
        a.send(QStringLiteral("storeMany 甲 %1").arg(each));
        b.send(QStringLiteral("storeMany 乙 %1").arg(each));
        const QStringList fromA = a.readLine().split(u',');
        const QStringList fromB = b.readLine().split(u',');
        QCOMPARE(fromA.size(), each);
        QCOMPARE(fromB.size(), each);
        QSet<QString> numbers(fromA.cbegin(), fromA.cend());
        numbers.unite(QSet<QString>(fromB.cbegin(), fromB.cend()));
        QCOMPARE(numbers.size(), 2 * each); // every case its own number
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), 2 * each);
        QCOMPARE(store::caseCount(f.db()), 2 * each);
        // Each workstation's numbers are the ids its cases got.
        for (int i = 0; i < each; ++i) {
            QCOMPARE(
                f.db().scalar(QStringLiteral("select id from X光病例 where 姓名=?"), {QStringLiteral("甲%1").arg(i)}),
                fromA[i].toLongLong());
            QCOMPARE(
                f.db().scalar(QStringLiteral("select id from X光病例 where 姓名=?"), {QStringLiteral("乙%1").arg(i)}),
                fromB[i].toLongLong());
        }
    }

    // Two workstations adding the same user name at the same moment: the name is there once. The test holds the
    // users table until both are waiting on it, so both add at the very same moment.
    void sameUserNameAtTheSameMomentOnce() {
        Fixture f;
        f.createDatabase();
        Workstation a(f.serverSchema());
        Workstation b(f.serverSchema());
        QVERIFY(a.started() && b.started());
        store::DbConnection& db = f.db();
        {
            store::Transaction hold(db);
            db.execute(QStringLiteral("lock table 注册用户 in share row exclusive mode"));
            a.send(QStringLiteral("addUsers 医生 1"));
            b.send(QStringLiteral("addUsers 医生 1"));
            QTRY_COMPARE_WITH_TIMEOUT(db.scalar(QStringLiteral("select count(*) from pg_locks where not granted")), 2,
                                      30000);
            hold.commit();
        }
        QCOMPARE(a.readLine(), QStringLiteral("ok"));
        QCOMPARE(b.readLine(), QStringLiteral("ok"));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from 注册用户 where 用户名='医生0'")), 1);
    }

    // The next number on screen goes stale when another workstation stores; the printed number never does.
    void printedNumberIsTheStoredNumber() {
        Fixture f;
        MainWindow* w = start(f);
        QVERIFY(w);
        Workstation other(f.serverSchema());
        QVERIFY(other.started());
        QVERIFY(other.ask(QStringLiteral("store 乙")).startsWith(QStringLiteral("1 存储完毕！")));

        fillReport(w, QStringLiteral("甲"));
        const QString pdf = f.path(QStringLiteral("甲.pdf"));
        printTo(pdf);
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Yes, MessageBox::Ok});
        click(w, PrintB5Button);
        print::setPrinterFactory({});
        QCOMPARE(printedNumber(pdf), QStringLiteral("2"));
        QCOMPARE(f.db().scalar(QStringLiteral("select id from X光病例 where 姓名='甲'")), 2);
        QCOMPARE(textOf(w, NumberLabel), QStringLiteral("2"));

        // Both print at once: two numbers, each on its own page and its own case.
        const QString otherPdf = f.path(QStringLiteral("丙.pdf"));
        other.send(QStringLiteral("print 丙 ") + otherPdf);
        click(w, RefreshButton); // the next report
        fillReport(w, QStringLiteral("丁"));
        printTo(f.path(QStringLiteral("丁.pdf")));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Yes, MessageBox::Ok});
        click(w, PrintB5Button);
        print::setPrinterFactory({});
        QVERIFY(other.readLine().contains(QStringLiteral("存储完毕！")));
        const QString mine = printedNumber(f.path(QStringLiteral("丁.pdf")));
        const QString theirs = printedNumber(otherPdf);
        QVERIFY(!mine.isEmpty() && !theirs.isEmpty() && mine != theirs);
        QCOMPARE(f.db().scalar(QStringLiteral("select id from X光病例 where 姓名='丁'")), mine.toLongLong());
        QCOMPARE(f.db().scalar(QStringLiteral("select id from X光病例 where 姓名='丙'")), theirs.toLongLong());
    }

    void sideBySideNothingIsOverwritten() {
        Fixture f;
        MainWindow* w = start(f);
        QVERIFY(w);
        addCase(f.db(), QStringLiteral("张三"), QStringLiteral("ZS"));
        addCase(f.db(), QStringLiteral("李四"), QStringLiteral("LS"));
        Workstation other(f.serverSchema());
        QVERIFY(other.started());

        // Both recall case 1; the other changes it first.
        click(w, RefreshButton);
        click(w, rowLabel(0));
        QCOMPARE(other.ask(QStringLiteral("recall 0")), QStringLiteral("1"));
        QCOMPARE(other.ask(QStringLiteral("set Text5 乙的诊断")), QStringLiteral("ok"));
        QCOMPARE(other.ask(QStringLiteral("modify")), QStringLiteral("存储完毕！"));
        setTextOf(w, DiagnosisText, QStringLiteral("甲的诊断"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyCaseButton);
        QVERIFY(lastMessage().contains(QStringLiteral("已被别人修改")));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例 where id=1 and 诊断='乙的诊断'")), 1);
        // Recalled again (the user's own text goes, after the question), the user sees the other's text and decides.
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, rowLabel(0));
        QCOMPARE(textOf(w, DiagnosisText), QStringLiteral("乙的诊断"));
        setTextOf(w, DiagnosisText, QStringLiteral("乙的诊断，甲补充"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyCaseButton);
        QCOMPARE(lastMessage(), QStringLiteral("存储完毕！"));
        // Now the other workstation's view is stale: its modify is refused in turn.
        QCOMPARE(other.ask(QStringLiteral("set Text14 乙的建议")), QStringLiteral("ok"));
        QVERIFY(other.ask(QStringLiteral("modify")).contains(QStringLiteral("已被别人修改")));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例 where 建议='乙的建议'")), 0);

        // The other deletes case 2 while this one has it on screen.
        click(w, rowLabel(1));
        QCOMPARE(other.ask(QStringLiteral("recall 1")), QStringLiteral("2"));
        QCOMPARE(other.ask(QStringLiteral("delete")), QStringLiteral("ok"));
        setTextOf(w, DiagnosisText, QStringLiteral("改不了"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, ModifyCaseButton);
        QVERIFY(lastMessage().startsWith(QStringLiteral("病例没有修改！")));
        QVERIFY(lastMessage().contains(QStringLiteral("不存在")));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, DeleteCaseButton);
        QVERIFY(lastMessage().startsWith(QStringLiteral("病例没有删除！")));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), 1);

        // A case the other stores is found here by its code.
        const QString stored = other.ask(QStringLiteral("store 王五"));
        QVERIFY2(stored.contains(QStringLiteral("存储完毕！")), qPrintable(stored));
        w->searchByCode(QStringLiteral("ww"));
        QCOMPARE(w->caseList()->count(), 1);
        MessageBox::setNextAnswers({MessageBox::Yes}); // the diagnosis that could not be written goes
        click(w, rowLabel(0));
        QCOMPARE(textOf(w, PatientNameField), QStringLiteral("王五"));
        QCOMPARE(store::caseCount(f.db()), 2);
    }
    // The other workstation deletes cases after this one read its list: the rows whose cases are gone say so, the
    // list is read anew, and every row recalls the case it shows.
    void casesDeletedOnAnotherWorkstation() {
        Fixture f;
        MainWindow* w = start(f);
        QVERIFY(w);
        {
            store::Transaction tx(f.db());
            for (int i = 1; i <= 4200; ++i)
                addCase(f.db(), QStringLiteral("病人%1").arg(i), QStringLiteral("BR"));
            tx.commit();
        }
        f.db().execute(QStringLiteral("delete from X光病例 where id=100")); // numbers with a gap
        click(w, RefreshButton);
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("病人1"));
        Workstation other(f.serverSchema());
        QVERIFY(other.started());
        for (int i = 0; i < 3; ++i) { // beyond the numbers this list has read so far
            QCOMPARE(other.ask(QStringLiteral("recallAt 4150")), QString::number(4152 + i));
            QCOMPARE(other.ask(QStringLiteral("delete")), QStringLiteral("ok"));
        }
        w->caseList()->showFrom(w->caseList()->count() - 28);
        QCOMPARE(textOf(w, rowLabel(27)), QString());
        click(w, rowLabel(27));
        QCOMPARE(lastMessage(), QStringLiteral("该病例已不存在（可能已被删除），病例列表已刷新。"));
        QCOMPARE(w->caseList()->count(), 4196);
        w->caseList()->showFrom(4148);
        for (int row : {0, 1, 2, 3, 27}) {
            const QString shown = textOf(w, rowLabel(row));
            QVERIFY(!shown.isEmpty());
            click(w, rowLabel(row));
            QCOMPARE(textOf(w, PatientNameField), shown);
        }
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    if (argc >= 3 && QByteArray(argv[1]) == "workstation")
        return runWorkstation(QString::fromLocal8Bit(argv[2]));
    TestWorkstations test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_workstations.moc"
