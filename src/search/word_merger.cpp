#include "search/word_merger.h"

#include "search/search_tables.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/file_check.h"

#include <QDebug>

namespace rs::search {

namespace {
// Cases per visit: a visit takes some milliseconds of the window's thread, so the user never waits on one.
constexpr int PerVisit = 8;
// Cases indexed per visit while the index is being filled: under a millisecond each at the reindex's rate, so a
// visit stays a short pause between the user's actions.
constexpr int FillPerVisit = 16;

WordMerger*& programMerger() {
    static WordMerger* merger = nullptr;
    return merger;
}
} // namespace

WordMerger::WordMerger(QObject* parent) : QObject(parent) {
    m_timer.setInterval(2000);
    connect(&m_timer, &QTimer::timeout, this, &WordMerger::next);
    m_timer.start();
}

bool WordMerger::visit() {
    store::DbConnection& db = store::OpenDatabase();
    // Never inside a write under way (a dialog of that write may be running the event loop), nor while the file's
    // check at start runs: the merge's write would wait for it on the window's thread.
    if (db.inTransaction() || store::wholeFileReadRunning())
        return false;
    if (!store::waitingWordCases(db, 1).empty())
        return store::mergeWaitingWords(db, PerVisit) == PerVisit || !store::indexProgress(db).complete();
    if (store::indexProgress(db).complete())
        return false;
    // One batch, recorded with its end: the next visit (or the next start of the program) goes on from there.
    return !store::fillIndex(
        db, [](qint64, qint64) { return false; }, FillPerVisit);
}

void WordMerger::next() {
    try {
        if (visit())
            QTimer::singleShot(50, this, &WordMerger::next); // more to do: the next few soon after
    } catch (const store::DbError& e) {
        // The cases go on waiting (the search reads them on their own) and are taken in at a later visit.
        qWarning().noquote() << "The search tables were not brought up to date:" << e.userMessage();
    }
}

void WordMerger::startForProgram() {
    if (!programMerger())
        programMerger() = new WordMerger;
}

void WordMerger::stopForProgram() {
    delete programMerger();
    programMerger() = nullptr;
}

} // namespace rs::search
