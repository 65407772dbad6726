/*
 * Finds the attached FTDI chips, presents each as one device with one or two sockets, and writes a
 * new identity into a chip's EEPROM. enumerate() groups the driver's list entries by location, and
 * create() turns each group into a device whose sockets remember their index in that list.
 * Purging, closing and preparing are passed on to the sockets, while CBUS set-up goes to the
 * primary one alone. programIdentity() bypasses the sockets and opens the chip itself.
 */
#include "device/USBFtdiDevice.h"

#include "device/DeviceEepromIdentity.h"
#include "ftdi/FtdiBackend.h"
#include "device/USBFtdiBufferedSocket.h"
#include "device/USBFtdiCbus.h"
#include "device/USBFtdiSocket.h"

#include <QMap>

#include <cstring>

namespace {

// A field filled to its last byte has no terminator, so the search for the end stops at size.
QString nodeString(const char* text, int size)
{
    return QString::fromLatin1(text, int(qstrnlen(text, uint(size))));
}

// At most maxLength characters as Latin-1 bytes; a character beyond Latin-1 ends the string.
QByteArray eepromString(const QString& text, int maxLength)
{
    QByteArray bytes;
    for (int i = 0; i < text.size() && i < maxLength; ++i) {
        const ushort c = text.at(i).unicode();
        if (c > 0xFF || c == 0)
            break;
        bytes.append(char(c));
    }
    return bytes;
}

} // namespace

USBFtdiDevice::USBFtdiDevice() {}

// Copies the pointers, not the sockets: a clone and its original work on the same sockets, so
// closing one closes the other.
USBFtdiDevice::USBFtdiDevice(const USBFtdiDevice& other) : Device(other), m_sockets(other.m_sockets)
{
}

USBFtdiDevice::~USBFtdiDevice() {}

DevicePtr USBFtdiDevice::clone() const
{
    return DevicePtr(new USBFtdiDevice(*this));
}

QVector<DevicePtr> USBFtdiDevice::enumerate(bool requirePrefix)
{
    QVector<DevicePtr> devices;
    const FtdiBackendPtr ftdi = FtdiBackend::instance();
    quint32 count = 0;
    if (ftdi->createDeviceInfoList(&count) != Ftdi::Ok || count == 0)
        return devices;
    QVector<Ftdi::DeviceListNode> nodes(static_cast<int>(count));
    // Entries the driver leaves unfilled stay zero and are dropped by the id test below.
    std::memset(nodes.data(), 0, sizeof(Ftdi::DeviceListNode) * count);
    if (ftdi->getDeviceInfoList(nodes.data(), &count) != Ftdi::Ok)
        return devices;

    // Group the channels of one physical chip: the two channels of an FT2232H differ only in
    // the low four bits of their location ids.
    QMap<quint32, QVector<ListEntry>> groups;
    for (int i = 0; i < int(count) && i < nodes.size(); ++i) {
        const Ftdi::DeviceListNode& node = nodes[i];
        if (node.id == 0)
            continue;
        // Channels at 0x21 and 0x22 both get the key 0x20 and form one group; other chips are
        // keyed by their full location. The map is sorted, so the devices come out in order of
        // location.
        const quint32 key = node.id == Ftdi::UsbId2232H ? (node.locId & 0xFFFFFFF0u) : node.locId;
        ListEntry entry;
        entry.node = node;
        entry.index = i;
        groups[key].append(entry);
    }

    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        // Null when the entries do not make up a complete chip; it is left out and the rest of the
        // bus is still reported.
        const USBFtdiDevicePtr device = create(it.value());
        if (!device)
            continue;
        if (requirePrefix && !device->hasSerialPrefix())
            continue;
        devices.append(device);
    }
    return devices;
}

