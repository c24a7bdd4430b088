#include "ServerConfig.h"

#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <functional>

namespace vantel::server {

namespace {

using Setter = std::function<void(ServerConfig&, const QString&)>;

int64_t positive(const QString& key, const QString& value) {
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!ok || number <= 0)
        throw ConfigError(QStringLiteral("%1 must be a positive whole number, not \"%2\".")
                              .arg(key, value)
                              .toStdString());
    return number;
}

QUrl absoluteUrl(const QString& key, const QString& value) {
    QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") ||
        url.host().isEmpty())
        throw ConfigError(QStringLiteral("%1 must be an absolute http(s) address, not \"%2\".")
                              .arg(key, value)
                              .toStdString());
    return url;
}

void setListen(ServerConfig& config, const QString& value) {
    const qsizetype colon = value.lastIndexOf(u':');
    bool ok = false;
    const uint port = colon < 0 ? 0 : value.mid(colon + 1).toUInt(&ok);
    if (colon <= 0 || !ok || port > 65535)
        throw ConfigError(
            QStringLiteral("listen must be HOST:PORT, not \"%1\".").arg(value).toStdString());
    config.listenHost = value.left(colon);
    config.listenPort = static_cast<uint16_t>(port);
}

// Every setting by the name it has in the file and, with "--" in front, on the command line.
const QHash<QString, Setter>& setters() {
    static const QHash<QString, Setter> table{
        {"data",
         [](ServerConfig& c, const QString& v) {
             c.dataDir = v;
         }},
        {"listen", setListen},
        {"public-url",
         [](ServerConfig& c, const QString& v) {
             c.publicUrl = absoluteUrl("public-url", v);
         }},
        {"part-size",
         [](ServerConfig& c, const QString& v) {
             c.partSize = positive("part-size", v);
         }},
        {"clip-size-limit",
         [](ServerConfig& c, const QString& v) {
             c.clipSizeLimit = positive("clip-size-limit", v);
         }},
        {"user-quota",
         [](ServerConfig& c, const QString& v) {
             c.userQuota = positive("user-quota", v);
         }},
        {"code-lifetime",
         [](ServerConfig& c, const QString& v) {
             c.codeLifetimeSeconds = int(std::min<int64_t>(positive("code-lifetime", v), 86400));
         }},
        {"read-timeout",
         [](ServerConfig& c, const QString& v) {
             c.readTimeoutSeconds = int(std::min<int64_t>(positive("read-timeout", v), 3600));
         }},
        {"threads",
         [](ServerConfig& c, const QString& v) {
             c.threads = int(std::min<int64_t>(positive("threads", v), 1024));
         }},
        {"discord-client-id",
         [](ServerConfig& c, const QString& v) {
             c.discord.clientId = v;
         }},
        {"discord-client-secret",
         [](ServerConfig& c, const QString& v) {
             c.discord.clientSecret = v;
         }},
        {"discord-authorize-url",
         [](ServerConfig& c, const QString& v) {
             c.discord.authorizeUrl = absoluteUrl("discord-authorize-url", v);
         }},
        {"discord-token-url",
         [](ServerConfig& c, const QString& v) {
             c.discord.tokenUrl = absoluteUrl("discord-token-url", v);
         }},
        {"discord-user-url",
         [](ServerConfig& c, const QString& v) {
             c.discord.userUrl = absoluteUrl("discord-user-url", v);
         }},
        {"database",
         [](ServerConfig& c, const QString& v) {
             c.database.url = v;
         }},
        {"s3-endpoint",
         [](ServerConfig& c, const QString& v) {
             c.s3.endpoint = absoluteUrl("s3-endpoint", v);
         }},
        {"s3-region",
         [](ServerConfig& c, const QString& v) {
             c.s3.region = v;
         }},
        {"s3-bucket",
         [](ServerConfig& c, const QString& v) {
             c.s3.bucket = v;
         }},
        {"s3-access-key",
         [](ServerConfig& c, const QString& v) {
             c.s3.accessKey = v;
         }},
        {"s3-secret-key",
         [](ServerConfig& c, const QString& v) {
             c.s3.secretKey = v;
         }},
        {"app-version",
         [](ServerConfig& c, const QString& v) {
             c.release.version = v;
         }},
        {"app-url",
         [](ServerConfig& c, const QString& v) {
             c.release.url = absoluteUrl("app-url", v);
         }},
    };
    return table;
}

void apply(ServerConfig& config, const QString& key, const QString& value) {
    auto it = setters().find(key);
    if (it == setters().end())
        throw ConfigError(QStringLiteral("Unknown setting \"%1\". Run vantel-share --help.")
                              .arg(key)
                              .toStdString());
    (*it)(config, value);
}

