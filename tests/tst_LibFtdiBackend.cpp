// The libftdi1 backend on a machine without instruments.
#include "ftdi/FtdiBackend.h"
#include "ftdi/LibFtdiBackend.h"
#include "device/USBFtdiDevice.h"
#include "device/USBFtdiSocket.h"

#include <QtTest>

class tst_LibFtdiBackend : public QObject
{
    Q_OBJECT
private slots:
    void isTheDefaultBackend();
    void listsNoDevicesWithoutError();
    void refusesUnknownIndexesAndHandles();
};

void tst_LibFtdiBackend::isTheDefaultBackend()
{
    FtdiBackend::setInstance(FtdiBackendPtr());
    QVERIFY(dynamic_cast<LibFtdiBackend*>(FtdiBackend::instance().get()));
}

void tst_LibFtdiBackend::listsNoDevicesWithoutError()
{
    // Without a USB bus there is nothing to find; with one, whatever is found is listed.
    const bool noBus = !QFile::exists(QStringLiteral("/dev/bus/usb"));
    LibFtdiBackend backend;
    quint32 count = 99;
    QCOMPARE(backend.createDeviceInfoList(&count), Ftdi::Status(Ftdi::Ok));
    if (noBus)
        QCOMPARE(count, 0u);
    QVector<Ftdi::DeviceListNode> nodes(static_cast<int>(count) + 1);
    quint32 filled = quint32(nodes.size());
    QCOMPARE(backend.getDeviceInfoList(nodes.data(), &filled), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(filled, count);

    FtdiBackend::setInstance(FtdiBackendPtr());
    if (noBus) {
        QVERIFY(USBFtdiDevice::enumerate(true).isEmpty());
        QVERIFY(USBFtdiDevice::enumerate(false).isEmpty());
    }
}

void tst_LibFtdiBackend::refusesUnknownIndexesAndHandles()
{
    LibFtdiBackend backend;
    Ftdi::Handle handle = nullptr;
    QString detail;
    QCOMPARE(backend.open(1000, &handle, &detail), Ftdi::Status(Ftdi::DeviceNotFound));
    QVERIFY(!handle);
    // Handles never handed out: none, the first number the backend would hand out, and an
    // address.
    int dummy = 0;
    const QVector<Ftdi::Handle> unknown{ nullptr, reinterpret_cast<Ftdi::Handle>(quintptr(1)),
                                         &dummy };
    for (Ftdi::Handle h : unknown) {
        quint32 rx = 0;
        QCOMPARE(backend.getQueueStatus(h, &rx), Ftdi::Status(Ftdi::InvalidHandle));
        QCOMPARE(backend.setBaudRate(h, 500000), Ftdi::Status(Ftdi::InvalidHandle));
        QCOMPARE(backend.purge(h, Ftdi::PurgeRx | Ftdi::PurgeTx), Ftdi::Status(Ftdi::InvalidHandle));
        QCOMPARE(backend.close(h), Ftdi::Status(Ftdi::InvalidHandle));
        quint32 done = 7;
        char byte = 0;
        QCOMPARE(backend.read(h, &byte, 1, &done), Ftdi::Status(Ftdi::InvalidHandle));
        QCOMPARE(done, 0u);
        done = 7;
        QCOMPARE(backend.write(h, &byte, 1, &done), Ftdi::Status(Ftdi::InvalidHandle));
    }

    // A socket on the default backend with no instrument attached.
    FtdiBackend::setInstance(FtdiBackendPtr());
    USBFtdiSocket socket(1000);
    const DeviceResult r = socket.open(500000);
    QVERIFY(!r.isOk());
    QCOMPARE(r.message(), QStringLiteral("Device not found"));
    QVERIFY(!socket.isOpen());
}

QTEST_GUILESS_MAIN(tst_LibFtdiBackend)
#include "tst_LibFtdiBackend.moc"