USBFtdiDevicePtr USBFtdiDevice::create(const QVector<ListEntry>& group)
{
    if (group.isEmpty())
        return USBFtdiDevicePtr();
    const Ftdi::DeviceListNode& first = group.first().node;
    USBFtdiDevicePtr device(new USBFtdiDevice());
    device->setUsbId(int(first.id));
    QString serial = nodeString(first.serialNumber, sizeof(first.serialNumber));
    QString description = nodeString(first.description, sizeof(first.description));

    if (first.type == Ftdi::Chip2232H) {
        if (group.count() != 2)
            return USBFtdiDevicePtr();
        // The driver adds the channel letter to the serial number, and a space and the letter to
        // the description: ZK1234A and ZK1234B both become ZK1234.
        serial.chop(1);
        description.chop(2);
        QMap<QChar, int> byChannel;
        for (const ListEntry& e : group) {
            const QString s = nodeString(e.node.serialNumber, sizeof(e.node.serialNumber));
            // The last letter tells the channel, so the order of the entries does not matter. The
            // index kept is the position in the driver's list, by which the socket is opened
            // later.
            if (!s.isEmpty())
                byChannel[s.at(s.size() - 1)] = e.index;
        }
        // Both channels must be there: channel B carries the commands.
        if (!byChannel.contains(QLatin1Char('A')) || !byChannel.contains(QLatin1Char('B')))
            return USBFtdiDevicePtr();
        // B goes first and so becomes the primary socket, with A as the secondary one;
        // primarySocket(), secondarySockets() and the CBUS calls rely on this order.
        boost::shared_ptr<USBFtdiSocket> channelB(new USBFtdiSocket(byChannel[QLatin1Char('B')]));
        channelB->setFlags(USBFtdiSocket::FlagChannelB, true);
        device->m_sockets.append(channelB);
        device->m_sockets.append(
            DeviceISocketPtr(new USBFtdiBufferedSocket(byChannel[QLatin1Char('A')])));
    } else {
        if (group.count() != 1)
            return USBFtdiDevicePtr();
        device->m_sockets.append(DeviceISocketPtr(new USBFtdiSocket(group.first().index)));
    }
    device->setSerialNumber(serial);
    device->setDescription(description);
    // The channels of a two-channel chip differ in the low four bits only.
    device->setLocation(first.id == Ftdi::UsbId2232H ? (first.locId & 0xFFFFFFF0u) : first.locId);
    return device;
}

void USBFtdiDevice::cyclePortAndClose()
{
    // The copy shares the vector's data at little cost and keeps the sockets alive and the loop
    // valid even if m_sockets changes meanwhile.
    const QVector<DeviceISocketPtr> list = m_sockets;
    for (const DeviceISocketPtr& s : list)
        s->cyclePortAndClose();
}

void USBFtdiDevice::purge()
{
    const QVector<DeviceISocketPtr> list = m_sockets;
    for (const DeviceISocketPtr& s : list)
        s->purge();
}

// Clears channel A of a two-channel chip and leaves the buffers of the command channel alone; a
// device with one socket has nothing to purge here.
void USBFtdiDevice::purgeSecondarySockets()
{
    const QVector<DeviceISocketPtr> list = secondarySockets();
    for (const DeviceISocketPtr& s : list)
        s->purge();
}

void USBFtdiDevice::close()
{
    const QVector<DeviceISocketPtr> list = m_sockets;
    for (const DeviceISocketPtr& s : list)
        s->close();
}

QVector<DeviceISocketPtr> USBFtdiDevice::sockets() const
{
    return m_sockets;
}

DeviceISocketPtr USBFtdiDevice::socket(int index) const
{
    Q_ASSERT_X(index < m_sockets.count(), "USBFtdiDevice::socket", "index < m_sockets.count()");
    // Where asserts are compiled out, an index out of range gives a null pointer instead of a read
    // past the end.
    return m_sockets.value(index);
}

DeviceISocketPtr USBFtdiDevice::primarySocket() const
{
    Q_ASSERT_X(!m_sockets.isEmpty(), "USBFtdiDevice::primarySocket", "!m_sockets.isEmpty()");
    return m_sockets.value(0);
}

QVector<DeviceISocketPtr> USBFtdiDevice::secondarySockets() const
{
    return m_sockets.mid(1);
}

