// 病例检索 driven as the user drives it: opened from the main window's command table, filled, searched, a result
// clicked; the case comes into the workspace exactly as a click on the case list brings it.

#include "app/windows.h"
#include "cases/case_records.h"
#include "search/case_search.h"
#include "search/search_tables.h"
#include "search/search_window.h"
#include "search/word_merger.h"
#include "test_support.h"
#include "widgets/clickable_label.h"
#include "widgets/paged_list.h"
#include "workspace/main_window.h"
#include "workspace/workspace_commands.h"

#include <QTest>

using namespace rs;
using namespace rs::testing;
using rs::workspace::MainWindow;

class TestSearchWindow : public QObject {
    Q_OBJECT

    static Report aCase(const QString& name, const QString& diagnosis, const QString& examDate,
                        const QString& modality) {
        Report r;
        r.name = name;
        r.sex = QStringLiteral("女");
        r.age = QStringLiteral("40");
        r.findings = QStringLiteral("右肺上叶见一小结节影");
        r.diagnosis = diagnosis;
        r.examDate = examDate;
        r.modality = modality;
        r.bodyPart = QStringLiteral("胸部");
        r.reporter = QStringLiteral("王医生");
        r.hospital = QStringLiteral("第二医院");
        return cases::withCasePlaceholders(r, FixedTodayText);
    }

    search::CaseSearchWindow* open(MainWindow* w) {
        const auto& commands = workspace::workspaceCommands();
        const auto entry = std::find_if(commands.begin(), commands.end(),
                                        [](const auto& c) { return c.text == QStringLiteral("病例检索"); });
        if (entry == commands.end())
            return nullptr;
        if (entry->shortcut != QKeySequence(Qt::CTRL | Qt::Key_F))
            return nullptr;
        entry->action({*w, 0});
        return w->findChild<search::CaseSearchWindow*>(QStringLiteral("CaseSearchWindow"));
    }

    static void press(QWidget* label) { QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center()); }

