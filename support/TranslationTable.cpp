#include "TranslationTable.h"

#include <QByteArray>
#include <QFile>

namespace {

constexpr char kEnglishFile[] = "./ZPR_translate_en.txt";
constexpr char kChineseFile[] = "./ZPR_translate_cn.txt";
constexpr int kEnglishIndex = 1;
/// QIODevice::readLine stores at most this minus one bytes of a line, plus a NUL.
constexpr int kLineBufferSize = 2048;
constexpr int kIdDigits = 8;
/// The text starts after the id digits and the one separator byte.
constexpr int kTextOffset = kIdDigits + 1;

} // namespace

TranslationTable& TranslationTable::instance()
{
    static TranslationTable table;
    return table;
}

QString TranslationTable::fileName(int index)
{
    return QString::fromLatin1(index == kEnglishIndex ? kEnglishFile : kChineseFile);
}

void TranslationTable::load(int index)
{
    m_languageIndex = index;
    QFile file(fileName(index));
    m_texts.clear();
    m_loaded = file.open(QIODevice::ReadOnly);
    if (!m_loaded)
        return;

    char buffer[kLineBufferSize];
    for (;;) {
        const qint64 read = file.readLine(buffer, sizeof buffer);
        if (read <= 0)
            break;
        int length = static_cast<int>(read);
        const int id = QString::fromUtf8(buffer, qMin(length, kIdDigits)).toInt(nullptr, 16);
        if (length > 0 && buffer[length - 1] == '\n') {
            --length;
            if (length > 0 && buffer[length - 1] == '\r')
                --length;
        }
        m_texts[id] = length > kTextOffset
                          ? QString::fromUtf8(buffer + kTextOffset, length - kTextOffset)
                          : QString();
    }
    file.close();
}

QString TranslationTable::text(int id)
{
    return m_texts[id];
}
