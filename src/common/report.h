#pragma once

#include <QString>

namespace rs {

// The fields of the report on the main window.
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

inline constexpr Field AllFields[] = {Field::Modality,   Field::BodyPart,     Field::Name,           Field::Sex,
                                      Field::Age,        Field::FilmNumber,   Field::ClinicalDoctor, Field::ExamDate,
                                      Field::ReportDate, Field::ReviewDate,   Field::Reporter,       Field::Reviewer,
                                      Field::Hospital,   Field::TemplateName, Field::Findings,       Field::Diagnosis,
                                      Field::Advice,     Field::Number};

// The report as one value: every field's text, read from the window at once, worked on by the case, template and
// print code, and shown again at once.
struct Report {
    QString modality;
    QString bodyPart;
    QString name;
    QString sex;
    QString age;
    QString filmNumber;
    QString clinicalDoctor;
    QString examDate;
    QString reportDate;
    QString reviewDate;
    QString reporter;
    QString reviewer;
    QString hospital;
    QString templateName;
    QString findings;
    QString diagnosis;
    QString advice;
    QString number;

    QString& operator[](Field field);
    const QString& operator[](Field field) const;
    friend bool operator==(const Report&, const Report&) = default;
};

} // namespace rs
