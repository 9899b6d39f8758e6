#pragma once

// Pieces that let a paint reuse work of earlier paints while producing exactly the pixels
// of drawing afresh.

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QStaticText>
#include <QString>
#include <QTextLayout>
#include <QVector>

#include <vector>

class QPainter;
class QPaintDevice;

/// One line of text laid out once for a font and a device, so that later paints only draw
/// its glyphs. Drawn with `drawLabel`, its pixels are those of QPainter::drawText with the
/// same baseline point, font and pen.
struct LabelLayout
{
    QStaticText text;
    /// From the layout's top edge to its baseline (the tallest font the line uses).
    double ascent = 0.0;
};

/// Lays out `text` in `font` as `device` resolves it.
LabelLayout layOutLabel(const QString& text, const QFont& font, QPaintDevice* device);
/// Draws `layout` with its baseline starting at `baseline`, in the painter's pen. The
/// painter's font must be the one the layout was made for.
void drawLabel(QPainter& painter, const QPoint& baseline, const LabelLayout& layout);
/// One line of text shaped once for both its advance and its glyphs: measuring with
/// QFontMetrics and then drawing with QPainter::drawText shapes it twice.
class ShapedLine
{
public:
    /// Shapes `text` in `font` as `device` resolves it, in the painter's `direction`.
    ShapedLine(const QString& text, const QFont& font, QPaintDevice* device,
               Qt::LayoutDirection direction);
    /// The advance QFontMetrics::horizontalAdvance gives for the same text, font and device.
    int advance() const;
    /// The glyphs and their positions from the line's top left, a run per font.
    QList<QGlyphRun> glyphRuns() const;
    /// Draws the line with its baseline starting at `baseline`: the pixels of
    /// QPainter::drawText(baseline, text) with the same font and pen, in a painter of the
    /// direction given, which is not right to left.
    void draw(QPainter& painter, const QPoint& baseline) const;

private:
    QTextLayout m_layout;
    QTextLine m_line;
};

/// The glyphs of a few characters shaped once for a font and a device, from which a line of
/// them is put together without shaping it. Usable only where the font shapes every run of up
/// to three of the characters as the characters one by one, each pair of neighbours moved
/// closer or apart by an amount of that pair alone (kerning), with no ligature or other
/// context between them and all in the font itself: a line put together then has the glyphs,
/// positions and advance of shaping it, and so the pixels of QPainter::drawText.
class GlyphAlphabet
{
public:
    /// A line put together: glyphs and their positions from the baseline's start.
    struct Line
    {
        QVector<quint32> glyphs;
        QVector<QPointF> positions;
        /// The advance QFontMetrics::horizontalAdvance gives for the same text.
        int advance = 0;
    };

    GlyphAlphabet() = default;
    /// Shapes `characters` (Latin-1 ones) in `font` as `device` resolves it, in the painter's
    /// `direction`, alone and in every run of three.
    GlyphAlphabet(const QString& characters, const QFont& font, QPaintDevice* device,
                  Qt::LayoutDirection direction);
    bool isUsable() const { return m_usable; }
    /// Puts `text` together into `line`; false when a character is not in the alphabet.
    bool compose(const QString& text, Line& line) const;
    /// Draws `line` with its baseline starting at `baseline`: the pixels of
    /// QPainter::drawText(baseline, text) in the font, direction and device the alphabet
    /// was made for, in the painter's pen.
    void draw(QPainter& painter, const QPoint& baseline, const Line& line) const;

private:
    /// The kerning of the pair `left`, `right` (Latin-1 codes in the alphabet) in 64ths.
    int& kerning(ushort left, ushort right);

    bool m_usable = false;
    QRawFont m_font;
    /// By Latin-1 code: the glyph, or 0 for a character outside the alphabet.
    quint32 m_glyph[256] = {};
    /// By Latin-1 code: the advance in 64ths of a pixel.
    int m_advance[256] = {};
    /// By Latin-1 code: the character's place in the alphabet.
    quint8 m_slot[256] = {};
    int m_size = 0;
    /// What shaping adds to the advance of a character before another, in 64ths of a pixel,
    /// by the two characters' places; empty when it adds nothing to any pair.
    std::vector<int> m_kerning;
};

/// `font` with every attribute it leaves unset taken from `base`, and marked as set: a
/// painter then draws it as it is, whichever font the painter was opened with.
QFont completedFont(const QFont& font, const QFont& base);

/// Device pixels per pixel of `painter` when it maps whole pixels onto whole device pixels
/// (a whole-number scale and a whole-pixel shift), else 0: only then do cached pictures
/// and the shortcuts below land exactly where direct drawing would.
double wholePixelScale(const QPainter& painter);

/// Whether `drawStraightLine` reproduces drawLine with the painter's current pen: a solid
/// pen one pixel wide or cosmetic, no antialiasing, a whole-pixel transform.
bool canFillStraightLines(const QPainter& painter);
/// The pixels drawLine(x1, y1, x2, y2) covers for a horizontal or vertical line (both end
/// pixels included), filled as one rectangle in the pen's colour: the line stroker blends
/// pixel by pixel, a rectangle fill one row at a time.
void drawStraightLine(QPainter& painter, int x1, int y1, int x2, int y2);

/// The 32-bit image a raster painter writes to, whose pixels can be read and written in
/// place, or null for any other device or engine.
QImage* rasterImage(const QPainter& painter);

/// What one drawing made of the pixels beneath it, remembered by those pixels. A drawing that
/// lands on whole device pixels and touches nothing outside its block gives the same pixels
/// wherever it lands on the same pixels beneath, so a block seen before takes the remembered
/// result instead of being drawn again: exactly the drawn pixels, double blends and all.
/// Good for one drawing, one image format and one block size; other ones start afresh.
class BlockMemo
{
public:
    /// Copies the remembered result onto `block` (device pixels inside `image`) when its pixels
    /// are those of a remembered block: true then. False: `block` is untouched, and the caller
    /// draws and then calls `remember` with the same block.
    bool replay(QImage& image, const QRect& block);
    /// Remembers `block`'s pixels now as the result for the pixels the last `replay` found.
    void remember(const QImage& image, const QRect& block);
    void clear() { *this = BlockMemo(); }

private:
    struct Entry
    {
        std::vector<quint32> before;
        std::vector<quint32> after;
    };
    QImage::Format m_format = QImage::Format_Invalid;
    QSize m_size;
    /// Results by the hash of the pixels beneath, which are kept to tell collisions apart.
    QHash<quint64, Entry> m_entries;
    /// Results over blocks of one colour, by that colour.
    QHash<quint32, std::vector<quint32>> m_plain;
    /// The pixels that the last replay did not find, whether they are one colour, their hash.
    std::vector<quint32> m_pending;
    bool m_pendingPlain = false;
    quint64 m_pendingHash = 0;
};
