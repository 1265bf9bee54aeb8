#pragma once

// Reads printed pages back from a PDF file with pdftotext (poppler-utils): the words with their places, and the
// lines as the page layout asks for them.

#include "print/page_layout.h"

#include <QList>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QXmlStreamReader>
#include <vector>

namespace rs::testing {

struct Word {
    QString text;
    int page = 0;
    QRectF box; // points from the paper's top-left corner
};

struct PdfText {
    QList<QSizeF> pages; // paper size of each page in points
    QList<Word> words;
};

inline QString runPdfToText(const QStringList& arguments) {
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("pdftotext")), arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline PdfText readWords(const QString& pdf) {
    PdfText result;
    QXmlStreamReader xml(runPdfToText({QStringLiteral("-bbox"), pdf, QStringLiteral("-")}));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == u"page") {
            result.pages << QSizeF(a.value(QLatin1String("width")).toDouble(),
                                   a.value(QLatin1String("height")).toDouble());
        } else if (xml.name() == u"word") {
            Word w;
            w.page = int(result.pages.size()) - 1;
            w.box =
                QRectF(QPointF(a.value(QLatin1String("xMin")).toDouble(), a.value(QLatin1String("yMin")).toDouble()),
                       QPointF(a.value(QLatin1String("xMax")).toDouble(), a.value(QLatin1String("yMax")).toDouble()));
            w.text = xml.readElementText();
            result.words << w;
        }
    }
    return result;
}

// The text of the document line by line, as laid out on the pages, with blanks removed and empty lines dropped.
inline QStringList readLines(const QString& pdf) {
    QStringList lines;
    for (QString line : runPdfToText({QStringLiteral("-layout"), pdf, QStringLiteral("-")}).split(u'\n')) {
        line.remove(QRegularExpression(QStringLiteral("[\\s\\f]")));
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

// The lines the layout asks for, by the same rule.
inline QStringList expectedLines(const std::vector<print::PrintItem>& items) {
    QStringList lines;
    QString line;
    for (const print::PrintItem& item : items) {
        line += item.text;
        if (item.endsLine) {
            line.remove(u' ');
            if (!line.isEmpty())
                lines << line;
            line.clear();
        }
    }
    return lines;
}

} // namespace rs::testing
