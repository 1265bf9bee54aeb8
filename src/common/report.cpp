/*
 * Maps each Field to its Report member through a pointer to member, so the const and non-const
 * operator[] share one switch and a caller can loop over AllFields to read or write every field.
 */
#include "common/report.h"

namespace rs {

namespace {

// Field::Number breaks out to the shared return after the switch, and so does any value the switch
// does not name: both give number.
QString Report::*member(Field field) {
    switch (field) {
    case Field::Modality:
        return &Report::modality;
    case Field::BodyPart:
        return &Report::bodyPart;
    case Field::Name:
        return &Report::name;
    case Field::Sex:
        return &Report::sex;
    case Field::Age:
        return &Report::age;
    case Field::FilmNumber:
        return &Report::filmNumber;
    case Field::ClinicalDoctor:
        return &Report::clinicalDoctor;
    case Field::ExamDate:
        return &Report::examDate;
    case Field::ReportDate:
        return &Report::reportDate;
    case Field::ReviewDate:
        return &Report::reviewDate;
    case Field::Reporter:
        return &Report::reporter;
    case Field::Reviewer:
        return &Report::reviewer;
    case Field::Hospital:
        return &Report::hospital;
    case Field::TemplateName:
        return &Report::templateName;
    case Field::Findings:
        return &Report::findings;
    case Field::Diagnosis:
        return &Report::diagnosis;
    case Field::Advice:
        return &Report::advice;
    case Field::Number:
        break;
    }
    return &Report::number;
}

} // namespace

// Example: report[Field::Name] = "x" sets report.name, because member gives &Report::name and
// this->* applies it to this report.
QString& Report::operator[](Field field) {
    return this->*member(field);
}

const QString& Report::operator[](Field field) const {
    return this->*member(field);
}

} // namespace rs
