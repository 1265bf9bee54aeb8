/*
 * Runs every case against all three directory windows through the data rows that windows() adds.
 * Each case creates a fresh database, fills the window's table, opens the window through nav::show
 * the way the application does, and drives its controls by object name. MessageBox answers are
 * queued with setNextAnswers and read back through shownTexts, so the exact sequence of question,
 * success and warning texts is checked. The stored rows are checked directly in the database with
 * rowOf and countOf.
 */
#include "app/windows.h"
#include "codes/keypad_window.h"
#include "codes/keypad_window_names.h"
#include "directories/directory_window.h"
#include "directories/directory_window_names.h"
#include "test_support.h"
#include "users/login_window_names.h"
#include "widgets/paged_list.h"
#include "widgets/paged_list_names.h"
#include "widgets/twips.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"

#include <QMessageBox>
#include <QTimer>

using namespace rs;
using namespace rs::testing;
using rs::directories::Directory;
using rs::directories::DirectoryWindow;
using namespace rs::names::directory_window;
using rs::names::paged_list::rowLabel;

// Needed so that Directory values can stand in a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(rs::directories::Directory)

namespace {

// The window's texts are repeated here, so any change to them in the window makes these
// comparisons fail.
const QString StoreQuestion = QStringLiteral("真的要存储该医师资料吗？！");
const QString ModifyQuestion = QStringLiteral("真的要修改该病例吗？！");
const QString DeleteQuestion = QStringLiteral("真的要删除吗？！");
const QString Stored = QStringLiteral("存储完毕！");

// One stored row as text: id, name, 权限, 备注, 编码 ("<null>" for NULL).
QStringList rowOf(store::DbConnection& db, const QString& table, const QString& nameColumn, qint64 id) {
    auto c =
        db.select(QStringLiteral("select id, %1, 权限, 备注, 编码 from %2 where id=?").arg(nameColumn, table), {id});
    // An id that is not stored gives an empty list, which deleteEntry checks with isEmpty.
    if (!c->next())
        return {};
    QStringList row;
    for (int i = 0; i < 5; ++i)
        row << c->value(i).value_or(QStringLiteral("<null>"));
    return row;
}

qint64 countOf(store::DbConnection& db, const QString& table) {
    return db.scalar(QStringLiteral("select count(*) from %1").arg(table));
}

QStringList shownRows(QWidget* w) {
    QStringList rows;
    // The ten row labels' texts; a row past the end shows as an empty string.
    for (int i = 0; i < 10; ++i)
        rows << textOf(w, rowLabel(i));
    return rows;
}

} // namespace

class TestDirectoryWindow : public QObject {
    Q_OBJECT

    // The three windows share every test: one design with three sets of parameters.
    void windows() {
        // windows() is not a slot, so QtTest does not run it as a case of its own; each *_data
        // slot calls it.
        QTest::addColumn<Directory>("directory");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("nameColumn");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("mainButton"); // the main window's button that opens it
        QTest::addColumn<QString>("mainList");   // the main window's list filled from its table
        QTest::newRow("imaging physicians")
            << Directory::Physicians << PhysiciansWindowName << "影像医师"
            << "医师姓名"
            << "医师管理窗口" << names::main_window::PhysiciansButton << names::main_window::ReporterBox;
        QTest::newRow("hospitals") << Directory::Hospitals << HospitalsWindowName << "使用医院"
                                   << "医院名称"
                                   << "医院管理窗口" << names::main_window::HospitalsButton
                                   << names::main_window::HospitalBox;
        QTest::newRow("clinical doctors")
            << Directory::ClinicalDoctors << ClinicalDoctorsWindowName << "临床医师"
            << "医师姓名"
            << "临床医生管理窗口" << names::main_window::ClinicalDoctorsButton << names::main_window::ClinicalDoctorBox;
    }

