#include "Catalog.h"

#include "Ids.h"

#include <QAtomicInt>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrlQuery>
#include <QVariant>
#include <map>

namespace vantel::server {

namespace {

const char* const schema[] = {
    "CREATE TABLE IF NOT EXISTS users (id TEXT PRIMARY KEY, discord_id TEXT UNIQUE, "
    "invite_name TEXT UNIQUE, name TEXT NOT NULL, avatar TEXT, created BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS tokens (hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
    "created BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS signin_states (state TEXT PRIMARY KEY, challenge TEXT NOT NULL, "
    "verifier TEXT NOT NULL, expires BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS codes (hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
    "challenge TEXT NOT NULL, expires BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS invites (hash TEXT PRIMARY KEY, name TEXT NOT NULL, "
    "expires BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS clips (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
    "title TEXT NOT NULL, game TEXT NOT NULL, duration DOUBLE PRECISION NOT NULL, "
    "width BIGINT NOT NULL, height BIGINT NOT NULL, size BIGINT NOT NULL, "
    "part_size BIGINT NOT NULL, preview_planned INTEGER NOT NULL, has_preview INTEGER NOT NULL, "
    "has_thumb INTEGER NOT NULL, thumb_width BIGINT NOT NULL, thumb_height BIGINT NOT NULL, "
    "preview_width BIGINT NOT NULL, preview_height BIGINT NOT NULL, upload_handle TEXT NOT NULL, "
    "state INTEGER NOT NULL, views BIGINT NOT NULL, created BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS clips_by_user ON clips (user_id, created)",
    "CREATE TABLE IF NOT EXISTS parts (clip_id TEXT NOT NULL, number BIGINT NOT NULL, "
    "size BIGINT NOT NULL, sha256 TEXT NOT NULL, tag TEXT NOT NULL, "
    "PRIMARY KEY (clip_id, number))",
};

const char* const clipColumns =
    "id, user_id, title, game, duration, width, height, size, part_size, preview_planned, "
    "has_preview, has_thumb, thumb_width, thumb_height, preview_width, preview_height, "
    "upload_handle, state, views, created";

QAtomicInt catalogCounter;

// This thread's connections by name, closed when the thread ends. They hold only the name, so
// no copy of a QSqlDatabase outlives its removal.
struct ThreadConnections {
    std::map<QString, QString> names;
    ~ThreadConnections() {
        for (const auto& [name, unused] : names)
            if (QSqlDatabase::contains(name))
                QSqlDatabase::removeDatabase(name);
    }
};
thread_local ThreadConnections threadConnections;

// Statements without values run as they stand: PostgreSQL cannot prepare schema statements.
QSqlQuery run(QSqlDatabase db, const QString& sql, const QVariantList& values = {}) {
    QSqlQuery query(db);
    if (values.isEmpty()) {
        if (!query.exec(sql))
            throw CatalogError("The catalog couldn't run a statement: " +
                               query.lastError().text().toStdString());
        return query;
    }
    if (!query.prepare(sql))
        throw CatalogError("The catalog couldn't prepare a statement: " +
                           query.lastError().text().toStdString());
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw CatalogError("The catalog couldn't run a statement: " +
                           query.lastError().text().toStdString());
    return query;
}

std::optional<QString> optionalText(const QVariant& value) {
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

// A text column that must not be NULL: QtSql binds a null QString as NULL, and an empty value
// (an upload handle on disk, an ETag-less part) is a null QString more often than not.
QVariant text(const QString& value) {
    return value.isNull() ? QVariant(QString::fromLatin1("")) : QVariant(value);
}

QVariant nullable(const std::optional<QString>& text) {
    return text ? QVariant(*text) : QVariant(QMetaType(QMetaType::QString));
}

ClipRecord clipOf(const QSqlQuery& q) {
    ClipRecord c;
    c.id = q.value(0).toString();
    c.userId = q.value(1).toString();
    c.title = q.value(2).toString();
    c.game = q.value(3).toString();
    c.duration = q.value(4).toDouble();
    c.width = q.value(5).toLongLong();
    c.height = q.value(6).toLongLong();
    c.size = q.value(7).toLongLong();
    c.partSize = q.value(8).toLongLong();
    c.previewPlanned = q.value(9).toInt() != 0;
    c.hasPreview = q.value(10).toInt() != 0;
    c.hasThumb = q.value(11).toInt() != 0;
    c.thumbWidth = q.value(12).toLongLong();
    c.thumbHeight = q.value(13).toLongLong();
    c.previewWidth = q.value(14).toLongLong();
    c.previewHeight = q.value(15).toLongLong();
    c.uploadHandle = q.value(16).toString();
    c.state = q.value(17).toInt() == 1 ? ClipState::Ready : ClipState::Uploading;
    c.views = q.value(18).toLongLong();
    c.created = q.value(19).toLongLong();
    return c;
}

UserRecord userOf(const QSqlQuery& q) {
    return {q.value(0).toString(), q.value(1).toString(), optionalText(q.value(2))};
}

// PostgreSQL's address "postgresql://USER:PASSWORD@HOST:PORT/NAME?host=/socket/dir".
void configurePostgres(QSqlDatabase& db, const QString& address) {
    const QUrl url(address);
    db.setHostName(QUrlQuery(url).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded));
    if (db.hostName().isEmpty())
        db.setHostName(url.host());
    if (url.port() > 0)
        db.setPort(url.port());
    db.setUserName(url.userName(QUrl::FullyDecoded));
    db.setPassword(url.password(QUrl::FullyDecoded));
    db.setDatabaseName(url.path().mid(1));
}

} // namespace

struct Catalog::Connection {
    QString name;
    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }
};

