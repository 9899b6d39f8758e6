#include "PaintPieces.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainter>
#include <QTextLayout>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {
/// Pixels a memo holds before it starts afresh (4 MiB): about a thousand dots at one device
/// pixel per pixel, a quarter of that at two.
constexpr int MaxMemoPixels = 1 << 20;

/// Copies `block` of `image` row by row into `pixels`; true when they are all one colour.
bool readBlock(const QImage& image, const QRect& block, quint32* pixels)
{
    const quint32 first =
        reinterpret_cast<const quint32*>(image.constScanLine(block.top()))[block.left()];
    quint32 differ = 0;
    for (int y = 0; y < block.height(); ++y) {
        const auto* row =
            reinterpret_cast<const quint32*>(image.constScanLine(block.top() + y)) + block.left();
        for (int x = 0; x < block.width(); ++x) {
            differ |= row[x] ^ first;
            pixels[x] = row[x];
        }
        pixels += block.width();
    }
    return differ == 0;
}

/// Whether every pixel of `block` is `colour`.
bool plainBlock(const QImage& image, const QRect& block, quint32 colour)
{
    quint32 differ = 0;
    for (int y = 0; y < block.height(); ++y) {
        const auto* row =
            reinterpret_cast<const quint32*>(image.constScanLine(block.top() + y)) + block.left();
        for (int x = 0; x < block.width(); ++x)
            differ |= row[x] ^ colour;
    }
    return differ == 0;
}

/// A hash of `count` pixels, in four lanes that do not wait on each other.
quint64 hashPixels(const quint32* pixels, int count)
{
    quint64 lanes[4] = {1, 2, 3, 4};
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        for (int lane = 0; lane < 4; ++lane)
            lanes[lane] = (lanes[lane] ^ pixels[i + lane]) * 1099511628211ull;
    }
    for (; i < count; ++i)
        lanes[0] = (lanes[0] ^ pixels[i]) * 1099511628211ull;
    return lanes[0] ^ (lanes[1] << 1) ^ (lanes[2] << 2) ^ (lanes[3] << 3);
}

/// A sequence of symbols 0 to `k` - 1 in which every run of three of them occurs (a de
/// Bruijn sequence, made linear).
std::vector<int> everyRunOfThree(int k)
{
    constexpr int n = 3;
    std::vector<int> sequence;
    std::vector<int> a(n + 1, 0);
    // The standard construction from Lyndon words whose lengths divide n.
    const std::function<void(int, int)> build = [&](int t, int p) {
        if (t > n) {
            if (n % p == 0)
                sequence.insert(sequence.end(), a.begin() + 1, a.begin() + 1 + p);
            return;
        }
        a[size_t(t)] = a[size_t(t - p)];
        build(t + 1, p);
        for (int j = a[size_t(t - p)] + 1; j < k; ++j) {
            a[size_t(t)] = j;
            build(t + 1, t);
        }
    };
    build(1, 1);
    // The runs that wrap around the cycle.
    for (int i = 0; i < n - 1 && i < int(sequence.size()); ++i)
        sequence.push_back(sequence[size_t(i)]);
    return sequence;
}
} // namespace

LabelLayout layOutLabel(const QString& text, const QFont& font, QPaintDevice* device)
{
    LabelLayout layout;
    layout.text.setText(text);
    layout.text.setTextFormat(Qt::PlainText);
    layout.text.prepare(QTransform(), font);
    // A fallback font (Chinese glyphs in a Latin font) can make the line taller than the
    // font itself; the line's own ascent puts the baseline where drawText puts it. Text
    // the font covers by itself has the font's ascent, without a second layout.
    const QFontMetricsF metrics(font, device);
    bool ownGlyphs = true;
    for (const QChar c : text)
        ownGlyphs = ownGlyphs && metrics.inFont(c) && !c.isSurrogate();
    if (ownGlyphs) {
        layout.ascent = metrics.ascent();
        return layout;
    }
    QTextLayout line(text, font, device);
    line.beginLayout();
    const QTextLine first = line.createLine();
    line.endLayout();
    layout.ascent = first.isValid() ? first.ascent() : metrics.ascent();
    return layout;
}

void drawLabel(QPainter& painter, const QPoint& baseline, const LabelLayout& layout)
{
    painter.drawStaticText(QPointF(baseline.x(), baseline.y() - layout.ascent), layout.text);
}

ShapedLine::ShapedLine(const QString& text, const QFont& font, QPaintDevice* device,
                       Qt::LayoutDirection direction)
    : m_layout(text, font, device)
{
    QTextOption option;
    option.setTextDirection(direction);
    m_layout.setTextOption(option);
    // Kept after the layout: else drawing shapes the text once more.
    m_layout.setCacheEnabled(true);
    m_layout.beginLayout();
    m_line = m_layout.createLine();
    m_layout.endLayout();
}

