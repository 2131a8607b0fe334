#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// A small file system of the test's own, for what could write without end: a tmpfs of `bytes`,
// mounted in a mount namespace of the test's main thread (made private, so nothing reaches the
// machine's own mounts). Needs root, as CI runs; elsewhere mount() says why not.
class SmallDisk
{
public:
    SmallDisk() = default;
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_dir.path().toLocal8Bit().constData(), MNT_DETACH);
    }

    bool mount(qint64 bytes, QString* why)
    {
        static bool own = false;
        if (!own) {
            if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0
                || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                *why = QStringLiteral("a file system of the test's own needs root (a mount namespace)");
                return false;
            }
            own = true;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes);
        if (!m_dir.isValid()
            || ::mount("tmpfs", m_dir.path().toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            *why = QStringLiteral("cannot mount a tmpfs");
            return false;
        }
        m_mounted = true;
        return true;
    }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};
