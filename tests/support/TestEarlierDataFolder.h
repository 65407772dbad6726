// What the tests and the benchmark of a data folder without a record put there: many folders of
// the user's under work folders' names (".unpack-" or ".import-" and six letters or digits),
// files written with the system's calls (30,000 folders are made in moments), a manifest of
// many entries that reads as one, an earlier install's files, and an import's "ready".
#pragma once

#include "update/FileCrc32.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace TestEarlierDataFolder {

// Six letters or digits for number (0 to 62^6 - 1), each number its own.
inline QByteArray sixLetters(int number)
{
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name(6, 'A');
    for (int i = 5; i >= 0; --i, number /= 62)
        name[i] = Letters[number % 62];
    return name;
}

// Writes bytes into a new file at path (made with its folder when folder is given); false when
// either cannot be made or written.
inline bool plant(const QByteArray& path, const QByteArray& bytes, const QByteArray& folder = QByteArray())
{
    if (!folder.isEmpty() && ::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST)
        return false;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    return ::close(fd) == 0 && ok;
}

// A manifest of about size bytes that reads as one: file entries "f0", "f1", ...
inline QByteArray largeManifest(qint64 size)
{
    QByteArray manifest = "<m><version Value=\"2\"/>";
    for (int i = 0; manifest.size() < size - 64; ++i)
        manifest += "<file Name=\"f" + QByteArray::number(i) + "\" Checksum=\"1\"/>";
    return manifest + "</m>";
}

// The files an earlier install left in a data folder: its manifest (naming the program, the
// helper "helper.bin" and the device package 8/1 by their checksums) and those packages.
inline QMap<QString, QByteArray> earlierSet()
{
    const QByteArray program("#!earlier program\n"), helper("earlier helper bytes"), device("device 8/1");
    const QByteArray manifest =
        QStringLiteral("<m><version Value=\"2\"/><app MajorVersion=\"8\" MinorVersion=\"1\" Checksum=\"%1\"/>"
                       "<file Name=\"helper.bin\" Checksum=\"%2\"/><firmware DeviceID=\"8\" DeviceVersion=\"1\" "
                       "MajorVersion=\"1\" MinorVersion=\"0\" Checksum=\"%3\"/></m>")
            .arg(bytesCrc32(program))
            .arg(bytesCrc32(helper))
            .arg(bytesCrc32(device))
            .toUtf8();
    return {{"Tarsil.pkm", manifest}, {"Tarsil.pkg", program}, {"helper.bin.pkg", helper}, {"000801.pkg", device}};
}

// The "ready" of an import that lists the files given (name and content): the number of files,
// then a line each with its CRC-32 in hexadecimal, its size and its name.
inline QByteArray readyListing(const QMap<QString, QByteArray>& files)
{
    QByteArray text = QByteArray::number(files.size()) + '\n';
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        text += QByteArray::number(bytesCrc32(it.value()), 16) + ' ' + QByteArray::number(it.value().size()) + ' '
                + QUrl::toPercentEncoding(it.key()) + '\n';
    return text;
}

} // namespace TestEarlierDataFolder
