#include "Backdrop.h"

#include "XYAxis.h"

#include <QPalette>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace {
/// Pixels of the backdrop equal to what lay beneath, up to which two changed runs of a row
/// are copied as one.
constexpr int RunGap = 8;
/// Shortest stretch of one colour that is filled rather than copied.
constexpr int MinFillPiece = 16;
constexpr int BytesPerPixel = 4;

int rowBytes(const QRect& area)
{
    return area.width() * BytesPerPixel;
}

bool sameArea(const AreaRecord& a, const AreaRecord& b)
{
    return a.index == b.index && a.type == b.type && a.rect == b.rect && a.status == b.status;
}

/// The colour of a brush that covers with one opaque colour, else 0.
QRgb solidColour(const QBrush& brush)
{
    if (brush.style() != Qt::SolidPattern || brush.color().alpha() != 255)
        return 0;
    return brush.color().rgba();
}

enum class Cover
{
    Nothing,
    Flat,
    Unknown
};

/// What `widget`'s styled background (its style's PE_Widget, as the toolkit draws it beneath
/// a styled widget) puts under `area`, in the widget's coordinates.
Cover styledCover(const QWidget* widget, const QRect& area, QRgb& colour)
{
    QImage probe(area.size(), QImage::Format_ARGB32_Premultiplied);
    probe.fill(Qt::transparent);
    {
        QPainter painter(&probe);
        painter.translate(-area.topLeft());
        QStyleOption option;
        option.initFrom(widget);
        widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
    }
    const quint32 first = probe.pixel(0, 0);
    for (int y = 0; y < probe.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(probe.constScanLine(y));
        for (int x = 0; x < probe.width(); ++x) {
            if (row[x] != first)
                return Cover::Unknown;
        }
    }
    if (first == 0)
        return Cover::Nothing;
    if (qAlpha(first) != 255)
        return Cover::Unknown;
    colour = first;
    return Cover::Flat;
}
} // namespace

BackdropKey::Axis::Axis(const XYAxis& axis)
    : position(axis.position), pxRect(axis.pxRect), tickPx(axis.tickPx),
      tickLabels(axis.tickLabels), minSpan(axis.minSpan), valueMin(axis.valueMin),
      unitV2P(axis.unitV2P)
{
}

bool BackdropKey::Axis::operator==(const Axis& o) const
{
    return position == o.position && pxRect == o.pxRect && tickPx == o.tickPx &&
           tickLabels == o.tickLabels && minSpan == o.minSpan && valueMin == o.valueMin &&
           unitV2P == o.unitV2P;
}

bool BackdropKey::operator==(const BackdropKey& o) const
{
    if (areas.size() != o.areas.size())
        return false;
    for (int i = 0; i < areas.size(); ++i) {
        if (!sameArea(areas.at(i), o.areas.at(i)))
            return false;
    }
    return format == o.format && size == o.size && scale == o.scale && dpiX == o.dpiX &&
           dpiY == o.dpiY && plotRect == o.plotRect && xAxis == o.xAxis && yAxis == o.yAxis &&
           texts == o.texts && areaFlag == o.areaFlag && areasVisible == o.areasVisible &&
           widgetFont == o.widgetFont && painterFont == o.painterFont && pen == o.pen &&
           brush == o.brush && brushOrigin == o.brushOrigin && background == o.background &&
           backgroundMode == o.backgroundMode && direction == o.direction && hints == o.hints &&
           flat == o.flat;
}

