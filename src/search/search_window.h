#pragma once

// 病例检索: finds cases by the words of their findings, diagnosis and advice, their dates, modality, body part,
// physicians, hospital and name; lists them in a paged list; a click hands the case to the workspace.

#include <QWidget>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace rs {
class PagedList;
}

namespace rs::search {

class CaseSearchWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaseSearchWindow)
public:
    explicit CaseSearchWindow(QWidget* parent = nullptr);
    ~CaseSearchWindow() override;

    // Runs the search of the fields (the 查找 button); answers whether it ran.
    bool runSearch();
    PagedList* results() const { return m_list; }

signals:
    // A result row was clicked: the workspace recalls that case.
    void caseChosen(qint64 id);

private:
    QLineEdit* m_words;
    QComboBox* m_where;
    QLineEdit *m_examFrom, *m_examTo, *m_reportFrom, *m_reportTo;
    QComboBox *m_modality, *m_reporter, *m_reviewer, *m_hospital;
    QLineEdit* m_bodyPart;
    QLineEdit* m_name;
    QPushButton* m_find;
    QLabel* m_count;
    PagedList* m_list;
};

} // namespace rs::search
