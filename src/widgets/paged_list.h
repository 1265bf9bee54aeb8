#pragma once

#include "widgets/paged_list_math.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <vector>

class QWidget;

namespace rs {

class ClickableLabel;

// What a list shows: its row count, and for an index the display text and the row's id.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual long long count() const = 0;
    virtual QString display(long long index) const = 0;
    virtual long long id(long long index) const = 0;
};

// Rows held in memory: the id, the display column and any further columns a window keeps.
class MemoryRows final : public RowSource {
public:
    struct Row {
        long long id;
        QStringList columns; // columns[0] is the display column
    };
    std::vector<Row> rows;

    long long count() const override { return (long long)rows.size(); }
    QString display(long long index) const override { return rows[size_t(index)].columns.value(0); }
    long long id(long long index) const override { return rows[size_t(index)].id; }
};

// The paged record list: R row labels (Label4_0 …), a drag thumb (Picture1) and a row source.
// Positions are twips on the parent window.
//
// A browsable list (PagedListGeometry::browsable) also takes the keyboard focus (by Tab, or a click on a row): the
// current row is marked while it has the focus, Up, Down, PageUp, PageDown, Home and End move it, Enter chooses it
// as a click does (rowClicked), and the mouse wheel scrolls; the thumb follows.
class PagedList : public QObject {
    Q_OBJECT
public:
    PagedList(QWidget* parent, const PagedListGeometry& geometry, const QVector<double>& rowTops, double rowLeft,
              double rowWidth, double rowHeight = 285);

    // Shows a new result from its first row (S = 0). The thumb stays where it is.
    void refill(std::shared_ptr<const RowSource> source);
    // Empties every row and puts the thumb where a search leaves it.
    void resetForSearch();
    void showFrom(long long first);

    long long count() const { return m_source ? m_source->count() : 0; }
    long long firstVisible() const { return m_first; }
    double thumbTop() const { return m_thumbTop; }
    void setThumbTop(double top);
    // The drag, in twips relative to the window (tests drive these like the mouse does).
    void thumbPressed(double mouseYTwips);
    void thumbMoved(double mouseYTwips);
    void thumbReleased();
    const RowSource* source() const { return m_source.get(); }
    ClickableLabel* row(int i) const { return m_rows[i]; }
    QWidget* thumb() const;
    // The row the keys act on (browsable lists): its index, or -1 for none.
    long long currentIndex() const { return m_current; }

signals:
    // Row i was clicked; index = S + i (may be past the end).
    void rowClicked(int row, long long index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeThumb();
    bool hasFocus() const;
    // Shows from `first` (kept within the rows there are) and puts the thumb where that is.
    void scrollTo(long long first);
    // Makes `index` the current row and scrolls it into view.
    void moveCurrent(long long index);
    bool keyPressed(int key);
    // Marks the current row while the list has the focus.
    void markCurrent();

    QWidget* m_parent;
    PagedListGeometry m_geometry;
    QVector<ClickableLabel*> m_rows;
    ClickableLabel* m_thumb;
    std::shared_ptr<const RowSource> m_source;
    long long m_first = 0;
    double m_thumbTop;
    bool m_dragging = false;
    double m_anchorY = 0;
    long long m_current = -1;
    int m_marked = -1;   // the row shown marked
    int m_wheelRest = 0; // the part of a wheel step not scrolled yet (fine-grained wheels and touchpads)
};

} // namespace rs
