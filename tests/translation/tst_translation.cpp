// Tests of the translation table and of the two shipped translation files.

#include "TranslationTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kFirstId = 0x01;
constexpr int kLastId = 0x4F;
const QString kChineseFile = QStringLiteral("ZPR_translate_cn.txt");
const QString kEnglishFile = QStringLiteral("ZPR_translate_en.txt");

/// The built-in Chinese texts of the window form for the ids that label widgets.
const QMap<int, QString>& widgetChineseTexts()
{
    static const QMap<int, QString> texts{
        {0x09, QStringLiteral("串口号：")},
        {0x0A, QStringLiteral("波特率：")},
        {0x0B, QStringLiteral("打开")},
        {0x0D, QStringLiteral("坐标设置")},
        {0x0E, QStringLiteral("X轴范围（米）：")},
        {0x0F, QStringLiteral("Y轴范围（米）：")},
        {0x10, QStringLiteral("设置")},
        {0x11, QStringLiteral("目标显示：")},
        {0x12, QStringLiteral("区域设置")},
        {0x13, QStringLiteral("区域编号：")},
        {0x14, QStringLiteral("区域状态：")},
        {0x15, QStringLiteral("区域类型：")},
        {0x16, QStringLiteral("区域位置")},
        {0x17, QStringLiteral("起点(X,Y)：")},
        {0x18, QStringLiteral("终点(X,Y)：")},
        {0x19, QStringLiteral("鼠标框选")},
        {0x1A, QStringLiteral("撤销所有区域")},
        {0x1C, QStringLiteral("串口设置")},
        {0x1D, QStringLiteral("语言：")},
    };
    return texts;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QMap<int, QString> tableOf(TranslationTable& table)
{
    QMap<int, QString> texts;
    for (int id = 0; id <= 0x30; ++id)
        texts[id] = table.text(id);
    return texts;
}

} // namespace

class TestTranslation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formatOfOneLine_data();
    void formatOfOneLine();
    void crLfAndLfGiveTheSameTable();
    void shortLineAfterLongLineStoresEmptyText();
    void lineLongerThan2047BytesContinues();
    void lastIdWins();
    void missingFileAfterGoodLoadLeavesTableEmpty();
    void fileChoice_data();
    void fileChoice();
    void missingIdStaysEmpty();
    void instanceIsOneTable();

    void shippedFile_data();
    void shippedFile();
    void chineseWidgetTexts();
    void filesCopiedBesideExecutables();

private:
    void writeFixture(const QString& name, const QByteArray& bytes);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
};

