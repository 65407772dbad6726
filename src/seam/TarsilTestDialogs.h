#pragma once

#include "ui/UIQtDialogs.h"

#include <memory>

class TarsilTestTrace;

// Test-only: answers the firmware update question ("Firmware update", Yes or No) from the
// environment variable TARSIL_TEST_FIRMWARE_ANSWER ("yes" or "no") without showing it; every
// other box and file dialog is shown as usual. The question is written to the trace, if any.
class TarsilTestDialogs : public UIQtDialogs
{
public:
    static const char* const EnvironmentVariable; // TARSIL_TEST_FIRMWARE_ANSWER

    // The dialogs the variable asks for, installed; null without it, and null with *error for
    // a value other than "yes" or "no".
    static std::unique_ptr<TarsilTestDialogs> fromEnvironment(const std::shared_ptr<TarsilTestTrace>& trace,
                                                              QString* error);
    ~TarsilTestDialogs() override;

    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;

private:
    TarsilTestDialogs(QMessageBox::StandardButton answer, const std::shared_ptr<TarsilTestTrace>& trace);

    QMessageBox::StandardButton m_answer;
    std::shared_ptr<TarsilTestTrace> m_trace;
    UIIDialogs* m_previous;
};
