/*
 * Tests for the input-code helpers, written as data-driven QTest cases: each _data slot adds named
 * rows and the slot of the same name fetches them and compares. The rows check cp936Value against
 * known code page 936 values, and MakeInputCode against texts that mix letter rows, exception
 * characters, Latin letters, full-width punctuation and unmappable characters. Further cases cover
 * every row boundary and every exception character, concurrent conversion from several threads,
 * and trimBlanks.
 */
#include "codes/input_code.h"

#include <QTest>

#include <optional>
#include <thread>
#include <vector>

using rs::codes::cp936Value;
using rs::codes::MakeInputCode;

// Registers std::optional<int> as a metatype so that addColumn and QFETCH can carry it; an empty
// optional in a row means code page 936 has no value for the character.
Q_DECLARE_METATYPE(std::optional<int>)

class TestInputCode : public QObject {
    Q_OBJECT

private slots:
    void codePageValue_data();
    void codePageValue();
    void inputCode_data();
    void inputCode();
    void rangeEdges_data();
    void rangeEdges();
    void exceptionCharacters_data();
    void exceptionCharacters();
    void independentPerThread();
    void trimBlanks_data();
    void trimBlanks();
};

void TestInputCode::codePageValue_data() {
    QTest::addColumn<uint>("character");
    QTest::addColumn<std::optional<int>>("value");

    QTest::newRow("NUL") << 0x0u << std::optional<int>(0);
    QTest::newRow("A") << uint('A') << std::optional<int>(65);
    QTest::newRow("DEL") << 0x7Fu << std::optional<int>(127);
    // The double-byte rows follow L*256+T-65536; for 啊 B0A1 that is 45217-65536 = -20319.
    QTest::newRow("euro sign is the single byte 0x80") << 0x20ACu << std::optional<int>(128);
    QTest::newRow("啊 B0A1") << 0x554Au << std::optional<int>(-20319);
    QTest::newRow("中 D6D0") << 0x4E2Du << std::optional<int>(0xD6D0 - 65536);
    // 座 is FirstLevelEnd itself: it still has a value, but no letter row takes it.
    QTest::newRow("座 D7F9") << 0x5EA7u << std::optional<int>(-10247);
    QTest::newRow("鼙 DCB1") << 0x9F19u << std::optional<int>(0xDCB1 - 65536);
    QTest::newRow("（ A3A8") << 0xFF08u << std::optional<int>(0xA3A8 - 65536);
    QTest::newRow("丂 8140, lowest extension code") << 0x4E02u << std::optional<int>(0x8140 - 65536);
    // Characters above the BMP reach the converter as two UTF-16 units; this one has no mapping,
    // so the result is empty.
    QTest::newRow("emoji") << 0x1F600u << std::optional<int>();
    QTest::newRow("yen sign") << 0xA5u << std::optional<int>();
    QTest::newRow("katakana middle dot") << 0x30FBu << std::optional<int>();
    QTest::newRow("CJK extension B") << 0x20000u << std::optional<int>();
    // ICU drops these without an error when it cannot map them; they must not look like a code.
    QTest::newRow("soft hyphen") << 0xADu << std::optional<int>();
    QTest::newRow("zero-width joiner") << 0x200Du << std::optional<int>();
    QTest::newRow("variation selector") << 0xFE0Fu << std::optional<int>();
    // Lone surrogates and values past 0x10FFFF are turned away before ICU is called.
    QTest::newRow("lone high surrogate") << 0xD800u << std::optional<int>();
    QTest::newRow("lone low surrogate") << 0xDC00u << std::optional<int>();
    QTest::newRow("beyond Unicode") << 0x110000u << std::optional<int>();
}

void TestInputCode::codePageValue() {
    QFETCH(uint, character);
    QFETCH(std::optional<int>, value);
    // The column holds a uint, so it is cast to char32_t to match the function's parameter.
    QCOMPARE(cp936Value(static_cast<char32_t>(character)), value);
}

