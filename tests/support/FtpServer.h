#pragma once

#include "net/ServerIdentity.h"
#include "profiles/ConnectionKind.h"
#include "support/TempDir.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QProcess;

namespace velth::test {

// A real FTP server for tests: Debian's pyftpdlib (tests/support/ftpserver.py
// run by /usr/bin/python3) on a free port of 127.0.0.1, serving a fresh
// temporary folder to one user with a password. Started by the constructor,
// stopped by stop() or the destructor.
//
// Options::kind picks the protocol: plain FTP (active and passive alike),
// FTPS with explicit or implicit TLS (pyftpdlib's TLS handler with a
// self-signed certificate the server makes for the test), or SFTP
// (tests/support/sftpserver.py on paramiko, with a host key it makes). The
// fault modes mean the same for each; commands() of an SFTP server are its
// requests ("OPEN-READ /cstrike/users.ini").
//
// When the environment names a running server
// (VELTH_TEST_FTP=ftp://user:password@127.0.0.1:2121/writable/folder, the
// folder relative to the login folder as in FTP URLs, "%2F" at its start for
// an absolute one) of the kind the options ask for, and they ask for nothing
// only the local server can do (a fault, a listing mode, a rate limit, an
// identity file), that server is used instead: external() is true, no process
// is started, folder() is a fresh folder inside the given one that is removed
// with everything in it at the end, the file helpers work in that folder over
// the server's own protocol, and root() and commands() are not available
// (tests check commands only on the local server). The URL's scheme names the
// kind: "ftp" (plain FTP, active and passive), "ftps-explicit",
// "ftps-implicit" or "sftp". A TLS or SSH server's certificate or host key is
// read from the server once, as a user who accepts it would.
class FtpServer
{
public:
    enum class Fault {
        None,
        RefuseLogin, // every PASS: "530 Login incorrect."
        RefuseCwd, // every CWD: "550 Permission denied."
        MissingRetr, // SIZE and RETR: "550 No such file or directory." even for files that exist
        DropTransfer, // both connections closed after half of the first block of a RETR or STOR
        MuteGreeting, // the connection is accepted, nothing is ever sent
        MuteAfterLogin, // commands after a successful login get no reply
        MuteAtCwd, // from the first CWD on no command gets a reply
        StallTransfer, // a RETR or STOR moves its first block, then nothing more, connections kept open
        HoldStorReply, // a STOR moves all its data; its "226" is never sent
        HoldRetrReply, // the same for RETR
        EndlessList, // LIST sends lines without end
        Trickle, // a RETR or STOR moves one byte every 0.2 s
        MultilineError, // every CWD: a three-line 550 reply
        LongGreeting, // a greeting of about 400 KB
        ForeignData, // active-mode data connections come from 127.0.0.2
        NoActive, // PORT and EPRT: "425 Can't connect to specified address." (the client sits behind NAT)
        EarlyEpsv, // each CWD reply comes with the reply to the EPSV that follows it, in one write (plain FTP)
    };

    struct Options
    {
        Fault fault = Fault::None;
        // LIST expands a pattern such as "*.log" (plain pyftpdlib answers 550).
        bool globList = true;
        // Bytes per second per data connection, 0 for no limit.
        long rate = 0;
        std::string user = "velth";
        std::string password = "s3cret pass";
        // Use VELTH_TEST_FTP when it is set and the options allow it.
        bool allowExternal = true;
        // LIST answers with these raw lines (each sent with CR LF) instead of
        // the folder's own listing: the layouts of other servers. A pattern is
        // still refused unless globList is set.
        std::optional<std::vector<std::string>> listing;
        // Every CWD is answered with this reply line ("550 <h1>x</h1>"):
        // a hostile server's words in the program's error report.
        std::optional<std::string> cwdReply;
        ConnectionKind kind = defaultKind;
        // Folders under the root (made if missing) where the user may list
        // and read but not write: a STOR there gets "550 Not enough
        // privileges." (plain FTP and FTPS).
        std::vector<std::string> readOnly;
        // 0: a free port. Set to restart a server where it was.
        int port = 0;
        // The certificate (FTPS) or host key (SFTP) file; made by the server
        // when missing, so a new file means a new identity. Empty: one in the
        // server's own temporary folder.
        std::string identity;