int64_t ClipRecord::partCount() const {
    if (partSize <= 0 || size <= 0)
        return 1;
    return (size + partSize - 1) / partSize;
}

int64_t ClipRecord::partBytes(int64_t number) const {
    if (number < 1 || number > partCount())
        return -1;
    return number < partCount() ? partSize : size - (partCount() - 1) * partSize;
}

Catalog::Catalog(const DatabaseConfig& database, const QString& dataDir)
    : m_config(database)
    , m_prefix(QStringLiteral("vantel-catalog-%1-").arg(catalogCounter.fetchAndAddRelaxed(1))) {
    if (database.url.isEmpty()) {
        m_driver = QStringLiteral("QSQLITE");
        if (!QDir().mkpath(dataDir))
            throw CatalogError("Can't create the data folder " + dataDir.toStdString());
        m_sqlitePath = QDir(dataDir).filePath(QStringLiteral("catalog.sqlite"));
    } else if (database.url.startsWith(u"postgresql://") ||
               database.url.startsWith(u"postgres://")) {
        m_driver = QStringLiteral("QPSQL");
    } else {
        throw CatalogError("The database address must start with postgresql://");
    }
    createSchema(connection().db());
}

void Catalog::createSchema(QSqlDatabase db) {
    // Instances that start together on one PostgreSQL would race in CREATE ... IF NOT EXISTS
    // (it is not atomic there): the first takes a transaction lock, the others wait for it.
    const bool postgres = m_driver == u"QPSQL";
    if (postgres && !db.transaction())
        throw CatalogError("The catalog couldn't start a transaction: " +
                           db.lastError().text().toStdString());
    if (postgres)
        run(db, QStringLiteral("SELECT pg_advisory_xact_lock(7301150211)"));
    for (const char* statement : schema)
        run(db, QString::fromLatin1(statement));
    if (postgres && !db.commit())
        throw CatalogError("The catalog couldn't create its tables: " +
                           db.lastError().text().toStdString());
}

Catalog::~Catalog() {
    for (const QString& name : QSqlDatabase::connectionNames())
        if (name.startsWith(m_prefix))
            QSqlDatabase::removeDatabase(name);
}

