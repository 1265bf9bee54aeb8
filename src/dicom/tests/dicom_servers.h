#pragma once

// Real DICOM servers for the tests: DCMTK's worklist server over worklist files the test writes, and the PACS
// (Orthanc) that CTest starts with scripts/pacs-server.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

namespace rs::testing {

// A TCP port on the loopback address that nothing listens on now.
inline int freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Writes a worklist file from DCMTK's dump text (the bytes as they stand: a value in GB18030 is written in GB18030).
inline bool writeWorklistFile(const QString& folder, const QString& name, const QByteArray& dump) {
    const QString text = folder + u'/' + name + QStringLiteral(".dump");
    QFile f(text);
    if (!f.open(QIODevice::WriteOnly) || f.write(dump) != dump.size())
        return false;
    f.close();
    QProcess p;
    p.start(QStringLiteral("dump2dcm"),
            {QStringLiteral("--quiet"), text, folder + u'/' + name + QStringLiteral(".wl")});
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// DCMTK's worklist server (wlmscpfs) over root/AETITLE/*.wl, answering in the files' own character sets.
class WorklistServer {
public:
    WorklistServer(const QString& root, QStringList extra = {}) {
        for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
            m_port = freePort();
            m_process.setProcessChannelMode(QProcess::MergedChannels);
            m_process.start(
                QStringLiteral("wlmscpfs"),
                QStringList{QStringLiteral("--single-process"), QStringLiteral("-csk"), QStringLiteral("-dfp"), root} +
                    extra + QStringList{QString::number(m_port)});
            if (!m_process.waitForStarted(10000))
                return;
            for (int i = 0; i < 100 && !m_running; ++i) {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, quint16(m_port));
                m_running = socket.waitForConnected(100);
                if (!m_running) {
                    if (m_process.state() != QProcess::Running)
                        break;
                    QThread::msleep(50);
                }
            }
        }
    }
    ~WorklistServer() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool running() const { return m_running; }
    int port() const { return m_port; }
    QByteArray output() { return m_process.readAll(); }

private:
    QProcess m_process;
    int m_port = 0;
    bool m_running = false;
};

// The PACS that CTest started (scripts/pacs-server), from its state file.
struct TestPacs {
    QString state = qEnvironmentVariable("RS_TEST_PACS_STATE");
    QString script = qEnvironmentVariable("RS_TEST_PACS_SCRIPT");
    bool present() const { return !state.isEmpty() && QFile::exists(state); }
    QString value(const char* key) const {
        QFile f(state);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith(QByteArray(key) + '='))
                return QString::fromUtf8(line.mid(qsizetype(qstrlen(key)) + 1)).trimmed();
        return {};
    }
    int dicomPort() const { return value("dicom_port").toInt(); }
    QString aeTitle() const { return value("aet"); }
    QString restBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(value("http_port")); }
    bool run(const QString& action) const {
        QProcess p;
        p.start(script, {action, state});
        return p.waitForFinished(60000) && p.exitCode() == 0;
    }
    // A GET of the REST API: the body, or nothing when it failed.
    QByteArray get(const QString& path) const {
        QProcess p;
        p.start(QStringLiteral("curl"), {QStringLiteral("-sf"), restBase() + path});
        if (!p.waitForFinished(20000) || p.exitCode() != 0)
            return {};
        return p.readAllStandardOutput();
    }
};

} // namespace rs::testing
