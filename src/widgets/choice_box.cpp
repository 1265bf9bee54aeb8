#include "widgets/choice_box.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace rs {

namespace {

// The box's text field. QComboBox confirms a typed text from inside the field's own focus-out and key handling
// (through editingFinished and returnPressed): while those run, an activation is no choice.
class ChoiceLineEdit final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    bool confirming() const { return m_confirming; }

protected:
    void focusOutEvent(QFocusEvent* event) override {
        const Confirming scope(m_confirming);
        QLineEdit::focusOutEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        const Confirming scope(m_confirming);
        QLineEdit::keyPressEvent(event);
    }

private:
    struct Confirming {
        explicit Confirming(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
        ~Confirming() { m_flag = m_was; }
        Confirming(const Confirming&) = delete;
        Confirming& operator=(const Confirming&) = delete;
        bool& m_flag;
        bool m_was;
    };
    bool m_confirming = false;
};

} // namespace

void makeChoiceBox(QComboBox* box) {
    box->setEditable(true);
    box->setLineEdit(new ChoiceLineEdit(box));
}

void onEntryChosen(QComboBox* box, QObject* context, std::function<void()> chosen) {
    QObject::connect(box, &QComboBox::activated, context, [box, chosen = std::move(chosen)] {
        const auto* field = dynamic_cast<const ChoiceLineEdit*>(box->lineEdit());
        if (field && field->confirming())
            return;
        chosen();
    });
}

} // namespace rs