Catalog::Connection& Catalog::connection() {
    // One Connection object per thread and name; the name decides whether it is still open.
    thread_local std::map<QString, Connection> mine;
    const QString name = m_prefix + QString::number(quintptr(QThread::currentThreadId()));
    Connection& entry = mine[name];
    entry.name = name;
    if (QSqlDatabase::contains(name))
        return entry;
    QSqlDatabase db = QSqlDatabase::addDatabase(m_driver, name);
    if (m_driver == u"QSQLITE") {
        db.setDatabaseName(m_sqlitePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"));
    } else {
        configurePostgres(db, m_config.url);
    }
    if (!db.open()) {
        const std::string reason = db.lastError().text().toStdString();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw CatalogError("Can't open the catalog's database: " + reason);
    }
    threadConnections.names[name] = name;
    if (m_driver == u"QSQLITE") {
        run(db, QStringLiteral("PRAGMA journal_mode=WAL"));
        run(db, QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    return entry;
}

UserRecord Catalog::signInDiscordUser(const QString& discordId, const QString& name,
                                      const std::optional<QString>& avatar, int64_t now) {
    QSqlDatabase db = connection().db();
    run(db,
        "INSERT INTO users (id, discord_id, invite_name, name, avatar, created) "
        "VALUES (?, ?, NULL, ?, ?, ?) ON CONFLICT (discord_id) DO UPDATE SET "
        "name = excluded.name, avatar = excluded.avatar",
        {QStringLiteral("d") + discordId, discordId, name, nullable(avatar), qlonglong(now)});
    QSqlQuery q = run(db, "SELECT id, name, avatar FROM users WHERE discord_id = ?", {discordId});
    if (!q.next())
        throw CatalogError("A Discord user vanished while signing in.");
    return userOf(q);
}

UserRecord Catalog::signInInvitedUser(const QString& name, int64_t now) {
    QSqlDatabase db = connection().db();
    run(db,
        "INSERT INTO users (id, discord_id, invite_name, name, avatar, created) "
        "VALUES (?, NULL, ?, ?, NULL, ?) ON CONFLICT (invite_name) DO NOTHING",
        {newId(), name, name, qlonglong(now)});
    QSqlQuery q = run(db, "SELECT id, name, avatar FROM users WHERE invite_name = ?", {name});
    if (!q.next())
        throw CatalogError("An invited user vanished while signing in.");
    return userOf(q);
}

std::optional<UserRecord> Catalog::user(const QString& id) {
    QSqlQuery q = run(connection().db(), "SELECT id, name, avatar FROM users WHERE id = ?", {id});
    if (!q.next())
        return std::nullopt;
    return userOf(q);
}

void Catalog::addToken(const QString& tokenHash, const QString& userId, int64_t now) {
    run(connection().db(), "INSERT INTO tokens (hash, user_id, created) VALUES (?, ?, ?)",
        {tokenHash, userId, qlonglong(now)});
}

std::optional<UserRecord> Catalog::userForToken(const QString& tokenHash) {
    QSqlQuery q = run(connection().db(),
                      "SELECT users.id, users.name, users.avatar FROM tokens JOIN users ON "
                      "users.id = tokens.user_id WHERE tokens.hash = ?",
                      {tokenHash});
    if (!q.next())
        return std::nullopt;
    return userOf(q);
}

void Catalog::removeToken(const QString& tokenHash) {
    run(connection().db(), "DELETE FROM tokens WHERE hash = ?", {tokenHash});
}

void Catalog::addSignInState(const QString& state, const SignInState& record) {
    run(connection().db(),
        "INSERT INTO signin_states (state, challenge, verifier, expires) VALUES (?, ?, ?, ?)",
        {state, text(record.challenge), record.discordVerifier, qlonglong(record.expires)});
}

std::optional<SignInState> Catalog::takeSignInState(const QString& state, int64_t now) {
    QSqlDatabase db = connection().db();
    QSqlQuery q =
        run(db, "SELECT challenge, verifier, expires FROM signin_states WHERE state = ?", {state});
    if (!q.next())
        return std::nullopt;
    SignInState record{q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong()};
    q.finish();
    // The delete decides: of two requests with one state, only one removes the row.
    if (run(db, "DELETE FROM signin_states WHERE state = ?", {state}).numRowsAffected() != 1)
        return std::nullopt;
    run(db, "DELETE FROM signin_states WHERE expires < ?", {qlonglong(now)});
    if (record.expires < now)
        return std::nullopt;
    return record;
}

void Catalog::addCode(const QString& codeHash, const SignInCode& record) {
    run(connection().db(),
        "INSERT INTO codes (hash, user_id, challenge, expires) VALUES (?, ?, ?, ?)",
        {codeHash, record.userId, record.challenge, qlonglong(record.expires)});
}

std::optional<SignInCode> Catalog::takeCode(const QString& codeHash, int64_t now) {
    QSqlDatabase db = connection().db();
    QSqlQuery q =
        run(db, "SELECT user_id, challenge, expires FROM codes WHERE hash = ?", {codeHash});
    if (!q.next())
        return std::nullopt;
    SignInCode record{q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong()};
    q.finish();
    if (run(db, "DELETE FROM codes WHERE hash = ?", {codeHash}).numRowsAffected() != 1)
        return std::nullopt;
    run(db, "DELETE FROM codes WHERE expires < ?", {qlonglong(now)});
    if (record.expires < now)
        return std::nullopt;
    return record;
}

void Catalog::addInvite(const QString& keyHash, const QString& name, int64_t expires) {
    run(connection().db(), "INSERT INTO invites (hash, name, expires) VALUES (?, ?, ?)",
        {keyHash, name, qlonglong(expires)});
}

std::optional<QString> Catalog::takeInvite(const QString& keyHash, int64_t now) {
    QSqlDatabase db = connection().db();
    QSqlQuery q = run(db, "SELECT name, expires FROM invites WHERE hash = ?", {keyHash});
    if (!q.next())
        return std::nullopt;
    const QString name = q.value(0).toString();
    const int64_t expires = q.value(1).toLongLong();
    q.finish();
    if (run(db, "DELETE FROM invites WHERE hash = ?", {keyHash}).numRowsAffected() != 1)
        return std::nullopt;
    if (expires < now)
        return std::nullopt;
    return name;
}

void Catalog::createClip(const ClipRecord& c) {
    run(connection().db(),
        QStringLiteral("INSERT INTO clips (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?, ?, ?)")
            .arg(QLatin1String(clipColumns)),
        {c.id,
         c.userId,
         text(c.title),
         text(c.game),
         c.duration,
         qlonglong(c.width),
         qlonglong(c.height),
         qlonglong(c.size),
         qlonglong(c.partSize),
         int(c.previewPlanned),
         int(c.hasPreview),
         int(c.hasThumb),
         qlonglong(c.thumbWidth),
         qlonglong(c.thumbHeight),
         qlonglong(c.previewWidth),
         qlonglong(c.previewHeight),
         text(c.uploadHandle),
         c.state == ClipState::Ready ? 1 : 0,
         qlonglong(c.views),
         qlonglong(c.created)});
}

std::optional<ClipRecord> Catalog::clip(const QString& id) {
    QSqlQuery q = run(connection().db(),
                      QStringLiteral("SELECT %1 FROM clips WHERE id = ?").arg(clipColumns), {id});
    if (!q.next())
        return std::nullopt;
    return clipOf(q);
}

QList<ClipRecord> Catalog::userClips(const QString& userId) {
    QSqlQuery q =
        run(connection().db(),
            QStringLiteral("SELECT %1 FROM clips WHERE user_id = ? ORDER BY created DESC, id")
                .arg(clipColumns),
            {userId});
    QList<ClipRecord> clips;
    while (q.next())
        clips.append(clipOf(q));
    return clips;
}

int64_t Catalog::usedBytes(const QString& userId) {
    QSqlQuery q = run(connection().db(),
                      "SELECT COALESCE(SUM(size), 0) FROM clips WHERE user_id = ?", {userId});
    return q.next() ? q.value(0).toLongLong() : 0;
}

bool Catalog::renameClip(const QString& id, const QString& title) {
    return run(connection().db(), "UPDATE clips SET title = ? WHERE id = ?", {text(title), id})
               .numRowsAffected() == 1;
}

void Catalog::setPreview(const QString& id, const AssetFacts& facts) {
    run(connection().db(),
        "UPDATE clips SET has_preview = 1, preview_width = ?, preview_height = ? WHERE id = ?",
        {qlonglong(facts.width), qlonglong(facts.height), id});
}

void Catalog::setThumb(const QString& id, const AssetFacts& facts) {
    run(connection().db(),
        "UPDATE clips SET has_thumb = 1, thumb_width = ?, thumb_height = ? WHERE id = ?",
        {qlonglong(facts.width), qlonglong(facts.height), id});
}

bool Catalog::finishClip(const QString& id, const VideoFacts& facts) {
    return run(connection().db(),
               "UPDATE clips SET state = 1, width = ?, height = ?, duration = ?, "
               "upload_handle = '' WHERE id = ? AND state = 0",
               {qlonglong(facts.width), qlonglong(facts.height), facts.duration, id})
               .numRowsAffected() == 1;
}

void Catalog::countView(const QString& id) {
    run(connection().db(), "UPDATE clips SET views = views + 1 WHERE id = ?", {id});
}

bool Catalog::removeClip(const QString& id) {
    QSqlDatabase db = connection().db();
    run(db, "DELETE FROM parts WHERE clip_id = ?", {id});
    return run(db, "DELETE FROM clips WHERE id = ?", {id}).numRowsAffected() == 1;
}

bool Catalog::addPart(const QString& clipId, const PartRecord& part) {
    return run(connection().db(),
               "INSERT INTO parts (clip_id, number, size, sha256, tag) VALUES (?, ?, ?, ?, ?) "
               "ON CONFLICT (clip_id, number) DO NOTHING",
               {clipId, qlonglong(part.number), qlonglong(part.size), part.sha256, text(part.tag)})
               .numRowsAffected() == 1;
}

std::optional<PartRecord> Catalog::part(const QString& clipId, int64_t number) {
    QSqlQuery q = run(connection().db(),
                      "SELECT number, size, sha256, tag FROM parts WHERE clip_id = ? AND "
                      "number = ?",
                      {clipId, qlonglong(number)});
    if (!q.next())
        return std::nullopt;
    return PartRecord{q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString(),
                      q.value(3).toString()};
}

QList<PartRecord> Catalog::parts(const QString& clipId) {
    QSqlQuery q = run(connection().db(),
                      "SELECT number, size, sha256, tag FROM parts WHERE clip_id = ? ORDER BY "
                      "number",
                      {clipId});
    QList<PartRecord> parts;
    while (q.next())
        parts.append({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString(),
                      q.value(3).toString()});
    return parts;
}

void Catalog::removeParts(const QString& clipId) {
    run(connection().db(), "DELETE FROM parts WHERE clip_id = ?", {clipId});
}

} // namespace vantel::server
