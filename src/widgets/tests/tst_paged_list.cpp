#include "widgets/clickable_label.h"
#include "widgets/paged_list.h"
#include "widgets/paged_list_math.h"
#include "widgets/twips.h"
#include "widgets/window_look.h"

#include <QTest>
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
        QTest::newRow("case list, at the bottom") << CaseListGeometry << 100LL << 8800.0 << 125LL; // 1.25 N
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