DeviceResult USBFtdiDevice::configureCbusOutputs()
{
    // On a two-channel chip this reaches channel B; the block socket of channel A does not support
    // CBUS set-up.
    return primarySocket()->configureCbusOutputs();
}

DeviceResult USBFtdiDevice::configureCbusCharger()
{
    return primarySocket()->configureCbusCharger();
}

void USBFtdiDevice::settleAndPurge()
{
    const QVector<DeviceISocketPtr> list = m_sockets;
    for (const DeviceISocketPtr& s : list)
        s->settleAndPurge();
}

void USBFtdiDevice::prepareForHandshake()
{
    const QVector<DeviceISocketPtr> list = m_sockets;
    for (const DeviceISocketPtr& s : list)
        s->prepareForHandshake();
}

void USBFtdiDevice::prepareForPackets()
{
    const QVector<DeviceISocketPtr> list = m_sockets;
    for (const DeviceISocketPtr& s : list)
        s->prepareForPackets();
}

// Works on a handle of its own, which every path below closes again. The current EEPROM contents
// are read first and then changed, so fields not set here keep the values they had. Each chip
// family has its own fields, hence the separate branches.
DeviceResult USBFtdiDevice::programIdentity(const DeviceEepromIdentity& identity)
{
    const FtdiBackendPtr ftdi = FtdiBackend::instance();
    Ftdi::Handle h = nullptr;
    QString detail;
    Ftdi::Status status = ftdi->open(primarySocket()->deviceIndex(), &h, &detail);
    if (status != Ftdi::Ok)
        return USBFtdiSocket::resultOf(status, detail);

    quint32 chipType = Ftdi::ChipUnknown;
    status = ftdi->getDeviceInfo(h, &chipType, nullptr, nullptr, nullptr);
    if (status != Ftdi::Ok) {
        ftdi->close(h);
        return USBFtdiSocket::resultOf(status);
    }

    // Longer texts are cut: a serial number of 20 characters keeps its first 16.
    const QByteArray description = eepromString(identity.description, 63);
    const QByteArray serialNumber = eepromString(identity.serialNumber, 16);

    if (chipType == Ftdi::Chip232R) {
        Ftdi::ProgramData d;
        // The signatures and the version tell the driver which structure layout it is given, so
        // they are set before the read.
        d.signature1 = 0x00000000u;
        d.signature2 = 0xFFFFFFFFu;
        d.version = Ftdi::ProgramDataFor232R;
        status = ftdi->eeRead(h, &d);
        if (status == Ftdi::Ok) {
            d.description = description;
            d.serialNumber = serialNumber;
            d.pullDownEnableR = 1;
            d.serNumEnableR = 1;
            d.rIsD2XX = 1;
            d.cbusR[0] = USBFtdiCbus::RTxRxLed;
            d.maxPower = identity.maxPower;
            d.selfPowered = identity.selfPowered ? 1 : 0;
            // Must follow the general settings, because it takes back the pull-down set above.
            // Without this option CBUS 3 keeps the function read from the EEPROM.
            if (identity.cbus3AsIo) {
                d.cbusR[3] = USBFtdiCbus::RIoMode;
                d.pullDownEnableR = 0;
                d.remoteWakeup = 0;
            }
            status = ftdi->eeProgram(h, d);
        }
    } else if (chipType == Ftdi::Chip232H || chipType == Ftdi::Chip2232H) {
        const quint32 version = chipType == Ftdi::Chip232H ? Ftdi::ProgramDataFor232H
                                                           : Ftdi::ProgramDataFor2232H;
        Ftdi::ProgramData d;
        d.signature1 = 0x00000000u;
        d.signature2 = 0xFFFFFFFFu;
        d.version = version;
        status = ftdi->eeRead(h, &d);
        // A blank EEPROM is no failure here: default contents take the place of what would have
        // been read, and programming goes on. Any other read error skips the write.
        if (status == Ftdi::EepromNotProgrammed) {
            d = Ftdi::ProgramData::defaults(version);
            status = Ftdi::Ok;
        }
        if (status == Ftdi::Ok) {
            d.usbVersionEnable = 1;
            d.usbVersion = 0x0200;
            d.description = description;
            d.serialNumber = serialNumber;
            d.maxPower = identity.maxPower;
            d.selfPowered = identity.selfPowered ? 1 : 0;
            if (chipType == Ftdi::Chip232H) {
                d.pullDownEnableH = 1;
                d.serNumEnableH = 1;
                d.acSlowSlewH = 0;
                d.acDriveCurrentH = 16;
                d.adSlowSlewH = 0;
                d.adDriveCurrentH = 16;
                d.cbusH[8] = USBFtdiCbus::HPowerEnable;
                d.cbusH[9] = USBFtdiCbus::HPowerEnable;
                d.isFifoH = 1;
                d.isFifoTarH = 0;
                d.isFastSerH = 0;
                d.isFT1248H = 0;
                d.isVCPH = 0;
                d.powerSaveEnableH = 0;
            } else {
                d.pullDownEnable7 = 1;
                d.serNumEnable7 = 1;
                d.alSlowSlew = 0;
                d.alDriveCurrent = 16;
                d.ahSlowSlew = 0;
                d.ahDriveCurrent = 16;
                d.blSlowSlew = 0;
                d.blDriveCurrent = 16;
                d.bhSlowSlew = 0;
                d.bhDriveCurrent = 16;
                // Channel A becomes a FIFO, as its block socket needs, while channel B has all its
                // FIFO and fast serial modes off and stays a plain serial port for the commands.
                d.ifaIsFifo7 = 1;
                d.ifaIsFifoTar7 = 0;
                d.ifaIsFastSer7 = 0;
                d.aIsVCP7 = 0;
                d.ifbIsFifo7 = 0;
                d.ifbIsFifoTar7 = 0;
                d.ifbIsFastSer7 = 0;
                d.bIsVCP7 = 0;
                d.powerSaveEnable = 0;
            }
            status = ftdi->eeProgram(h, d);
        }
    } else if (chipType == Ftdi::ChipX) {
        Ftdi::XEeprom x;
        // FT-X chips use a structure of their own, and its type must be filled in before the read.
        x.deviceType = Ftdi::ChipX;
        status = ftdi->eepromRead(h, &x);
        if (status != Ftdi::Ok) {
            ftdi->close(h);
            return USBFtdiSocket::resultOf(status);
        }
        x.description = description;
        x.serialNumber = serialNumber;
        x.serNumEnable = 1;
        x.maxPower = identity.maxPower;
        x.selfPowered = identity.selfPowered ? 1 : 0;
        x.deactivateSleep = 1;
        x.driverType = 0;
        // The charger set has charger detection on CBUS 0, power enable on 1 and 3 and sleep on 2;
        // the alternate set has power enable on 0, the LED on 1 and leaves 2 and 3 floating.
        const USBFtdiCbus::XPinSet& pins =
            identity.alternatePinSet ? USBFtdiCbus::XAlternate : USBFtdiCbus::XCharger;
        for (int pin = 0; pin < 4; ++pin)
            x.cbus[pin] = pins.pin[pin];
        if (identity.alternatePinSet) {
            x.pullDownEnable = 1;
            x.batteryChargeEnable = 1;
            x.forcePowerEnable = 1;
        } else {
            x.pullDownEnable = 0;
            x.batteryChargeEnable = 1;
            x.forcePowerEnable = 0;
        }
        status = ftdi->eepromProgram(h, x);
    } else {
        // A chip type without a known EEPROM layout: write nothing and leave the port as it is.
        ftdi->close(h);
        return USBFtdiSocket::resultOf(Ftdi::NotSupported);
    }

    // Cycling acts like replugging, so the host reads the new identity. The list index and serial
    // number held by this object may then be out of date, and the bus has to be enumerated again.
    // After a failed write the port is left alone.
    if (status == Ftdi::Ok)
        ftdi->cyclePort(h);
    ftdi->close(h);
    return USBFtdiSocket::resultOf(status);
}
