#include "print/print_server.h"

#include "print/report_render.h"

#include <QBuffer>
#include <QPdfWriter>
#include <algorithm>
#include <cups/cups.h>
#include <optional>

namespace rs::print {

namespace {

constexpr int ConnectMilliseconds = 10000;
constexpr double ReplySeconds = 30;
constexpr int PdfResolution = 1200;
constexpr qsizetype Chunk = 64 * 1024;

// The printer of the last job handed to the server in this session: a server that cannot be reached cannot say
// which printer is its default, but the user knows the one they have been printing on.
QString& lastPrinter() {
    static QString name;
    return name;
}

QString lastCupsError() {
    return QString::fromUtf8(cupsLastErrorString());
}

// The server as the user knows it.
QString serverText() {
    QString server = QString::fromUtf8(cupsServer());
    if (server.startsWith(u'/'))
        return QStringLiteral("本机的打印服务");
    if (ippPort() != IPP_PORT)
        server += u':' + QString::number(ippPort());
    return QStringLiteral("打印服务器“%1”").arg(server);
}

QString printerText(const QString& name) {
    return name.isEmpty() ? QStringLiteral("打印机") : QStringLiteral("打印机“%1”").arg(name);
}

ServerJob failed(const QString& printer, const QString& error) {
    ServerJob job;
    job.printer = printer;
    job.error = error + QStringLiteral("问题解决后可再次打印。");
    return job;
}

// The server cannot be reached; `reason` is what libcups says, when it says more than that.
ServerJob unreachable(const QString& reason = QString()) {
    const QString because = reason.isEmpty() ? QString() : QStringLiteral("（%1）").arg(reason);
    return failed(
        lastPrinter(),
        QStringLiteral("无法连接%1%2，报告没有送到%3。").arg(serverText(), because, printerText(lastPrinter())));
}

ServerJob noPrinter() {
    ServerJob job;
    job.outcome = ServerJob::Outcome::NoPrinter;
    return job;
}

// Whether a failed request failed because the server could not be reached (rather than answering no).
bool serverUnreachable() {
    const ipp_status_t status = cupsLastError();
    // libcups says "internal error" for a connection that broke off.
    return status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_INTERNAL;
}

int timedOut(http_t*, void*) {
    return 0; // give up
}

// What the connection, the printer and its description hold, freed in the right order.
class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (m_info)
            cupsFreeDestInfo(m_info);
        if (m_dests)
            cupsFreeDests(m_destCount, m_dests);
        if (m_named)
            cupsFreeDests(1, m_named);
        if (m_http)
            httpClose(m_http);
    }

    http_t* m_http = nullptr;
    cups_dest_t* m_named = nullptr;
    cups_dest_t* m_dests = nullptr;
    int m_destCount = 0;
    cups_dest_t* m_dest = nullptr; // m_named or one of m_dests
    cups_dinfo_t* m_info = nullptr;
};

int integerMember(ipp_t* collection, const char* name) {
    ipp_attribute_t* attribute = ippFindAttribute(collection, name, IPP_TAG_INTEGER);
    return attribute ? ippGetInteger(attribute, 0) : 0;
}

struct Media {
    QPageLayout layout;
    QByteArray name; // sent with the job when the printer's settings name it
};