int ShapedLine::advance() const
{
    // The natural width would also count where the last glyph reaches past its advance.
    return m_line.isValid() ? qRound(m_line.cursorToX(m_line.textLength())) : 0;
}

QList<QGlyphRun> ShapedLine::glyphRuns() const
{
    return m_line.isValid() ? m_line.glyphRuns() : QList<QGlyphRun>();
}

void ShapedLine::draw(QPainter& painter, const QPoint& baseline) const
{
    if (m_line.isValid())
        m_line.draw(&painter, QPointF(baseline.x(), baseline.y() - m_line.ascent()));
}

GlyphAlphabet::GlyphAlphabet(const QString& characters, const QFont& font, QPaintDevice* device,
                             Qt::LayoutDirection direction)
{
    // Each character once: the runs below are runs of places in the alphabet.
    QString alphabet;
    for (const QChar c : characters) {
        if (!alphabet.contains(c))
            alphabet += c;
    }
    if (alphabet.isEmpty())
        return;
    // Advances as QFontMetrics gives them: a line's natural width also counts where its last
    // glyph reaches past its advance.
    const QFontMetricsF metrics(font, device);
    // Each character alone: one glyph of one font at the line's start, on one baseline.
    qreal baseline = 0.0;
    for (int slot = 0; slot < alphabet.size(); ++slot) {
        const QChar c = alphabet.at(slot);
        if (c.unicode() > 0xff)
            return;
        const QList<QGlyphRun> runs = ShapedLine(QString(c), font, device, direction).glyphRuns();
        if (runs.size() != 1)
            return;
        const QGlyphRun& run = runs.first();
        if (run.glyphIndexes().size() != 1 || run.positions().size() != 1 ||
            run.glyphIndexes().first() == 0)
            return;
        if (!m_font.isValid()) {
            m_font = run.rawFont();
            baseline = run.positions().first().y();
        }
        const qreal width = metrics.horizontalAdvance(QString(c));
        const int advance = qRound(width * 64);
        const QPointF at = run.positions().first();
        if (run.rawFont() != m_font || at.x() != 0.0 || at.y() != baseline ||
            advance / 64.0 != width)
            return;
        m_glyph[c.unicode()] = run.glyphIndexes().first();
        m_advance[c.unicode()] = advance;
        m_slot[c.unicode()] = quint8(slot);
    }
    m_size = int(alphabet.size());
    // Learnt from a pair's first meeting in the runs below, and held to at every other.
    constexpr int Unknown = std::numeric_limits<int>::min();
    m_kerning.assign(size_t(m_size) * size_t(m_size), Unknown);
    // Every run of three together, in pieces short enough to be shaped as one item, which
    // overlap so that each run lies whole in one of them.
    const std::vector<int> sequence = everyRunOfThree(m_size);
    constexpr int Piece = 1024;
    for (size_t start = 0; start + 2 < sequence.size(); start += Piece - 2) {
        const size_t end = qMin(sequence.size(), start + Piece);
        QString text;
        for (size_t i = start; i < end; ++i)
            text += alphabet.at(sequence[i]);
        const QList<QGlyphRun> runs = ShapedLine(text, font, device, direction).glyphRuns();
        if (runs.size() != 1)
            return;
        const QGlyphRun& run = runs.first();
        const QVector<quint32> glyphs = run.glyphIndexes();
        const QVector<QPointF> positions = run.positions();
        if (run.rawFont() != m_font || glyphs.size() != text.size() ||
            positions.size() != text.size())
            return;
        int x = 0;
        for (int i = 0; i < text.size(); ++i) {
            const ushort c = text.at(i).unicode();
            if (i > 0) {
                int& pair = kerning(text.at(i - 1).unicode(), c);
                if (pair == Unknown)
                    pair = qRound(positions[i].x() * 64) - x;
                x += pair;
            }
            if (glyphs[i] != m_glyph[c] || positions[i].x() != x / 64.0 ||
                positions[i].y() != baseline)
                return;
            x += m_advance[c];
        }
        if (x / 64.0 != metrics.horizontalAdvance(text))
            return;
    }
    if (std::find(m_kerning.begin(), m_kerning.end(), Unknown) != m_kerning.end())
        return;
    // Most fonts kern none of the label characters: their lines need no look-up per glyph.
    if (std::all_of(m_kerning.begin(), m_kerning.end(), [](int pair) { return pair == 0; }))
        m_kerning.clear();
    m_usable = true;
}

int& GlyphAlphabet::kerning(ushort left, ushort right)
{
    return m_kerning[size_t(m_slot[left]) * size_t(m_size) + m_slot[right]];
}

