#pragma once

#include <QObject>
#include <QTimer>

namespace rs::search {

// Takes the cases waiting for the word index (store/search_tables.h) into it while the program is idle: a few at a
// time on the program's connection, between the user's actions, so that no store waits for the word index.
class WordMerger final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WordMerger)
public:
    explicit WordMerger(QObject* parent = nullptr);

    static void startForProgram();
    static void stopForProgram();

private:
    void next();

    QTimer m_timer;
};

} // namespace rs::search
