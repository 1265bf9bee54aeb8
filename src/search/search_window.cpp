/*
 * Builds the case search window: a grid of fields (words and where to look, two date ranges,
 * modality, body part, reporter, reviewer, hospital, name or code) above a paged result list.
 * runSearch() reads the fields into a CaseQuery, refuses a date parseCaseDate() cannot read and a
 * query with nothing in it, and hands the ids from findCases() to a FoundRows source for the list.
 * FoundRows keeps every found id but asks describeCases() only for the page a shown row falls in,
 * passing the same query. A click on a row emits caseChosen with that row's id.
 */
#include "search/search_window.h"

#include "directories/directory_records.h"
#include "schema/schema.h"
#include "search/case_search.h"
#include "search/index_terms.h"
#include "store/database.h"
#include "store/db_error.h"
#include "widgets/message_box.h"
#include "widgets/paged_list.h"
#include "widgets/twips.h"
#include "widgets/window_look.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace rs::search {

namespace {

// Rows is both the number of row tops the list draws and the number of cases FoundRows describes
// per load; RowWidth and RowPitch are in twips like the sizes below.
constexpr int Rows = 12;
constexpr double RowWidth = 10800; // twips
constexpr double RowPitch = 300;
constexpr PagedListGeometry ResultGeometry{Rows, RowWidth + 120, 60, Rows * 240.0, 60, 60, true};

// The found cases: their numbers at once, what a row shows read a page at a time.
class FoundRows final : public RowSource {
public:
    // The ids keep findCases()' order; the query is kept so describeCases() can build each row's
    // context from the same search.
    FoundRows(std::vector<qint64> ids, CaseQuery query) : m_ids(std::move(ids)), m_query(std::move(query)) {}
    long long count() const override { return (long long)m_ids.size(); }
    // Outside the list the id is 0, which the click handler reads as no case.
    long long id(long long index) const override { return index >= 0 && index < count() ? m_ids[size_t(index)] : 0; }
    QString display(long long index) const override {
        if (index < 0 || index >= count())
            return {};
        // A miss loads the page starting at this index, not at a multiple of Rows: showing index 5
        // of 30 loads cases 5 to 16.
        if (!m_page.contains(m_ids[size_t(index)]))
            loadPage(index);
        // A case describeCases() did not return keeps the empty placeholder from loadPage(), whose
        // id is 0.
        const FoundCase& c = m_page.value(m_ids[size_t(index)]);
        if (c.id == 0)
            return {}; // deleted since the search
        return QStringLiteral("%1  %2  %3  %4  %5  %6")
            .arg(QString::number(c.id), c.name, c.examDate, c.modality, c.bodyPart, c.context);
    }

private:
    void loadPage(long long first) const {
        // Clipped at the end: with 30 ids and first = 24, n = 6.
        const long long n = std::min<long long>(Rows, count() - first);
        const std::vector<qint64> ids(m_ids.begin() + first, m_ids.begin() + first + n);
        // Only one page is held, so going back to an earlier row reads its cases again.
        m_page.clear();
        // Placeholders make every id of the page present in the hash. A case describeCases()
        // leaves out then shows as an empty row instead of reloading the page each time it is
        // drawn.
        for (qint64 id : ids)
            m_page.insert(id, FoundCase{});
        try {
            for (const FoundCase& c : describeCases(store::OpenDatabase(), ids, m_query))
                m_page.insert(c.id, c);
        } catch (const store::DbError&) {
            // The rows stay empty; the next page tries again.
        }
    }

    std::vector<qint64> m_ids;
    CaseQuery m_query;
    mutable QHash<qint64, FoundCase> m_page;
};

// A plain line edit; runSearch() parses its text with parseCaseDate() when a search runs.
QLineEdit* dateEdit(QWidget* parent, const QString& name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(QStringLiteral("例如 2026-01-05"));
    return edit;
}

// Editable, so a name missing from the directory can still be typed. The empty first entry leaves
// the box blank until something is chosen, and runSearch() passes that empty text on.
QComboBox* choice(QWidget* parent, const QString& name, const QStringList& entries) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    box->addItem(QString());
    box->addItems(entries);
    return box;
}

} // namespace