void TestTranslation::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestTranslation::cleanup()
{
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

void TestTranslation::writeFixture(const QString& name, const QByteArray& bytes)
{
    QFile file(m_dir->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

void TestTranslation::formatOfOneLine_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("expected");

    QTest::newRow("id, blank, text") << QByteArray("0000001F Tip\n") << 0x1F << "Tip";
    QTest::newRow("no final line end") << QByteArray("0000001F Tip") << 0x1F << "Tip";
    QTest::newRow("blank after separator kept") << QByteArray("0000001F  Tip\n") << 0x1F << " Tip";
    QTest::newRow("trailing blanks kept") << QByteArray("0000001F Tip  \r\n") << 0x1F << "Tip  ";
    QTest::newRow("any separator") << QByteArray("0000000B:Open\n") << 0x0B << "Open";
    QTest::newRow("lower-case digits")
        << QByteArray("0000001e Change to %1?\n") << 0x1E << "Change to %1?";
    QTest::newRow("UTF-8 text") << QByteArray("0000000B 打开\n") << 0x0B << QStringLiteral("打开");
    QTest::newRow("only the id") << QByteArray("00000005\n") << 0x05 << "";
    QTest::newRow("only the id, CR LF") << QByteArray("00000005\r\n") << 0x05 << "";
    QTest::newRow("id and separator") << QByteArray("00000005 \n") << 0x05 << "";
    QTest::newRow("only the id, no line end") << QByteArray("00000005") << 0x05 << "";
    QTest::newRow("lone CR is text") << QByteArray("00000005 a\rb\n") << 0x05 << "a\rb";
    // The id field is read as QString::toInt reads base 16: blanks around it and a "0x"
    // prefix are accepted, anything else that is no number gives 0.
    QTest::newRow("malformed id is 0") << QByteArray("0000zz01 bad\n") << 0 << "bad";
    QTest::newRow("last digit not hex") << QByteArray("0000001g bad\n") << 0 << "bad";
    QTest::newRow("leading blank") << QByteArray(" 000001F Tip\n") << 0x1F << "Tip";
    QTest::newRow("0x prefix") << QByteArray("0x00001F Tip\n") << 0x1F << "Tip";
    QTest::newRow("sign") << QByteArray("-000001F neg\n") << -0x1F << "neg";
}

void TestTranslation::formatOfOneLine()
{
    QFETCH(QByteArray, file);
    QFETCH(int, id);
    QFETCH(QString, expected);
    writeFixture(kChineseFile, file);
    TranslationTable table;
    table.load(0);
    QCOMPARE(table.size(), 1);
    QCOMPARE(table.text(id), expected);
}

void TestTranslation::crLfAndLfGiveTheSameTable()
{
    const QByteArray lf = "00000001 one\n00000002  two \n00000003\n0000000B 打开\n0000000C 关闭";
    QByteArray crLf = lf;
    crLf.replace("\n", "\r\n");
    writeFixture(kChineseFile, lf);
    writeFixture(kEnglishFile, crLf);
    TranslationTable table;
    table.load(0);
    const QMap<int, QString> fromLf = tableOf(table);
    table.load(1);
    const QMap<int, QString> fromCrLf = tableOf(table);
    QCOMPARE(fromCrLf, fromLf);
    QCOMPARE(fromLf.value(2), QStringLiteral(" two "));
    QCOMPARE(fromLf.value(0x0C), QStringLiteral("关闭"));
}

void TestTranslation::shortLineAfterLongLineStoresEmptyText()
{
    // A line shorter than nine bytes has no text of its own, whatever came before it.
    writeFixture(kChineseFile, "00000001 a rather long text\n00000002\n\n00000003");
    TranslationTable table;
    table.load(0);
    QCOMPARE(table.text(1), QStringLiteral("a rather long text"));
    QCOMPARE(table.text(2), QString());
    QCOMPARE(table.text(0), QString()); // the empty line: id 0, empty text
    QCOMPARE(table.text(3), QString());
    QCOMPARE(table.size(), 4);
}

void TestTranslation::lineLongerThan2047BytesContinues()
{
    const QByteArray head = "00000001 ";
    const QByteArray body(2047 - head.size(), 'a');
    writeFixture(kChineseFile, head + body + "00000002 rest\n00000003 next\n");
    TranslationTable table;
    table.load(0);
    QCOMPARE(table.text(1), QString::fromLatin1(body));
    QCOMPARE(table.text(2), QStringLiteral("rest"));
    QCOMPARE(table.text(3), QStringLiteral("next"));

    // A line of exactly 2047 bytes, line end included, is still one line.
    const QByteArray fits(2047 - head.size() - 1, 'b');
    writeFixture(kChineseFile, head + fits + "\n00000004 after\n");
    table.load(0);
    QCOMPARE(table.text(1), QString::fromLatin1(fits));
    QCOMPARE(table.text(4), QStringLiteral("after"));
    QCOMPARE(table.size(), 2);
}

void TestTranslation::lastIdWins()
{
    writeFixture(kChineseFile, "0000001F first\n00000020 other\n0000001F second\n");
    TranslationTable table;
    table.load(0);
    QCOMPARE(table.text(0x1F), QStringLiteral("second"));
    QCOMPARE(table.text(0x20), QStringLiteral("other"));
}

void TestTranslation::missingFileAfterGoodLoadLeavesTableEmpty()
{
    writeFixture(kChineseFile, "0000001F Tip\n");
    TranslationTable table;
    table.load(0);
    QCOMPARE(table.text(0x1F), QStringLiteral("Tip"));
    table.load(1); // no English file here
    QCOMPARE(table.languageIndex(), 1);
    QCOMPARE(table.text(0x1F), QString());
}

void TestTranslation::fileChoice_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0 Chinese") << 0 << "cn";
    QTest::newRow("1 English") << 1 << "en";
    QTest::newRow("2 Chinese") << 2 << "cn";
    QTest::newRow("-1 Chinese") << -1 << "cn";
}

void TestTranslation::fileChoice()
{
    QFETCH(int, index);
    QFETCH(QString, expected);
    writeFixture(kChineseFile, "00000001 cn\n");
    writeFixture(kEnglishFile, "00000001 en\n");
    TranslationTable table;
    QCOMPARE(table.languageIndex(), 0);
    table.load(index);
    QCOMPARE(table.languageIndex(), index);
    QCOMPARE(table.text(1), expected);
}

void TestTranslation::missingIdStaysEmpty()
{
    writeFixture(kChineseFile, "00000001 one\n");
    TranslationTable table;
    table.load(0);
    QCOMPARE(table.text(0x27), QString());
    QCOMPARE(table.size(), 2); // the lookup stored an empty entry
    QCOMPARE(table.text(0x27), QString());
    QCOMPARE(table.text(1), QStringLiteral("one"));
    table.load(0);
    QCOMPARE(table.size(), 1); // the empty entry of the lookup went with the reload
}

void TestTranslation::instanceIsOneTable()
{
    QCOMPARE(&TranslationTable::instance(), &TranslationTable::instance());
    writeFixture(kEnglishFile, "0000001F Tip\n");
    TranslationTable::instance().load(1);
    QCOMPARE(TranslationTable::instance().languageIndex(), 1);
    QCOMPARE(TranslationTable::instance().text(0x1F), QStringLiteral("Tip"));
}

void TestTranslation::shippedFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::newRow("Chinese") << kChineseFile << 0;
    QTest::newRow("English") << kEnglishFile << 1;
}

