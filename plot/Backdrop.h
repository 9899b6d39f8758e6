#pragma once

// The plot's backdrop (grid, scales, legend and areas) drawn once and copied by later
// paints, with the one key that says what it was drawn from.

#include "AreaRecord.h"

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QWidget;
class XYAxis;

/// Everything the backdrop's pixels depend on. Two backdrops drawn for equal keys onto equal
/// pixels are equal; an input that is not in here must not change the backdrop. A new input
/// is a new field, filled in where the key is made and compared in operator== below.
struct BackdropKey
{
    /// What an axis's scale and the grid along it are drawn from.
    struct Axis
    {
        int position = -1;
        QRect pxRect;
        QVector<int> tickPx;
        QVector<QString> tickLabels;
        double minSpan = 0.0;
        double valueMin = 0.0;
        double unitV2P = 0.0;

        Axis() = default;
        explicit Axis(const XYAxis& axis);
        bool operator==(const Axis& o) const;
    };

    // The device: format, size in device pixels, device pixels per pixel, resolution.
    QImage::Format format = QImage::Format_Invalid;
    QSize size;
    double scale = 0.0;
    int dpiX = 0;
    int dpiY = 0;

    // The plot's state.
    QRect plotRect;
    Axis xAxis;
    Axis yAxis;
    QStringList texts;
    QVector<AreaRecord> areas;
    char areaFlag = 0;
    bool areasVisible = false;
    QFont widgetFont;

    // The painter as the paint hands it over.
    QFont painterFont;
    QPen pen;
    QBrush brush;
    QPoint brushOrigin;
    QBrush background;
    Qt::BGMode backgroundMode = Qt::TransparentMode;
    Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
    QPainter::RenderHints hints;

    /// The opaque colour the plot paints beneath the layers itself, or 0 when the toolkit
    /// and the parent paint what lies beneath (then the pixels beneath are part of it too).
    QRgb flat = 0;

    bool operator==(const BackdropKey& o) const;
    bool operator!=(const BackdropKey& o) const { return !(*this == o); }
};

/// The backdrop drawn once for a key and copied onto the whole widget by later paints.
///
/// With a flat colour in the key the backdrop covers every pixel: each paint writes each pixel
/// of the part it repaints once, filling stretches of one colour and copying the rest, and only
/// the pieces are kept, not the whole pictures. Without one it was drawn onto a copy
/// of the pixels beneath, and each paint first checks that what lies beneath is still that copy,
/// then copies only the pixels the layers changed. A key that changed is drawn directly until
/// it holds for a second paint, so a run of changes (a
/// resize by the mouse) does not pay for a build each time.
class BackdropCache
{
public:
    /// Draws the layers into `dirty`, a part of `area` (device pixels, inside `target`; `area`
    /// is where the whole backdrop lies), from the cache, building it first when `key` held
    /// since the last call: `drawLayers` then draws them once on a painter set up as `key`
    /// says. Only a flat key repaints a part; without one `dirty` must be `area`. False when
    /// the caller must draw the layers directly; `target` is untouched then.
    bool paint(QImage& target, const QRect& area, const QRect& dirty, const BackdropKey& key,
               const std::function<void(QPainter&)>& drawLayers);

    /// Forgets the pictures and the key.
    void clear() { *this = BackdropCache(); }

private:
    /// Builds under, layers and the runs for `key` from `target`'s `area`; for a flat key the
    /// pieces alone.
    void build(const QImage& target, const QRect& area,
               const std::function<void(QPainter&)>& drawLayers);
    /// The layers drawn by `drawLayers` onto a copy of `under`, as `m_key` says.
    QImage drawnOver(const QImage& under, const std::function<void(QPainter&)>& drawLayers) const;
    /// Copies row y's runs from `source` (layers or under) onto `row`.
    void copyRuns(int y, uchar* row, const QImage& source) const;
    /// Columns `left` to `right` - 1 of row y of the layers over a flat colour, written piece
    /// by piece into `row` (its column 0 is the backdrop's).
    void writePieces(int y, uchar* row, int left, int right) const;
    /// Cuts every row of `layers` into pieces (for a flat colour beneath).
    void cutPieces(const QImage& layers);
    /// Adds a piece that copies `length` pixels of `row` from column `x`.
    void addCopy(const quint32* row, int x, int length);

    BackdropKey m_key;
    /// Whether the pictures below are made for m_key.
    bool m_built = false;
    /// The device pixels beneath, and the same with the layers on them (not kept for a flat key).
    QImage m_under;
    QImage m_layers;
    /// Whether every pixel beneath is `m_underColour`, which saves reading `m_under`.
    bool m_uniform = false;
    quint32 m_underColour = 0;
    /// Runs of changed pixels as (first column, length); those of row y are pairs
    /// m_rowRuns[y] to m_rowRuns[y + 1] - 1.
    QVector<int> m_runs;
    QVector<int> m_rowRuns;

    /// A stretch of a row of the layers over a flat colour: one colour filled, or pixels
    /// copied from m_copied.
    struct Piece
    {
        int x = 0;
        int length = 0;
        bool fill = false;
        /// The colour filled, or where the copied pixels start in m_copied.
        quint32 colour = 0;
    };
    /// The pixels of all copied pieces in painting order: read in one sweep, they stay in
    /// the processor's caches, where the same pixels read out of the whole picture do not.
    QVector<quint32> m_copied;
    /// The pieces that cover each row whole; those of row y are m_rowPieces[y] to
    /// m_rowPieces[y + 1] - 1.
    QVector<Piece> m_pieces;
    QVector<int> m_rowPieces;
};

/// The one opaque colour that lies beneath `view` on screen when the toolkit paints its
/// parents, or 0 when that is not known without reading the pixels: some widget on the way
/// to the window paints itself (any class but a plain QWidget), or a background there is not
/// one solid colour over the whole view. The view's own styled and filled backgrounds count.
QRgb flatColourBeneath(const QWidget* view);