// The printer's default paper with its printable area: the paper named in the settings of the printer (the server's
// default options and the user's own CUPS options), else the printer's default media.
std::optional<Media> defaultMedia(Session& s) {
    bool landscape = false;
    if (const char* orientation = cupsGetOption(CUPS_ORIENTATION, s.m_dest->num_options, s.m_dest->options)) {
        const int value = ippEnumValue(CUPS_ORIENTATION, orientation); // a number or a keyword
        landscape = value == IPP_ORIENT_LANDSCAPE || value == IPP_ORIENT_REVERSE_LANDSCAPE;
    } else if (ipp_attribute_t* a = cupsFindDestDefault(s.m_http, s.m_dest, s.m_info, CUPS_ORIENTATION);
               a && ippGetValueTag(a) == IPP_TAG_ENUM) {
        const int value = ippGetInteger(a, 0);
        landscape = value == IPP_ORIENT_LANDSCAPE || value == IPP_ORIENT_REVERSE_LANDSCAPE;
    }

    cups_size_t size;
    const auto fromSize = [&](const QByteArray& name) {
        return Media{
            printerPageLayout(size.width, size.length, size.left, size.top, size.right, size.bottom, landscape), name};
    };
    if (const char* media = cupsGetOption(CUPS_MEDIA, s.m_dest->num_options, s.m_dest->options);
        media && cupsGetDestMediaByName(s.m_http, s.m_dest, s.m_info, media, CUPS_MEDIA_FLAGS_DEFAULT, &size)) {
        return fromSize(QByteArray(media));
    }
    if (ipp_attribute_t* a = cupsFindDestDefault(s.m_http, s.m_dest, s.m_info, "media-col");
        a && ippGetValueTag(a) == IPP_TAG_BEGIN_COLLECTION) {
        ipp_t* col = ippGetCollection(a, 0);
        ipp_attribute_t* sizeAttribute = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
        ipp_t* mediaSize = sizeAttribute ? ippGetCollection(sizeAttribute, 0) : nullptr;
        const int width = mediaSize ? integerMember(mediaSize, "x-dimension") : 0;
        const int length = mediaSize ? integerMember(mediaSize, "y-dimension") : 0;
        if (width > 0 && length > 0) {
            return Media{printerPageLayout(width, length, integerMember(col, "media-left-margin"),
                                           integerMember(col, "media-top-margin"),
                                           integerMember(col, "media-right-margin"),
                                           integerMember(col, "media-bottom-margin"), landscape),
                         QByteArray()};
        }
    }
    if (ipp_attribute_t* a = cupsFindDestDefault(s.m_http, s.m_dest, s.m_info, CUPS_MEDIA)) {
        const char* media = ippGetString(a, 0, nullptr);
        if (media && *media &&
            cupsGetDestMediaByName(s.m_http, s.m_dest, s.m_info, media, CUPS_MEDIA_FLAGS_DEFAULT, &size))
            return fromSize(QByteArray());
    }
    return std::nullopt;
}

// Finds the default printer (else the first one) and its description.
std::optional<ServerJob> findPrinter(Session& s) {
    s.m_named = cupsGetNamedDest(s.m_http, nullptr, nullptr);
    s.m_dest = s.m_named;
    if (!s.m_dest) {
        if (serverUnreachable())
            return unreachable(lastCupsError());
        s.m_destCount = cupsGetDests2(s.m_http, &s.m_dests);
        if (s.m_destCount == 0)
            return serverUnreachable() ? unreachable(lastCupsError()) : noPrinter();
        s.m_dest = &s.m_dests[0];
    }
    lastPrinter() = QString::fromUtf8(s.m_dest->name);
    s.m_info = cupsCopyDestInfo(s.m_http, s.m_dest);
    if (!s.m_info) {
        if (serverUnreachable())
            return unreachable(lastCupsError());
        return failed(lastPrinter(), QStringLiteral("打印服务没有给出%1的设置（%2），报告没有打印。")
                                         .arg(printerText(lastPrinter()), lastCupsError()));
    }
    return std::nullopt;
}

// The report as a PDF document on the printer's page.
PrintResult makeDocument(const ReportFields& fields, Paper paper, const QPageLayout& layout, QByteArray* pdf) {
    QBuffer buffer(pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(PdfResolution);
    writer.setCreator(QStringLiteral("ReportStation"));
    writer.setTitle(reportTitle(fields));
    writer.setPageLayout(layout);
    return printItems(writer, layoutReport(fields, paper));
}

} // namespace