void TestTranslation::shippedFile()
{
    QFETCH(QString, name);
    QFETCH(int, index);
    const QByteArray bytes = readAll(QStringLiteral(RV_TRANSLATIONS_DIR "/") + name);
    QVERIFY(!bytes.isEmpty());
    QVERIFY2(!bytes.startsWith("\xEF\xBB\xBF"), "no byte-order mark");
    QVERIFY2(!bytes.contains('\r'), "LF line ends");
    QVERIFY2(bytes.endsWith('\n'), "the last line has its line end");
    QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes); // valid UTF-8

    // Every line: eight upper-case hex digits, one blank, a non-empty text without blanks
    // at either end; every id from the first to the last exactly once, in order.
    const QRegularExpression lineFormat(QStringLiteral("^([0-9A-F]{8}) (\\S(.*\\S)?)$"));
    const QStringList lines = QString::fromUtf8(bytes.chopped(1)).split('\n');
    QCOMPARE(lines.size(), kLastId - kFirstId + 1);
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = lineFormat.match(lines[i]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
        QCOMPARE(match.captured(1).toInt(nullptr, 16), kFirstId + i);
    }

    writeFixture(name, bytes);
    TranslationTable table;
    table.load(index);
    QCOMPARE(table.size(), kLastId - kFirstId + 1);
    for (int id = kFirstId; id <= kLastId; ++id)
        QVERIFY2(!table.text(id).trimmed().isEmpty(), qPrintable(QString::number(id, 16)));
    QVERIFY(table.text(0x0B) != table.text(0x0C));
    QVERIFY(table.text(0x07) != table.text(0x08));
    QVERIFY(table.text(0x03) != table.text(0x04));
    QVERIFY(table.text(0x05) != table.text(0x06));
    QVERIFY(table.text(0x01) != table.text(0x02));
    // How many arguments each text takes (%1 to %n, each at least once); the others go to
    // the user as they are, with no placeholder left in them.
    static const QMap<int, int> arguments = {
        {0x1E, 1}, {0x28, 3}, {0x2B, 1}, {0x2D, 1}, {0x2F, 4}, {0x30, 1}, {0x31, 2}, {0x32, 1},
        {0x33, 3}, {0x34, 1}, {0x35, 1}, {0x36, 1}, {0x37, 1}, {0x39, 1}, {0x3A, 1}, {0x3F, 1},
        {0x40, 1}, {0x41, 1}, {0x42, 3}, {0x43, 1}, {0x44, 3}, {0x45, 1}, {0x46, 4}, {0x47, 2},
        {0x48, 2}, {0x49, 2}, {0x4B, 1}, {0x4C, 1}, {0x4D, 2}, {0x4E, 1}, {0x4F, 1}};
    for (int id = kFirstId; id <= kLastId; ++id) {
        const QString text = table.text(id);
        const int n = arguments.value(id, 0);
        const QByteArray where = QByteArray::number(id, 16);
        for (int k = 1; k <= n; ++k)
            QVERIFY2(text.contains(QStringLiteral("%%1").arg(k)), where.constData());
        if (n == 0)
            QVERIFY2(!text.contains('%'), where.constData());
        else
            QVERIFY2(!text.contains(QStringLiteral("%%1").arg(n + 1)), where.constData());
    }
    // The failed-open message takes the port, the reason and the fix, once each.
    QCOMPARE(table.text(0x28).count(QStringLiteral("%")), 3);
    QCOMPARE(table.text(0x4D).count(QStringLiteral("%")), 2);
    // No text left in the other language: every Chinese text has Han characters, every
    // English text is plain ASCII.
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    static const QRegularExpression ascii(QStringLiteral("^[\\x20-\\x7E]+$"));
    for (int id = kFirstId; id <= kLastId; ++id) {
        const QString text = table.text(id);
        QVERIFY2(index == 1 ? ascii.match(text).hasMatch() : text.contains(han),
                 qPrintable(QString::number(id, 16)));
    }
}

void TestTranslation::chineseWidgetTexts()
{
    writeFixture(kChineseFile, readAll(QStringLiteral(RV_TRANSLATIONS_DIR "/") + kChineseFile));
    TranslationTable table;
    table.load(0);
    const QMap<int, QString>& expected = widgetChineseTexts();
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(table.text(it.key()), it.value());
}

void TestTranslation::filesCopiedBesideExecutables()
{
    // This test program lies in the runtime output directory, beside the tool.
    const QDir bin(QCoreApplication::applicationDirPath());
    for (const QString& name : {kChineseFile, kEnglishFile}) {
        QVERIFY2(bin.exists(name), qPrintable(name));
        QCOMPARE(readAll(bin.filePath(name)),
                 readAll(QStringLiteral(RV_TRANSLATIONS_DIR "/") + name));
    }
}

QTEST_GUILESS_MAIN(TestTranslation)
#include "tst_translation.moc"
