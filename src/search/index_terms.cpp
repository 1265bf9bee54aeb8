/*
 * Turns case text into the terms the case search indexes and looks up: folded text, query words,
 * one- and two-character grams, input-code substrings, the letters a name may be written by, and
 * dates. codePoints() pairs UTF-16 surrogates, so grams and word lengths count characters rather
 * than code units. The readings table is built once, on first use, from embedded UTF-8 chunks, and
 * nameLetters() joins it with each character's input code. Apart from that table, every function
 * depends only on its arguments.
 */
#include "search/index_terms.h"

#include "codes/input_code.h"

#include <QHash>
#include <QRegularExpression>

namespace rs::search {

namespace {

// Queries and texts split at the same set of blanks, so a query word can never hold a character
// that textGrams() skips.
bool isBlank(char32_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x3000 || c == 0x0B || c == 0x0C || c == 0x85 ||
           c == 0x2028 || c == 0x2029 || c == 0xA0;
}

std::vector<char32_t> codePoints(const QString& text) {
    std::vector<char32_t> points;
    points.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // An unpaired surrogate is kept as a code point of its own rather than dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            points.push_back(c.unicode());
        }
    }
    return points;
}

QString fromPoints(const char32_t* points, qsizetype n) {
    return QString::fromUcs4(points, n);
}

const QHash<char32_t, QString>& readingsTable() {
    // Each blank-separated entry is a character followed by its reading initials; an entry of one
    // code point has no initials and is skipped.
    static const QHash<char32_t, QString> table = [] {
        static const char8_t* const chunks[] = {
#include "search/readings_table.inc"
        };
        QHash<char32_t, QString> t;
        for (const char8_t* chunk : chunks) {
            const QString text = QString::fromUtf8(chunk);
            for (const QString& entry : text.split(u' ', Qt::SkipEmptyParts)) {
                const std::vector<char32_t> points = codePoints(entry);
                if (points.size() > 1)
                    t.insert(points.front(), fromPoints(points.data() + 1, qsizetype(points.size() - 1)));
            }
        }
        return t;
    }();
    return table;
}

} // namespace

QString foldText(const QString& text) {
    QString folded = text;
    for (QChar& c : folded) {
        const char16_t u = c.unicode();
        // Subtracting 0xFEE0 maps each full-width form to its ASCII one, one code unit for one.
        // For example, U+FF21 becomes 0x41 'A', which the next step lowers to 'a'.
        if (u >= 0xFF01 && u <= 0xFF5E)
            c = QChar(char16_t(u - 0xFF01 + 0x21));
        else if (u == 0x3000)
            c = QChar(u' ');
        if (c.unicode() >= u'A' && c.unicode() <= u'Z')
            c = QChar(char16_t(c.unicode() + 32));
    }
    return folded;
}

QStringList queryWords(const QString& query) {
    QStringList words;
    QString current;
    auto flush = [&] {
        // Empty pieces from runs of blanks are dropped, and so are repeats. For example, "肺 肺结节 肺"
        // gives ["肺", "肺结节"].
        if (!current.isEmpty() && !words.contains(current))
            words << current;
        current.clear();
    };
    for (char32_t c : codePoints(foldText(query))) {
        if (isBlank(c))
            flush();
        else
            current += fromPoints(&c, 1);
    }
    flush();
    return words;
}

QSet<QString> textGrams(const QString& folded) {
    QSet<QString> grams;
    const std::vector<char32_t> p = codePoints(folded);
    for (size_t i = 0; i < p.size(); ++i) {
        if (isBlank(p[i]))
            continue;
        grams.insert(fromPoints(&p[i], 1));
        // A pair is kept only when both characters are non-blank. For example, "ab c" gives a, b,
        // ab and c, but never "b " or " c".
        if (i + 1 < p.size() && !isBlank(p[i + 1]))
            grams.insert(fromPoints(&p[i], 2));
    }
    return grams;
}

QStringList wordGrams(const QString& word) {
    const std::vector<char32_t> p = codePoints(word);
    // An empty word yields no grams, since the loop never runs.
    if (p.size() == 1)
        return {fromPoints(p.data(), 1)};
    QStringList grams;
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        const QString g = fromPoints(&p[i], 2);
        if (!grams.contains(g))
            grams << g;
    }
    return grams;
}

