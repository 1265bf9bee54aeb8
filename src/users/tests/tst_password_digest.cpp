#include "users/password_digest.h"

#include <QCryptographicHash>
#include <QTest>

#include <map>
#include <vector>

using rs::users::digestWords;
using rs::users::PasswordDigest;

Q_DECLARE_METATYPE(std::vector<quint32>)

namespace {

// Characters 9 to 24 of the usual lower-case hexadecimal MD5 of the bytes.
QString middleOfMd5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().mid(8, 16));
}

std::vector<quint32> wordsOf(std::size_t size, const std::map<std::size_t, quint32>& nonZero) {
    std::vector<quint32> words(size, 0);
    for (const auto& [index, value] : nonZero) {
        words.at(index) = value;
    }
    return words;
}

} // namespace

class TestPasswordDigest : public QObject {
    Q_OBJECT

private slots:
    void asciiIsMiddleOfMd5_data();
    void asciiIsMiddleOfMd5();
    void knownDigests_data();
    void knownDigests();
    void doubleByteIsNotPlainMd5();
    void words_data();
    void words();
    void sameDigest_data();
    void sameDigest();
    void differentDigest_data();
    void differentDigest();
};

void TestPasswordDigest::asciiIsMiddleOfMd5_data() {
    QTest::addColumn<QByteArray>("bytes");
    // Every length up to 130 crosses the one-, two- and three-block paddings (55/56, 119/120); the bytes run
    // through all of ASCII, NUL and control characters included.
    for (int length = 0; length <= 130; ++length) {
        QByteArray bytes;
        for (int i = 0; i < length; ++i) {
            bytes.append(static_cast<char>((i * 37 + length) % 128));
        }
        QTest::addRow("length %d", length) << bytes;
    }
    QTest::newRow("password") << QByteArray("password");
    QTest::newRow("Admin123") << QByteArray("Admin123");
}

void TestPasswordDigest::asciiIsMiddleOfMd5() {
    QFETCH(QByteArray, bytes);
    const QString digest = PasswordDigest(QString::fromLatin1(bytes));
    QCOMPARE(digest, middleOfMd5(bytes));
}

void TestPasswordDigest::knownDigests_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");

    QTest::newRow("abc") << QStringLiteral("abc") << QStringLiteral("3cd24fb0d6963f7d");
    QTest::newRow("empty") << QString() << QStringLiteral("8f00b204e9800998");
    // The euro sign is the single byte 0x80, so it digests like that byte under plain MD5.
    QTest::newRow("euro sign") << QStringLiteral("€") << middleOfMd5(QByteArray("\x80"));
    // Worked out apart from this code: the word rule and MD5 written out separately, with another code page 936
    // encoder.
    QTest::newRow("中") << QStringLiteral("中") << QStringLiteral("8d5f2b49971dbb43");
    QTest::newRow("管理员") << QStringLiteral("管理员") << QStringLiteral("aadfd1a786cdc6bb");
    QTest::newRow("张三123") << QStringLiteral("张三123") << QStringLiteral("b5af126c16348b2c");
    QTest::newRow("a中b") << QStringLiteral("a中b") << QStringLiteral("16c72c2c4ec12f29");
    QTest::newRow("60 Chinese characters, two blocks")
        << QStringLiteral("影像科").repeated(20) << QStringLiteral("e064f1aa147a29d0");
    QTest::newRow("euro sign in text") << QStringLiteral("a€b")
                                       << middleOfMd5(QByteArray("a\x80"
                                                                 "b"));
}

void TestPasswordDigest::knownDigests() {
    QFETCH(QString, text);
    QFETCH(QString, digest);
    QCOMPARE(PasswordDigest(text), digest);
}

void TestPasswordDigest::doubleByteIsNotPlainMd5() {
    // The sign-extended pattern makes a Chinese text's digest differ from the MD5 of its code page 936 bytes.
    QVERIFY(PasswordDigest(QStringLiteral("中")) != middleOfMd5(QByteArray("\xD6\xD0")));
}

