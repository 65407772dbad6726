#include "app/TarsilSignatureRead.h"

#include "update/BootloaderInformationRead.h"

namespace {

const int BootloaderExitPauseMs = 500;
// Reads of the signature before the instrument counts as not answering.
const int SignatureTries = 3;

} // namespace

TarsilSignatureRead::TarsilSignatureRead(QObject* parent) : QObject(parent) {}

TarsilSignatureRead::~TarsilSignatureRead()
{
    cancel();
}

void TarsilSignatureRead::start(DeviceDriver* driver)
{
    cancel();
    auto* read = new BootloaderInformationRead(driver, BootloaderExitPauseMs, this);
    read->setTries(SignatureTries);
    m_pRead = read;
    // The bootloader's answer to the exit is not looked at: an instrument running its
    // application may not answer it at all.
    connect(read, &BootloaderInformationRead::finished, this, [this, read] {
        const DeviceResult result = read->result();
        m_pRead = nullptr;
        read->deleteLater();
        emit finished(result);
    });
    read->start();
}

void TarsilSignatureRead::cancel()
{
    if (BootloaderInformationRead* read = m_pRead) {
        m_pRead = nullptr;
        read->cancel();
        read->deleteLater();
    }
}

QString TarsilSignatureRead::refusal(const DeviceResult& failure)
{
    return QStringLiteral("Unable to obtaine device signature:\n%1").arg(failure.message());
}
