#include "widgets/clickable_label.h"
#include "widgets/paged_list.h"
#include "widgets/paged_list_math.h"
#include "widgets/twips.h"
#include "widgets/window_look.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

using namespace rs;

Q_DECLARE_METATYPE(PagedListGeometry)

namespace {

std::shared_ptr<MemoryRows> rowsNamed(int count) {
    auto rows = std::make_shared<MemoryRows>();
    for (int i = 0; i < count; ++i)
        rows->rows.push_back({i + 1, {QStringLiteral("r%1").arg(i)}});
    return rows;
}

QStringList captions(const PagedList& list) {
    QStringList texts;
    for (int i = 0; i < 10; ++i)
        texts << list.row(i)->text();
    return texts;
}

// A window holding one ten-row list, shown so that mouse events reach it.
struct ListWindow {
    QWidget window;
    PagedList* list;
    explicit ListWindow(int count) {
        window.resize(twipsToPixels(9000), twipsToPixels(7000)); // room to drag past the track
        list = new PagedList(&window, tenRowGeometry(5160), tenRowTops(), 3480, 1500);
        list->refill(rowsNamed(count));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // Mouse events go through the window, as the platform delivers them, so a press on the thumb grabs the mouse.
    QWindow* handle() { return window.windowHandle(); }
    // Mouse positions on the window, in twips.
    QPoint at(double xTwips, double yTwips) const { return {twipsToPixels(xTwips), twipsToPixels(yTwips)}; }
};

} // namespace

class TestPagedList : public QObject {
    Q_OBJECT

private slots:
    void firstVisibleIndex_data() {
        QTest::addColumn<PagedListGeometry>("geometry");
        QTest::addColumn<qlonglong>("count");
        QTest::addColumn<double>("top");
        QTest::addColumn<qlonglong>("first"); // -1: the list is empty, nothing changes
        const PagedListGeometry ten = tenRowGeometry(5160);
        QTest::newRow("100 rows, thumb at the top") << ten << 100LL << 240.0 << 0LL;
        QTest::newRow("100 rows, one row down") << ten << 100LL << 264.0 << 1LL;
        QTest::newRow("100 rows, just short of a row") << ten << 100LL << 263.9 << 0LL;
        QTest::newRow("100 rows, at the bottom") << ten << 100LL << 3210.0 << 123LL; // floor(2970 / 24)
        QTest::newRow("5 rows, at the top") << ten << 5LL << 240.0 << 0LL;
        QTest::newRow("5 rows, at the bottom") << ten << 5LL << 3210.0 << 6LL;
        QTest::newRow("1 row, at the bottom") << ten << 1LL << 3210.0 << 1LL;
        QTest::newRow("empty list") << ten << 0LL << 1000.0 << -1LL;
        QTest::newRow("case list, 100 rows") << CaseListGeometry << 100LL << 2760.0 << 35LL;
        // The case list stops at its last full page where the formula runs past the end (1.25 N at the bottom).
        QTest::newRow("case list, at the bottom") << CaseListGeometry << 100LL << 8800.0 << 72LL;
        QTest::newRow("case list, last page reached") << CaseListGeometry << 100LL << 5239.0 << 72LL;
        QTest::newRow("case list, just before") << CaseListGeometry << 100LL << 5238.0 << 71LL;
        QTest::newRow("case list, fewer rows than the list") << CaseListGeometry << 20LL << 8800.0 << 0LL;
        QTest::newRow("ten rows, not browsable") << ten << 100LL << 3210.0 << 123LL;
        QTest::newRow("case list, empty") << CaseListGeometry << 0LL << 400.0 << -1LL;
    }
    void firstVisibleIndex() {
        QFETCH(PagedListGeometry, geometry);
        QFETCH(qlonglong, count);
        QFETCH(double, top);
        QFETCH(qlonglong, first);
        const auto s = rs::firstVisibleIndex(top, count, geometry);
        QCOMPARE(s.has_value(), first >= 0);
        if (s)
            QCOMPARE(*s, first);
    }

    // Where keys and the wheel put the thumb shows the same first row as a drag to that place would.
    void thumbTopForAFirstRow() {
        for (const long long count : {1LL, 27LL, 28LL, 29LL, 100LL, 999LL, 1000003LL}) {
            const long long last = lastFirstIndex(count, CaseListGeometry);
            for (const long long first : {0LL, 1LL, 7LL, count / 3, last - 1, last}) {
                if (first < 0 || first > last)
                    continue;
                const double top = thumbTopFor(first, count, CaseListGeometry);
                QVERIFY(top >= 400 && top <= 8800);
                QCOMPARE(*rs::firstVisibleIndex(top, count, CaseListGeometry), first);
            }
            QCOMPARE(thumbTopFor(0, count, CaseListGeometry), 400.0);
            if (last > 0)
                QCOMPARE(thumbTopFor(last, count, CaseListGeometry), 8800.0);
        }
    }