bool BackdropCache::paint(QImage& target, const QRect& area, const QRect& dirty,
                          const BackdropKey& key, const std::function<void(QPainter&)>& drawLayers)
{
    const auto targetRow = [&target, &area](int y) {
        return target.scanLine(area.top() + y) + area.left() * BytesPerPixel;
    };
    // Rows and columns of the part repainted, in the backdrop's own coordinates.
    const QRect part = dirty.translated(-area.topLeft()) & QRect(QPoint(0, 0), area.size());
    const auto writeFlat = [&] {
        for (int y = part.top(); y <= part.bottom(); ++y)
            writePieces(y, targetRow(y), part.left(), part.right() + 1);
    };
    const bool sameKey = key == m_key;
    if (sameKey && m_built && key.flat != 0) {
        // Nothing lies beneath: the backdrop is every pixel, mostly the flat colour, which
        // is written without reading the picture of it.
        writeFlat();
        return true;
    }
    // Beneath a parent's pixels only the whole backdrop can be checked against them.
    if (key.flat == 0 && part != QRect(QPoint(0, 0), area.size()))
        return false;
    bool same = sameKey && m_built;
    // Row by row, while the row is at hand: check what lies beneath, then copy the layers'
    // runs. A row that differs undoes the copies made so far, and all is drawn anew.
    for (int y = 0; same && y < area.height(); ++y) {
        uchar* row = targetRow(y);
        if (m_uniform) {
            const auto* pixels = reinterpret_cast<const quint32*>(row);
            quint32 differ = 0;
            for (int x = 0; x < area.width(); ++x)
                differ |= pixels[x] ^ m_underColour;
            same = differ == 0;
        } else {
            same = std::memcmp(row, m_under.constScanLine(y), size_t(rowBytes(area))) == 0;
        }
        if (same) {
            copyRuns(y, row, m_layers);
            continue;
        }
        for (int done = 0; done < y; ++done)
            copyRuns(done, targetRow(done), m_under);
    }
    if (same)
        return true;
    if (!sameKey || m_built) {
        clear();
        m_key = key;
        return false;
    }
    build(target, area, drawLayers);
    if (key.flat != 0) {
        writeFlat();
        return true;
    }
    for (int y = 0; y < area.height(); ++y)
        copyRuns(y, targetRow(y), m_layers);
    return true;
}

QImage BackdropCache::drawnOver(const QImage& under,
                                const std::function<void(QPainter&)>& drawLayers) const
{
    const BackdropKey& key = m_key;
    QImage layers = under.copy();
    // The widget's painter as it arrives at the paint, on the copy.
    QPainter p(&layers);
    p.setRenderHints(p.renderHints(), false);
    p.setRenderHints(key.hints, true);
    p.setPen(key.pen);
    p.setBrush(key.brush);
    p.setBrushOrigin(key.brushOrigin);
    p.setBackground(key.background);
    p.setBackgroundMode(key.backgroundMode);
    p.setLayoutDirection(key.direction);
    p.setFont(key.painterFont);
    drawLayers(p);
    return layers;
}

void BackdropCache::build(const QImage& target, const QRect& area,
                          const std::function<void(QPainter&)>& drawLayers)
{
    const BackdropKey& key = m_key;
    m_built = true;
    m_runs.clear();
    m_rowRuns.clear();
    QImage under;
    if (key.flat != 0) {
        under = QImage(area.size(), target.format());
        under.fill(QColor::fromRgba(key.flat));
    } else {
        under = target.copy(area);
    }
    constexpr double InchesPerMetre = 1.0 / 0.0254;
    under.setDotsPerMeterX(qRound(key.dpiX * InchesPerMetre));
    under.setDotsPerMeterY(qRound(key.dpiY * InchesPerMetre));
    under.setDevicePixelRatio(key.scale);
    if (key.flat != 0) {
        // The pieces say every pixel; two whole pictures would only hold memory.
        cutPieces(drawnOver(under, drawLayers));
        return;
    }
    m_under = under;
    m_layers = drawnOver(m_under, drawLayers);
    m_underColour = area.width() > 0 ? *reinterpret_cast<const quint32*>(m_under.constBits()) : 0;
    m_uniform = true;
    m_rowRuns.reserve(area.height() + 1);
    for (int y = 0; y < area.height(); ++y) {
        const auto* under = reinterpret_cast<const quint32*>(m_under.constScanLine(y));
        const auto* layers = reinterpret_cast<const quint32*>(m_layers.constScanLine(y));
        m_rowRuns << m_runs.size() / 2;
        int start = -1;
        int last = -1;
        quint32 other = 0;
        for (int x = 0; x < area.width(); ++x)
            other |= under[x] ^ m_underColour;
        m_uniform = m_uniform && other == 0;
        for (int x = 0; x < area.width(); ++x) {
            // Most of a row is left as it was: skip it a block at a time.
            if (x % 8 == 0 && x + 8 <= area.width() &&
                std::memcmp(under + x, layers + x, 8 * sizeof(quint32)) == 0) {
                x += 7;
                continue;
            }
            if (under[x] == layers[x])
                continue;
            if (start >= 0 && x - last > RunGap) {
                m_runs << start << last - start + 1;
                start = -1;
            }
            if (start < 0)
                start = x;
            last = x;
        }
        if (start >= 0)
            m_runs << start << last - start + 1;
    }
    m_rowRuns << m_runs.size() / 2;
}

