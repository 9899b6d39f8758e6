#pragma once

#include <QMetaType>
#include <QRectF>

/// One detection area as the plot and the main window store it.
///
/// `rect` is in metres with the first corner entered (left, upper edge) as its top-left and
/// the opposite corner as its bottom-right, so its height in metres is zero or negative.
struct AreaRecord
{
    int index = 0;  ///< area number 0..2 (shown to the user as 1..3)
    int type = 0;   ///< index of the area-type choice: 0, or any other value
    QRectF rect;    ///< the area in metres
    int status = 0; ///< 1 active and drawn, 2 inactive, 0 none
};

Q_DECLARE_METATYPE(AreaRecord)
