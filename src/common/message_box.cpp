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
void MessageBox::setNextAnswers(std::initializer_list<Answer> answers) {
    for (Answer a : answers)
        queue().push_back(a);
}
void MessageBox::setAutomatic(bool on) {
    automatic() = on;
}
void MessageBox::reset() {
    queue().clear();
    shownTexts().clear();
    automatic() = false;
}

void MessageBox::information(QWidget* parent, const QString& text) {
    shownTexts() << text;
    if (!queue().empty()) {
        queue().pop_front();
        return;
    }
    if (automatic())
        return;
    QMessageBox::information(parent, QStringLiteral("提示"), text);
}

void MessageBox::warning(QWidget* parent, const QString& text) {
    shownTexts() << text;
    if (!queue().empty()) {
        queue().pop_front();
        return;
    }
    if (automatic())
        return;
    QMessageBox::warning(parent, QStringLiteral("提示"), text);
}

bool MessageBox::question(QWidget* parent, const QString& text) {
    shownTexts() << text;
    if (!queue().empty()) {
        const Answer a = queue().front();
        queue().pop_front();
        return a == Yes;
    }
    if (automatic())
        return false;
    return QMessageBox::question(parent, QStringLiteral("请确认"), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

} // namespace rs