CaseSearchWindow::CaseSearchWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("CaseSearchWindow"));
    setWindowTitle(QStringLiteral("病例检索"));
    setFont(windowFont(10.5));
    closeOnEscape(this);
    QStringList physicians, hospitals;
    // The directory lists only fill the choices; a failed read must not stop the window from
    // opening.
    try {
        store::DbConnection& db = store::OpenDatabase();
        physicians = directories::directoryNames(db, store::schema::PhysiciansTable, QStringLiteral("医师姓名"));
        hospitals = directories::directoryNames(db, store::schema::HospitalsTable, QStringLiteral("医院名称"));
    } catch (const store::DbError&) {
        // The lists stay empty; names can still be typed.
    }

    m_words = new QLineEdit(this);
    m_words->setObjectName(QStringLiteral("wordsEdit"));
    m_words->setPlaceholderText(QStringLiteral("多个词语用空格分开，都须出现"));
    m_where = new QComboBox(this);
    m_where->setObjectName(QStringLiteral("whereBox"));
    // runSearch() casts the current index straight to Where, so this order has to match that
    // enum's values.
    m_where->addItems({QStringLiteral("任一"), QStringLiteral("表现"), QStringLiteral("诊断"), QStringLiteral("建议")});
    m_examFrom = dateEdit(this, QStringLiteral("examFromEdit"));
    m_examTo = dateEdit(this, QStringLiteral("examToEdit"));
    m_reportFrom = dateEdit(this, QStringLiteral("reportFromEdit"));
    m_reportTo = dateEdit(this, QStringLiteral("reportToEdit"));
    m_modality = choice(this, QStringLiteral("modalityBox"),
                        {QStringLiteral("X光"), QStringLiteral("CT"), QStringLiteral("MR"), QStringLiteral("彩超"),
                         QStringLiteral("心电"), QStringLiteral("脑超"), QStringLiteral("化验")});
    m_bodyPart = new QLineEdit(this);
    m_bodyPart->setObjectName(QStringLiteral("bodyPartEdit"));
    m_reporter = choice(this, QStringLiteral("reporterBox"), physicians);
    m_reviewer = choice(this, QStringLiteral("reviewerBox"), physicians);
    m_hospital = choice(this, QStringLiteral("hospitalBox"), hospitals);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("nameEdit"));
    m_name->setPlaceholderText(QStringLiteral("姓名或输入码"));
    m_find = new QPushButton(QStringLiteral("查找"), this);
    m_find->setObjectName(QStringLiteral("findButton"));
    m_find->setDefault(true);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("countLabel"));

    auto* fields = new QGridLayout;
    // Each grid row holds two label and field pairs, in grid columns c*2 and c*2+1.
    auto row = [&](int r, int c, const QString& label, QWidget* w) {
        fields->addWidget(new QLabel(label, this), r, c * 2);
        fields->addWidget(w, r, c * 2 + 1);
    };
    row(0, 0, QStringLiteral("词语"), m_words);
    row(0, 1, QStringLiteral("查找范围"), m_where);
    auto range = [&](QLineEdit* from, QLineEdit* to) {
        auto* box = new QWidget(this);
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(from);
        h->addWidget(new QLabel(QStringLiteral("至"), box));
        h->addWidget(to);
        return box;
    };
    row(1, 0, QStringLiteral("检查日期"), range(m_examFrom, m_examTo));
    row(1, 1, QStringLiteral("报告日期"), range(m_reportFrom, m_reportTo));
    row(2, 0, QStringLiteral("影像分类"), m_modality);
    row(2, 1, QStringLiteral("部位"), m_bodyPart);
    row(3, 0, QStringLiteral("报告医师"), m_reporter);
    row(3, 1, QStringLiteral("审核医师"), m_reviewer);
    row(4, 0, QStringLiteral("医院"), m_hospital);
    row(4, 1, QStringLiteral("姓名或输入码"), m_name);

    auto* listArea = new QWidget(this);
    listArea->setObjectName(QStringLiteral("resultArea"));
    // The area is 10800 + 420 = 11220 twips wide and 12 × 300 + 120 = 3720 twips high, enough for
    // every row top set below.
    listArea->setFixedSize(twipsToPixels(RowWidth + 420), twipsToPixels(Rows * RowPitch + 120));
    QVector<double> tops;
    // Row tops at 60, 360, 660 and so on, RowPitch apart.
    for (int i = 0; i < Rows; ++i)
        tops << 60 + i * RowPitch;
    m_list = new PagedList(listArea, ResultGeometry, tops, 60, RowWidth);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_count, 1);
    buttons->addWidget(m_find);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->addWidget(listArea);

    connect(m_find, &QPushButton::clicked, this, [this] { runSearch(); });
    // Enter in any line edit searches; the combo boxes are left out of this loop.
    for (QLineEdit* edit : {m_words, m_examFrom, m_examTo, m_reportFrom, m_reportTo, m_bodyPart, m_name})
        connect(edit, &QLineEdit::returnPressed, this, [this] { runSearch(); });
    connect(m_list, &PagedList::rowClicked, this, [this](int, long long index) {
        const RowSource* rows = m_list->source();
        // The bounds and id checks skip clicks on empty rows and on ids FoundRows reports as 0.
        if (rows && index >= 0 && index < rows->count() && rows->id(index) != 0)
            emit caseChosen(rows->id(index));
    });
}

