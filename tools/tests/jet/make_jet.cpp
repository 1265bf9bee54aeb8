// rs_make_jet: writes the Access archives the import is tested with into a folder.
//
//   rs_make_jet FOLDER [--cases N]
//
// demo.iou (the department's tables with Chinese names and findings, database password set), generated.iou (N
// generated cases, 10000 unless given), types.iou (every column type at its edges) and one bad-NAME.iou for each
// bad file (not-jet, jet3, damaged-page, missing-tables, invalid-ucs2, repeated-id, number-too-large, empty).

#include "jet_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QTextStream>

#include <exception>

namespace {

bool save(const QString& path, const QByteArray& bytes, QTextStream& err) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        err << path << ": " << f.errorString() << Qt::endl;
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    int cases = 10000;
    if (const qsizetype at = args.indexOf(QStringLiteral("--cases")); at >= 0) {
        bool ok = false;
        cases = at + 1 < args.size() ? args.value(at + 1).toInt(&ok) : 0;
        if (!ok || cases < 0) {
            err << "--cases needs a number of cases" << Qt::endl;
            return 2;
        }
        args.remove(at, 2);
    }
    if (args.size() != 1) {
        err << "usage: rs_make_jet FOLDER [--cases N]" << Qt::endl;
        return 2;
    }
    const QDir dir(args.first());
    if (!dir.mkpath(QStringLiteral("."))) {
        err << dir.path() << ": the folder cannot be made" << Qt::endl;
        return 1;
    }
    try {
        bool ok =
            save(dir.filePath(QStringLiteral("demo.iou")), rs::jettest::demoArchive().build(), err) &&
            save(dir.filePath(QStringLiteral("generated.iou")), rs::jettest::generatedArchive(cases).build(), err) &&
            save(dir.filePath(QStringLiteral("types.iou")), rs::jettest::typeSample().build(), err);
        for (const QString& name : rs::jettest::badFileNames())
            ok = ok && save(dir.filePath(QStringLiteral("bad-%1.iou").arg(name)), rs::jettest::badFile(name), err);
        if (!ok)
            return 1;
    } catch (const std::exception& e) {
        err << e.what() << Qt::endl;
        return 1;
    }
    out << "written to " << dir.path() << Qt::endl;
    return 0;
}
