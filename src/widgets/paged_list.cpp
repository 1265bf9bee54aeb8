/*
 * Builds row labels and a drag thumb on the parent window, placed in twips, and pages a shared
 * RowSource through the rows. The thumb's top maps to the first visible index through the geometry
 * math. Drags, keys and the wheel all end in showFrom, which rewrites every row's text and then
 * re-marks the current row. In browsable lists the thumb holds the focus, and an event filter on
 * the thumb and the rows handles the keys, focus changes and the wheel.
 */
#include "widgets/paged_list.h"

#include "widgets/clickable_label.h"
#include "widgets/paged_list_names.h"
#include "widgets/twips.h"
#include "widgets/window_look.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>

namespace rs {

namespace {
// Inset by half a pixel so that the one-pixel outline falls on pixel centres and is not cut off at
// the edges.
QPixmap thumbImage(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(70, 110, 170));
    p.setPen(QColor(40, 60, 100));
    p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 2, 2);
    return pixmap;
}

const QString RowStyle = QStringLiteral("background: rgb(224,224,224); padding-left: 2px;");
const QString CurrentRowStyle = QStringLiteral("background: rgb(51,102,170); color: white; padding-left: 2px;");
constexpr int RowsPerWheelStep = 3;
} // namespace

PagedList::PagedList(QWidget* parent, const PagedListGeometry& geometry, const QVector<double>& rowTops, double rowLeft,
                     double rowWidth, double rowHeight)
    : QObject(parent), m_parent(parent), m_geometry(geometry), m_thumbTop(geometry.thumbTopAtLoad) {
    for (int i = 0; i < geometry.rows; ++i) {
        auto* label = new ClickableLabel(parent);
        label->setObjectName(names::paged_list::rowLabel(i));
        label->setAutoFillBackground(true);
        label->setStyleSheet(RowStyle);
        label->setFont(windowFont(10.5));
        placeTwips(label, rowLeft, rowTops.value(i), rowWidth, rowHeight);
        // The row becomes current only in a browsable list and only when it holds a row, but the
        // signal is always emitted: row 3 with m_first 98 over 100 rows emits index 101.
        connect(label, &ClickableLabel::clicked, this, [this, i] {
            if (m_geometry.browsable && m_first + i < count()) {
                m_current = m_first + i;
                markCurrent();
            }
            emit rowClicked(i, m_first + i);
        });
        m_rows << label;
    }
    m_thumb = new ClickableLabel(parent);
    m_thumb->setObjectName(QLatin1String(names::paged_list::Thumb));
    m_thumb->setPixmap(thumbImage(twipsToPixels(185)));
    m_thumb->setCursor(Qt::SizeVerCursor);
    connect(m_thumb, &ClickableLabel::pressed, this,
            [this](QPointF global) { thumbPressed(pixelsToTwips(m_parent->mapFromGlobal(global).y())); });
    connect(m_thumb, &ClickableLabel::moved, this,
            [this](QPointF global) { thumbMoved(pixelsToTwips(m_parent->mapFromGlobal(global).y())); });
    connect(m_thumb, &ClickableLabel::released, this, [this](QPointF) { thumbReleased(); });
    placeThumb();
    if (m_geometry.browsable) {
        // The thumb holds the list's focus: Tab stops at the list once, and a click on a row gives it the focus.
        m_thumb->setFocusPolicy(Qt::StrongFocus);
        m_thumb->installEventFilter(this);
        for (ClickableLabel* row : m_rows) {
            row->setFocusPolicy(Qt::ClickFocus);
            row->setFocusProxy(m_thumb);
            row->installEventFilter(this);
        }
    }
}

QWidget* PagedList::thumb() const {
    return m_thumb;
}

void PagedList::placeThumb() {
    placeTwips(m_thumb, m_geometry.thumbLeft, m_thumbTop, 185, 185);
}

void PagedList::setThumbTop(double top) {
    m_thumbTop = top;
    placeThumb();
}

void PagedList::refill(std::shared_ptr<const RowSource> source) {
    m_source = std::move(source);
    // The thumb is not moved here, so a refill after a drag keeps the thumb at its place while the
    // rows restart at 0.
    m_current = hasFocus() && count() > 0 ? 0 : -1;
    showFrom(0);
}

void PagedList::resetForSearch() {
    m_first = 0;
    m_current = -1;
    setThumbTop(m_geometry.thumbTopAfterSearch);
    for (auto* r : m_rows)
        r->clear();
}

// Indexes outside the source show empty text: with 100 rows and first 123, all ten rows are blank.
// No display call is made when the count is 0.
void PagedList::showFrom(long long first) {
    m_first = first;
    const long long n = count();
    try {
        for (int i = 0; i < m_rows.size(); ++i) {
            const long long k = first + i;
            m_rows[i]->setText(k >= 0 && k < n ? m_source->display(k) : QString());
        }
    } catch (const std::exception&) {
        // A row that cannot be read ends the update quietly; the rows shown so far stay.
    }
    markCurrent();
}