void TestInputCode::inputCode_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code");

    // A null text yields a null code, and QCOMPARE counts null and empty QStrings as equal.
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("张三") << QStringLiteral("张三") << QStringLiteral("ZS");
    QTest::newRow("胸部正位片") << QStringLiteral("胸部正位片") << QStringLiteral("XBZWP");
    QTest::newRow("彩超") << QStringLiteral("彩超") << QStringLiteral("CC");
    QTest::newRow("颈椎") << QStringLiteral("颈椎") << QStringLiteral("JZ");
    // Exception characters give lower-case letters and range characters give upper-case ones, so a
    // name can mix cases, as in "Hq".
    QTest::newRow("枸杞, both exceptions") << QStringLiteral("枸杞") << QStringLiteral("gq");
    QTest::newRow("黄芪, mixed case") << QStringLiteral("黄芪") << QStringLiteral("Hq");
    QTest::newRow("CT室, Latin kept") << QStringLiteral("CT室") << QStringLiteral("CTS");
    QTest::newRow("X光") << QStringLiteral("X光") << QStringLiteral("XG");
    // Digits are single bytes outside the kept Latin spans, so letterForCode returns 0 and nothing
    // is appended.
    QTest::newRow("1号, digits dropped") << QStringLiteral("1号") << QStringLiteral("H");
    // Full-width punctuation has double-byte codes below 啊, so each such character becomes '*'.
    QTest::newRow("（左） full-width") << QStringLiteral("（左）") << QStringLiteral("*Z*");
    QTest::newRow("enumeration comma") << QStringLiteral("肝、胆") << QStringLiteral("G*D");
    QTest::newRow("ideographic space") << QStringLiteral("左\u3000右") << QStringLiteral("Z*Y");
    QTest::newRow("座位, 座 gives nothing") << QStringLiteral("座位") << QStringLiteral("W");
    // '[' (91) and '{' (123) are kept alongside the letters; ']' and '}' fall outside both spans
    // and are dropped.
    QTest::newRow("a[b{c}d") << QStringLiteral("a[b{c}d") << QStringLiteral("a[b{cd");
    // '@' 64, '\\' 92, '`' 96 and '|' 124 sit just outside the spans 65..91 and 97..123.
    QTest::newRow("ASCII edges") << QStringLiteral("@AZ[\\`az{|}~") << QStringLiteral("AZ[az{");
    QTest::newRow("blanks and punctuation") << QStringLiteral(" 0-9.,;:!?/") << QString();
    QTest::newRow("竭 by range") << QStringLiteral("竭") << QStringLiteral("J");
    QTest::newRow("棕 by range") << QStringLiteral("棕") << QStringLiteral("Z");
    QTest::newRow("粘 by range") << QStringLiteral("粘") << QStringLiteral("Z");
    QTest::newRow("鼙, second level") << QStringLiteral("鼙") << QString();
    QTest::newRow("鼙鼙, empty code") << QStringLiteral("鼙鼙") << QString();
    QTest::newRow("丂, extension below 啊") << QStringLiteral("丂") << QStringLiteral("*");
    // B140 lies between the row starts B0C5 and B2C1, so upper_bound puts it in the B row even
    // though it is not a GB2312 character.
    QTest::newRow("盄 B140, extension inside B") << QStringLiteral("盄") << QStringLiteral("B");
    // F840 lies above FirstLevelEnd and is neither an exception nor Latin, so it contributes
    // nothing.
    QTest::newRow("鳣 F840, extension above") << QStringLiteral("鳣") << QString();
    // The euro sign maps to the single byte 128, which is no letter.
    QTest::newRow("euro sign") << QStringLiteral("€") << QString();
    QTest::newRow("emoji") << QStringLiteral("😀") << QString();
    // The surrogate pair is joined into one character, so the emoji is skipped as a whole.
    QTest::newRow("emoji between") << QStringLiteral("张😀三") << QStringLiteral("ZS");
    QTest::newRow("emoji first") << QStringLiteral("😀张") << QStringLiteral("Z");
    QTest::newRow("soft hyphen between") << QStringLiteral("张\u00AD三") << QStringLiteral("ZS");
    // The high surrogate is not followed by a low one, so it stays alone, gets no value and is
    // dropped; the 'a' after it is still kept.
    QTest::newRow("lone surrogate") << (QStringLiteral("张") + QChar(0xD800) + QStringLiteral("a"))
                                    << QStringLiteral("Za");
    QTest::newRow("letters on both sides") << QStringLiteral("MR脑(Brain)") << QStringLiteral("MRNBrain");
}

