#include "frontend/TarsilRunPreparation.h"

#include <QObject>
#include <QPointer>

namespace {

const char* const Name = "tarsilRunPreparation";

// Holds the preparation as a child of the dispatcher, so that it ends with it.
class Preparation : public QObject
{
public:
    Preparation(QObject* parent, const std::function<void()>& run, const QString& status)
        : QObject(parent), run(run), status(status)
    {
        setObjectName(QLatin1String(Name));
    }

    std::function<void()> run;
    QString status;
    bool running = false;
};

Preparation* preparationOf(QObject* dispatcher)
{
    return dispatcher ? dispatcher->findChild<Preparation*>(QLatin1String(Name), Qt::FindDirectChildrenOnly)
                      : nullptr;
}

} // namespace

void TarsilRunPreparation::set(QObject* dispatcher, const std::function<void()>& preparation, const QString& status)
{
    if (!dispatcher)
        return;
    if (Preparation* old = preparationOf(dispatcher)) {
        // One that is running goes once it has returned.
        old->setObjectName(QString());
        if (old->running)
            old->deleteLater();
        else
            delete old;
    }
    if (preparation)
        new Preparation(dispatcher, preparation, status);
}

QString TarsilRunPreparation::status(QObject* dispatcher)
{
    const Preparation* preparation = preparationOf(dispatcher);
    return preparation && !preparation->running ? preparation->status : QString();
}

void TarsilRunPreparation::prepare(QObject* dispatcher)
{
    QPointer<Preparation> preparation = preparationOf(dispatcher);
    if (!preparation || preparation->running)
        return;
    preparation->running = true;
    // A copy: the preparation may replace or remove itself.
    const std::function<void()> run = preparation->run;
    run();
    if (preparation)
        preparation->running = false;
}
