/*
 * Answers one particular question box, the firmware update one, from an environment variable, and
 * leaves every other box to the UIQtDialogs base class. The constructor puts the object in place
 * through UIDialogs::install() and keeps the pointer that call returns; the destructor installs
 * that pointer again. Objects that install themselves this way must therefore be destroyed in the
 * reverse order of their construction.
 */
#include "seam/TarsilTestDialogs.h"

#include "seam/TarsilTestTrace.h"
#include "ui/UIDialogs.h"

const char* const TarsilTestDialogs::EnvironmentVariable = "TARSIL_TEST_FIRMWARE_ANSWER";

std::unique_ptr<TarsilTestDialogs> TarsilTestDialogs::fromEnvironment(const std::shared_ptr<TarsilTestTrace>& trace,
                                                                      QString* error)
{
    // Trimmed and lower-cased before the checks, so " Yes " counts as yes and a value of blanks
    // counts as no variable at all.
    const QString value = qEnvironmentVariable(EnvironmentVariable).trimmed().toLower();
    if (value.isEmpty())
        return nullptr;
    if (value != QLatin1String("yes") && value != QLatin1String("no")) {
        *error = QStringLiteral("%1: \"%2\" is neither yes nor no").arg(QLatin1String(EnvironmentVariable), value);
        return nullptr;
    }
    return std::unique_ptr<TarsilTestDialogs>(
        new TarsilTestDialogs(value == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No, trace));
}

TarsilTestDialogs::TarsilTestDialogs(QMessageBox::StandardButton answer, const std::shared_ptr<TarsilTestTrace>& trace)
    : m_answer(answer), m_trace(trace), m_previous(UIDialogs::install(this))
{
}

TarsilTestDialogs::~TarsilTestDialogs()
{
    UIDialogs::install(m_previous);
}

QMessageBox::StandardButton TarsilTestDialogs::message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                       const QString& text, QMessageBox::StandardButtons buttons,
                                                       QMessageBox::StandardButton defaultButton)
{
    // Icon and title must both match literally; a question under another title is shown and waits
    // for a user.
    if (icon != QMessageBox::Question || title != QLatin1String("Firmware update"))
        return UIQtDialogs::message(parent, icon, title, text, buttons, defaultButton);
    if (m_trace)
        m_trace->write(QStringLiteral("question"),
                       title + QStringLiteral(": ") + text
                           + (m_answer == QMessageBox::Yes ? QStringLiteral(" -> yes") : QStringLiteral(" -> no")));
    // The offered buttons and the default are not consulted, so the caller must expect Yes or No.
    return m_answer;
}