CaseSearchWindow::~CaseSearchWindow() = default;

bool CaseSearchWindow::runSearch() {
    CaseQuery query;
    query.words = m_words->text();
    query.where = Where(m_where->currentIndex());
    // Each date edit is paired with the query field it fills; a blank edit is skipped and leaves
    // that field untouched.
    const std::pair<QLineEdit*, QDate*> dates[] = {{m_examFrom, &query.examFrom},
                                                   {m_examTo, &query.examTo},
                                                   {m_reportFrom, &query.reportFrom},
                                                   {m_reportTo, &query.reportTo}};
    for (const auto& [edit, date] : dates) {
        if (edit->text().trimmed().isEmpty())
            continue;
        const std::optional<QDate> d = parseCaseDate(edit->text());
        // The first unreadable date stops the search and puts the focus on its edit, so the list
        // keeps its old results.
        if (!d) {
            MessageBox::warning(this, QStringLiteral("“%1”不是日期，请按 2026-01-05 的样子填写。").arg(edit->text()));
            edit->setFocus();
            return false;
        }
        *date = *d;
    }
    query.modality = m_modality->currentText();
    query.bodyPart = m_bodyPart->text();
    query.reporter = m_reporter->currentText();
    query.reviewer = m_reviewer->currentText();
    query.hospital = m_hospital->currentText();
    query.nameOrCode = m_name->text();
    // Nothing to search by: warned here, before the database is touched.
    if (query.isEmpty()) {
        MessageBox::warning(this, QStringLiteral("请填写要找的词语或至少一个条件！"));
        return false;
    }
    try {
        std::vector<qint64> ids = findCases(store::OpenDatabase(), query);
        m_count->setText(QStringLiteral("共找到 %1 个病例").arg(ids.size()));
        // The scroll thumb goes back to its load position before the new results replace the old
        // ones.
        m_list->setThumbTop(ResultGeometry.thumbTopAtLoad);
        m_list->refill(std::make_shared<FoundRows>(std::move(ids), query));
    } catch (const store::DbError& e) {
        MessageBox::warning(this, adminlog::Failure::SearchNotDone,
                            QStringLiteral("查找没有完成：%1").arg(e.userMessage()));
        return false;
    }
    return true;
}

} // namespace rs::search
