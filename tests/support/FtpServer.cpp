#include "support/FtpServer.h"

#include "net/CurlConnection.h"

#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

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
    case FtpServer::Fault::EarlyEpsv:
        return "early-epsv";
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
    const std::string scheme = url.scheme().toStdString();
    const std::optional<ConnectionKind> kind
        = scheme == "ftp" ? ConnectionKind::FtpActive : parseConnectionKind(scheme);
    if (!url.isValid() || !kind || url.host().isEmpty())
        throw std::runtime_error(
            "VELTH_TEST_FTP is not kind://user:password@host:port/folder with a kind of ftp, ftps-explicit, "
            "ftps-implicit or sftp: "
            + value.toStdString());
    ExternalServer server;
    server.kind = *kind == ConnectionKind::FtpPassive ? ConnectionKind::FtpActive : *kind;
    server.user = url.userName(QUrl::FullyDecoded).toStdString();
    server.password = url.password(QUrl::FullyDecoded).toStdString();
    server.host = url.host().toStdString();
    server.port = url.port(defaultPort(server.kind));
    // As in FTP URLs: the path's segments are folders below the login
    // folder, each decoded on its own, so "%2F" at the start makes the path
    // absolute and an empty path is the login folder itself.
    QString path = url.path(QUrl::FullyEncoded);
    if (path.startsWith(u'/'))
        path.remove(0, 1);
    std::string folder;
    for (const QString& segment : path.split(u'/', Qt::SkipEmptyParts)) {
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        folder += QUrl::fromPercentEncoding(segment.toUtf8()).toStdString();
    }
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    server.folder = folder;
    return server;
}

bool FtpServer::ExternalServer::serves(ConnectionKind wanted) const
{
    if (kind == ConnectionKind::FtpActive)
        return wanted == ConnectionKind::FtpActive || wanted == ConnectionKind::FtpPassive;
    return wanted == kind;
}

