#pragma once

// What the benches of one archive size share: their options, the empty database they measure in, and the cases
// written into it many rows a statement (as a copy brings them).

#include "store/connection.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStringList>
#include <functional>
#include <memory>

namespace rs::bench {

struct SizeBench {
    qint64 cases = 0;
    int runs = 0;
    QString file; // on the file: the archive, removed again when the bench ends
    std::unique_ptr<store::DbConnection> db;
    const char* engine = "";
    SizeBench() = default;
    SizeBench(SizeBench&&) = default;
    ~SizeBench();
};

// Reads --cases N, --runs R, --dir DIR and --server SETTINGS (--help lists them under `description`), and makes
// the empty database there: the file `name`-N.iou in DIR, or the schema `name`_N on the server (made anew).
// Answers it with the tables made.
SizeBench openSizeBench(const QCoreApplication& app, const QString& name, const QString& description);

// Writes `count` cases, the values of the i-th made by values(rng, i) in the case table's column order, 50 a
// statement and 10,000 a transaction; nothing else (no search tables, no trail).
void addCaseRows(store::DbConnection& db, qint64 count,
                 const std::function<QStringList(QRandomGenerator&, qint64)>& values);

// The median of the figures, and the median time in milliseconds of `runs` runs of body.
double median(std::vector<double> v);
double timeMedian(int runs, const std::function<void()>& body);

} // namespace rs::bench
