#pragma once

#include <QObject>
#include <QTimer>

namespace rs::search {

// Keeps the search tables (search/search_tables.h) up to date while the program is idle, a few cases at a time on the
// program's connection, between the user's actions and never inside a write: the cases waiting for the word index
// are taken into it, so that no store waits for the word index; then the cases an index not filled yet has not
// reached (after an upgrade, or a reindex stopped halfway) are indexed, where the last batch ended.
class WordMerger final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WordMerger)
public:
    explicit WordMerger(QObject* parent = nullptr);

    static void startForProgram();
    static void stopForProgram();

    // One visit: a few waiting cases merged, or else one small batch of the index filled. Answers whether more
    // work is left for the next visit.
    static bool visit();

private:
    void next();

    QTimer m_timer;
};

} // namespace rs::search