private slots:
    // What a store leaves waiting is taken into the word index while the program is idle, never inside a write.
    void takesTheWaitingWordsInWhileIdle() {
        Fixture f;
        store::DbConnection& db = f.createDatabase();
        for (int i = 0; i < 20; ++i)
            cases::insertCase(db, rs::testing::writeContext(),
                              aCase(QStringLiteral("张三"), QStringLiteral("肺结节"), QStringLiteral("2026-01-06"),
                                    QStringLiteral("CT")));
        QCOMPARE(store::waitingWordCases(db).size(), size_t(20));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from 病例词索引")), 0);
        search::WordMerger merger;
        {
            store::Transaction tx(db);
            QTest::qWait(2500);
            QCOMPARE(store::waitingWordCases(db).size(), size_t(20));
        }
        QTRY_VERIFY_WITH_TIMEOUT(store::waitingWordCases(db).empty(), 15000);
        QVERIFY(db.scalar(QStringLiteral("select count(*) from 病例词索引")) > 0);
        search::CaseQuery q;
        q.words = QStringLiteral("结节");
        QCOMPARE(search::findCases(db, q).size(), size_t(20));

        // An index not filled (every case marked as not reached, as an upgrade leaves it) is filled the same way, a
        // small batch a visit, never inside a write, and the search is exact all along.
        for (int i = 0; i < 40; ++i)
            cases::insertCase(db, rs::testing::writeContext(),
                              aCase(QStringLiteral("李四"), QStringLiteral("未见异常"), QStringLiteral("2026-01-07"),
                                    QStringLiteral("MR")));
        q.where = search::Where::Diagnosis;
        store::restartIndex(db);
        QCOMPARE(store::indexProgress(db).done, qint64(0));
        QCOMPARE(search::findCases(db, q).size(), size_t(20));
        {
            store::Transaction tx(db);
            QTest::qWait(2500);
            QCOMPARE(store::indexProgress(db).done, qint64(0));
        }
        QTRY_VERIFY_WITH_TIMEOUT(store::indexProgress(db).complete(), 15000);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from 病例概要")), qint64(60));
        QCOMPARE(search::findCases(db, q).size(), size_t(20));
        QCOMPARE(cases::caseIdsWithCode(db, QStringLiteral("LS")).size(), size_t(40));
    }

    void findsAndRecallsAsTheCaseListDoes() {
        Fixture f;
        store::DbConnection& db = f.createDatabase();
        cases::insertCase(db, rs::testing::writeContext(),
                          aCase(QStringLiteral("单田芳"), QStringLiteral("肺结节"), QStringLiteral("2026/1/5"),
                                QStringLiteral("CT")));
        cases::insertCase(db, rs::testing::writeContext(),
                          aCase(QStringLiteral("李四"), QStringLiteral("未见异常"), QStringLiteral("2026-01-06"),
                                QStringLiteral("CT")));
        const qint64 third = cases::insertCase(db, rs::testing::writeContext(),
                                               aCase(QStringLiteral("覃雪"), QStringLiteral("结节待查"),
                                                     QStringLiteral("2025年3月1日"), QStringLiteral("MR")));
        app::registerWindows();
        MainWindow* w = workspace::startProgram();
        QVERIFY(w);
        search::CaseSearchWindow* s = open(w);
        QVERIFY(s);
        QVERIFY(s->isVisible());
        QCOMPARE(s->windowTitle(), QStringLiteral("病例检索"));

        setTextOf(s, QStringLiteral("wordsEdit"), QStringLiteral("结节"));
        child<QComboBox>(s, QStringLiteral("whereBox"))->setCurrentIndex(2); // 诊断
        click(s, QStringLiteral("findButton"));
        QCOMPARE(textOf(s, QStringLiteral("countLabel")), QStringLiteral("共找到 2 个病例"));
        QVERIFY(s->results()->row(0)->text().startsWith(QStringLiteral("1  单田芳  2026/1/5  CT  胸部  肺结节")));
        QVERIFY(s->results()->row(1)->text().startsWith(QStringLiteral("3  覃雪")));
        QCOMPARE(s->results()->row(2)->text(), QString());

        // The older date forms are found by the range; the name by another reading of 单 (Shan).
        setTextOf(s, QStringLiteral("examFromEdit"), QStringLiteral("2026-01-01"));
        setTextOf(s, QStringLiteral("examToEdit"), QStringLiteral("2026年1月31日"));
        setTextOf(s, QStringLiteral("nameEdit"), QStringLiteral("stf"));
        click(s, QStringLiteral("findButton"));
        QCOMPARE(textOf(s, QStringLiteral("countLabel")), QStringLiteral("共找到 1 个病例"));

        // The click recalls the case, as the case list's row of the same case does.
        w->setText(Field::ReviewDate, QStringLiteral("2020-02-02"));
        press(s->results()->row(0));
        QCOMPARE(w->text(Field::Number), QStringLiteral("1"));
        QCOMPARE(w->text(Field::Name), QStringLiteral("单田芳"));
        QCOMPARE(w->caseOnScreen(), qint64(1));
        const Report fromSearch = w->report();
        QCOMPARE(fromSearch.reviewDate, QStringLiteral("2020-02-02")); // untouched, as by the case list
        press(w->caseList()->row(1));                                  // 李四
        QCOMPARE(w->text(Field::Name), QStringLiteral("李四"));
        press(w->caseList()->row(0));
        QCOMPARE(w->report(), fromSearch);
        QVERIFY(!w->hasUnstoredChanges());

        // A date that is none is said, and nothing searched; a case deleted since the search is said when clicked.
        setTextOf(s, QStringLiteral("examToEdit"), QStringLiteral("上周"));
        click(s, QStringLiteral("findButton"));
        QVERIFY(MessageBox::shownTexts().contains(QStringLiteral("“上周”不是日期，请按 2026-01-05 的样子填写。")));
        QCOMPARE(textOf(s, QStringLiteral("countLabel")), QStringLiteral("共找到 1 个病例"));
        for (const char* name : {"examFromEdit", "examToEdit", "nameEdit"})
            setTextOf(s, QLatin1String(name), QString());
        setTextOf(s, QStringLiteral("nameEdit"), QStringLiteral("TX")); // 覃 has no letter in its stored code
        click(s, QStringLiteral("findButton"));
        QCOMPARE(textOf(s, QStringLiteral("countLabel")), QStringLiteral("共找到 1 个病例"));
        cases::deleteCaseRow(f.otherConnection().operator*(), rs::testing::writeContext(), third);
        press(s->results()->row(0));
        QVERIFY(MessageBox::shownTexts().contains(QStringLiteral("该病例已不存在（可能已被删除）。")));
        QCOMPARE(w->text(Field::Name), QString());

        // An empty query is refused with a message.
        for (const char* name : {"wordsEdit", "nameEdit"})
            setTextOf(s, QLatin1String(name), QString());
        click(s, QStringLiteral("findButton"));
        QVERIFY(MessageBox::shownTexts().contains(QStringLiteral("请填写要找的词语或至少一个条件！")));
    }
};

QTEST_MAIN(TestSearchWindow)
#include "tst_search_window.moc"