    DirectoryWindow* open(Directory directory) {
        app::registerWindows();
        const nav::Window windows[] = {nav::Window::Physicians, nav::Window::Hospitals, nav::Window::ClinicalDoctors};
        // The array follows the enum's order (Physicians, Hospitals, ClinicalDoctors), so
        // int(directory) indexes it.
        return qobject_cast<DirectoryWindow*>(nav::show(windows[int(directory)]));
    }

private slots:
    void loadAndLayout_data() { windows(); }
    void loadAndLayout() {
        QFETCH(Directory, directory);
        QFETCH(QString, form);
        QFETCH(QString, table);
        QFETCH(QString, nameColumn);
        QFETCH(QString, title);
        Fixture f;
        auto& db = f.createDatabase();
        // Fifteen entries get the ids 1 to 15, so entry 名i has the id i + 1.
        for (int i = 0; i < 15; ++i)
            addDirectoryEntry(db, table, nameColumn, QStringLiteral("名%1").arg(i), QStringLiteral("M"));
        DirectoryWindow* w = open(directory);
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->objectName(), form);
        QCOMPARE(textOf(w, TitleLabel), title);
        // 12 points for clinical doctors and 15.75 for the other two, as directoryParams gives
        // them.
        QCOMPARE(child(w, TitleLabel)->font().pointSizeF(), directory == Directory::ClinicalDoctors ? 12.0 : 15.75);
        QCOMPARE(textOf(w, EntryIdLabel), QString());
        QCOMPARE(textOf(w, NameField), QString());
        QCOMPARE(shownRows(w).first(), QStringLiteral("名0"));
        QCOMPARE(shownRows(w).last(), QStringLiteral("名9"));
        QCOMPARE(w->list()->count(), 15);
        const auto& p = w->params();
        QCOMPARE(w->size(), twipsRect(0, 0, p.clientWidth, p.clientHeight).size());
        QCOMPARE(child(w, names::paged_list::Thumb)->geometry(), twipsRect(p.thumbLeft, 240, 185, 185));
        QCOMPARE(child(w, rowLabel(9))->width(), twipsToPixels(p.rowWidth));
        QCOMPARE(child(w, StoreButton)->geometry(), twipsRect(2040, 2520, 975, 375));
        QCOMPARE(child(w, NameField)->geometry(), twipsRect(120, 1800, 2895, 495));
        for (const char* name :
             {DeleteButton, ModifyButton, RefreshButton, FindButton, ExitButton, "Image3", ListFrame})
            QVERIFY2(child(w, QLatin1String(name)), name);

