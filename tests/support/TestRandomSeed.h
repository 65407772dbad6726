#pragma once

#include <QRandomGenerator>
#include <QString>
#include <QtGlobal>

// The seed of a random test: its fixed value, unless TARSIL_RANDOM_SEED names another to replay
// a run. The seed in use is printed, so that a failing run can be replayed.
inline quint32 testRandomSeed(quint32 fixed)
{
    bool fromEnvironment = false;
    const quint32 chosen = qEnvironmentVariable("TARSIL_RANDOM_SEED").toUInt(&fromEnvironment);
    const quint32 seed = fromEnvironment ? chosen : fixed;
    qInfo("seed %u", seed);
    return seed;
}
