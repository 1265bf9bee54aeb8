#pragma once

// A small writer of Access (Jet 4.0) database files, for test fixtures only: the import of old archives is tested
// against files written here and checked by an independent reader (the mdb tools).
//
// What it writes, page by page (4096 bytes each, all numbers little-endian):
// - page 0, the header: "Standard Jet DB", version 1 (Jet 4.0), and the 128-byte block at 0x18 that is encrypted
//   with RC4 under the fixed key C7 DA 39 6B. Inside that block: the code page (0x3C), the database key (0x3E,
//   zero: the other pages are not encrypted), the database password (0x42, 40 bytes, see below), the sort order
//   (0x6E) and the creation date (0x72, an 8-byte date value).
// - page 1: the usage maps of all tables, one row each (used pages and pages with free space); more map pages
//   follow where one is not enough, and page-map pages (type 5) where a table spans more pages than a map row
//   can hold.
// - page 2: the definition of the system catalog MSysObjects, whose rows name every table with the page of its
//   definition; then each table's definition page, its data pages and its long-value pages.
// Rows are stored from the end of a data page downwards with the Jet 4.0 row layout (column count, fixed columns,
// variable columns, end offset, variable offsets in reverse, variable count, null mask). Texts are UCS-2, in the
// compressed form (0xFF 0xFE, one byte per Latin-1 character) where the column allows it and it is shorter.
// Memo values up to 200 bytes are kept in the row, longer ones on long-value pages: in one piece when they fit on
// one page, otherwise as a chain of pieces over several pages.
//
// The database password: its UCS-2 text, padded with zeros to 40 bytes, is XOR-ed with the four bytes (little-
// endian) of the integer part of the creation date, repeated, and stored at 0x42 before the header block is
// encrypted. headerPassword() reverses this.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVector>

#include <cstdint>
#include <variant>

namespace rs::jettest {

enum class ColumnType : quint8 {
    Boolean = 0x01,
    Integer = 0x03,     // 16 bits
    LongInteger = 0x04, // 32 bits
    Double = 0x07,
    DateTime = 0x08,
    Text = 0x0A,
    Ole = 0x0B,
    Memo = 0x0C,
};

struct Column {
    QString name;
    ColumnType type = ColumnType::Text;
    int length = 50;         // characters, for Text
    bool autoNumber = false; // LongInteger only
    bool compressed = true;  // Text and Memo: the compressed form is allowed
};

// Raw bytes stored as the value of a Text or Memo column exactly as given: for texts that are not valid UCS-2.
struct RawText {
    QByteArray bytes;
};

struct Null {};
using Value = std::variant<Null, bool, qint32, double, QDateTime, QString, RawText>;
using Row = QVector<Value>;

struct Table {
    QString name;
    QVector<Column> columns;
    QVector<Row> rows;
    bool system = false;
};

class JetDatabase {
public:
    // Adds a table; returns its index for addRow().
    int addTable(const QString& name, const QVector<Column>& columns);
    // A row has one value per column; a Null leaves the column empty.
    void addRow(int table, const Row& row);
    Table& table(int index) { return tables_[index]; }
    const QVector<Table>& tables() const { return tables_; }
    void removeTable(const QString& name);

    void setPassword(const QString& password) { password_ = password; } // at most 20 characters
    void setCreated(const QDateTime& created) { created_ = created; }

    // Where build() put each table: the page of its definition and its data pages, in order.
    struct Layout {
        QHash<QString, int> definitionPage;
        QHash<QString, QVector<int>> dataPages;
    };

    // The whole file. Throws std::runtime_error where a value does not fit its column or a table definition
    // does not fit on one page.
    QByteArray build(Layout* layout = nullptr) const;
    // Writes build() to path; false when the file cannot be written.
    bool write(const QString& path, QString* error = nullptr) const;

private:
    QVector<Table> tables_;
    QString password_;
    QDateTime created_ = QDateTime(QDate(2004, 3, 15), QTime(9, 30), Qt::UTC);
};

// Page size of a Jet 4.0 file.
inline constexpr int PageSize = 4096;

// The date value Jet stores: days since 1899-12-30, the time of day as the fraction.
double jetDate(const QDateTime& when);
// A text in the compressed UCS-2 form, or empty when it cannot be compressed (a character whose low byte is zero).
QByteArray compressedText(const QString& text);
// RC4, as used for the header block.
void rc4(const QByteArray& key, char* data, int length);
// The password stored in a file's header (page 0 of a Jet 4.0 file), or an empty string when none is set.
QString headerPassword(const QByteArray& file);

// The deliberately bad files.
QByteArray notJetFile();
QByteArray jet3File(); // a Jet 3 (Access 97) header with 2048-byte pages
// Overwrites everything after the header of the given page (its row count and row offsets included) with a
// pattern, as a torn write leaves it: the page still names its table, its rows cannot be found.
void damagePage(QByteArray& file, int page);

} // namespace rs::jettest
