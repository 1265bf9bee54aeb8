/*
 * Shows information, warning and question boxes while letting tests answer them. Every text is
 * recorded in shownTexts. Queued answers are used first, one per box, and automatic mode then
 * answers without opening a dialog.
 */
#include "message_box.h"

#include <QMessageBox>

namespace rs {

std::deque<MessageBox::Answer>& MessageBox::queue() {
    static std::deque<Answer> q;
    return q;
}
bool& MessageBox::automatic() {
    static bool on = false;
    return on;
}
QStringList& MessageBox::shownTexts() {
    static QStringList texts;
    return texts;
}
// The answers go after any still queued, in the order given.
void MessageBox::setNextAnswers(std::initializer_list<Answer> answers) {
    for (Answer a : answers)
        queue().push_back(a);
}
void MessageBox::setAutomatic(bool on) {
    automatic() = on;
}
// Tests call this between cases so that answers and texts left over from one case do not carry
// into the next.
void MessageBox::reset() {
    queue().clear();
    shownTexts().clear();
    automatic() = false;
}

namespace {
// Shows an OK message unless a test answers it or asked for automatic answers.
bool answeredByTest(std::deque<MessageBox::Answer>& queue, bool automatic) {
    if (!queue.empty()) {
        // An information or warning box uses up one queued answer, whatever that answer is.
        queue.pop_front();
        return true;
    }
    return automatic;
}
} // namespace

void MessageBox::information(QWidget* parent, const QString& text) {
    shownTexts() << text;
    if (!answeredByTest(queue(), automatic()))
        QMessageBox::information(parent, QStringLiteral("提示"), text);
}

void MessageBox::warning(QWidget* parent, const QString& text) {
    shownTexts() << text;
    if (!answeredByTest(queue(), automatic()))
        QMessageBox::warning(parent, QStringLiteral("提示"), text);
}

bool MessageBox::question(QWidget* parent, const QString& text) {
    shownTexts() << text;
    if (!queue().empty()) {
        const Answer a = queue().front();
        queue().pop_front();
        return a == Yes;
    }
    // With no queued answer, automatic mode answers No to every question.
    if (automatic())
        return false;
    return QMessageBox::question(parent, QStringLiteral("请确认"), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

} // namespace rs
