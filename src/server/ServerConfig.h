#pragma once

// What one vantel-share process is told at start: where it listens, which address its links
// use, where it keeps its records and files, the upload limits, the sign-in provider and the
// update file. Every instance behind one load balancer gets the same values (except `listenHost`
// and `listenPort`), because no instance keeps state of its own.
//
// Sources, later ones winning: the defaults below, an INI file (`--config FILE`), then flags.
// `vantel-share --data DIR` alone is a whole configuration: SQLite and files under DIR, listening
// on 127.0.0.1:8080.
//
// Threads: filled once in main() before the server starts; read-only afterwards, from any thread.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <stdexcept>

namespace vantel::server {

// A configuration that cannot run: the text says which value and why, for the operator.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Discord's OAuth2 application. Without a client id and secret the service signs users in by
// invitation links only (`vantel-share invite NAME`). The three addresses are Discord's own by
// default; tests point them at a loopback stand-in.
struct DiscordConfig {
    QString clientId;
    QString clientSecret;
    QUrl authorizeUrl{QStringLiteral("https://discord.com/oauth2/authorize")};
    QUrl tokenUrl{QStringLiteral("https://discord.com/api/oauth2/token")};
    QUrl userUrl{QStringLiteral("https://discord.com/api/v10/users/@me")};

    bool enabled() const { return !clientId.isEmpty() && !clientSecret.isEmpty(); }
};

// The catalog's database. An empty `url` is SQLite in `<data>/catalog.sqlite` (WAL); a
// "postgresql://USER:PASSWORD@HOST:PORT/NAME" address is PostgreSQL through QtSql's QPSQL
// driver (user, password and port optional; "?host=/run/dir" for a Unix socket folder).
struct DatabaseConfig {
    QString url;
};

// S3-compatible object storage for the clip files. Without a bucket the files live on disk
// under `<data>/blobs`. `endpoint` is the service's base address ("https://s3.eu-west-1.
// amazonaws.com" or a self-hosted one); buckets are addressed by path.
struct S3Config {
    QUrl endpoint;
    QString region = QStringLiteral("us-east-1");
    QString bucket;
    QString accessKey;
    QString secretKey;

    bool enabled() const { return !bucket.isEmpty(); }
};

// The update check's answer ("app/version.json"): served only when `version` is set.
struct AppRelease {
    QString version;
    QUrl url;
};

struct ServerConfig {
    QString dataDir; // required; holds the SQLite catalog and the disk blobs
    QString listenHost = QStringLiteral("127.0.0.1");
    uint16_t listenPort = 8080; // 0 picks a free port (tests); the chosen one is printed
    // The address links and redirects are built on, ending in "/". Empty: "http://" + listen
    // address. Behind a reverse proxy, its public https address.
    QUrl publicUrl;

    int64_t partSize = 8 * 1024 * 1024;       // bytes per uploaded part (not the last)
    int64_t clipSizeLimit = 2'000'000'000;    // largest clip accepted
    int64_t userQuota = 20'000'000'000;       // bytes of clips one user may keep
    int64_t thumbSizeLimit = 4 * 1024 * 1024; // largest thumbnail accepted
    int codeLifetimeSeconds = 300;            // one-time sign-in codes and states
    int readTimeoutSeconds = 30;              // a client silent this long is dropped
    int threads = 16;                         // request worker threads

    DiscordConfig discord;
    DatabaseConfig database;
    S3Config s3;
    AppRelease release;

    // The public address with `path` (no leading "/") appended.
    QUrl link(const QString& path) const;

    // Reads the command line after the program name (flags and `--config FILE`), with the
    // environment's VANTEL_SHARE_DISCORD_SECRET and VANTEL_SHARE_S3_SECRET for the two secrets
    // when neither file nor flag gives them. Throws ConfigError.
    static ServerConfig fromArguments(const QStringList& arguments);
    // The flags fromArguments() understands, for --help.
    static QString usage();
};

} // namespace vantel::server