bool PagedList::hasFocus() const {
    return m_geometry.browsable && m_thumb->hasFocus();
}

void PagedList::markCurrent() {
    const long long row = m_current - m_first;
    // Example: current 30 with first 3 marks row 27; a current row scrolled out of view marks
    // none. Styles change only when the marked row changes.
    const int marked = hasFocus() && m_current >= 0 && row >= 0 && row < m_rows.size() ? int(row) : -1;
    if (marked == m_marked)
        return;
    if (m_marked >= 0)
        m_rows[m_marked]->setStyleSheet(RowStyle);
    if (marked >= 0)
        m_rows[marked]->setStyleSheet(CurrentRowStyle);
    m_marked = marked;
}

void PagedList::scrollTo(long long first) {
    // With 100 rows and 28 row labels the largest first is 72, which thumbTopFor places at the
    // track's bottom.
    first = std::clamp(first, 0LL, lastFirstIndex(count(), m_geometry));
    setThumbTop(thumbTopFor(first, count(), m_geometry));
    showFrom(first);
}

void PagedList::moveCurrent(long long index) {
    if (count() <= 0)
        return;
    m_current = std::clamp(index, 0LL, count() - 1);
    const long long rows = m_rows.size();
    // Scrolls only as far as needed: current 29 with first 0 and 28 rows scrolls to 29 - 28 + 1 =
    // 2.
    if (m_current < m_first)
        scrollTo(m_current);
    else if (m_current >= m_first + rows)
        scrollTo(m_current - rows + 1);
    markCurrent();
}

bool PagedList::keyPressed(int key) {
    const long long rows = m_rows.size();
    // Without a current row the keys start from the first row shown.
    const bool none = m_current < 0 || m_current >= count();
    // Up and Down without a current row select that row itself instead of stepping away from it.
    const long long from = none ? std::min(m_first, std::max(0LL, count() - 1)) : m_current;
    switch (key) {
    case Qt::Key_Up:
        moveCurrent(none ? from : from - 1);
        return true;
    case Qt::Key_Down:
        moveCurrent(none ? from : from + 1);
        return true;
    case Qt::Key_PageUp:
        moveCurrent(from - rows);
        return true;
    case Qt::Key_PageDown:
        moveCurrent(from + rows);
        return true;
    case Qt::Key_Home:
        moveCurrent(0);
        return true;
    case Qt::Key_End:
        moveCurrent(count() - 1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (none)
            return true;
        // Scrolls the current row into view first, so the emitted row offset lies within the
        // labels.
        moveCurrent(m_current);
        emit rowClicked(int(m_current - m_first), m_current);
        return true;
    default:
        return false;
    }
}

bool PagedList::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keys with Ctrl or Alt are the window's shortcuts.
        if (watched == m_thumb && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            return keyPressed(key->key());
        break;
    }
    case QEvent::FocusIn:
        // When the current row is out of view or past the end, the first row shown becomes
        // current, or -1 for an empty list.
        if (watched == m_thumb && (m_current < m_first || m_current >= m_first + m_rows.size() || m_current >= count()))
            m_current = count() > 0 ? std::min(m_first, count() - 1) : -1;
        markCurrent();
        break;
    case QEvent::FocusOut:
        markCurrent();
        break;
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        m_wheelRest += wheel->angleDelta().y();
        // Integer division truncates toward zero: two deltas of -60 give no step and then one step
        // of -1, which scrolls 3 rows down. The event is consumed even when nothing scrolls.
        const int steps = m_wheelRest / QWheelEvent::DefaultDeltasPerStep;
        m_wheelRest -= steps * QWheelEvent::DefaultDeltasPerStep;
        if (steps != 0 && count() > 0)
            scrollTo(m_first - steps * RowsPerWheelStep);
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void PagedList::thumbPressed(double mouseYTwips) {
    m_dragging = true;
    // The anchor is the mouse position within the thumb.
    m_anchorY = mouseYTwips - m_thumbTop;
}

void PagedList::thumbMoved(double mouseYTwips) {
    if (!m_dragging)
        return;
    // Mouse Y within the thumb, as the thumb reports it.
    const double withinThumb = mouseYTwips - m_thumbTop;
    // The sum equals mouseYTwips - m_anchorY, so the press offset is kept: press at 330 with top
    // 240 gives anchor 90; moving to 1530 gives top 1440 and, for 100 rows in ten, first
    // floor(1200 / 24) = 50.
    setThumbTop(clampThumbTop(withinThumb - m_anchorY + m_thumbTop, m_geometry));
    // An empty list gives no index, so the thumb moves while the rows stay.
    if (const auto first = firstVisibleIndex(m_thumbTop, count(), m_geometry))
        showFrom(*first);
}

void PagedList::thumbReleased() {
    m_dragging = false;
}

} // namespace rs