void TestInputCode::inputCode() {
    QFETCH(QString, text);
    QFETCH(QString, code);
    QCOMPARE(MakeInputCode(text), code);
}

void TestInputCode::rangeEdges_data() {
    QTest::addColumn<QString>("character");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("code");

    // Each boundary character opens its row; the character one code below it closes the previous one.
    struct Edge {
        const char* character;
        int gbk;
        const char* code;
    };
    // Each pair is the first character of a row and the last character of the row before it; 盃
    // B0A0, one below 啊, gives '*', and 座 gives nothing.
    const Edge edges[] = {
        {"盃", 0xB0A0, "*"}, {"啊", 0xB0A1, "A"}, {"澳", 0xB0C4, "A"}, {"芭", 0xB0C5, "B"}, {"怖", 0xB2C0, "B"},
        {"擦", 0xB2C1, "C"}, {"错", 0xB4ED, "C"}, {"搭", 0xB4EE, "D"}, {"堕", 0xB6E9, "D"}, {"蛾", 0xB6EA, "E"},
        {"贰", 0xB7A1, "E"}, {"发", 0xB7A2, "F"}, {"咐", 0xB8C0, "F"}, {"噶", 0xB8C1, "G"}, {"过", 0xB9FD, "G"},
        {"哈", 0xB9FE, "H"}, {"祸", 0xBBF6, "H"}, {"击", 0xBBF7, "J"}, {"骏", 0xBFA5, "J"}, {"喀", 0xBFA6, "K"},
        {"阔", 0xC0AB, "K"}, {"垃", 0xC0AC, "L"}, {"络", 0xC2E7, "L"}, {"妈", 0xC2E8, "M"}, {"穆", 0xC4C2, "M"},
        {"拿", 0xC4C3, "N"}, {"诺", 0xC5B5, "N"}, {"哦", 0xC5B6, "O"}, {"沤", 0xC5BD, "O"}, {"啪", 0xC5BE, "P"},
        {"瀑", 0xC6D9, "P"}, {"期", 0xC6DA, "Q"}, {"群", 0xC8BA, "Q"}, {"然", 0xC8BB, "R"}, {"弱", 0xC8F5, "R"},
        {"撒", 0xC8F6, "S"}, {"所", 0xCBF9, "S"}, {"塌", 0xCBFA, "T"}, {"唾", 0xCDD9, "T"}, {"挖", 0xCDDA, "W"},
        {"误", 0xCEF3, "W"}, {"昔", 0xCEF4, "X"}, {"迅", 0xD1B8, "X"}, {"压", 0xD1B9, "Y"}, {"孕", 0xD4D0, "Y"},
        {"匝", 0xD4D1, "Z"}, {"坐", 0xD7F8, "Z"}, {"座", 0xD7F9, ""},
    };
    for (const Edge& edge : edges) {
        // The expected value is gbk - 65536, the same shift that signedCode applies to the tables.
        QTest::newRow(edge.character) << QString::fromUtf8(edge.character) << edge.gbk - 65536
                                      << QString::fromLatin1(edge.code);
    }
}

void TestInputCode::rangeEdges() {
    QFETCH(QString, character);
    QFETCH(int, value);
    QFETCH(QString, code);
    // Every edge character is a single UTF-16 unit, so at(0) holds the whole character.
    QCOMPARE(character.size(), 1);
    QCOMPARE(cp936Value(character.at(0).unicode()), std::optional<int>(value));
    QCOMPARE(MakeInputCode(character), code);
}

