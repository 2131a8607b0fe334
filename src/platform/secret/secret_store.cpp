#include "platform/secret/secret_store.h"

#include "platform/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Sealed form: "sodium:" then base64 of nonce || crypto_secretbox(password as UTF-8).

namespace {

const QLatin1String sealedPrefix("sodium:");
constexpr qsizetype headerSize = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;

void initSodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw QrError(QStringLiteral("The password protection could not be started"));
}

// The key lives only here and is wiped when it goes out of scope.
struct Key
{
    unsigned char bytes[crypto_secretbox_KEYBYTES];
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

enum class KeyState { Missing, Damaged, Refused, Ready };

QString keyPath(const QString& keyDir)
{
    return QDir(keyDir).filePath(QStringLiteral("secret.key"));
}

// Only a private file of this user is taken for the key: one that others can read may be known
// to them, and one that they own or that leads elsewhere may be theirs. It is opened without
// following a link and without waiting, so that a FIFO in its place cannot hold up the start.
// problem tells why a key is Refused.
KeyState loadKey(const QString& path, Key& key, QString* problem = nullptr)
{
    const auto refused = [problem](const QString& why) {
        if (problem)
            *problem = why;
        return KeyState::Refused;
    };
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        struct stat link
        {
        };
        if (openError == ELOOP && ::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            return refused(QStringLiteral("it is a symbolic link"));
        return openError == ENOENT ? KeyState::Missing : KeyState::Damaged;
    }
    const auto closeKey = qScopeGuard([fd] { ::close(fd); });
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return KeyState::Damaged;
    if (!S_ISREG(st.st_mode))
        return refused(QStringLiteral("it is not a regular file"));
    if (st.st_uid != ::geteuid())
        return refused(QStringLiteral("it belongs to another user"));
    if (st.st_mode & 077)
        return refused(QStringLiteral("other users have access to it (chmod 600 makes it private)"));

    // One byte more than a key: a longer file is somebody else's or damaged, not ours to cut.
    unsigned char buffer[sizeof key.bytes + 1];
    size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    const bool whole = got == sizeof key.bytes;
    if (whole)
        memcpy(key.bytes, buffer, sizeof key.bytes);
    sodium_memzero(buffer, sizeof buffer);
    return whole ? KeyState::Ready : KeyState::Damaged;
}

[[noreturn]] void refuse(const QString& path)
{
    throw FileError(QStringLiteral("Unable to write to %1").arg(path));
}

// Makes the key once per user. The new key is written in full to a private temporary file and
// then linked to its name, so no reader ever sees half a key and a key that another instance
// made in the meantime is never replaced.
void createKey(const QString& keyDir, Key& key)
{
    const QString path = keyPath(keyDir);
    const QString absoluteDir = QDir(keyDir).absolutePath();
    const QByteArray dirName = QFile::encodeName(absoluteDir);
    if (!QFileInfo::exists(absoluteDir)) {
        QDir().mkpath(QFileInfo(absoluteDir).absolutePath());
        if (::mkdir(dirName.constData(), 0700) != 0 && errno != EEXIST)
            refuse(path);
        ::chmod(dirName.constData(), 0700);
    }

    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data()); // 0600
    if (fd < 0)
        refuse(path);
    randombytes_buf(key.bytes, sizeof key.bytes);
    size_t written = 0;
    while (written < sizeof key.bytes) {
        const ssize_t n = ::write(fd, key.bytes + written, sizeof key.bytes - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    const bool complete = written == sizeof key.bytes && ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = complete && ::link(temporary.constData(), QFile::encodeName(path).constData()) == 0;
    const int linkError = errno;
    ::unlink(temporary.constData());
    if (linked)
        return;
    if (complete && linkError == EEXIST && loadKey(path, key) == KeyState::Ready)
        return;
    refuse(path);
}

} // namespace

SecretStore::SecretStore(QString keyDir)
    : m_keyDir(std::move(keyDir))
{
}

QString SecretStore::defaultKeyDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/quorvane-remote");
}

QString SecretStore::seal(const QString& plain) const
{
    if (plain.isEmpty())
        return QString();
    initSodium();
    Key key;
    const QString path = keyPath(m_keyDir);
    QString problem;
    switch (loadKey(path, key, &problem)) {
    case KeyState::Ready:
        break;
    case KeyState::Missing:
        createKey(m_keyDir, key);
        break;
    case KeyState::Damaged:
        // Making a new key would lose every password sealed with the old one.
        throw FileError(QStringLiteral("The password key %1 cannot be read").arg(path));
    case KeyState::Refused:
        // Left where it is: it may be the user's own key, one chmod away from use.
        throw FileError(QStringLiteral("The password key %1 is not used: %2").arg(path, problem));
    }

    QByteArray message = plain.toUtf8();
    QByteArray sealed(headerSize + message.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<unsigned long long>(message.size()), nonce, key.bytes);
    sodium_memzero(message.data(), static_cast<size_t>(message.size()));
    return sealedPrefix + QString::fromLatin1(sealed.toBase64());
}

QString SecretStore::open(const QString& stored) const
{
    if (!looksSealed(stored))
        return stored;
    initSodium();
    Key key;
    // Without a key nothing can be opened, and a key made now could not open older values.
    if (loadKey(keyPath(m_keyDir), key) != KeyState::Ready)
        return stored;

    const QByteArray sealed = QByteArray::fromBase64Encoding(stored.sliced(sealedPrefix.size()).toLatin1(),
                                                             QByteArray::AbortOnBase64DecodingErrors)
                                  .decoded;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    QByteArray message(sealed.size() - headerSize, Qt::Uninitialized);
    if (crypto_secretbox_open_easy(
            reinterpret_cast<unsigned char*>(message.data()), nonce + crypto_secretbox_NONCEBYTES,
            static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES), nonce, key.bytes)
        != 0)
        return stored; // another user's key, or a damaged value: taken as the password itself
    QString plain = QString::fromUtf8(message);
    sodium_memzero(message.data(), static_cast<size_t>(message.size()));
    return plain;
}

bool SecretStore::looksSealed(const QString& stored)
{
    if (!stored.startsWith(sealedPrefix))
        return false;
    const QString encoded = stored.sliced(sealedPrefix.size());
    for (const QChar c : encoded) {
        if (c.unicode() > 0x7F)
            return false;
    }
    const auto result = QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return result && result.decoded.size() >= headerSize;
}