namespace {

// One request to an external server through libcurl: the commands, then
// for a path ending in '/' its names (NLST), for a file path its bytes
// (RETR), or with upload set a STOR of those bytes. Paths are relative to the
// login folder unless they start with '/'.
struct ExternalRequest
{
    std::vector<std::string> commands;
    std::string path;
    const std::string* upload = nullptr;
};

std::size_t appendTo(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

using Source = std::pair<const std::string*, std::size_t*>;

std::size_t readFrom(char* buffer, std::size_t size, std::size_t count, void* in)
{
    auto* from = static_cast<Source*>(in);
    const std::size_t n = std::min(size * count, from->first->size() - *from->second);
    std::memcpy(buffer, from->first->data() + *from->second, n);
    *from->second += n;
    return n;
}

ConnectionTarget targetOf(const FtpServer::ExternalServer& server)
{
    return { { server.kind, server.host, server.port, server.user, server.password }, server.identity };
}

// An FTP command of the helpers as the SFTP request libcurl knows ("MKD a b"
// is "mkdir "a b"", the path quoted; a leading '*' still lets it fail).
std::string sftpCommand(const std::string& command)
{
    const bool mayFail = command.front() == '*';
    const std::string line = command.substr(mayFail ? 1 : 0);
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    std::string path;
    for (const char c : space == std::string::npos ? std::string() : line.substr(space + 1)) {
        if (c == '"' || c == '\\')
            path += '\\';
        path += c;
    }
    const std::string request = verb == "MKD" ? "mkdir" : verb == "DELE" ? "rm" : verb == "RMD" ? "rmdir" : verb;
    return (mayFail ? "*" : "") + request + " \"" + path + '"';
}

// The URL of a helper's path: each part escaped on its own, so that an FTP
// URL keeps "%2F" for an absolute path; over SFTP a relative path starts at
// the login (home) folder, as the program's own paths do.
std::string externalUrl(CURL* easy, const FtpServer::ExternalServer& server, const std::string& path)
{
    const bool sftp = server.kind == ConnectionKind::Sftp;
    const bool relative = path.empty() || path.front() != '/';
    std::string url = *connectionUrl(targetOf(server), !sftp ? "" : relative ? "/~/" : "/");
    std::size_t start = sftp && !relative ? 1 : 0;
    while (start < path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        char* escaped = curl_easy_escape(easy, part.c_str(), static_cast<int>(part.size()));
        url += escaped;
        curl_free(escaped);
        if (slash == std::string::npos)
            break;
        url += '/';
        start = slash + 1;
    }
    return url;
}

EasyHandle newHandle()
{
    EasyHandle easy(curl_easy_init());
    if (!easy)
        throw std::runtime_error("curl_easy_init failed");
    return easy;
}

std::string runOnExternal(const FtpServer::ExternalServer& server, const ExternalRequest& request)
{
    const EasyHandle handle = newHandle();
    CURL* easy = handle.get();
    const bool sftp = server.kind == ConnectionKind::Sftp;
    const std::string url = externalUrl(easy, server, request.path);
    curl_slist* quote = nullptr;
    for (const auto& command : request.commands)
        quote = curl_slist_append(quote, (sftp ? sftpCommand(command) : command).c_str());
    std::string received;
    std::size_t sent = 0;
    HostKeyCheck hostKey;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    applyConnectionKind(easy, targetOf(server), &hostKey);
    curl_easy_setopt(easy, CURLOPT_QUOTE, quote);
    curl_easy_setopt(easy, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
    curl_easy_setopt(easy, CURLOPT_DIRLISTONLY, !request.path.empty() && request.path.back() == '/' ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_NOBODY, request.path.empty() ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendTo);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    Source source{ request.upload, &sent };
    if (request.upload) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readFrom);
        curl_easy_setopt(easy, CURLOPT_READDATA, &source);
    }
    const CURLcode code = curl_easy_perform(easy);
    curl_slist_free_all(quote);
    if (code != CURLE_OK)
        throw std::runtime_error("external FTP server, " + request.path + ": " + curl_easy_strerror(code));
    return received;
}

// The certificate or host key the server presents, read the way the program
// reads it for its question to the user.
std::optional<ServerIdentity> presentedIdentity(const FtpServer::ExternalServer& server)
{
    const ConnectionTarget target = targetOf(server);
    if (usesTls(server.kind))
        return probeCertificate(target, {});
    if (server.kind != ConnectionKind::Sftp)
        return std::nullopt;
    const EasyHandle handle = newHandle();
    CURL* easy = handle.get();
    HostKeyCheck check;
    curl_easy_setopt(easy, CURLOPT_URL, connectionUrl(target, "/")->c_str());
    applyConnectionKind(easy, target, &check);
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_perform(easy);
    if (check.seen.empty())
        return std::nullopt;
    return ServerIdentity{ check.seen, {} };
}

std::vector<std::string> namesIn(const FtpServer::ExternalServer& server, const std::string& folder)
{
    const std::string listing = runOnExternal(server, { {}, folder + "/" });
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string name = listing.substr(start, end - start);
        if (!name.empty() && name.back() == '\r')
            name.pop_back();
        if (const std::size_t slash = name.rfind('/'); slash != std::string::npos)
            name.erase(0, slash + 1);
        if (!name.empty() && name != "." && name != "..")
            names.push_back(name);
        start = end + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Removes a folder and everything in it.
void removeTree(const FtpServer::ExternalServer& server, const std::string& folder)
{
    for (const std::string& name : namesIn(server, folder)) {
        try {
            runOnExternal(server, { { "DELE " + folder + "/" + name }, {} });
        } catch (const std::exception&) {
            removeTree(server, folder + "/" + name);
        }
    }
    runOnExternal(server, { { "RMD " + folder }, {} });
}

int g_scratchCount = 0;

} // namespace

FtpServer::FtpServer()
    : FtpServer(Options())
{ }

FtpServer::FtpServer(Options options)
{
    const bool plain = options.fault == Fault::None && options.rate == 0 && !options.listing && !options.cwdReply
        && options.identity.empty() && options.readOnly.empty();
    if (options.allowExternal && plain) {
        if (auto server = externalFromEnvironment(); server && server->serves(options.kind)) {
            if (server->kind != ConnectionKind::FtpActive && server->kind != ConnectionKind::FtpPassive) {
                server->identity = presentedIdentity(*server);
                if (!server->identity)
                    throw std::runtime_error("the external server presented no certificate or host key");
                m_accepted = server->identity;
            }
            m_external = true;
            m_kind = options.kind;
            m_host = server->host;
            m_port = server->port;
            m_user = server->user;
            m_password = server->password;
            // Every test works in a folder of its own, removed at the end, so
            // a run leaves nothing behind on the server.
            m_externalServer = *server;
            const std::string scratch
                = server->folder + "velth-test-" + std::to_string(::getpid()) + "-" + std::to_string(++g_scratchCount);
            runOnExternal(*server, { { "MKD " + scratch }, {} });
            m_folder = scratch + "/";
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

    if (options.cwdReply)
        args << QStringLiteral("--cwd-reply") << QString::fromStdString(*options.cwdReply);
    if (sftp && !options.readOnly.empty())
        throw std::logic_error("FtpServer: the SFTP server has no read-only folders");
    for (const std::string& folder : options.readOnly) {
        std::filesystem::create_directories(m_root->file(folder));
        args << QStringLiteral("--read-only") << QString::fromStdString(folder);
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

void FtpServer::removeScratchFolder()
{
    if (!m_external || m_folder.empty())
        return;
    const std::string folder = m_folder.substr(0, m_folder.size() - 1);
    try {
        removeTree(m_externalServer, folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot remove %s from the external FTP server: %s\n", folder.c_str(), e.what());
    }
    m_folder.clear();
}

void FtpServer::stop()
{
    removeScratchFolder();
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
    if (m_external)
        return void(runOnExternal(m_externalServer, { {}, m_folder + path, &bytes }));
    requireLocal("write");
    m_root->write(path, bytes);
}

std::string FtpServer::read(const std::string& path) const
{
    if (m_external)
        return runOnExternal(m_externalServer, { {}, m_folder + path });
    requireLocal("read");
    return m_root->read(path);
}

bool FtpServer::exists(const std::string& path) const
{
    if (m_external) {
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        const std::string name = path.substr(slash + 1);
        const auto names = namesIn(m_externalServer, m_folder + folder);
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    requireLocal("exists");
    return m_root->exists(path);
}

void FtpServer::makeFolder(const std::string& path) const
{
    if (m_external) {
        // One MKD per level; "*" lets a folder that is already there pass.
        std::vector<std::string> commands;
        for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
            commands.push_back("*MKD " + m_folder + path.substr(0, at));
        commands.push_back("*MKD " + m_folder + path);
        runOnExternal(m_externalServer, { commands, {} });
        return;
    }
    requireLocal("makeFolder");
    std::filesystem::create_directories(m_root->file(path));
}

std::vector<std::string> FtpServer::list(const std::string& path) const
{
    if (m_external)
        return namesIn(m_externalServer, m_folder + path);
    requireLocal("list");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_root->file(path)))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string FtpServer::hlds(const std::string& path) const
{
    if (!m_external)
        return path;
    std::string folder = m_folder + (path.empty() || path.front() != '/' ? path : path.substr(1));
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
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
