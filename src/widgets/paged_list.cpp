#include "widgets/paged_list.h"

#include "widgets/clickable_label.h"
#include "widgets/twips.h"
#include "widgets/window_look.h"

#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace rs {

namespace {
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
} // namespace

PagedList::PagedList(QWidget* parent, const PagedListGeometry& geometry, const QVector<double>& rowTops, double rowLeft,
                     double rowWidth, double rowHeight)
    : QObject(parent), m_parent(parent), m_geometry(geometry), m_thumbTop(geometry.thumbTopAtLoad) {
    for (int i = 0; i < geometry.rows; ++i) {
        auto* label = new ClickableLabel(parent);
        label->setObjectName(QStringLiteral("Label4_%1").arg(i));
        label->setAutoFillBackground(true);
        label->setStyleSheet(QStringLiteral("background: rgb(224,224,224); padding-left: 2px;"));
        label->setFont(windowFont(10.5));
        placeTwips(label, rowLeft, rowTops.value(i), rowWidth, rowHeight);
        connect(label, &ClickableLabel::clicked, this, [this, i] { emit rowClicked(i, m_first + i); });
        m_rows << label;
    }
    m_thumb = new ClickableLabel(parent);
    m_thumb->setObjectName(QStringLiteral("Picture1"));
    m_thumb->setPixmap(thumbImage(twipsToPixels(185)));
    m_thumb->setCursor(Qt::SizeVerCursor);
    connect(m_thumb, &ClickableLabel::pressed, this,
            [this](QPointF global) { thumbPressed(pixelsToTwips(m_parent->mapFromGlobal(global).y())); });
    connect(m_thumb, &ClickableLabel::moved, this,
            [this](QPointF global) { thumbMoved(pixelsToTwips(m_parent->mapFromGlobal(global).y())); });
    connect(m_thumb, &ClickableLabel::released, this, [this](QPointF) { thumbReleased(); });
    placeThumb();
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
    showFrom(0);
}

void PagedList::resetForSearch() {
    m_first = 0;
    setThumbTop(m_geometry.thumbTopAfterSearch);
    for (auto* r : m_rows)
        r->clear();
}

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
    setThumbTop(clampThumbTop(withinThumb - m_anchorY + m_thumbTop, m_geometry));
    if (const auto first = firstVisibleIndex(m_thumbTop, count(), m_geometry))
        showFrom(*first);
}

void PagedList::thumbReleased() {
    m_dragging = false;
}

} // namespace rs