void applyFile(ServerConfig& config, const QString& path) {
    if (!QFileInfo(path).isReadable())
        throw ConfigError(
            QStringLiteral("Can't read the configuration file %1.").arg(path).toStdString());
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        throw ConfigError(QStringLiteral("The configuration file %1 is not a valid INI file.")
                              .arg(path)
                              .toStdString());
    for (const QString& key : file.allKeys())
        apply(config, key.startsWith(u"General/") ? key.mid(8) : key, file.value(key).toString());
}

void check(ServerConfig& config) {
    if (config.dataDir.isEmpty())
        throw ConfigError("Tell vantel-share where to keep its files: --data DIR.");
    if (config.discord.clientId.isEmpty() != config.discord.clientSecret.isEmpty())
        throw ConfigError("Discord sign-in needs both discord-client-id and "
                          "discord-client-secret.");
    if (config.release.version.isEmpty() != config.release.url.isEmpty())
        throw ConfigError("The update file needs both app-version and app-url.");
    if (config.s3.enabled() && (config.s3.endpoint.isEmpty() || config.s3.accessKey.isEmpty() ||
                                config.s3.secretKey.isEmpty()))
        throw ConfigError("S3 storage needs s3-endpoint, s3-access-key and s3-secret-key "
                          "besides s3-bucket.");
    // The program sends parts of 256 KiB to 256 MiB and refuses any other size.
    if (config.partSize < 256 * 1024 || config.partSize > 256 * 1024 * 1024)
        throw ConfigError("part-size must be from 262144 (256 KiB) to 268435456 (256 MiB), the "
                          "sizes Vantel Record sends.");
    if (config.partSize > config.clipSizeLimit)
        throw ConfigError("part-size can't be larger than clip-size-limit.");
    if (!config.publicUrl.isEmpty() && !config.publicUrl.path().endsWith(u'/'))
        config.publicUrl.setPath(config.publicUrl.path() + u'/');
}

} // namespace

QUrl ServerConfig::link(const QString& path) const {
    QUrl base = publicUrl;
    if (base.isEmpty())
        base = QUrl(QStringLiteral("http://%1:%2/").arg(listenHost).arg(listenPort));
    return base.resolved(QUrl(path));
}

ServerConfig ServerConfig::fromArguments(const QStringList& arguments) {
    ServerConfig config;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == u"--config")
            applyFile(config, arguments[i + 1]);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& flag = arguments[i];
        if (!flag.startsWith(u"--") || i + 1 >= arguments.size())
            throw ConfigError(
                QStringLiteral("Expected --SETTING VALUE, not \"%1\".").arg(flag).toStdString());
        const QString value = arguments[++i];
        if (flag != u"--config")
            apply(config, flag.mid(2), value);
    }
    if (config.discord.clientSecret.isEmpty())
        config.discord.clientSecret = qEnvironmentVariable("VANTEL_SHARE_DISCORD_SECRET");
    if (config.s3.secretKey.isEmpty())
        config.s3.secretKey = qEnvironmentVariable("VANTEL_SHARE_S3_SECRET");
    check(config);
    return config;
}

QString ServerConfig::usage() {
    return QStringLiteral(
        "Usage: vantel-share --data DIR [--SETTING VALUE]...\n"
        "       vantel-share invite NAME --data DIR [--SETTING VALUE]...\n"
        "\n"
        "Settings (also as NAME=VALUE lines of an INI file given with --config FILE):\n"
        "  data DIR                 catalog (SQLite) and clip files; required\n"
        "  listen HOST:PORT         default 127.0.0.1:8080\n"
        "  public-url URL           the https address users reach (behind a reverse proxy)\n"
        "  part-size BYTES          default 8388608\n"
        "  clip-size-limit BYTES    default 2000000000\n"
        "  user-quota BYTES         default 20000000000\n"
        "  code-lifetime SECONDS    one-time sign-in codes, default 300\n"
        "  read-timeout SECONDS     drop a silent client, default 30\n"
        "  threads N                request threads, default 16\n"
        "  discord-client-id ID, discord-client-secret SECRET (or VANTEL_SHARE_DISCORD_SECRET)\n"
        "  discord-authorize-url, discord-token-url, discord-user-url URL\n"
        "  database postgresql://USER:PASSWORD@HOST:PORT/NAME   instead of SQLite\n"
        "  s3-endpoint URL, s3-region, s3-bucket, s3-access-key, s3-secret-key (or\n"
        "      VANTEL_SHARE_S3_SECRET)   clip files in S3-compatible storage\n"
        "  app-version VERSION, app-url URL   the update check's app/version.json\n"
        "\n"
        "Without Discord credentials, users sign in with invitations: vantel-share invite NAME\n"
        "prints a one-time link for NAME.\n");
}

} // namespace vantel::server
