// rv7350-logscan: what a log holds, read with the link's own grammar, for scripts that would
// otherwise grep the stamp format. Figures as "key value" lines on standard output.

#include "LogReader.h"
#include "LogStamp.h"
#include "UsageStatus.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

constexpr int kFailed = 1;

const char kUsageText[] =
    "usage: rv7350-logscan [--body-prefix TEXT] [--lines | --files] INPUT...\n"
    "  INPUT: a log file, a day folder or the log folder, read in writing order.\n"
    "  Prints: log-lines, unreadable, overlong, received, opened, and with --body-prefix\n"
    "  matching (stamped lines whose text starts with TEXT). --lines prints the stamped\n"
    "  lines instead, --files the files in reading order.\n";

void write(const QByteArray& text)
{
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    QByteArray prefix;
    bool lines = false;
    bool files = false;
    QStringList inputs;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--body-prefix") && i + 1 < arguments.size()) {
            prefix = arguments.at(++i).toUtf8();
        } else if (argument == QLatin1String("--lines")) {
            lines = true;
        } else if (argument == QLatin1String("--files")) {
            files = true;
        } else if (argument.startsWith(QLatin1String("--"))) {
            std::fputs(kUsageText, stderr);
            return cmdline::kUsageStatus;
        } else {
            inputs << argument;
        }
    }
    if (inputs.isEmpty() || (lines && files)) {
        std::fputs(kUsageText, stderr);
        return cmdline::kUsageStatus;
    }

    linklog::LogReader::Options options;
    options.requireLogLines = false; // a capture without log lines counts 0
    linklog::LogReader reader(inputs, options);
    if (!reader.resolve()) {
        std::fprintf(stderr, "rv7350-logscan: %s\n", reader.error().toUtf8().constData());
        return kFailed;
    }
    if (files) {
        for (const QString& file : reader.files())
            write(file.toUtf8() + '\n');
        return 0;
    }
    std::int64_t matching = 0;
    std::int64_t received = 0;
    std::int64_t opened = 0;
    linklog::Line line;
    while (reader.next(line)) {
        if (lines)
            write(logstamp::stamp(line.time) + line.body + '\n');
        if (!prefix.isEmpty() && line.body.startsWith(prefix))
            ++matching;
        if (line.kind == linklog::Line::Kind::Received)
            ++received;
        else if (line.kind == linklog::Line::Kind::PortOpened)
            ++opened;
    }
    if (!reader.error().isEmpty()) {
        std::fprintf(stderr, "rv7350-logscan: %s\n", reader.error().toUtf8().constData());
        return kFailed;
    }
    if (lines)
        return 0;
    const linklog::Counts counts = reader.counts();
    std::printf("log-lines %lld\nunreadable %lld\noverlong %lld\nreceived %lld\nopened %lld\n",
                static_cast<long long>(counts.logLines), static_cast<long long>(counts.unreadable),
                static_cast<long long>(counts.overlong), static_cast<long long>(received),
                static_cast<long long>(opened));
    if (!prefix.isEmpty())
        std::printf("matching %lld\n", static_cast<long long>(matching));
    return 0;
}
