#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

class QWidget;

namespace rs {

// Every message and question of the program goes through here, so tests can answer them and read them.
class MessageBox {
public:
    enum Answer { Ok, Yes, No };

    static void information(QWidget* parent, const QString& text);
    static void warning(QWidget* parent, const QString& text);
    // Yes/No question; true only for Yes. Enter answers Yes, as users of such questions expect.
    static bool question(QWidget* parent, const QString& text);
    // A Yes/No question whose Yes destroys something (a delete, a report left unstored): Enter answers No, so a key
    // pressed by habit destroys nothing.
    static bool destructiveQuestion(QWidget* parent, const QString& text);

    // Tests: answer the next questions without showing anything, and keep every text shown.
    static void setNextAnswers(std::initializer_list<Answer> answers);
    static void setAutomatic(bool on); // when on, questions with no queued answer are answered No
    static QStringList& shownTexts();
    static void reset();

    // The test's answer to the next question, if it gave one (No when answers are automatic).
    static std::optional<Answer> takeAnswer();

private:
    static std::deque<Answer>& queue();
    static bool& automatic();
};

} // namespace rs