QPageLayout printerPageLayout(int width, int length, int left, int top, int right, int bottom, bool landscape) {
    const auto mm = [](int hundredths) { return hundredths / 100.0; };
    const QPageSize size(QSizeF(mm(width), mm(length)), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
    if (!landscape)
        return QPageLayout(size, QPageLayout::Portrait, QMarginsF(mm(left), mm(top), mm(right), mm(bottom)),
                           QPageLayout::Millimeter);
    // Turned a quarter, the sheet's side edges become the page's top and bottom. Which way the printer turns it is
    // its own business, so each edge of the page keeps the larger of the two borders it may fall on.
    const double across = mm(std::max(left, right));
    const double along = mm(std::max(top, bottom));
    return QPageLayout(size, QPageLayout::Landscape, QMarginsF(along, across, along, across), QPageLayout::Millimeter);
}

ServerJob printReportOnServer(const ReportFields& fields, Paper paper) {
    Session s;
    // Made without connecting (no wait), then connected, so that the reason of a failure is known.
    s.m_http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr);
    if (!s.m_http)
        return unreachable(QStringLiteral("找不到这台服务器"));
    if (httpReconnect2(s.m_http, ConnectMilliseconds, nullptr) != 0) {
        // Without any setting libcups falls back to "localhost" only when this computer has no print service
        // (no local socket): nothing is installed to print on.
        if (qstrcmp(cupsServer(), "localhost") == 0)
            return noPrinter();
        return unreachable();
    }
    httpSetTimeout(s.m_http, ReplySeconds, timedOut, nullptr);

    if (std::optional<ServerJob> problem = findPrinter(s))
        return *problem;
    const QString printer = lastPrinter();

    Media media;
    if (std::optional<Media> found = defaultMedia(s))
        media = *found;
    else
        media.layout = pageLayoutFor(paper); // the printer does not say: the layout's own paper

    QByteArray pdf;
    const PrintResult page = makeDocument(fields, paper, media.layout, &pdf);
    if (!page.ok)
        return failed(printer, page.error);

    cups_option_t* options = nullptr;
    int optionCount = 0;
    if (!media.name.isEmpty())
        optionCount = cupsAddOption(CUPS_MEDIA, media.name.constData(), optionCount, &options);
    const QByteArray title = reportTitle(fields).toUtf8();
    int jobId = 0;
    const ipp_status_t created =
        cupsCreateDestJob(s.m_http, s.m_dest, s.m_info, &jobId, title.constData(), optionCount, options);
    cupsFreeOptions(optionCount, options);
    if (created > IPP_STATUS_OK_CONFLICTING || jobId <= 0) {
        if (serverUnreachable())
            return unreachable(lastCupsError());
        return failed(
            printer,
            QStringLiteral("%1没有接受打印作业（%2），报告没有打印。").arg(printerText(printer), lastCupsError()));
    }

    bool sent = cupsStartDestDocument(s.m_http, s.m_dest, s.m_info, jobId, title.constData(), CUPS_FORMAT_PDF, 0,
                                      nullptr, 1) == HTTP_STATUS_CONTINUE;
    for (qsizetype at = 0; sent && at < pdf.size(); at += Chunk) {
        sent = cupsWriteRequestData(s.m_http, pdf.constData() + at, size_t(std::min(Chunk, pdf.size() - at))) ==
               HTTP_STATUS_CONTINUE;
    }
    const ipp_status_t finished = cupsFinishDestDocument(s.m_http, s.m_dest, s.m_info);
    if (!sent || finished > IPP_STATUS_OK_CONFLICTING) {
        const QString reason = lastCupsError();
        // What reached the server is not the whole report: the job must not print.
        cupsCancelDestJob(s.m_http, s.m_dest, jobId);
        return failed(printer,
                      QStringLiteral("报告没有完整送到%1（%2），没有打印。").arg(printerText(printer), reason));
    }

    ServerJob job;
    job.outcome = ServerJob::Outcome::Accepted;
    job.printer = printer;
    job.jobId = jobId;
    return job;
}

} // namespace rs::print