// For longer words, every pair being present does not prove adjacency. For example, "abxbc" holds
// ab and bc but not "abc", so the text must still be checked.
bool gramsProveWord(const QString& word) {
    return codePoints(word).size() <= 2;
}

QString upperCode(const QString& code) {
    QString upper = code;
    for (QChar& c : upper)
        if (c.unicode() >= u'a' && c.unicode() <= u'z')
            c = QChar(char16_t(c.unicode() - 32));
    return upper;
}

QSet<QString> codeSubstrings(const QString& code) {
    QSet<QString> found;
    // A code longer than LongCode yields nothing here; the caller records a marker key instead.
    if (code.size() > LongCode)
        return found;
    for (qsizetype i = 0; i < code.size(); ++i)
        for (qsizetype n = 1; n <= MaxCodeGram && i + n <= code.size(); ++n)
            found.insert(code.mid(i, n));
    return found;
}

QString readingInitials(char32_t character) {
    return readingsTable().value(character);
}

std::vector<QString> nameLetters(const QString& name) {
    std::vector<QString> letters;
    for (char32_t c : codePoints(name)) {
        // The character's own input-code letter comes first, followed by any reading initials not
        // already in the set.
        QString set = upperCode(codes::MakeInputCode(fromPoints(&c, 1)));
        for (QChar l : readingInitials(c))
            if (!set.contains(l))
                set += l;
        if (!set.isEmpty())
            letters.push_back(set);
    }
    return letters;
}

bool lettersMatch(const std::vector<QString>& letters, const QString& code) {
    if (code.isEmpty())
        return true;
    const size_t n = size_t(code.size());
    for (size_t start = 0; start + n <= letters.size(); ++start) {
        size_t j = 0;
        // Letter j of the code must be among the letters of character start+j. For example,
        // ["Z","HW"] matches "ZW" at start 0.
        while (j < n && letters[start + j].contains(code.at(qsizetype(j))))
            ++j;
        if (j == n)
            return true;
    }
    return false;
}

std::optional<QSet<QString>> readingSubstrings(const std::vector<QString>& letters, const QSet<QString>& ofCode) {
    constexpr int MaxWritings = 512;
    if (letters.size() > size_t(LongCode))
        return std::nullopt;
    QSet<QString> found;
    int made = 0;
    for (size_t start = 0; start < letters.size(); ++start) {
        QStringList writings{QString()};
        for (size_t n = 0; n < size_t(MaxCodeGram) && start + n < letters.size(); ++n) {
            QStringList longer;
            for (const QString& w : writings)
                for (QChar l : letters[start + n])
                    longer << w + l;
            // The count runs across every start, so the limit bounds the whole name. For example,
            // ["Z","HW"] makes 1+2 from start 0 and 2 from start 1, for 5 in all.
            made += int(longer.size());
            if (made > MaxWritings)
                return std::nullopt;
            for (const QString& w : longer)
                if (!ofCode.contains(w))
                    found.insert(w);
            writings = longer;
        }
    }
    return found;
}

std::optional<QDate> parseCaseDate(const QString& text) {
    static const QRegularExpression separated(
        QStringLiteral("^(\\d{4})\\s*[-/.年]\\s*(\\d{1,2})\\s*[-/.月]\\s*(\\d{1,2})\\s*日?$"));
    static const QRegularExpression compact(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})$"));
    // Folding first turns full-width digits and signs into ASCII ones; the separated form is tried
    // before the compact one.
    const QString t = foldText(text).trimmed();
    QRegularExpressionMatch m = separated.match(t);
    if (!m.hasMatch())
        m = compact.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Numbers that fit the pattern but not the calendar, such as 2026-02-30, give nothing.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QString> normalizedDate(const QString& text) {
    const std::optional<QDate> date = parseCaseDate(text);
    if (!date)
        return std::nullopt;
    // The zero-padded form makes string order equal date order.
    return date->toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace rs::search
