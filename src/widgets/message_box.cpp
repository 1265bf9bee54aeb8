/*
 * Routes every message and question through one place that first records the text, then either
 * takes a test's queued answer or shows a Qt dialog. The test state lives in function-local
 * statics shared by every call: the answer queue, the askText queue, the automatic flag and the
 * shown texts. reset clears all four.
 */
#include "widgets/message_box.h"

#include "common/admin_log.h"

#include <QInputDialog>
#include <QMessageBox>

namespace rs {

// Function-local statics are created on first use and live for the whole run.
std::deque<MessageBox::Answer>& MessageBox::queue() {
    static std::deque<Answer> q;
    return q;
}
std::deque<std::optional<QString>>& MessageBox::textQueue() {
    static std::deque<std::optional<QString>> q;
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
void MessageBox::setNextTexts(std::initializer_list<std::optional<QString>> texts) {
    for (const std::optional<QString>& t : texts)
        textQueue().push_back(t);
}
void MessageBox::setAutomatic(bool on) {
    automatic() = on;
}
void MessageBox::reset() {
    queue().clear();
    textQueue().clear();
    shownTexts().clear();
    automatic() = false;
}

void MessageBox::information(QWidget* parent, const QString& text) {
    // The text is recorded before takeAnswer, so tests see every message whether answered or not.
    // A queued answer of any kind is consumed here.
    shownTexts() << text;
    if (!takeAnswer()) // shown unless a test answers it
        QMessageBox::information(parent, QStringLiteral("提示"), text);
}

void MessageBox::informationToCopy(QWidget* parent, const QString& text) {
    shownTexts() << text;
    if (takeAnswer())
        return;
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), text, QMessageBox::Ok, parent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

namespace {
void showWarning(QWidget* parent, const QString& text) {
    if (!MessageBox::takeAnswer()) // shown unless a test answers it
        QMessageBox::warning(parent, QStringLiteral("提示"), text);
}
} // namespace

void MessageBox::warning(QWidget* parent, const QString& text) {
    shownTexts() << text;
    adminlog::recordShownWarning(text); // only a database error's cause it holds
    showWarning(parent, text);
}

void MessageBox::warning(QWidget* parent, adminlog::Failure failure, const QString& text) {
    shownTexts() << text;
    adminlog::recordShownFailure(failure, text); // by the failure's fixed text only
    showWarning(parent, text);
}

namespace {
bool ask(QWidget* parent, const QString& text, QMessageBox::StandardButton byDefault) {
    MessageBox::shownTexts() << text;
    // A queued Ok or No both give false; only Yes gives true.
    if (std::optional<MessageBox::Answer> a = MessageBox::takeAnswer())
        return *a == MessageBox::Yes;
    return QMessageBox::question(parent, QStringLiteral("请确认"), text, QMessageBox::Yes | QMessageBox::No,
                                 byDefault) == QMessageBox::Yes;
}
} // namespace

// The order is the queue first, then No when automatic, otherwise nullopt, which means show the
// dialog. With queue {Yes} and automatic on, the first call gives Yes and the next gives No.
std::optional<MessageBox::Answer> MessageBox::takeAnswer() {
    if (!queue().empty()) {
        const Answer a = queue().front();
        queue().pop_front();
        return a;
    }
    if (automatic())
        return No;
    return std::nullopt;
}

bool MessageBox::question(QWidget* parent, const QString& text) {
    return ask(parent, text, QMessageBox::Yes);
}

bool MessageBox::destructiveQuestion(QWidget* parent, const QString& text) {
    // The default button is No, so Enter declines.
    return ask(parent, text, QMessageBox::No);
}

std::optional<QString> MessageBox::askText(QWidget* parent, const QString& text) {
    shownTexts() << text;
    // askText uses its own queue, so setNextAnswers never feeds it.
    if (!textQueue().empty()) {
        std::optional<QString> answer = textQueue().front();
        textQueue().pop_front();
        return answer;
    }
    if (automatic())
        return std::nullopt;
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("请输入"));
    dialog.setLabelText(text);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    // Cancelling or closing the dialog gives nullopt; an accepted empty field comes back as an
    // empty QString.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

} // namespace rs
