#include "support/FtpServer.h"

#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifndef VELTH_FTPSERVER_SCRIPT
#error "VELTH_FTPSERVER_SCRIPT must name tests/support/ftpserver.py"
#endif
#ifndef VELTH_SFTPSERVER_SCRIPT
#error "VELTH_SFTPSERVER_SCRIPT must name tests/support/sftpserver.py"
#endif

namespace velth::test {
namespace {

const char* modeName(FtpServer::Fault fault)
{
    switch (fault) {
    case FtpServer::Fault::None:
        return "none";
    case FtpServer::Fault::RefuseLogin:
        return "refuse-login";
    case FtpServer::Fault::RefuseCwd:
        return "refuse-cwd";
    case FtpServer::Fault::MissingRetr:
        return "missing-retr";
    case FtpServer::Fault::DropTransfer:
        return "drop-transfer";
    case FtpServer::Fault::MuteGreeting:
        return "mute-greeting";
    case FtpServer::Fault::MuteAfterLogin:
        return "mute-after-login";
    case FtpServer::Fault::MuteAtCwd:
        return "mute-at-cwd";
    case FtpServer::Fault::StallTransfer:
        return "stall-transfer";
    case FtpServer::Fault::HoldStorReply:
        return "hold-stor-reply";
    case FtpServer::Fault::HoldRetrReply:
        return "hold-retr-reply";
    case FtpServer::Fault::EndlessList:
        return "endless-list";
    case FtpServer::Fault::Trickle:
        return "trickle";
    case FtpServer::Fault::MultilineError:
        return "multiline-error";
    case FtpServer::Fault::LongGreeting:
        return "long-greeting";
    case FtpServer::Fault::ForeignData:
        return "foreign-data";
    case FtpServer::Fault::NoActive:
        return "no-active";
    }
    return "none";
}

std::string verbOf(const std::string& command)
{
    std::string verb = command.substr(0, command.find(' '));
    std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return verb;
}

} // namespace

std::optional<FtpServer::ExternalServer> FtpServer::externalFromEnvironment()
{
    const QByteArray value = qgetenv("VELTH_TEST_FTP");
    if (value.isEmpty())
        return std::nullopt;
    const QUrl url(QString::fromUtf8(value), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("ftp") || url.host().isEmpty())
        throw std::runtime_error("VELTH_TEST_FTP is not ftp://user:password@host:port/folder: " + value.toStdString());
    ExternalServer server;
    server.user = url.userName(QUrl::FullyDecoded).toStdString();
    server.password = url.password(QUrl::FullyDecoded).toStdString();
    server.host = url.host().toStdString();
    server.port = url.port(21);
    server.folder = url.path(QUrl::FullyDecoded).toStdString();
    if (server.folder.empty() || server.folder.back() != '/')
        server.folder += '/';
    return server;
}

FtpServer::FtpServer()
    : FtpServer(Options())
{ }

FtpServer::FtpServer(Options options)
{
    const bool plain = options.fault == Fault::None && options.rate == 0 && !options.listing
        && (options.kind == ConnectionKind::FtpActive || options.kind == ConnectionKind::FtpPassive);
    if (options.allowExternal && plain) {
        if (auto server = externalFromEnvironment()) {
            m_external = true;
            m_host = server->host;
            m_port = server->port;
            m_user = server->user;
            m_password = server->password;
            m_folder = server->folder;
            return;
        }
    }
    start(options);
}

FtpServer::~FtpServer()
{
    stop();
}

void FtpServer::start(const Options& options)
{
    m_user = options.user;
    m_password = options.password;
    m_kind = options.kind;
    m_root = std::make_unique<TempDir>();
    m_logDir = std::make_unique<TempDir>();
    m_logDir->write("commands.log", {});
    const bool sftp = m_kind == ConnectionKind::Sftp;
    m_identity = options.identity.empty() ? m_logDir->file(sftp ? "host_key" : "cert.pem") : options.identity;

    const QString script = sftp ? QStringLiteral(VELTH_SFTPSERVER_SCRIPT) : QStringLiteral(VELTH_FTPSERVER_SCRIPT);
    QStringList args{ script, QStringLiteral("--root"), QString::fromStdString(m_root->path()),
        QStringLiteral("--user"), QString::fromStdString(m_user), QStringLiteral("--password"),
        QString::fromStdString(m_password), QStringLiteral("--mode"), QString::fromLatin1(modeName(options.fault)),
        QStringLiteral("--log"), QString::fromStdString(m_logDir->file("commands.log")), QStringLiteral("--rate"),
        QString::number(options.rate), QStringLiteral("--exit-on-eof"), QStringLiteral("--port"),
        QString::number(options.port) };
    if (sftp)
        args << QStringLiteral("--host-key") << QString::fromStdString(m_identity);
    if (usesTls(m_kind)) {
        args << QStringLiteral("--tls")
             << QString::fromLatin1(m_kind == ConnectionKind::FtpsImplicit ? "implicit" : "explicit")
             << QStringLiteral("--cert") << QString::fromStdString(m_identity);
    }
    if (sftp && options.listing)
        throw std::logic_error("FtpServer: the SFTP server has no listing mode");
    if (options.globList && !sftp)
        args << QStringLiteral("--glob");
    if (options.listing) {
        std::string lines;
        for (std::size_t i = 0; i < options.listing->size(); ++i)
            lines += (i == 0 ? "" : "\n") + (*options.listing)[i];
        m_logDir->write("listing", lines);
        args << QStringLiteral("--listing") << QString::fromStdString(m_logDir->file("listing"));
    }

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral("/usr/bin/python3"), args);
    if (!m_process->waitForStarted(10000))
        throw std::runtime_error("cannot start /usr/bin/python3 for the test FTP server");
    QByteArray out;
    while (!out.contains('\n')) {
        if (!m_process->waitForReadyRead(30000))
            throw std::runtime_error("the test FTP server did not report its port: " + out.toStdString());
        out += m_process->readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    const QList<QByteArray> words = line.split(' ');
    bool ok = false;
    if (words.size() >= 2 && words[0] == "PORT")
        m_port = words[1].toInt(&ok);
    if (!ok || m_port <= 0)
        throw std::runtime_error("the test FTP server printed " + line.toStdString());
    if (sftp && words.size() >= 3)
        m_accepted = ServerIdentity{ words[2].toStdString(), {} };
    if (usesTls(m_kind)) {
        std::ifstream file(m_identity, std::ios::binary);
        const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (const std::optional<std::string> der = certificateFromPem(pem))
            m_accepted = certificateIdentity(*der);
    }
}

ServerIdentity FtpServer::accepted() const
{
    if (!m_accepted)
        throw std::logic_error("FtpServer: a plain FTP server has no certificate or host key");
    return *m_accepted;
}

void FtpServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

bool FtpServer::running() const
{
    return m_external || (m_process && m_process->state() == QProcess::Running);
}

void FtpServer::requireLocal(const char* what) const
{
    if (m_external || !m_root)
        throw std::logic_error(std::string("FtpServer::") + what + " needs the local test server");
}

const std::string& FtpServer::root() const
{
    requireLocal("root");
    return m_root->path();
}

void FtpServer::write(const std::string& path, const std::string& bytes) const
{
    requireLocal("write");
    m_root->write(path, bytes);
}

std::string FtpServer::read(const std::string& path) const
{
    requireLocal("read");
    return m_root->read(path);
}

bool FtpServer::exists(const std::string& path) const
{
    requireLocal("exists");
    return m_root->exists(path);
}

void FtpServer::makeFolder(const std::string& path) const
{
    requireLocal("makeFolder");
    std::filesystem::create_directories(m_root->file(path));
}

std::vector<std::string> FtpServer::list(const std::string& path) const
{
    requireLocal("list");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_root->file(path)))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> FtpServer::sessionCommands() const
{
    requireLocal("commands");
    const std::string log = m_logDir->read("commands.log");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < log.size()) {
        const std::size_t end = log.find('\n', start);
        if (end == std::string::npos)
            break; // a line still being written
        lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> FtpServer::commands() const
{
    std::vector<std::string> lines = sessionCommands();
    for (auto& line : lines)
        line.erase(0, line.find(' ') + 1);
    return lines;
}

std::vector<std::string> FtpServer::commands(const std::vector<std::string>& verbs) const
{
    std::vector<std::string> picked;
    for (const auto& line : commands()) {
        if (std::find(verbs.begin(), verbs.end(), verbOf(line)) != verbs.end())
            picked.push_back(line);
    }
    return picked;
}

void FtpServer::clearCommands()
{
    requireLocal("clearCommands");
    m_logDir->write("commands.log", {});
}

} // namespace velth::test