bool GlyphAlphabet::compose(const QString& text, Line& line) const
{
    if (!m_usable)
        return false;
    const int count = text.size();
    line.glyphs.resize(count);
    line.positions.resize(count);
    int x = 0;
    const int* kerningAfter = nullptr;
    for (int i = 0; i < count; ++i) {
        const ushort c = text.at(i).unicode();
        if (c > 0xff || m_glyph[c] == 0)
            return false;
        if (kerningAfter)
            x += kerningAfter[m_slot[c]];
        line.glyphs[i] = m_glyph[c];
        line.positions[i] = QPointF(x / 64.0, 0.0);
        x += m_advance[c];
        if (!m_kerning.empty())
            kerningAfter = m_kerning.data() + size_t(m_slot[c]) * size_t(m_size);
    }
    line.advance = qRound(x / 64.0);
    return true;
}

void GlyphAlphabet::draw(QPainter& painter, const QPoint& baseline, const Line& line) const
{
    QGlyphRun run;
    run.setRawFont(m_font);
    run.setRawData(line.glyphs.constData(), line.positions.constData(), line.glyphs.size());
    painter.drawGlyphRun(QPointF(baseline), run);
}

QFont completedFont(const QFont& font, const QFont& base)
{
    QFont whole = font.resolve(base);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    whole.setResolveMask(QFont::AllPropertiesResolved);
#else
    whole.resolve(QFont::AllPropertiesResolved);
#endif
    return whole;
}

double wholePixelScale(const QPainter& painter)
{
    const QTransform t = painter.deviceTransform();
    const double scale = t.m11();
    if (t.type() > QTransform::TxScale || scale != t.m22() || scale < 1.0 ||
        scale != std::round(scale))
        return 0.0;
    if (t.dx() != std::round(t.dx()) || t.dy() != std::round(t.dy()))
        return 0.0;
    return scale;
}

bool canFillStraightLines(const QPainter& painter)
{
    const QPen& pen = painter.pen();
    return pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern &&
           (pen.widthF() == 1.0 || pen.widthF() == 0.0) &&
           !painter.testRenderHint(QPainter::Antialiasing) &&
           painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
           wholePixelScale(painter) == 1.0;
}

void drawStraightLine(QPainter& painter, int x1, int y1, int x2, int y2)
{
    painter.fillRect(QRect(QPoint(qMin(x1, x2), qMin(y1, y2)), QPoint(qMax(x1, x2), qMax(y1, y2))),
                     painter.pen().color());
}

QImage* rasterImage(const QPainter& painter)
{
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return nullptr;
    auto* image = static_cast<QImage*>(engine->paintDevice());
    // A shared image would be copied by the first write, away from the painter's pixels.
    return image->depth() == 32 && image->isDetached() ? image : nullptr;
}

bool BlockMemo::replay(QImage& image, const QRect& block)
{
    if (image.format() != m_format || block.size() != m_size) {
        clear();
        m_format = image.format();
        m_size = block.size();
    }
    const std::vector<quint32>* after = nullptr;
    const quint32 first =
        reinterpret_cast<const quint32*>(image.constScanLine(block.top()))[block.left()];
    const auto plain = m_plain.constFind(first);
    if (plain != m_plain.constEnd() && plainBlock(image, block, first)) {
        // One colour beneath, the common case: the colour alone tells the block.
        after = &plain.value();
    } else {
        m_pending.resize(size_t(block.width()) * size_t(block.height()));
        m_pendingPlain = readBlock(image, block, m_pending.data());
        if (!m_pendingPlain) {
            m_pendingHash = hashPixels(m_pending.data(), int(m_pending.size()));
            const auto found = m_entries.constFind(m_pendingHash);
            if (found != m_entries.constEnd() && found->before == m_pending)
                after = &found->after;
        }
    }
    if (!after)
        return false;
    const quint32* from = after->data();
    const auto rowBytes = size_t(block.width()) * sizeof(quint32);
    uchar* bits = image.bits();
    for (int y = 0; y < block.height(); ++y, from += block.width())
        std::memcpy(bits + (block.top() + y) * image.bytesPerLine() + block.left() * 4, from,
                    rowBytes);
    return true;
}

void BlockMemo::remember(const QImage& image, const QRect& block)
{
    if (block.size() != m_size || m_pending.size() != size_t(block.width()) * block.height())
        return;
    const size_t held = (2 * size_t(m_entries.size()) + size_t(m_plain.size())) * m_pending.size();
    if (held + 2 * m_pending.size() > size_t(MaxMemoPixels)) {
        m_entries.clear();
        m_plain.clear();
    }
    std::vector<quint32>* after = nullptr;
    if (m_pendingPlain) {
        after = &m_plain[m_pending.front()];
    } else {
        Entry& entry = m_entries[m_pendingHash];
        entry.before = m_pending;
        after = &entry.after;
    }
    after->resize(m_pending.size());
    readBlock(image, block, after->data());
}
