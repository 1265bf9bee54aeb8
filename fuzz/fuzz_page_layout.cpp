// Any report through the page layout and the text stream that places it: nothing crashes, every piece of text
// is placed (none lost, none added), and nothing is placed outside the printable area.

#include "print/page_layout.h"
#include "print/text_stream.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>
#include <QTextBoundaryFinder>
#include <cstdint>
#include <cstdlib>

namespace {

QString text(FuzzedDataProvider& data) {
    const std::string bytes = data.ConsumeRandomLengthString(4000);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

int graphemes(const QString& s) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    int n = 0;
    while (finder.toNextBoundary() > 0)
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace rs::print;
    FuzzedDataProvider data(bytes, size);
    ReportFields f;
    for (QString* field : {&f.hospital, &f.modality, &f.number, &f.filmNumber, &f.name, &f.sex, &f.age, &f.examDate,
                           &f.bodyPart, &f.clinicalDoctor, &f.findings, &f.diagnosis, &f.advice, &f.reportingPhysician,
                           &f.reviewingPhysician, &f.reviewDate})
        *field = text(data);
    const Paper paper = data.ConsumeBool() ? Paper::A4 : Paper::B5;
    const std::vector<PrintItem> items = layoutReport(f, paper);

    QString printed;
    for (const PrintItem& item : items) {
        if (item.column < 0 || item.fontSize <= 0)
            std::abort();
        printed += item.text;
    }
    // A monospaced font: one grapheme one column, a column half the point size, a line 1.2 times it.
    TextMetrics metrics;
    metrics.averageCharWidth = [](int size) { return size * 0.5; };
    metrics.lineHeight = [](int size) { return size * 1.2; };
    metrics.advance = [](const QString& s, int size) { return graphemes(s) * size * 0.5; };
    const double width = paper == Paper::A4 ? 523 : 442;
    const double height = paper == Paper::A4 ? 770 : 640;
    const Placement placement = placeItems(items, metrics, width, height);
    QString placed;
    for (const PlacedText& t : placement.texts) {
        placed += t.text;
        const double right = t.x + metrics.advance(t.text, t.fontSize);
        const bool oneWideCharacter = graphemes(t.text) == 1;
        if (t.x < -1e-6 || t.y < -1e-6 || (right > width + 1e-3 && !oneWideCharacter) ||
            (t.y > 0 && t.y + metrics.lineHeight(t.fontSize) > height + 1e-3) || t.page < 0 ||
            t.page >= placement.pages)
            std::abort();
    }
    if (placed != printed)
        std::abort();
    return 0;
}