void BackdropCache::cutPieces(const QImage& picture)
{
    m_pieces.clear();
    m_rowPieces.clear();
    m_copied.clear();
    m_rowPieces.reserve(picture.height() + 1);
    const int width = picture.width();
    for (int y = 0; y < picture.height(); ++y) {
        m_rowPieces << m_pieces.size();
        const auto* layers = reinterpret_cast<const quint32*>(picture.constScanLine(y));
        int copyFrom = -1;
        for (int x = 0; x < width;) {
            int end = x + 1;
            while (end < width && layers[end] == layers[x])
                ++end;
            if (end - x >= MinFillPiece) {
                if (copyFrom >= 0)
                    addCopy(layers, copyFrom, x - copyFrom);
                copyFrom = -1;
                m_pieces << Piece{x, end - x, true, layers[x]};
            } else if (copyFrom < 0) {
                copyFrom = x;
            }
            x = end;
        }
        if (copyFrom >= 0)
            addCopy(layers, copyFrom, width - copyFrom);
    }
    m_rowPieces << m_pieces.size();
}

void BackdropCache::addCopy(const quint32* row, int x, int length)
{
    m_pieces << Piece{x, length, false, quint32(m_copied.size())};
    for (int i = 0; i < length; ++i)
        m_copied << row[x + i];
}

void BackdropCache::writePieces(int y, uchar* row, int left, int right) const
{
    auto* pixels = reinterpret_cast<quint32*>(row);
    const quint32* copied = m_copied.constData();
    const Piece* pieces = m_pieces.constData();
    const int end = m_rowPieces.at(y + 1);
    int i = m_rowPieces.at(y);
    // Pieces are in column order; most of a row lies left of a small part.
    while (i < end && pieces[i].x + pieces[i].length <= left)
        ++i;
    for (; i < end && pieces[i].x < right; ++i) {
        const Piece& piece = pieces[i];
        const int from = qMax(piece.x, left);
        const int length = qMin(piece.x + piece.length, right) - from;
        if (piece.fill)
            std::fill_n(pixels + from, length, piece.colour);
        else
            std::memcpy(pixels + from, copied + piece.colour + (from - piece.x),
                        size_t(length) * BytesPerPixel);
    }
}

void BackdropCache::copyRuns(int y, uchar* row, const QImage& source) const
{
    const uchar* from = source.constScanLine(y);
    for (int r = m_rowRuns.at(y); r < m_rowRuns.at(y + 1); ++r) {
        const int x = m_runs.at(2 * r);
        std::memcpy(row + x * BytesPerPixel, from + x * BytesPerPixel,
                    size_t(m_runs.at(2 * r + 1)) * BytesPerPixel);
    }
}

QRgb flatColourBeneath(const QWidget* view)
{
    QRect area = view->rect();
    if (area.isEmpty())
        return 0;
    // From the top layer down: each widget's paint, its styled background, its filled
    // background, and at the window the toolkit's fill with the window colour.
    for (const QWidget* w = view; w; w = w->parentWidget()) {
        if (w != view && typeid(*w) != typeid(QWidget))
            return 0;
        if (w->testAttribute(Qt::WA_StyledBackground)) {
            QRgb colour = 0;
            switch (styledCover(w, area, colour)) {
            case Cover::Flat:
                return colour;
            case Cover::Unknown:
                return 0;
            case Cover::Nothing:
                break;
            }
        }
        if (w->autoFillBackground()) {
            const QBrush fill = w->palette().brush(w->backgroundRole());
            if (fill.style() != Qt::NoBrush)
                return solidColour(fill);
        }
        if (w->isWindow()) {
            if (w->testAttribute(Qt::WA_TranslucentBackground) ||
                w->testAttribute(Qt::WA_NoSystemBackground))
                return 0;
            return solidColour(w->palette().brush(QPalette::Window));
        }
        area.translate(w->pos());
    }
    return 0;
}