    // A browsable list takes the focus and answers the keys and the wheel; the current row is marked while it has
    // the focus, Enter chooses it as a click does, and the thumb follows. A ten-row list takes no focus.
    void keysAndWheel() {
        QWidget window;
        window.resize(twipsToPixels(14000), twipsToPixels(9500));
        QVector<double> tops;
        for (int i = 0; i < 28; ++i)
            tops << 360 + i * 300;
        auto* list = new PagedList(&window, CaseListGeometry, tops, 11400, 1500);
        list->refill(rowsNamed(100));
        QList<long long> chosen;
        connect(list, &PagedList::rowClicked, this, [&](int row, long long index) {
            QCOMPARE(index, list->firstVisible() + row);
            chosen << index;
        });
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const auto marked = [&] {
            QList<int> rows;
            for (int i = 0; i < 28; ++i)
                if (list->row(i)->styleSheet().contains(QStringLiteral("51,102,170")))
                    rows << i;
            return rows;
        };
        QWidget* focus = list->thumb();
        focus->clearFocus(); // the window gave it to its only control
        QVERIFY(marked().isEmpty());
        focus->setFocus(Qt::TabFocusReason);
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(marked(), QList<int>{0});

        struct Step {
            Qt::Key key;
            long long current, first;
        };
        const Step steps[] = {
            {Qt::Key_Up, 0, 0},     {Qt::Key_Down, 1, 0},   {Qt::Key_PageDown, 29, 2}, {Qt::Key_Down, 30, 3},
            {Qt::Key_PageUp, 2, 2}, {Qt::Key_End, 99, 72},  {Qt::Key_Down, 99, 72},    {Qt::Key_PageUp, 71, 71},
            {Qt::Key_Home, 0, 0},   {Qt::Key_PageUp, 0, 0},
        };
        long long shownFirst = 0;
        for (const Step& step : steps) {
            QTest::keyClick(focus, step.key);
            QCOMPARE(list->currentIndex(), step.current);
            QCOMPARE(list->firstVisible(), step.first);
            QCOMPARE(marked(), QList<int>{int(step.current - step.first)});
            // A scroll puts the thumb where a drag would show the same rows (before the first it stays at 360).
            if (step.first != shownFirst)
                QCOMPARE(*rs::firstVisibleIndex(list->thumbTop(), 100, CaseListGeometry), step.first);
            shownFirst = step.first;
        }
        QTest::keyClick(focus, Qt::Key_End);
        QCOMPARE(list->thumbTop(), 8800.0); // the thumb at the bottom shows the last rows
        QCOMPARE(list->row(27)->text(), QStringLiteral("r99"));
        QTest::keyClick(focus, Qt::Key_Up);
        QTest::keyClick(focus, Qt::Key_Return);
        QTest::keyClick(focus, Qt::Key_Home);
        QTest::keyClick(focus, Qt::Key_Enter);
        QCOMPARE(chosen, (QList<long long>{98, 0}));
        QTest::keyClick(focus, Qt::Key_Down, Qt::ControlModifier); // a shortcut's key, not the list's
        QCOMPARE(list->currentIndex(), 0);

        // The wheel scrolls three rows a step (fine wheels add up to a step); the current row stays where it is.
        const auto wheel = [&](int delta) {
            const QPoint at = list->row(5)->rect().center();
            QWheelEvent event(at, list->row(5)->mapToGlobal(at), {}, {0, delta}, Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(list->row(5), &event);
        };
        wheel(-120);
        QCOMPARE(list->firstVisible(), 3);
        wheel(-60);
        QCOMPARE(list->firstVisible(), 3);
        wheel(-60);
        QCOMPARE(list->firstVisible(), 6);
        QCOMPARE(list->currentIndex(), 0);
        QVERIFY(marked().isEmpty()); // scrolled out of sight
        wheel(-120 * 40);
        QCOMPARE(list->firstVisible(), 72);
        QCOMPARE(list->thumbTop(), 8800.0);
        wheel(120 * 40);
        QCOMPARE(list->firstVisible(), 0);
        QCOMPARE(list->thumbTop(), 400.0);
        QCOMPARE(marked(), QList<int>{0});

        // A click on a row makes it the current one; without the focus nothing is marked.
        QTest::mouseClick(list->row(4), Qt::LeftButton);
        QCOMPARE(list->currentIndex(), 4);
        QCOMPARE(marked(), QList<int>{4});
        focus->clearFocus();
        QVERIFY(marked().isEmpty());
        QCOMPARE(chosen.size(), 3);

        ListWindow ten(100);
        QCOMPARE(ten.list->thumb()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(ten.list->row(0)->focusPolicy(), Qt::NoFocus);
    }

    void clamping_data() {
        QTest::addColumn<PagedListGeometry>("geometry");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("clamped");
        const PagedListGeometry ten = tenRowGeometry(5160);
        QTest::newRow("above the track") << ten << 100.0 << 240.0;
        QTest::newRow("just above") << ten << 239.5 << 240.0;
        QTest::newRow("inside") << ten << 1000.0 << 1000.0;
        QTest::newRow("at the bottom") << ten << 3210.0 << 3210.0;
        QTest::newRow("below the track") << ten << 3500.0 << 3210.0;
        QTest::newRow("search position is inside") << ten << 360.0 << 360.0;
        QTest::newRow("case list above") << CaseListGeometry << 360.0 << 400.0;
        QTest::newRow("case list below") << CaseListGeometry << 9000.0 << 8800.0;
    }
    void clamping() {
        QFETCH(PagedListGeometry, geometry);
        QFETCH(double, top);
        QFETCH(double, clamped);
        QCOMPARE(clampThumbTop(top, geometry), clamped);
    }

    // The thumb dragged with the mouse: it moves only up and down, stays in its track and pages the rows.
    void dragThumbWithTheMouse() {
        ListWindow w(100);
        QWidget* thumb = w.list->thumb();
        const int thumbX = thumb->x();
        QCOMPARE(thumb->y(), twipsToPixels(240));
        QCOMPARE(captions(*w.list).first(), QStringLiteral("r0"));

        // Press 90 twips into the thumb, then move 1200 twips down and 2000 sideways.
        QTest::mousePress(w.handle(), Qt::LeftButton, {}, w.at(5160 + 90, 240 + 90));
        QTest::mouseMove(w.handle(), w.at(5160 + 90 + 2000, 240 + 90 + 1200));
        QCOMPARE(thumb->x(), thumbX);
        QCOMPARE(w.list->thumbTop(), 1440.0);
        QCOMPARE(w.list->firstVisible(), 50); // floor(1200 / 24)
        QCOMPARE(captions(*w.list).first(), QStringLiteral("r50"));
        QCOMPARE(captions(*w.list).last(), QStringLiteral("r59"));

        // Far below the track: the thumb stops at its bottom, where every row is empty.
        QTest::mouseMove(w.handle(), w.at(5160, 6000));
        QCOMPARE(w.list->thumbTop(), 3210.0);
        QCOMPARE(w.list->firstVisible(), 123);
        QCOMPARE(captions(*w.list), QStringList(10, QString()));

        // Far above: back at the top, showing the list from its first row.
        QTest::mouseMove(w.handle(), w.at(5160, 30));
        QCOMPARE(w.list->thumbTop(), 240.0);
        QCOMPARE(captions(*w.list).first(), QStringLiteral("r0"));
        QTest::mouseRelease(w.handle(), Qt::LeftButton, {}, w.at(5160, 30));

        // Released: moving the mouse no longer moves the thumb.
        QTest::mouseMove(w.handle(), w.at(5160 + 90, 2000));
        QCOMPARE(w.list->thumbTop(), 240.0);
    }

    void emptyListAndFewRows() {
        ListWindow empty(0);
        QTest::mousePress(empty.handle(), Qt::LeftButton, {}, empty.at(5160 + 90, 240 + 90));
        QTest::mouseMove(empty.handle(), empty.at(5160 + 90, 240 + 90 + 1500));
        QCOMPARE(empty.list->thumbTop(), 1740.0); // the thumb moves ...
        QCOMPARE(empty.list->firstVisible(), 0);  // ... the rows do not
        QCOMPARE(captions(*empty.list), QStringList(10, QString()));
        QTest::mouseRelease(empty.handle(), Qt::LeftButton, {}, empty.at(5160 + 90, 240 + 90 + 1500));

        ListWindow five(5);
        QCOMPARE(captions(*five.list), (QStringList{"r0", "r1", "r2", "r3", "r4", "", "", "", "", ""}));
        five.list->thumbPressed(300);
        five.list->thumbMoved(300 + 5000);
        QCOMPARE(five.list->firstVisible(), 6);
        QCOMPARE(captions(*five.list), QStringList(10, QString()));
    }

    // Row i selects index S + i; after a refill S is 0 again. After a search the thumb sits at 360.
    void rowClicksFollowTheFirstVisibleIndex() {
        ListWindow w(100);
        QList<long long> clicked;
        connect(w.list, &PagedList::rowClicked, this, [&](int, long long index) { clicked << index; });
        w.list->thumbPressed(300);
        w.list->thumbMoved(300 + 240); // 240 twips: ten rows down
        w.list->thumbReleased();
        QCOMPARE(w.list->firstVisible(), 10);
        QTest::mouseClick(w.list->row(3), Qt::LeftButton);
        w.list->refill(rowsNamed(100));
        QCOMPARE(w.list->thumbTop(), 480.0); // a refill leaves the thumb where it is
        QTest::mouseClick(w.list->row(3), Qt::LeftButton);
        QCOMPARE(clicked, (QList<long long>{13, 3}));

        w.list->resetForSearch();
        QCOMPARE(w.list->thumbTop(), 360.0);
        QCOMPARE(captions(*w.list), QStringList(10, QString()));
        w.list->refill(rowsNamed(3));
        QCOMPARE(w.list->thumbTop(), 360.0);
        QCOMPARE(captions(*w.list).first(), QStringLiteral("r0"));
    }
};

QTEST_MAIN(TestPagedList)
#include "tst_paged_list.moc"
