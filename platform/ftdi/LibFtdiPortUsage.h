#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Whether another program has the serial device node of a chip's interface open.
//
// While the kernel's serial driver (ftdi_sio) is bound to an interface, the interface has a
// ttyUSB* child in sysfs and a /dev/ttyUSB* node. Taking the interface over detaches that
// driver, which the kernel allows even while a program has the node open: that program's port
// hangs up under it. So before a channel is opened, its node is looked up and every process's
// open files (/proc/<pid>/fd) are searched for it.
//
// A process whose open files cannot be listed (another user's, when not run as root) may or
// may not hold the node: it makes the answer Unknown, never Free.
class LibFtdiPortUsage
{
public:
    enum State {
        Free,   // no serial node, or no process holds it
        Held,   // a process holds the node open
        Unknown // no readable process holds it, but some processes could not be looked at
    };

    struct Result
    {
        State state = Free;
        QStringList nodes; // the interface's serial device nodes ("/dev/ttyUSB0")
        QString heldNode;  // Held: the node
        qint64 pid = 0;    // Held: the process that holds it
        int unreadable = 0; // processes whose open files could not be listed
    };

    // sysfsRoot: where the kernel lists USB devices and interfaces ("/sys/bus/usb/devices");
    // procRoot: the process list ("/proc"). bus, portPath ("1.4") and interfaceNumber name
    // the interface (0 for channel A or the only channel, 1 for channel B).
    static Result check(const QString& sysfsRoot, const QString& procRoot, int bus,
                        const QByteArray& portPath, int interfaceNumber);

    // The serial device nodes the kernel's driver made for the interface.
    static QStringList serialNodes(const QString& sysfsRoot, int bus, const QByteArray& portPath,
                                   int interfaceNumber);
};
