/*
 * Builds a Jet database file in memory from the tables a JetDatabase holds, and makes a few
 * malformed files for the tests. build writes the header page, reserves page 1 for usage maps and
 * page 2 for the catalog's definition, then gives each table a definition page and a TableWriter.
 * The writer packs rows into data pages filled from the page end, and puts long memo values on
 * separate long-value pages. The catalog's rows are written last, once every table's definition
 * page is known. Map rows are packed next, and only then can each definition page be written,
 * because it records where its two map rows lie.
 */
#include "jet_writer.h"

#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace rs::jettest {

namespace {

// Row-offset entries begin right after these bytes, two bytes per row.
constexpr int DataHeader = 14;      // type, 1, free space, owner, 4 unknown bytes, row count
constexpr int RowCountOffset = 12;  // of a data page
constexpr int InlineMemoMax = 200;  // memo values up to this many bytes stay in the row
// One map row has 64 bitmap bytes, so it covers the pages first to first+511.
constexpr int MapBits = 64 * 8;     // pages one map row of type 0 covers
constexpr int MaxRowsPerPage = 255; // a row is addressed by one byte
constexpr int ColumnEntrySize = 25; // of a table definition
constexpr int ColumnsStart = 63;    // of a table definition without indexes
constexpr quint16 SortGeneral = 0x0409;
const QByteArray HeaderKey = QByteArray::fromHex("c7da396b");

// Little-endian, and only the low 16 bits are kept: 0x12345 is written as 0x45, 0x23.
void put16(QByteArray& b, int at, quint32 v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}
void put32(QByteArray& b, int at, quint32 v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}
// Takes the IEEE bit pattern through memcpy and writes it little-endian, whatever the host byte
// order; getDouble reverses it.
void putDouble(QByteArray& b, int at, double d) {
    quint64 bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i)
        b[at + i] = char((bits >> (8 * i)) & 0xFF);
}
double getDouble(const QByteArray& b, int at) {
    quint64 bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= quint64(quint8(b[at + i])) << (8 * i);
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
void append16(QByteArray& b, quint32 v) {
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
void append32(QByteArray& b, quint32 v) {
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// Each QChar becomes one little-endian 16-bit unit, so a character outside the BMP becomes its two
// surrogate units.
QByteArray ucs2(const QString& text) {
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text)
        append16(out, c.unicode());
    return out;
}

// Every error throws; nothing here catches it, so one bad value stops the whole build.
[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

// Boolean counts as fixed, but fixedSize gives it 0 bytes: its value lives only in the row's
// null-mask bit.
bool isFixed(ColumnType t) {
    return t == ColumnType::Boolean || t == ColumnType::Integer || t == ColumnType::LongInteger ||
           t == ColumnType::Double || t == ColumnType::DateTime;
}
int fixedSize(ColumnType t) {
    switch (t) {
    case ColumnType::Integer:
        return 2;
    case ColumnType::LongInteger:
        return 4;
    case ColumnType::Double:
    case ColumnType::DateTime:
        return 8;
    default:
        return 0;
    }
}

// A data page (of rows or of long values) being filled from its end.
struct Page {
    QByteArray bytes = QByteArray(PageSize, '\0');
    int rows = 0;
    int top = PageSize; // start of the lowest row

    Page(quint32 owner) {
        bytes[0] = 0x01;
        bytes[1] = 0x01;
        put32(bytes, 4, owner);
    }
    // Free bytes between the offset table, counting the entry the next row would need, and the
    // lowest row; a new page has PageSize - 16.
    int room() const { return top - (DataHeader + 2 * (rows + 1)); }
    bool fits(int size) const { return rows < MaxRowsPerPage && size <= room(); }
    // Expects fits() to have been checked. Places the row just below the previous one, records its
    // offset, and updates the row count and the free-space field. Returns the row's index.
    int add(const QByteArray& row) {
        top -= int(row.size());
        std::memcpy(bytes.data() + top, row.constData(), size_t(row.size()));
        put16(bytes, DataHeader + 2 * rows, quint32(top));
        put16(bytes, RowCountOffset, quint32(++rows));
        // The stored free space leaves out the reserved next offset entry, so it is two more than
        // room().
        put16(bytes, 2, quint32(room() + 2));
        return rows - 1;
    }
};

constexpr quint32 LvalOwner = 0x4C41564C; // "LVAL"

// Page number above a one-byte row index: page 5, row 3 gives 0x503; MaxRowsPerPage keeps row
// below 256.
quint32 pgRow(int page, int row) {
    return (quint32(page) << 8) | quint32(row);
}

// All pages of the file while it is being built; pages are added at the end.
struct Builder {
    // The index is the page number; page 0 is the header.
    QVector<QByteArray> pages;
    int newPage(const QByteArray& bytes) {
        pages.append(bytes);
        return int(pages.size()) - 1;
    }
};

// One table's pages while its rows are written.
struct TableWriter {
    Builder& file;
    const Table& table;
    int definitionPage;
    QVector<int> dataPages;
    // data and lval are working copies; file.pages keeps the page as it was first added until a
    // flush copies them back.
    int dataIndex = -1; // page number of the data page being filled, -1 before the first
    Page data = Page(0);
    int lvalPage = -1;
    Page lval = Page(LvalOwner);

    TableWriter(Builder& f, const Table& t, int def) : file(f), table(t), definitionPage(def) {}

    // Must run before data is replaced and at the end, or the rows of the current page never reach
    // file.pages.
    void flushData() {
        if (dataIndex >= 0)
            file.pages[dataIndex] = data.bytes;
    }
    void flushLval() {
        if (lvalPage >= 0)
            file.pages[lvalPage] = lval.bytes;
    }
    // Stores one long-value piece; returns its page and row.
    quint32 storeLong(const QByteArray& piece) {
        // Opens a new long-value page when there is none yet or the piece does not fit the current
        // one.
        if (lvalPage < 0 || !lval.fits(int(piece.size()))) {
            flushLval();
            lval = Page(LvalOwner);
            lvalPage = file.newPage(lval.bytes);
        }
        const int row = lval.add(piece);
        return pgRow(lvalPage, row);
    }
    void addRow(const QByteArray& row) {
        // A data page's owner field is the table's definition page number.
        if (dataIndex < 0 || !data.fits(int(row.size()))) {
            flushData();
            data = Page(quint32(definitionPage));
            dataIndex = file.newPage(data.bytes);
            dataPages.append(dataIndex);
        }
        // A fresh page was just added, so a row that still does not fit can never be stored.
        if (!data.fits(int(row.size())))
            fail(QStringLiteral("a row of %1 is too long for a page").arg(table.name));
        data.add(row);
    }

    // RawText bytes pass through unchecked. For other text, compression is tried only on a
    // compressed column within maxCompressChars, and kept only if shorter: "abc" is 6 bytes plain
    // and 5 packed.
    QByteArray textBytes(const Column& c, const Value& v, int maxCompressChars) const {
        if (const auto* raw = std::get_if<RawText>(&v))
            return raw->bytes;
        const QString* text = std::get_if<QString>(&v);
        if (!text)
            fail(QStringLiteral("%1.%2 takes a text").arg(table.name, c.name));
        const QByteArray plain = ucs2(*text);
        if (c.compressed && text->size() <= maxCompressChars) {
            const QByteArray packed = compressedText(*text);
            if (!packed.isEmpty() && packed.size() < plain.size())
                return packed;
        }
        return plain;
    }

    // Builds the 12-byte memo field: length with a form flag in the top bits, then a page/row
    // address, then zero. A 150-byte value stays inline with 0x80000000 | 150.
    QByteArray memoField(const Column& c, const Value& v) {
        const QByteArray bytes = textBytes(c, v, 1024);
        QByteArray field;
        const auto length = quint32(bytes.size());
        if (bytes.size() <= InlineMemoMax) {
            append32(field, length | 0x80000000u);
            append32(field, 0);
            append32(field, 0);
            field.append(bytes);
        } else if (bytes.size() <= PageSize - DataHeader - 2) {
            const quint32 at = storeLong(bytes);
            append32(field, length | 0x40000000u);
            append32(field, at);
            append32(field, 0);
        } else {
            // A chain of pieces, each starting with the page and row of the next; written from the last one.
            constexpr int pieceMax = PageSize - DataHeader - 2 - 4;
            QVector<QByteArray> pieces;
            for (qsizetype from = 0; from < bytes.size(); from += pieceMax)
                pieces.append(bytes.mid(from, pieceMax));
            quint32 next = 0;
            // Going from the last piece lets each piece hold its successor's address; the last
            // holds 0, and the field points to the first.
            for (qsizetype i = pieces.size() - 1; i >= 0; --i) {
                QByteArray piece;
                append32(piece, next);
                piece.append(pieces[i]);
                next = storeLong(piece);
            }
            append32(field, length);
            append32(field, next);
            append32(field, 0);
        }
        return field;
    }

    // Row layout: column count, fixed values in column order, variable values, their end offset,
    // their offsets in reverse, their count, then the mask. A set mask bit means a value is
    // present, or true for a Boolean.
    QByteArray rowBytes(const Row& values) {
        const auto& cols = table.columns;
        if (values.size() != cols.size())
            fail(QStringLiteral("a row of %1 has %2 values for %3 columns")
                     .arg(table.name)
                     .arg(values.size())
                     .arg(cols.size()));
        const int n = int(cols.size());
        // One bit per column, rounded up: 9 columns take 2 bytes.
        QByteArray mask((n + 7) / 8, '\0');
        QByteArray fixed;
        QVector<QByteArray> variable;
        for (int i = 0; i < n; ++i) {
            const Column& c = cols[i];
            const Value& v = values[i];
            const bool null = std::holds_alternative<Null>(v);
            if (c.type == ColumnType::Boolean) {
                if (!null && !std::holds_alternative<bool>(v))
                    fail(QStringLiteral("%1.%2 takes a boolean").arg(table.name, c.name));
                if (!null && std::get<bool>(v))
                    mask[i / 8] = char(mask[i / 8] | (1 << (i % 8)));
                continue;
            }
            if (!null)
                mask[i / 8] = char(mask[i / 8] | (1 << (i % 8)));
            // A null fixed column still takes zero bytes, so later fixed values stay at the
            // offsets the definition gives them.
            if (isFixed(c.type)) {
                QByteArray f(fixedSize(c.type), '\0');
                if (!null) {
                    if (c.type == ColumnType::DateTime) {
                        const auto* d = std::get_if<QDateTime>(&v);
                        if (!d)
                            fail(QStringLiteral("%1.%2 takes a date").arg(table.name, c.name));
                        putDouble(f, 0, jetDate(*d));
                    } else if (c.type == ColumnType::Double) {
                        const auto* d = std::get_if<double>(&v);
                        if (!d)
                            fail(QStringLiteral("%1.%2 takes a double").arg(table.name, c.name));
                        putDouble(f, 0, *d);
                    } else {
                        const auto* x = std::get_if<qint32>(&v);
                        if (!x)
                            fail(QStringLiteral("%1.%2 takes a number").arg(table.name, c.name));
                        // put16 would silently drop the high bits, so out-of-range values are
                        // rejected here.
                        if (c.type == ColumnType::Integer && (*x < -32768 || *x > 32767))
                            fail(QStringLiteral("%1.%2: %3 does not fit 16 bits").arg(table.name, c.name).arg(*x));
                        if (c.type == ColumnType::Integer)
                            put16(f, 0, quint32(*x));
                        else
                            put32(f, 0, quint32(*x));
                    }
                }
                fixed.append(f);
                continue;
            }
            QByteArray bytes;
            if (!null) {
                if (c.type == ColumnType::Memo) {
                    bytes = memoField(c, v);
                } else if (c.type == ColumnType::Text) {
                    // Only a QString is measured, in characters; RawText is not.
                    if (const auto* t = std::get_if<QString>(&v); t && t->size() > c.length)
                        fail(QStringLiteral("%1.%2: the text is longer than %3 characters")
                                 .arg(table.name, c.name)
                                 .arg(c.length));
                    bytes = textBytes(c, v, c.length);
                } else {
                    // Any other variable type, such as Ole, can be written only as NULL, as the
                    // catalog's LvProp always is.
                    fail(QStringLiteral("%1.%2: values of this type are not written").arg(table.name, c.name));
                }
            }
            // A null value still adds an empty entry, so entries keep the variable column order
            // that definition numbers them in.
            variable.append(bytes);
        }
        QByteArray row;
        append16(row, quint32(n));
        row.append(fixed);
        // With no variable columns the row has no offset table or variable count.
        if (variable.isEmpty()) {
            row.append(mask);
            return row;
        }
        QVector<int> offsets;
        for (const QByteArray& b : variable) {
            // Offsets count from the row start. For example, with 4 fixed bytes and a 4-byte text,
            // the text is at 6, the end offset is 10, and the table reads 6, then a count of 1.
            offsets.append(int(row.size()));
            row.append(b);
        }
        append16(row, quint32(row.size())); // end of the variable data
        for (qsizetype i = offsets.size() - 1; i >= 0; --i)
            append16(row, quint32(offsets[i]));
        append16(row, quint32(variable.size()));
        row.append(mask);
        return row;
    }

    // Rows go in table order; the closing flushes put the last data and long-value pages into the
    // file.
    void writeRows() {
        for (const Row& r : table.rows)
            addRow(rowBytes(r));
        flushData();
        flushLval();
    }

    // The definition page, with the page and row of both usage maps.
    QByteArray definition(quint32 usedMap, quint32 freeMap) const {
        QByteArray p(PageSize, '\0');
        p[0] = 0x02;
        p[1] = 0x01;
        const auto& cols = table.columns;
        int varCount = 0;
        qint32 nextNumber = 0;
        for (int i = 0; i < cols.size(); ++i) {
            if (!isFixed(cols[i].type))
                ++varCount;
            if (cols[i].autoNumber)
                for (const Row& r : table.rows)
                    if (const auto* x = std::get_if<qint32>(&r[i]))
                        nextNumber = std::max(nextNumber, *x);
        }
        put32(p, 16, quint32(table.rows.size()));
        put32(p, 20, quint32(nextNumber + 1));
        p[24] = 0x01;
        // System tables get a different type byte here.
        p[40] = char(table.system ? 0x53 : 0x4E);
        put16(p, 41, quint32(cols.size()));
        put16(p, 43, quint32(varCount));
        put16(p, 45, quint32(cols.size()));
        put32(p, 47, 0); // no indexes
        put32(p, 51, 0);
        put32(p, 55, usedMap);
        put32(p, 59, freeMap);
        int at = ColumnsStart;
        int fixedOffset = 0;
        int varIndex = 0;
        for (int i = 0; i < cols.size(); ++i) {
            const Column& c = cols[i];
            if (at + ColumnEntrySize > PageSize)
                fail(QStringLiteral("the definition of %1 does not fit on one page").arg(table.name));
            p[at] = char(c.type);
            put16(p, at + 5, quint32(i));
            put16(p, at + 9, quint32(i));
            quint8 flags = 0x02; // may be empty
            if (isFixed(c.type)) {
                flags |= 0x01;
                // Offsets accumulate in column order; a Boolean adds 0.
                put16(p, at + 21, quint32(fixedOffset));
                fixedOffset += fixedSize(c.type);
            } else {
                // Numbers variable columns in column order, the same order rowBytes stores them
                // in.
                put16(p, at + 7, quint32(varIndex++));
            }
            if (c.autoNumber)
                flags |= 0x04;
            p[at + 15] = char(flags);
            if (c.type == ColumnType::Text || c.type == ColumnType::Memo) {
                put16(p, at + 11, SortGeneral);
                p[at + 16] = char(c.compressed ? 0x01 : 0x00);
            }
            int length = fixedSize(c.type);
            // The stored length of a text is in bytes: two per character.
            if (c.type == ColumnType::Text)
                length = c.length * 2;
            put16(p, at + 23, quint32(length));
            at += ColumnEntrySize;
        }
        for (const Column& c : cols) {
            const QByteArray name = ucs2(c.name);
            if (at + 2 + name.size() + 2 > PageSize)
                fail(QStringLiteral("the definition of %1 does not fit on one page").arg(table.name));
            put16(p, at, quint32(name.size()));
            std::memcpy(p.data() + at + 2, name.constData(), size_t(name.size()));
            at += 2 + int(name.size());
        }
        put16(p, at, 0xFFFF); // no usage maps of single columns
        at += 2;
        // The definition's length, counted from byte 8 to the end of the 0xFFFF marker.
        put32(p, 8, quint32(at - 8));
        put16(p, 2, quint32(PageSize - at));
        return p;
    }
};

// The bits of a usage map of type 0 (one row: type, first page, bitmap).
QByteArray mapRow0(int first, const QVector<int>& pages, int bytes) {
    QByteArray row(5 + bytes, '\0');
    put32(row, 1, quint32(first));
    for (int pg : pages) {
        const int bit = pg - first;
        row[5 + bit / 8] = char(row[5 + bit / 8] | (1 << (bit % 8)));
    }
    return row;
}

} // namespace

// Days from 1899-12-30 to the UTC date, plus the part of the day. Before that date the fraction is
// subtracted: 1900-01-01 12:00 UTC gives 2.5, and 1899-12-29 06:00 gives -1.25.
double jetDate(const QDateTime& when) {
    static const QDate epoch(1899, 12, 30);
    const QDateTime utc = when.toUTC();
    const qint64 days = epoch.daysTo(utc.date());
    const double fraction = utc.time().msecsSinceStartOfDay() / 86400000.0;
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

// After the marker, characters below 0x100 take one byte; each switch to or from two-byte
// characters writes a 0. "aé中" gives ff fe 61 e9 00 2d 4e. A character whose low byte is 0 cannot
// be told from that switch, so the result is empty.
QByteArray compressedText(const QString& text) {
    QByteArray out("\xff\xfe", 2);
    bool packed = true;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if ((u & 0xFF) == 0)
            return {};
        const bool narrow = u < 0x100;
        if (narrow != packed) {
            out.append('\0');
            packed = narrow;
        }
        out.append(char(u & 0xFF));
        if (!narrow)
            out.append(char(u >> 8));
    }
    return out;
}

// RC4 in place; running it again with the same key restores the data, which header and
// headerPassword both rely on. The key must not be empty.
void rc4(const QByteArray& key, char* data, int length) {
    quint8 s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = quint8(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + quint8(key[i % key.size()])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (int n = 0, i = 0, j = 0; n < length; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[n] = char(quint8(data[n]) ^ s[(s[i] + s[j]) & 0xFF]);
    }
}

namespace {
constexpr int HeaderBlock = 0x18;
constexpr int HeaderBlockSize = 128;
constexpr int PasswordAt = 0x42;
constexpr int PasswordSize = 40;
constexpr int CreatedAt = 0x72;

// The creation date's whole days, cut toward zero, as four little-endian bytes: 45000.75 gives
// 45000.
QByteArray passwordMask(double created) {
    const auto days = quint32(qint32(created));
    QByteArray mask(4, '\0');
    put32(mask, 0, days);
    return mask;
}

// The password, padded to 40 bytes of UCS-2, is XORed with the date mask. Then the 128 bytes from
// 0x18 are encrypted; that range holds the password and the date.
QByteArray header(const QString& password, const QDateTime& created) {
    QByteArray h(PageSize, '\0');
    h[1] = 0x01;
    // Copies 16 bytes, so the literal's closing NUL goes in too.
    std::memcpy(h.data() + 4, "Standard Jet DB", 16);
    put32(h, 0x14, 1); // Jet 4.0
    put16(h, 0x3C, 936);
    put32(h, 0x3E, 0); // no page encryption
    const double date = jetDate(created);
    if (password.size() > PasswordSize / 2)
        fail(QStringLiteral("a database password has at most 20 characters"));
    QByteArray pw = ucs2(password);
    pw.resize(PasswordSize, '\0');
    const QByteArray mask = passwordMask(date);
    for (int i = 0; i < PasswordSize; ++i)
        h[PasswordAt + i] = char(pw[i] ^ mask[i % 4]);
    put32(h, 0x6E, SortGeneral);
    putDouble(h, CreatedAt, date);
    rc4(HeaderKey, h.data() + HeaderBlock, HeaderBlockSize);
    return h;
}
} // namespace

// Reverses header on a copy: it decrypts the block, rebuilds the mask from the stored date, and
// XORs the password back. It stops at the first zero unit, and returns empty for files shorter
// than a page.
QString headerPassword(const QByteArray& file) {
    if (file.size() < PageSize)
        return {};
    QByteArray h = file.left(HeaderBlock + HeaderBlockSize);
    rc4(HeaderKey, h.data() + HeaderBlock, HeaderBlockSize);
    const QByteArray mask = passwordMask(getDouble(h, CreatedAt));
    QString out;
    for (int i = 0; i < PasswordSize; i += 2) {
        const auto u = ushort((quint8(h[PasswordAt + i]) ^ quint8(mask[i % 4])) |
                              ((quint8(h[PasswordAt + i + 1]) ^ quint8(mask[(i + 1) % 4])) << 8));
        if (u == 0)
            break;
        out.append(QChar(u));
    }
    return out;
}

// The returned index is for addRow; values are checked only when build runs.
int JetDatabase::addTable(const QString& name, const QVector<Column>& columns) {
    tables_.append(Table{name, columns, {}, false});
    return int(tables_.size()) - 1;
}

void JetDatabase::addRow(int table, const Row& row) {
    tables_[table].rows.append(row);
}

// Removes every table of that name; indexes from addTable after it shift down.
void JetDatabase::removeTable(const QString& name) {
    tables_.removeIf([&](const Table& t) { return t.name == name; });
}

QByteArray JetDatabase::build(Layout* layout) const {
    Builder file;
    file.newPage(header(password_, created_));
    file.newPage(QByteArray(PageSize, '\0')); // the first map page, filled at the end
    const int catalogPage = file.newPage(QByteArray(PageSize, '\0'));

    Table catalog;
    catalog.name = QStringLiteral("MSysObjects");
    catalog.system = true;
    catalog.columns = {
        {QStringLiteral("Id"), ColumnType::LongInteger},      {QStringLiteral("ParentId"), ColumnType::LongInteger},
        {QStringLiteral("Name"), ColumnType::Text, 128},      {QStringLiteral("Type"), ColumnType::Integer},
        {QStringLiteral("DateCreate"), ColumnType::DateTime}, {QStringLiteral("DateUpdate"), ColumnType::DateTime},
        {QStringLiteral("Flags"), ColumnType::LongInteger},   {QStringLiteral("LvProp"), ColumnType::Ole}};
    const auto catalogRow = [&](int page, const QString& name, quint32 flags) {
        // Each catalog row's Id is the table's definition page number.
        return Row{qint32(page), qint32(0), name, qint32(1), created_, created_, qint32(flags), Null{}};
    };
    // The catalog's first row names the catalog itself.
    catalog.rows.append(catalogRow(catalogPage, catalog.name, 0x80000002u));

    std::vector<std::unique_ptr<TableWriter>> writers;
    // The writer holds a reference to catalog, so rows appended later are seen when it writes.
    writers.push_back(std::make_unique<TableWriter>(file, catalog, catalogPage));
    for (const Table& t : tables_) {
        const int def = file.newPage(QByteArray(PageSize, '\0'));
        writers.push_back(std::make_unique<TableWriter>(file, t, def));
        // Each table's data and long-value pages follow its definition page; the catalog's pages
        // come after all of them.
        writers.back()->writeRows();
        catalog.rows.append(catalogRow(def, t.name, 0));
    }
    writers.front()->writeRows(); // the catalog, now that it names every table

    // Usage maps: rows on map pages; a table whose pages lie further apart than one map row can cover gets
    // page-map pages of its own.
    QVector<QByteArray> mapRows;
    // Two map rows per writer, in writer order: the pages it owns, then its last data page as the
    // one with room.
    for (const auto& w : writers) {
        const QVector<int>& pages = w->dataPages;
        QByteArray used;
        // An empty table gets an all-zero bitmap starting at its definition page.
        if (pages.isEmpty()) {
            used = mapRow0(w->definitionPage, {}, 64);
        } else if (pages.last() - pages.first() < MapBits) {
            used = mapRow0(pages.first(), pages, 64);
        } else {
            constexpr int bitsPerPage = (PageSize - 4) * 8;
            used = QByteArray(1, char(0x01));
            const int count = pages.last() / bitsPerPage + 1;
            for (int m = 0; m < count; ++m) {
                QByteArray mp(PageSize, '\0');
                mp[0] = 0x05;
                mp[1] = 0x01;
                for (int pg : pages)
                    if (pg / bitsPerPage == m)
                        mp[4 + (pg % bitsPerPage) / 8] = char(mp[4 + (pg % bitsPerPage) / 8] | (1 << (pg % 8)));
                append32(used, quint32(file.newPage(mp)));
            }
        }
        mapRows.append(used);
        // Pages with room for more rows: the last data page.
        mapRows.append(pages.isEmpty() ? mapRow0(w->definitionPage, {}, 64)
                                       : mapRow0(pages.last(), {pages.last()}, 64));
    }
    QVector<quint32> mapAt;
    // Map rows fill the reserved page 1 first; each further map page is added at the end of the
    // file.
    int mapPageNo = 1;
    Page mapPage(0);
    for (const QByteArray& r : mapRows) {
        if (!mapPage.fits(int(r.size()))) {
            file.pages[mapPageNo] = mapPage.bytes;
            mapPage = Page(0);
            mapPageNo = file.newPage(mapPage.bytes);
        }
        mapAt.append(pgRow(mapPageNo, mapPage.add(r)));
    }
    file.pages[mapPageNo] = mapPage.bytes;

    // Writer i's map rows are at 2i and 2i+1, the order they were added above.
    for (size_t i = 0; i < writers.size(); ++i) {
        const TableWriter* w = writers[i].get();
        file.pages[w->definitionPage] = w->definition(mapAt[2 * i], mapAt[2 * i + 1]);
        if (layout) {
            layout->definitionPage.insert(w->table.name, w->definitionPage);
            layout->dataPages.insert(w->table.name, w->dataPages);
        }
    }

    // Page n starts at byte n * PageSize.
    QByteArray out;
    out.reserve(file.pages.size() * PageSize);
    for (const QByteArray& p : file.pages)
        out.append(p);
    return out;
}

// QSaveFile commits only a complete write, so a failure leaves the file at path as it was.
// Exceptions from build are not caught here.
bool JetDatabase::write(const QString& path, QString* error) const {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(build()) < 0 || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

QByteArray notJetFile() {
    QByteArray b(PageSize, '\0');
    const char head[] = "SQLite format 3";
    // Copies the string with its closing NUL, 16 bytes.
    std::memcpy(b.data(), head, sizeof head);
    return b;
}

// Three 2048-byte pages with version 0 at 0x14; only 126 header bytes are encrypted.
QByteArray jet3File() {
    constexpr int jet3Page = 2048;
    QByteArray b(3 * jet3Page, '\0');
    b[1] = 0x01;
    std::memcpy(b.data() + 4, "Standard Jet DB", 16);
    put32(b, 0x14, 0); // Jet 3
    put16(b, 0x3C, 936);
    rc4(HeaderKey, b.data() + HeaderBlock, 126);
    return b;
}

// Overwrites all but the first 8 bytes of the page, stopping at the file's end; a page past the
// end changes nothing.
void damagePage(QByteArray& file, int page) {
    const qsizetype from = qsizetype(page) * PageSize;
    for (qsizetype i = from + 8; i < from + PageSize && i < file.size(); ++i)
        file[i] = char(0xA5);
}

} // namespace rs::jettest
