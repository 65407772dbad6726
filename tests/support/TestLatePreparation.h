// A run preparation (TarsilRunPreparation) that finishes when the test says so, as one that
// waits for replies does: it counts its runs and keeps their done callbacks, which the test
// calls in turn (pending.takeFirst()()).
//
//     TestLatePreparation late;
//     TarsilRunPreparation::set(dispatcher, late.callable());
//     ... start a run: late.runs is 1, the run waits ...
//     late.pending.takeFirst()();
//
// It must outlive the dispatcher's preparation, or be replaced in it first.
#pragma once

#include "frontend/TarsilRunPreparation.h"

#include <QList>

struct TestLatePreparation
{
    int runs = 0;
    QList<TarsilRunPreparation::Done> pending;

    TarsilRunPreparation::Preparation callable()
    {
        return [this](TarsilRunPreparation::Done done) {
            ++runs;
            pending << done;
        };
    }
};