void TestPasswordDigest::words_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::vector<quint32>>("expected");

    QTest::newRow("empty") << QString() << wordsOf(16, {{0, 0x80}});
    QTest::newRow("abc") << QStringLiteral("abc") << wordsOf(16, {{0, 0x80636261}, {14, 24}});
    QTest::newRow("中") << QStringLiteral("中") << wordsOf(16, {{0, 0xFFFFD6D0}, {14, 8}});
    QTest::newRow("a中b") << QStringLiteral("a中b") << wordsOf(16, {{0, 0xFFF6D061}, {14, 24}});
    QTest::newRow("ab中") << QStringLiteral("ab中") << wordsOf(16, {{0, 0xD6D06261}, {14, 24}});
    QTest::newRow("abc中, lead byte lost")
        << QStringLiteral("abc中") << wordsOf(16, {{0, 0xD0636261}, {1, 0x80}, {14, 32}});
    // Marker and length follow the four characters, not the five bytes.
    QTest::newRow("中abc") << QStringLiteral("中abc") << wordsOf(16, {{0, 0xFFFFF7D0}, {1, 0x80}, {14, 32}});
    QTest::newRow("euro sign") << QStringLiteral("€") << wordsOf(16, {{0, 0x8080}, {14, 8}});
    // A character outside code page 936 is valued '?'; a surrogate pair is one character.
    QTest::newRow("emoji") << QStringLiteral("😀") << wordsOf(16, {{0, 0x803F}, {14, 8}});
    QTest::newRow("a😀b") << QStringLiteral("a😀b") << wordsOf(16, {{0, 0x80623F61}, {14, 24}});

    // 56 characters of 112 bytes: two blocks, as for 56 ASCII characters, with 448 bits as the length.
    std::map<std::size_t, quint32> fiftySix{{14, 0x80}, {30, 448}};
    for (std::size_t i = 0; i < 14; ++i) {
        fiftySix[i] = 0xFFFFD6D0;
    }
    QTest::newRow("56 × 中") << QString(56, QChar(0x4E2D)) << wordsOf(32, fiftySix);
    // The end marker of 55 characters lands in the byte the last character already filled.
    std::map<std::size_t, quint32> fiftyFive{{14, 440}};
    for (std::size_t i = 0; i < 14; ++i) {
        fiftyFive[i] = 0xFFFFD6D0;
    }
    QTest::newRow("55 × 中") << QString(55, QChar(0x4E2D)) << wordsOf(16, fiftyFive);
}

void TestPasswordDigest::words() {
    QFETCH(QString, text);
    QFETCH(std::vector<quint32>, expected);
    const std::vector<quint32> words = digestWords(text);
    QCOMPARE(words.size(), expected.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        QVERIFY2(words[i] == expected[i], qPrintable(QStringLiteral("word %1 is %2, expected %3")
                                                         .arg(i)
                                                         .arg(words[i], 8, 16, QLatin1Char('0'))
                                                         .arg(expected[i], 8, 16, QLatin1Char('0'))));
    }
}

void TestPasswordDigest::sameDigest_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    // A double-byte character fills the higher bytes of its word with ones, hiding what follows in that word.
    QTest::newRow("中ab / 中ac") << QStringLiteral("中ab") << QStringLiteral("中ac");
    QTest::newRow("中abc / 中axy") << QStringLiteral("中abc") << QStringLiteral("中axy");
    QTest::newRow("a中bc / a中bd") << QStringLiteral("a中bc") << QStringLiteral("a中bd");
    QTest::newRow("emoji / ?") << QStringLiteral("😀") << QStringLiteral("?");
    QTest::newRow("x😀y / x?y") << QStringLiteral("x😀y") << QStringLiteral("x?y");
}

void TestPasswordDigest::sameDigest() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QCOMPARE(PasswordDigest(first), PasswordDigest(second));
}

void TestPasswordDigest::differentDigest_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    QTest::newRow("case of letters") << QStringLiteral("Password") << QStringLiteral("password");
    QTest::newRow("double-byte character at the end of a word keeps earlier bytes")
        << QStringLiteral("abc中") << QStringLiteral("abd中");
    QTest::newRow("fourth position after a second-position character is hidden, third is not")
        << QStringLiteral("a中bc") << QStringLiteral("a中cc");
    QTest::newRow("second position after a first-position character is not hidden")
        << QStringLiteral("中ab") << QStringLiteral("中bb");
    QTest::newRow("length counts") << QStringLiteral("中") << QStringLiteral("中中");
}

void TestPasswordDigest::differentDigest() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QVERIFY(PasswordDigest(first) != PasswordDigest(second));
}

QTEST_APPLESS_MAIN(TestPasswordDigest)
#include "tst_password_digest.moc"