        // After the thumb has moved, row i selects the entry at S + i.
        w->list()->thumbPressed(300);
        w->list()->thumbMoved(300 + 480); // 160 twips per row for 15 entries
        w->list()->thumbReleased();
        // Example: 480 twips at 160 per row is three rows, so the first visible entry is 名3, whose
        // id is 4.
        QCOMPARE(w->list()->firstVisible(), 3);
        click(w, rowLabel(0));
        QCOMPARE(textOf(w, NameField), QStringLiteral("名3"));
        QCOMPARE(textOf(w, EntryIdLabel), QStringLiteral("4"));
        // A row past the end selects nothing.
        click(w, rowLabel(9));
        // Row 9 with the first visible entry at 3 is index 12, still inside the fifteen entries.
        QCOMPARE(textOf(w, NameField), QStringLiteral("名12"));
        w->list()->thumbPressed(780);
        w->list()->thumbMoved(780 + 960); // S = 9
        w->list()->thumbReleased();
        // 960 twips is six more rows, so the first visible entry is 9; row 9 is then index 18,
        // past the fifteen entries, and the field and the id are cleared.
        click(w, rowLabel(9));
        QCOMPARE(textOf(w, NameField), QString());
        QCOMPARE(textOf(w, EntryIdLabel), QString());
        QVERIFY(MessageBox::shownTexts().isEmpty());
    }

    void store_data() { windows(); }
    void store() {
        QFETCH(Directory, directory);
        QFETCH(QString, table);
        QFETCH(QString, nameColumn);
        Fixture f;
        auto& db = f.createDatabase();
        for (int i = 0; i < 15; ++i)
            addDirectoryEntry(db, table, nameColumn, QStringLiteral("名%1").arg(i), QStringLiteral("M"));
        DirectoryWindow* w = open(directory);
        w->list()->thumbPressed(300);
        w->list()->thumbMoved(300 + 480);
        w->list()->thumbReleased();
        QCOMPARE(w->list()->firstVisible(), 3);

        // The empty name: "------" stands in the field while "存储完毕！" is up, then the field is emptied.
        MessageBox::setAutomatic(false);
        MessageBox::setNextAnswers({MessageBox::Yes});
        QString shownWhileConfirming;
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            shownWhileConfirming = textOf(w, NameField);
            box->accept();
        });
        click(w, StoreButton);
        MessageBox::setAutomatic(true);
        QCOMPARE(shownWhileConfirming, QStringLiteral("------"));
        QCOMPARE(MessageBox::shownTexts(), (QStringList{StoreQuestion, Stored}));
        // Fifteen rows were there, so the new one gets id 16; "------" gets the empty code "", not
        // NULL.
        QCOMPARE(rowOf(db, table, nameColumn, 16), (QStringList{"16", "------", "--", "--", ""}));
        QCOMPARE(textOf(w, NameField), QString());
        // The list starts again at the first row; the thumb stays where it was.
        QCOMPARE(w->list()->firstVisible(), 0);
        // The thumb started at 240 twips and moved down 480, so it stays at 720 while the rows
        // start again at the first one.
        QCOMPARE(w->list()->thumbTop(), 720.0);
        QCOMPARE(w->list()->count(), 16);

        // 张三 gets its code; a name is stored untrimmed, its code made from the trimmed name.
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes});
        setTextOf(w, NameField, QStringLiteral("张三"));
        click(w, StoreButton);
        QCOMPARE(rowOf(db, table, nameColumn, 17), (QStringList{"17", "张三", "--", "--", "ZS"}));
        QCOMPARE(MessageBox::shownTexts(), (QStringList{StoreQuestion, Stored}));
        MessageBox::setNextAnswers({MessageBox::Yes});
        setTextOf(w, NameField, QStringLiteral(" 李四 "));
        click(w, StoreButton);
        QCOMPARE(rowOf(db, table, nameColumn, 18), (QStringList{"18", " 李四 ", "--", "--", "LS"}));

        // No: nothing is written and the field keeps its text.
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::No});
        setTextOf(w, NameField, QStringLiteral("王五"));
        click(w, StoreButton);
        QCOMPARE(MessageBox::shownTexts(), QStringList{StoreQuestion});
        // Still the eighteen rows from before: answering No writes nothing.
        QCOMPARE(countOf(db, table), 18);
        QCOMPARE(textOf(w, NameField), QStringLiteral("王五"));
    }

    // Enter in the name field presses 存储 for a new name and 修改 for the entry chosen in the list; once a name has
    // been stored, the next one typed is a new name again.
    void enterInTheNameField_data() { windows(); }
    void enterInTheNameField() {
        QFETCH(Directory, directory);
        QFETCH(QString, table);
        QFETCH(QString, nameColumn);
        Fixture f;
        auto& db = f.createDatabase();
        addDirectoryEntry(db, table, nameColumn, QStringLiteral("名0"), QStringLiteral("M"));
        DirectoryWindow* w = open(directory);
        auto* field = child<QLineEdit>(w, NameField);
        // Each call clears the shown texts, queues Yes, sets the name, presses Return, and returns
        // what was shown.
        const auto enter = [&](const QString& name) {
            MessageBox::shownTexts().clear();
            MessageBox::setNextAnswers({MessageBox::Yes});
            setTextOf(w, NameField, name);
            QTest::keyClick(field, Qt::Key_Return);
            return MessageBox::shownTexts();
        };
        // Nothing is chosen yet, so Enter stores 王五 as a new row with id 2.
        QCOMPARE(enter(QStringLiteral("王五")), (QStringList{StoreQuestion, Stored}));
        QCOMPARE(rowOf(db, table, nameColumn, 2).value(1), QStringLiteral("王五"));
        // Choosing row 0 makes the field hold entry 1, so the next Enter modifies that entry.
        click(w, rowLabel(0));
        QCOMPARE(enter(QStringLiteral("名零")), (QStringList{ModifyQuestion, Stored}));
        QCOMPARE(rowOf(db, table, nameColumn, 1).value(1), QStringLiteral("名零"));
        // Storing through the button resets the chosen state although the id label still shows 1,
        // so Enter then stores 钱七 as new. The four rows are 名零, 王五, 赵六 and 钱七, and entry 1 is
        // unchanged.
        MessageBox::setNextAnswers({MessageBox::Yes});
        setTextOf(w, NameField, QStringLiteral("赵六"));
        click(w, StoreButton);
        QCOMPARE(enter(QStringLiteral("钱七")), (QStringList{StoreQuestion, Stored}));
        QCOMPARE(countOf(db, table), 4);
        QCOMPARE(rowOf(db, table, nameColumn, 1).value(1), QStringLiteral("名零"));
    }

    void modify_data() { windows(); }
    void modify() {
        QFETCH(Directory, directory);
        QFETCH(QString, table);
        QFETCH(QString, nameColumn);
        Fixture f;
        auto& db = f.createDatabase();
        // Rows are inserted directly, with old 权限, 备注 and code X, to show that modify overwrites
        // those columns.
        for (const char* name : {"甲", "乙", "丙"})
            db.insert(
                table, {nameColumn, QStringLiteral("权限"), QStringLiteral("备注"), QStringLiteral("编码")},
                {QString::fromUtf8(name), QStringLiteral("旧权限"), QStringLiteral("旧备注"), QStringLiteral("X")});
        DirectoryWindow* w = open(directory);
        click(w, rowLabel(1));
        QCOMPARE(textOf(w, NameField), QStringLiteral("乙"));
        QCOMPARE(textOf(w, EntryIdLabel), QStringLiteral("2"));
        setTextOf(w, NameField, QStringLiteral("王五"));
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, ModifyButton);
        QCOMPARE(MessageBox::shownTexts(), (QStringList{ModifyQuestion, Stored}));
        // 备注 and 权限 are overwritten whatever they held; the other rows are untouched.
        QCOMPARE(rowOf(db, table, nameColumn, 2), (QStringList{"2", "王五", "--", "--", "WW"}));
        QCOMPARE(rowOf(db, table, nameColumn, 1), (QStringList{"1", "甲", "旧权限", "旧备注", "X"}));
        QCOMPARE(rowOf(db, table, nameColumn, 3), (QStringList{"3", "丙", "旧权限", "旧备注", "X"}));
        QCOMPARE(countOf(db, table), 3);
        QCOMPARE(textOf(w, NameField), QStringLiteral("王五"));
        QCOMPARE(textOf(w, EntryIdLabel), QStringLiteral("2"));
        // The list is re-read after the modify, so row 1 shows the new name.
        QCOMPARE(shownRows(w).mid(0, 3), (QStringList{"甲", "王五", "丙"}));

        // An emptied field is written as "------" and keeps showing it.
        setTextOf(w, NameField, QString());
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, ModifyButton);
        QCOMPARE(rowOf(db, table, nameColumn, 2), (QStringList{"2", "------", "--", "--", ""}));
        QCOMPARE(textOf(w, NameField), QStringLiteral("------"));

        // No: nothing changes.
        setTextOf(w, NameField, QStringLiteral("赵六"));
        MessageBox::setNextAnswers({MessageBox::No});
        click(w, ModifyButton);
        QCOMPARE(rowOf(db, table, nameColumn, 2).value(1), QStringLiteral("------"));

        // Changed elsewhere since the list showed it: said so, nothing overwritten; after a refresh it goes.
        click(w, rowLabel(2));
        // Row 3's 备注 changes after it was chosen, so the stored row no longer matches what the
        // list read.
        db.execute(QStringLiteral("update %1 set 备注='别处的备注' where id=3").arg(table));
        setTextOf(w, NameField, QStringLiteral("钱七"));
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, ModifyButton);
        QCOMPARE(MessageBox::shownTexts().size(), 2);
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("已被别人修改")));
        QCOMPARE(rowOf(db, table, nameColumn, 3), (QStringList{"3", "丙", "旧权限", "别处的备注", "X"}));
        QCOMPARE(textOf(w, NameField), QStringLiteral("钱七"));
        // 刷新 re-reads the table, and choosing the row again records the current row, so this
        // modify passes the check and writes QQ as the code.
        click(w, RefreshButton);
        click(w, rowLabel(2));
        setTextOf(w, NameField, QStringLiteral("钱七"));
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, ModifyButton);
        QCOMPARE(MessageBox::shownTexts().last(), Stored);
        QCOMPARE(rowOf(db, table, nameColumn, 3), (QStringList{"3", "钱七", "--", "--", "QQ"}));
    }

    // A write that does not happen is never reported as stored, and leaves table and field as they were.
    void failedWritesAreReported_data() { windows(); }
    void failedWritesAreReported() {
        QFETCH(Directory, directory);
        QFETCH(QString, table);
        QFETCH(QString, nameColumn);
        Fixture f;
        auto& db = f.createDatabase();
        addDirectoryEntry(db, table, nameColumn, QStringLiteral("甲"), QStringLiteral("J"));
        addDirectoryEntry(db, table, nameColumn, QStringLiteral("乙"), QStringLiteral("Y"));
        DirectoryWindow* w = open(directory);
        const QStringList first = rowOf(db, table, nameColumn, 1);
        const QStringList second = rowOf(db, table, nameColumn, 2);
        auto unchanged = [&] {
            return countOf(db, table) == 2 && rowOf(db, table, nameColumn, 1) == first &&
                   rowOf(db, table, nameColumn, 2) == second;
        };

        // Modify with nothing selected.
        setTextOf(w, NameField, QStringLiteral("丙"));
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, ModifyButton);
        QCOMPARE(MessageBox::shownTexts().size(), 2);
        QCOMPARE(MessageBox::shownTexts().first(), ModifyQuestion);
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("没有选中")));
        QVERIFY(unchanged());
        QCOMPARE(textOf(w, NameField), QStringLiteral("丙"));

        // Modify of an entry deleted meanwhile: nothing is written, nothing is added.
        click(w, rowLabel(1));
        // Row 2 is deleted after it was chosen; the emptied field would be written as "------",
        // but the field gets its empty text back.
        db.execute(QStringLiteral("delete from %1 where id=2").arg(table));
        setTextOf(w, NameField, QString());
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, ModifyButton);
        QCOMPARE(MessageBox::shownTexts().size(), 2);
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("不存在")));
        QVERIFY(!MessageBox::shownTexts().contains(Stored));
        QCOMPARE(countOf(db, table), 1);
        QCOMPARE(rowOf(db, table, nameColumn, 1), first);
        QCOMPARE(textOf(w, NameField), QString()); // not left showing "------"

        // Deleting it again: reported, and the window goes on working.
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes});
        // The entry deleted meanwhile is still chosen, so 删除 tries id 2 again and reports that it
        // was not deleted.
        click(w, DeleteButton);
        QCOMPARE(MessageBox::shownTexts().size(), 2);
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("没有删除")));
        QCOMPARE(countOf(db, table), 1);

        // The database refuses every write to the table.
        for (const char* event : {"insert", "update"})
            refuseWrites(f.ownerDb(), table, QLatin1String(event));
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes});
        setTextOf(w, NameField, QString());
        click(w, StoreButton);
        QCOMPARE(MessageBox::shownTexts().size(), 2);
        QCOMPARE(MessageBox::shownTexts().first(), StoreQuestion);
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("没有存储")));
        QCOMPARE(countOf(db, table), 1);
        // The field gets its empty text back, not the "------" that the failed insert tried to
        // write.
        QCOMPARE(textOf(w, NameField), QString());

        click(w, rowLabel(0));
        setTextOf(w, NameField, QStringLiteral("改名"));
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, ModifyButton);
        QCOMPARE(MessageBox::shownTexts().size(), 2);
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("没有修改")));
        QCOMPARE(rowOf(db, table, nameColumn, 1), first);
        // The refused update leaves row 1 as it was, and the field keeps 改名 so that it can be
        // tried again.
        QCOMPARE(textOf(w, NameField), QStringLiteral("改名"));
    }

    void deleteEntry_data() { windows(); }
    void deleteEntry() {
        QFETCH(Directory, directory);
        QFETCH(QString, table);
        QFETCH(QString, nameColumn);
        Fixture f;
        auto& db = f.createDatabase();
        for (const char* name : {"甲", "乙", "丙"})
            addDirectoryEntry(db, table, nameColumn, QString::fromUtf8(name));
        DirectoryWindow* w = open(directory);

        // Nothing selected: the question, then nothing.
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, DeleteButton);
        // With nothing chosen only the question is shown, and no row goes.
        QCOMPARE(MessageBox::shownTexts(), QStringList{DeleteQuestion});
        QCOMPARE(countOf(db, table), 3);

        click(w, rowLabel(1));
        MessageBox::setNextAnswers({MessageBox::No});
        click(w, DeleteButton);
        QCOMPARE(countOf(db, table), 3);
        // Answering No keeps the chosen entry: the id label still shows 2.
        QCOMPARE(textOf(w, EntryIdLabel), QStringLiteral("2"));

        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, DeleteButton);
        QCOMPARE(MessageBox::shownTexts(), QStringList{DeleteQuestion});
        QVERIFY(rowOf(db, table, nameColumn, 2).isEmpty());
        QCOMPARE(countOf(db, table), 2);
        QCOMPARE(textOf(w, EntryIdLabel), QString());
        QCOMPARE(textOf(w, NameField), QString());
        // The rows below move up, and the third row is empty now that two entries are left.
        QCOMPARE(shownRows(w).mid(0, 3), (QStringList{"甲", "丙", ""}));
    }

    // Search through the keypad, in any letter case; 刷新 lists the whole table again.
    void keypadSearchAndRefresh_data() { windows(); }
    void keypadSearchAndRefresh() {
        QFETCH(Directory, directory);
        QFETCH(QString, table);
        QFETCH(QString, nameColumn);
        Fixture f;
        auto& db = f.createDatabase();
        // The codes differ in letter case to exercise the case-insensitive search. 无码 is first
        // stored with an empty code, which the update below turns into NULL.
        const std::pair<const char*, const char*> entries[] = {{"张三", "ZS"},    {"李四", "LS"},    {"张山", "zs"},
                                                               {"王张顺", "WZS"}, {"无码", nullptr}, {"张森", "Zs"}};
        for (const auto& [name, code] : entries)
            addDirectoryEntry(db, table, nameColumn, QString::fromUtf8(name), QString::fromUtf8(code));
        db.execute(QStringLiteral("update %1 set 编码=NULL where 编码=''").arg(table));
        DirectoryWindow* w = open(directory);
        QCOMPARE(w->list()->count(), 6);

        click(w, FindButton);
        QVERIFY(w->keypadSearchPending());
        auto* keypad = codes::KeypadWindow::current();
        QVERIFY(keypad);
        click(keypad, names::keypad_window::letterButton(u'z'));
        click(keypad, names::keypad_window::letterButton(u's'));
        QCOMPARE(w->list()->count(), 6); // nothing searched while the keypad is open
        click(keypad, names::keypad_window::BackButton);
        // Back closes the keypad; the search runs on the following activation or timer, which QTRY
        // waits for.
        QTRY_VERIFY(!w->keypadSearchPending());
        // "zs" is found in ZS, zs, WZS and Zs in any letter case, so the four entries 张三, 张山, 王张顺
        // and 张森 are listed; 李四 and 无码 are not.
        QCOMPARE(shownRows(w).mid(0, 5), (QStringList{"张三", "张山", "王张顺", "张森", ""}));
        QCOMPARE(w->list()->thumbTop(), 360.0);
        click(w, rowLabel(2));
        // Row 2 of the searched list is 王张顺, whose id is 4.
        QCOMPARE(textOf(w, EntryIdLabel), QStringLiteral("4"));
        w->onActivate(); // a later activation without a search changes nothing
        QCOMPARE(w->list()->count(), 4);

        // 查找 again while the keypad is open: the letters typed so far are dropped, and closing the replaced
        // keypad searches nothing; the new keypad's letters are searched when it closes.
        click(w, FindButton);
        click(codes::KeypadWindow::current(), names::keypad_window::letterButton(u'l'));
        click(w, FindButton);
        QCoreApplication::processEvents();
        QVERIFY(w->keypadSearchPending());
        QCOMPARE(w->list()->count(), 4);
        click(codes::KeypadWindow::current(), names::keypad_window::letterButton(u'w'));
        click(codes::KeypadWindow::current(), names::keypad_window::BackButton);
        QTRY_VERIFY(!w->keypadSearchPending());
        QCOMPARE(shownRows(w).mid(0, 2), (QStringList{"王张顺", ""}));

        // No letters: every entry that has a code.
        click(w, FindButton);
        click(codes::KeypadWindow::current(), names::keypad_window::BackButton);
        QTRY_VERIFY(!w->keypadSearchPending());
        // Five rows: only 无码, whose code is NULL, is left out.
        QCOMPARE(w->list()->count(), 5);
        QVERIFY(!shownRows(w).contains(QStringLiteral("无码")));

        click(w, RefreshButton);
        QCOMPARE(w->list()->count(), 6);
        // 刷新 lists all six rows again in id order.
        QCOMPARE(shownRows(w).mid(0, 6), (QStringList{"张三", "李四", "张山", "王张顺", "无码", "张森"}));
        QVERIFY(MessageBox::shownTexts().isEmpty());
    }

    // Opened from the main window, left by 退出 or by the close button: a freshly loaded main window follows.
    void openAndLeave_data() { windows(); }
    void openAndLeave() {
        QFETCH(QString, form);
        QFETCH(QString, mainButton);
        QFETCH(QString, mainList);
        Fixture f;
        f.createDatabase();
        app::registerWindows();
        QPointer<QWidget> main = workspace::startProgram();
        QVERIFY(main);
        setTextOf(main, names::main_window::PatientNameField, QStringLiteral("病人"));
        // The main window asks first because a patient name has been typed; the queued Yes lets it
        // go.
        MessageBox::setNextAnswers({MessageBox::Yes}); // the unstored report may go
        click(main, mainButton);
        // Opening the directory window closes the main window.
        QTRY_VERIFY(main.isNull());
        QPointer<QWidget> w = topLevel(form);
        QVERIFY(qobject_cast<DirectoryWindow*>(w.data()));

        MessageBox::setNextAnswers({MessageBox::Yes});
        setTextOf(w, NameField, QStringLiteral("新名字"));
        click(w, StoreButton);
        click(w, ExitButton);
        QTRY_VERIFY(w.isNull());
        main = topLevelOf<workspace::MainWindow>();
        QVERIFY(main);
        // The main window that comes back after 退出 reads the table again, so its list holds the
        // newly stored name, and the patient field is empty.
        QCOMPARE(entriesOf(main, mainList), QStringList{"新名字"});
        QCOMPARE(textOf(main, names::main_window::PatientNameField), QString());
        QVERIFY(!topLevel(names::login_window::WindowName));
        // The reloaded main window shows the login mode, and switching it works.
        QCOMPARE(textOf(main, names::main_window::LoginModeLabel), QStringLiteral("用户直接进入系统"));
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(main, names::main_window::LoginModeLabel);
        QCOMPARE(MessageBox::shownTexts().last(), QStringLiteral("真的要取消用户直接进入系统方式吗？！"));
        QCOMPARE(textOf(main, names::main_window::LoginModeLabel), QStringLiteral("使用密码进入系统"));
        // Switching the login mode leaves exactly one 使用控制 row holding the password-login marker.
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from 使用控制 where 进入状态=?"),
                               {QString::fromLatin1(store::PasswordLoginMarker)}),
                 1);

        click(main, mainButton);
        QTRY_VERIFY(main.isNull());
        w = topLevel(form);
        QVERIFY(w);
        w->close(); // the window manager's close button
        QTRY_VERIFY(w.isNull());
        // Closing by the title bar also brings a main window back.
        QTRY_VERIFY(topLevelOf<workspace::MainWindow>());
        QVERIFY(!f.endStatus);
    }
};

QTEST_MAIN(TestDirectoryWindow)
#include "tst_directory_window.moc"
