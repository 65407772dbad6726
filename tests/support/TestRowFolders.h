// Folders of a test row's own: the user's settings and data folders (XDG_CONFIG_HOME,
// XDG_DATA_HOME) in a new temporary folder, made in init() and removed in cleanup(), so that
// what one row stores (settings, update packages, files) no other row sees, whatever their order.
// QSettings takes the user settings folder once per process, so it is pointed there too.
//
//     void init() { QVERIFY(m_row.make()); }
//     void cleanup() { m_row.remove(); }
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class TestRowFolders
{
public:
    ~TestRowFolders() { remove(); }

    bool make()
    {
        remove();
        m_folder.reset(new QTemporaryDir);
        if (!m_folder->isValid() || !QDir(m_folder->path()).mkpath(QStringLiteral("config"))
            || !QDir(m_folder->path()).mkpath(QStringLiteral("data")))
            return false;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configPath()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataPath()));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configPath());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configPath());
        return true;
    }

    void remove() { m_folder.reset(); }

    // The row's folder, and its settings and data folders in it.
    QString path() const { return m_folder ? m_folder->path() : QString(); }
    QString configPath() const { return path() + QStringLiteral("/config"); }
    QString dataPath() const { return path() + QStringLiteral("/data"); }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};
