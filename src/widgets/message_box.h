#pragma once

#include "common/admin_log.h"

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
    // A warning that is no known failure (an input mistake, a refused step): the administrator's log takes only a
    // database error's cause it holds (adminlog::recordShownWarning).
    static void warning(QWidget* parent, const QString& text);
    // A known failure: the administrator's log takes it by its kind (adminlog::recordShownFailure).
    static void warning(QWidget* parent, adminlog::Failure failure, const QString& text);
    // A message whose text the user copies (a key shown once): it can be selected with the mouse or the keyboard.
    static void informationToCopy(QWidget* parent, const QString& text);
    // Yes/No question; true only for Yes. Enter answers Yes, as users of such questions expect.
    static bool question(QWidget* parent, const QString& text);
    // A Yes/No question whose Yes destroys something (a delete, a report left unstored): Enter answers No, so a key
    // pressed by habit destroys nothing.
    static bool destructiveQuestion(QWidget* parent, const QString& text);
    // Asks for a line of text (a reason, a note) under `text`; nothing when the user cancels. The answer is taken
    // as typed: the caller decides what an empty one means.
    static std::optional<QString> askText(QWidget* parent, const QString& text);

    // Tests: answer the next questions without showing anything, and keep every text shown.
    static void setNextAnswers(std::initializer_list<Answer> answers);
    static void setAutomatic(bool on); // when on, questions with no queued answer are answered No
    // The texts askText answers next, in order; nothing stands for a cancelled input. When none is queued and
    // answers are automatic, askText answers as if cancelled.
    static void setNextTexts(std::initializer_list<std::optional<QString>> texts);
    static QStringList& shownTexts();
    static void reset();

    // The test's answer to the next question, if it gave one (No when answers are automatic).
    static std::optional<Answer> takeAnswer();

private:
    static std::deque<Answer>& queue();
    static std::deque<std::optional<QString>>& textQueue();
    static bool& automatic();
};

} // namespace rs
