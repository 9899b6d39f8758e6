// Cost of one paint of the plot at the main window's size: 128 targets, 3 areas and the
// crosshair, rendered into an image as the screen would get it.
// --font=FAMILY paints in that family instead of the toolkit's default, as on a desktop
// whose default resolves to it.
#include "TranslationTable.h"
#include "XYView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1267;
constexpr int kHeight = 863;
constexpr int kTargets = 128;
/// Distinct target lists the moving-target benchmark cycles through.
constexpr int kFrames = 64;

void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

AreaRecord area(int index, int type, double left, double top, double right, double bottom)
{
    AreaRecord record;
    record.index = index;
    record.type = type;
    record.rect = QRectF(QPointF(left, top), QPointF(right, bottom));
    record.status = 1;
    return record;
}

/// 128 targets spread over the plot in 0.1 m steps, as the module reports them, shifted by
/// `frame` tenths so that successive reports move.
QList<QPointF> targets(int frame)
{
    QList<QPointF> list;
    for (int i = 0; i < kTargets; ++i) {
        const int x = -48 + (i % 16) * 6 + frame % 5;
        const int y = 2 + (i / 16) * 9 + frame % 7;
        list.append(QPointF(x * 0.1, y * 0.1));
    }
    return list;
}

/// The plot as the window shows it during a busy session.
std::unique_ptr<XYView> busyView()
{
    auto view = std::make_unique<XYView>();
    view->resize(kWidth, kHeight);
    view->setArea(0, area(0, 0, -4.0, 7.0, -1.5, 4.5));
    view->setArea(1, area(1, 1, 0.5, 6.0, 4.0, 3.5));
    view->setArea(2, area(2, 0, -3.0, 3.0, 2.0, 0.8));
    view->setTargetAreaFlag(2);
    view->setTargets(targets(0));
    const QPoint mouse(600, 400);
    QMouseEvent move(QEvent::MouseMove, mouse, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &move);
    return view;
}

QImage surface()
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

/// Repaints of an unchanged picture (an expose, a mouse move).
void BM_PaintSameState(benchmark::State& state)
{
    const auto view = busyView();
    QImage image = surface();
    view->render(&image);
    for (auto _ : state) {
        view->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PaintSameState)->Unit(benchmark::kMillisecond);

/// A new target report before every paint: the common case while the module streams.
/// The targets move among places they have been before, as people in a room do; the
/// paints before the timing are those of the minutes before.
void BM_PaintMovingTargets(benchmark::State& state)
{
    const auto view = busyView();
    std::vector<QList<QPointF>> frames;
    for (int f = 0; f < kFrames; ++f)
        frames.push_back(targets(f));
    QImage image = surface();
    for (int round = 0; round < 8; ++round) {
        for (const QList<QPointF>& list : frames) {
            view->setTargets(list);
            view->render(&image);
        }
    }
    int frame = 0;
    for (auto _ : state) {
        view->setTargets(frames[frame]);
        frame = (frame + 1) % kFrames;
        view->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PaintMovingTargets)->Unit(benchmark::kMillisecond);

/// Reports whose labels are nearly all new: every target moves to a place it has not
/// been for hundreds of reports (the worst case for the label layouts).
void BM_PaintNewLabels(benchmark::State& state)
{
    const auto view = busyView();
    QImage image = surface();
    int frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<QPointF> list;
        for (int i = 0; i < kTargets; ++i) {
            const int x = -48 + (i % 16) * 6 + frame % 37 - 18;
            const int y = 2 + (i / 16) * 9 + (frame / 37) % 23;
            list.append(QPointF(x * 0.1, y * 0.1));
        }
        ++frame;
        state.ResumeTiming();
        view->setTargets(list);
        view->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PaintNewLabels)->Unit(benchmark::kMillisecond);

/// A size change before every paint: everything is laid out again (the worst case).
void BM_PaintAfterResize(benchmark::State& state)
{
    const auto view = busyView();
    QImage image = surface();
    int step = 0;
    for (auto _ : state) {
        view->resize(kWidth - (step++ % 2), kHeight);
        view->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PaintAfterResize)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Taken out before Google Benchmark reads the rest.
    constexpr char FontOption[] = "--font=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], FontOption, sizeof FontOption - 1) == 0) {
            QFont font = QApplication::font();
            font.setFamily(QString::fromLocal8Bit(argv[i] + sizeof FontOption - 1));
            QApplication::setFont(font);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // One debug line per target and paint; the terminal's cost is not the paint's.
    qInstallMessageHandler(silence);
    // The shipped texts lie beside the program: a legend with real glyphs.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    if (QFile::exists(QStringLiteral("ZPR_translate_cn.txt")))
        TranslationTable::instance().load(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
