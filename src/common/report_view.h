#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace rs {

// The fields of the report on the main window, as the case, template and print handlers see them.
enum class Field {
    Modality,       // Label7
    BodyPart,       // Combo2
    Name,           // Text7
    Sex,            // Combo1
    Age,            // Combo3
    FilmNumber,     // Text2
    ClinicalDoctor, // Combo5
    ExamDate,       // Text12
    ReportDate,     // Text13
    ReviewDate,     // Text17
    Reporter,       // Combo7
    Reviewer,       // Combo8
    Hospital,       // Combo6
    TemplateName,   // Combo4
    Findings,       // Text4
    Diagnosis,      // Text5
    Advice,         // Text14
    Number,         // Label20
};

class ReportView {
public:
    virtual ~ReportView() = default;
    virtual QString text(Field field) const = 0;
    virtual void setText(Field field, const QString& text) = 0;
    // Replaces a list's entries and empties its text (body parts, template names).
    virtual void setEntries(Field field, const QStringList& entries) = 0;
    // Reloads the case list from the whole case table.
    virtual void reloadCaseList() = 0;
    // The case on screen that modify and delete may act on: recalled from the list or just stored.
    virtual qint64 caseOnScreen() const = 0;
    virtual void setCaseOnScreen(qint64 id) = 0;
    // The template chosen in the template list of the current table.
    virtual qint64 templateOnScreen() const = 0;
    virtual void setTemplateOnScreen(qint64 id) = 0;
    virtual QWidget* window() = 0;
};

} // namespace rs
