/*
 * Builds the test parts that the environment asks for and ties them to the running program.
 * fromEnvironment() applies the idle wait, then creates trace, instrument, dialogs and control in
 * that order, because the later ones are handed the earlier ones. It also routes what the
 * instrument receives into the trace. watch() comes afterwards, once there is a window and a
 * connection to follow.
 */
#include "seam/TarsilTestSeam.h"

#include "seam/TarsilSimulatedInstrument.h"
#include "seam/TarsilTestControl.h"
#include "seam/TarsilTestDialogs.h"
#include "seam/TarsilTestTrace.h"
#include "device/DeviceProtocolSettings.h"
#include "device/USBConnectionState.h"
#include "sim/FtdiSimBus.h"

namespace {

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

TarsilTestSeam::TarsilTestSeam() = default;

TarsilTestSeam::~TarsilTestSeam()
{
    // The bus outlives the seam (it stays the process's backend): nothing may write to the
    // trace through it any more.
    if (m_instrument)
        m_instrument->setObserver(FtdiSimInstrumentWithBootloader::Observer());
}

void TarsilTestSeam::applyIdleWait(QString* error)
{
    const char* const name = "TARSIL_TEST_IDLE_WAIT_MS";
    // Tests for presence, not content: a variable that is set but empty reaches the number check
    // and is an error.
    if (!qEnvironmentVariableIsSet(name))
        return;
    const QString value = qEnvironmentVariable(name);
    bool ok = false;
    const int ms = value.toInt(&ok);
    // Values such as "0", "-5" and "1.5" all end here, and the default is left as it was.
    if (!ok || ms <= 0) {
        *error = QStringLiteral("%1: not a number of milliseconds above 0: \"%2\"").arg(QLatin1String(name), value);
        return;
    }
    DeviceProtocolSettings::instance().setIdleWaitDefault(ms);
}

std::unique_ptr<TarsilTestSeam> TarsilTestSeam::fromEnvironment(QString* error)
{
    // *error must be empty on entry, since each step's failure is recognised only by text in it.
    applyIdleWait(error);
    if (!error->isEmpty())
        return nullptr;
    // An early return below destroys this seam and with it the parts already created.
    std::unique_ptr<TarsilTestSeam> seam(new TarsilTestSeam);
    seam->m_trace = TarsilTestTrace::fromEnvironment(error);
    if (!error->isEmpty())
        return nullptr;
    seam->m_instrument = TarsilSimulatedInstrument::fromEnvironment(error);
    if (!error->isEmpty())
        return nullptr;
    seam->m_dialogs = TarsilTestDialogs::fromEnvironment(seam->m_trace, error);
    if (!error->isEmpty())
        return nullptr;
    // The control gets a plain pointer to the instrument; m_control is declared after
    // m_instrument, so it is destroyed first.
    seam->m_control = TarsilTestControl::fromEnvironment(seam->m_instrument.get(), seam->m_trace, error);
    if (!error->isEmpty())
        return nullptr;
    // The idle wait does not count here: with only that variable set the result is null without an
    // error, yet the setting is in effect.
    if (!seam->m_trace && !seam->m_instrument && !seam->m_dialogs && !seam->m_control)
        return nullptr;

    if (seam->m_trace && seam->m_instrument) {
        // The observer holds its own share of the trace and no reference to the seam.
        const std::shared_ptr<TarsilTestTrace> trace = seam->m_trace;
        seam->m_instrument->setObserver(
            [trace](FtdiSimInstrumentWithBootloader::Kind kind, quint8 command, const QByteArray& payload) {
                // Two hexadecimal digits with a leading zero: command 10 becomes "0a".
                const QString code = QStringLiteral("%1").arg(command, 2, 16, QLatin1Char('0'));
                switch (kind) {
                case FtdiSimInstrumentWithBootloader::Frame:
                    // Command 10 with the payload bytes 1 and 2 gives "0a 0102"; with no payload
                    // the trim removes the separating blank.
                    trace->write(QStringLiteral("request"), (code + QLatin1Char(' ') + hex(payload)).trimmed());
                    break;
                case FtdiSimInstrumentWithBootloader::Raw:
                    // An unlock text is a setting that is never written out: only its length.
                    trace->write(QStringLiteral("raw"),
                                 payload.isEmpty() ? code : code + QStringLiteral(" <%1 bytes>").arg(payload.size()));
                    break;
                case FtdiSimInstrumentWithBootloader::Handshake:
                    // A command byte, or the length of a payload (firmware pages are not copied).
                    trace->write(QStringLiteral("handshake"),
                                 payload.size() == 1 ? hex(payload) : QStringLiteral("<%1 bytes>").arg(payload.size()));
                    break;
                }
            });
    }
    return seam;
}

void TarsilTestSeam::watch(QMainWindow* window, USBConnectionState* connection, PackageFirmwareUpdater* updater)
{
    if (!m_trace)
        return;
    m_trace->watch(window, connection, updater);
    if (m_instrument) {
        // The baud rate the program set on the chip for the connection.
        TarsilSimulatedInstrument* instrument = m_instrument.get();
        const std::shared_ptr<TarsilTestTrace> trace = m_trace;
        QObject::connect(connection, &USBConnectionState::connectionStatusChanged, trace.get(), [trace, instrument, connection] {
            if (!connection->isConnected())
                return;
            const QStringList calls = instrument->bus().callLog();
            // Searched from the end, so that the last logged rate is written and not one from an
            // earlier connection.
            for (int i = calls.size() - 1; i >= 0; --i) {
                if (calls.at(i).startsWith(QLatin1String("setBaudRate("))) {
                    trace->write(QStringLiteral("link"), calls.at(i));
                    break;
                }
            }
        });
    }
    // Written last: when this line appears in the trace, the connections above are already made.
    m_trace->write(QStringLiteral("window"));
}
