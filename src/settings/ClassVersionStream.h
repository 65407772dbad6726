// The versioned stream form of a value class: a signed 32-bit class version (1) ahead of the
// value-set stream form of Properties. Every value class that streams itself writes and reads
// through here, so the version is written, checked and reported in one place.
//
//     void Foo::write(QDataStream& s) const { ClassVersionStream::write(s, *this); }
//     void Foo::read(QDataStream& s) { ClassVersionStream::read(s, *this, __FILE__, __LINE__); }
#pragma once

#include <Properties>

#include <QDataStream>

class ClassVersionStream
{
public:
    enum { Version = 1 };

    // Writes the class version, then the value-set form (Properties' own write, never an
    // override of it).
    template <class Traits>
    static void write(QDataStream& stream, const Properties<Traits>& set)
    {
        stream << qint32(Version);
        set.Properties<Traits>::write(stream);
    }

    // Reads and checks the class version, then the value-set form. Another class version
    // throws StreamableVersionException carrying the file name of sourceFile (the caller's
    // __FILE__, without its folders), line and the version read; nothing else is read and the
    // values are left as they were.
    template <class Traits>
    static void read(QDataStream& stream, Properties<Traits>& set, const char* sourceFile, int line)
    {
        readVersion(stream, sourceFile, line);
        set.Properties<Traits>::read(stream);
    }

private:
    static void readVersion(QDataStream& stream, const char* sourceFile, int line);
};
