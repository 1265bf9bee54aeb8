#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QWidget>

namespace rs {

// What the user typed into a multi-line editor, character for character: toPlainText() would turn no-break
// spaces into blanks and line separators into line feeds. Paragraphs are joined with line feeds.
inline QString editorText(const QPlainTextEdit* editor) {
    QString text = editor->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

// Every label of a window shows its text literally: a patient called "<b>x</b>" is not drawn in bold, and no
// stored text is taken for a link or an image.
inline void showLabelsAsPlainText(QWidget* window) {
    for (QLabel* label : window->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
}

} // namespace rs
