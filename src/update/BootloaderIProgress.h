#pragma once

#include <QString>

// Told how writing a secondary image goes.
class BootloaderIProgress
{
public:
    virtual ~BootloaderIProgress() {}

    virtual void setProgress(const QString& text, int percent) = 0;
    virtual void finish() = 0;
};