void TestInputCode::exceptionCharacters_data() {
    QTest::addColumn<QString>("character");
    QTest::addColumn<QString>("code");

    // These groups repeat the exception table letter by letter.
    const std::pair<char, const char*> groups[] = {
        {'b', "苄荜荸萆蒡吡庳孢杷槟"},
        {'c', "剌苁茺菖蜍蟾豉"},
        {'d', "蔸甙啶玳煅疔酊黛"},
        {'e', "莪"},
        {'f', "茯菔呋榧馥"},
        {'g', "藁枸栝胍蚣"},
        {'h', "荟蒿藿琥斛"},
        {'j', "蒺绛橘戟蠲鸠蚧瞿"},
        {'k', "诃蔻"},
        {'l', "苈苓蒌蔹藜楝榈蛎螂麋麟"},
        {'m', "瑁硭礞虻蝥"},
        {'n', "萘喃"},
        {'p', "荠珀枇螵"},
        {'q', "芩芡芪茜杞蚯蜣羟麒"},
        {'r', "蕤薷"},
        {'s', "椹麝"},
        {'t', "菟葶"},
        {'w', "葳肟痿蜈"},
        {'x', "芎荨薤藓硇蛸"},
        {'y', "芫苡荑萸菀蓣薏饴媛橼癔蚓罂"},
        {'z', "芷唑栀蛭"},
    };
    int count = 0;
    for (const auto& [letter, characters] : groups) {
        for (const QChar character : QString::fromUtf8(characters)) {
            const QString name = QString(character) + QLatin1Char(' ') + QLatin1Char(letter);
            QTest::newRow(name.toUtf8().constData()) << QString(character) << QString(QLatin1Char(letter));
            ++count;
        }
    }
    // 115 matches the table's size, so a character missing from these groups makes the test fail.
    QCOMPARE(count, 115);
}

void TestInputCode::exceptionCharacters() {
    QFETCH(QString, character);
    QFETCH(QString, code);
    // All of them are second-level characters, above the letter ranges.
    const std::optional<int> value = cp936Value(character.at(0).unicode());
    QVERIFY(value.has_value());
    // The bounds confirm that each exception lies in the second level, above FirstLevelEnd, where
    // only the exception lookup can give it a letter.
    QVERIFY(*value >= 0xD8A1 - 65536 && *value <= 0xF7FE - 65536);
    QCOMPARE(MakeInputCode(character), code);
    // Doubling the character checks that one lookup leaves nothing behind for the next.
    QCOMPARE(MakeInputCode(character + character), code + code);
}

void TestInputCode::independentPerThread() {
    // Conversions on several threads at once must not disturb one another.
    const QString text = QStringLiteral("胸部😀正位片（左）枸杞€a[b");
    const QString expected = QStringLiteral("XBZWP*Z*gqa[b");
    // Each thread counts mismatches in its own slot, so the threads share no counter.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        // t is captured by value so that each thread keeps its own index; text, expected and
        // mismatches are only read, or written at separate slots.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (MakeInputCode(text) != expected) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // All slots must stay zero, meaning every thread's converter returned the expected code on
    // every pass.
    QCOMPARE(mismatches, std::vector<int>(4, 0));
}

// Only the space character is a blank: what else surrounds a name belongs to it.
void TestInputCode::trimBlanks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    QTest::newRow("blanks") << "  张三 "
                            << "张三";
    QTest::newRow("inner blank kept") << " 张 三 "
                                      << "张 三";
    QTest::newRow("full-width space kept") << "\u3000张三\u3000"
                                           << "\u3000张三\u3000";
    QTest::newRow("tab and line break kept") << "\t张三\n"
                                             << "\t张三\n";
    // With only blanks, begin reaches end and mid returns an empty string.
    QTest::newRow("only blanks") << "   "
                                 << "";
    QTest::newRow("empty") << ""
                           << "";
}
void TestInputCode::trimBlanks() {
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    // The slot named trimBlanks hides the free function, so the call has to be qualified.
    QCOMPARE(rs::codes::trimBlanks(text), trimmed);
}

// Runs without a QApplication; the helpers under test need only QString and ICU.
QTEST_APPLESS_MAIN(TestInputCode)
#include "tst_input_code.moc"
