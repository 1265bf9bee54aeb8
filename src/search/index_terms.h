#pragma once

// What the case search indexes and looks up, as plain functions: the folded text, its grams, the words of a query,
// the substrings of an input code, the letters a name is found by, and dates in the forms they were typed in.
// Free of the database, so the index and the plain scan it is checked against fold and match alike.

#include <QDate>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace rs::search {

// Full-width Latin letters, digits and signs (U+FF01 to U+FF5E) as their half-width forms, the ideographic blank as
// a blank, and Latin letters in lower case. Keeps the length, so a position in the folded text is one in the text.
QString foldText(const QString& text);
// The words of a query: split at blanks (the ideographic one included), folded, each once, in their order.
QStringList queryWords(const QString& query);

// What the word index holds for a text: every character (Unicode code point) and every pair of neighbouring
// characters of the folded text, those with a blank or a line break left out (a word never holds one).
QSet<QString> textGrams(const QString& folded);
// The grams a folded word is looked up by: its one character, or each pair of neighbouring characters.
QStringList wordGrams(const QString& word);
// Whether the grams of the word prove that a text holds it (one or two characters) or only that it may.
bool gramsProveWord(const QString& word);

// The input code in upper case (Latin letters only; the search ignores their case).
QString upperCode(const QString& code);
// The substrings the code index keeps for an upper-case code: every one of 1 to MaxCodeGram letters. Nothing for a
// code longer than LongCode, which the index marks and the search checks on its own.
inline constexpr int MaxCodeGram = 8;
inline constexpr int LongCode = 32;
QSet<QString> codeSubstrings(const QString& code);

// The letters each character of a name may be written by: the letter of its input code and the initials of all its
// readings (upper case), in the order of the characters; characters with neither are left out, as the input code
// leaves them out.
std::vector<QString> nameLetters(const QString& name);
// Whether an upper-case code matches consecutive characters of the name's letters.
bool lettersMatch(const std::vector<QString>& letters, const QString& code);
// The substrings (1 to MaxCodeGram letters) of every way of writing the name that its input code does not already
// hold, or nothing when the name has too many ways (then the index marks it and the search checks it on its own).
std::optional<QSet<QString>> readingSubstrings(const std::vector<QString>& letters, const QSet<QString>& ofCode);
// The initials of the readings of a character listed in the readings table (empty for the others).
QString readingInitials(char32_t character);

// A date field as a date: 2026-01-05 as the program writes it, and the older 2026/1/5, 2026-1-5, 2026.1.5,
// 2026年1月5日 and 20260105, with blanks around them and full-width digits. Nothing for any other text.
std::optional<QDate> parseCaseDate(const QString& text);
// The date as the side table keeps it (yyyy-MM-dd: it sorts), or nothing.
std::optional<QString> normalizedDate(const QString& text);

} // namespace rs::search