        // A pyftpdlib server of our own, whatever VELTH_TEST_FTP says: for
        // tests that read what arrived in the server's folder.
        // The kind a server gets unless its options say otherwise: tests
        // that run once per kind set it for their run.
        static inline ConnectionKind defaultKind = ConnectionKind::FtpActive;

        static Options local(Fault fault = Fault::None)
        {
            Options options;
            options.fault = fault;
            options.allowExternal = false;
            return options;
        }
    };

    FtpServer();
    explicit FtpServer(Options options);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // Stops the server process (idempotent); its files stay readable.
    void stop();
    bool running() const;

    bool external() const { return m_external; }
    ConnectionKind kind() const { return m_kind; }
    // The certificate or host key file the server uses (FTPS and SFTP).
    const std::string& identity() const { return m_identity; }
    // What a user who checked the certificate or host key accepts (FTPS and
    // SFTP; throws for plain FTP).
    ServerIdentity accepted() const;
    std::string host() const { return m_host; }
    int port() const { return m_port; }
    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }
    // A folder on the server the user may write to: "/" for the local server,
    // the URL's folder for an external one. Always ends in '/'.
    const std::string& folder() const { return m_folder; }

    // The local server's root folder (with a trailing '/').
    const std::string& root() const;
    // Files under the root, by path relative to it ("cstrike/users.ini").
    void write(const std::string& path, const std::string& bytes) const;
    std::string read(const std::string& path) const;
    bool exists(const std::string& path) const;
    void makeFolder(const std::string& path) const;
    // Names in a folder under the root, sorted.
    std::vector<std::string> list(const std::string& path) const;
    // A profile's HLDS for a folder under the root given as on the local
    // server ("/srv/hlds", "" for the root): the same folder inside folder()
    // on an external server.
    std::string hlds(const std::string& path) const;

    // Command lines the server received, in order, from all sessions
    // ("USER velth", "PASS ******", "CWD /cstrike", ...).
    std::vector<std::string> commands() const;
    // The same, each prefixed with its session number and a space ("1 CWD /").
    std::vector<std::string> sessionCommands() const;
    // Received commands whose verb is one of these ("CWD", "STOR").
    std::vector<std::string> commands(const std::vector<std::string>& verbs) const;
    // Forgets the commands received so far.
    void clearCommands();

    // Parses VELTH_TEST_FTP; nothing when unset or empty. Throws on a value
    // that is not kind://user:password@host:port/folder.
    struct ExternalServer
    {
        std::string user, password, host, folder;
        int port = 21;
        // FtpActive for an "ftp" URL, which serves both plain kinds.
        ConnectionKind kind = ConnectionKind::FtpActive;
        // The certificate or host key it presents (TLS and SSH).
        std::optional<ServerIdentity> identity;

        bool serves(ConnectionKind wanted) const;
    };
    static std::optional<ExternalServer> externalFromEnvironment();

private:
    void start(const Options& options);
    void removeScratchFolder();
    void requireLocal(const char* what) const;

    bool m_external = false;
    ConnectionKind m_kind = ConnectionKind::FtpActive;
    std::string m_identity;
    std::optional<ServerIdentity> m_accepted;
    std::string m_host = "127.0.0.1";
    int m_port = 0;
    std::string m_user;
    std::string m_password;
    std::string m_folder = "/";
    ExternalServer m_externalServer;
    std::unique_ptr<TempDir> m_root;
    std::unique_ptr<TempDir> m_logDir;
    std::unique_ptr<QProcess> m_process;
};

} // namespace velth::test
