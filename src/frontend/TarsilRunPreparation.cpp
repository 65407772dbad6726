#include "frontend/TarsilRunPreparation.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

namespace {

const char* const Name = "tarsilRunPreparation";

// Who goes on once the running preparation is done.
struct Waiter
{
    bool guarded;
    QPointer<QObject> context;
    std::function<void()> then;
};

// Holds the preparation as a child of the dispatcher, so that it ends with it. The one in place
// carries the name; one that was replaced while it ran has none and goes once it has ended.
class Holder : public QObject
{
public:
    Holder(QObject* parent, const TarsilRunPreparation::Preparation& run, const QString& status)
        : QObject(parent), run(run), status(status)
    {
        setObjectName(QLatin1String(Name));
    }

    bool isInPlace() const { return objectName() == QLatin1String(Name); }

    TarsilRunPreparation::Preparation run;
    QString status;
    bool running = false;
    QList<Waiter> waiters;
};

Holder* inPlace(QObject* dispatcher)
{
    return dispatcher ? dispatcher->findChild<Holder*>(QLatin1String(Name), Qt::FindDirectChildrenOnly)
                      : nullptr;
}

Holder* running(QObject* dispatcher)
{
    if (!dispatcher)
        return nullptr;
    for (QObject* child : dispatcher->children()) {
        auto* preparation = dynamic_cast<Holder*>(child);
        if (preparation && preparation->running)
            return preparation;
    }
    return nullptr;
}

void finish(const QPointer<Holder>& preparation)
{
    // Its dispatcher is gone, and with it the instrument whose run waited.
    if (!preparation || !preparation->running)
        return;
    preparation->running = false;
    const QList<Waiter> waiters = preparation->waiters;
    preparation->waiters.clear();
    if (!preparation->isInPlace())
        preparation->deleteLater();
    for (const Waiter& waiter : waiters) {
        if (waiter.guarded && !waiter.context)
            continue;
        waiter.then();
    }
}

} // namespace

void TarsilRunPreparation::set(QObject* dispatcher, const Preparation& preparation, const QString& status)
{
    if (!dispatcher)
        return;
    if (Holder* old = inPlace(dispatcher)) {
        old->setObjectName(QString());
        // One that is running goes once it has ended: its waiters still go on then.
        if (!old->running)
            delete old;
    }
    if (preparation)
        new Holder(dispatcher, preparation, status);
}

QString TarsilRunPreparation::status(QObject* dispatcher)
{
    if (const Holder* preparation = running(dispatcher))
        return preparation->status;
    const Holder* preparation = inPlace(dispatcher);
    return preparation ? preparation->status : QString();
}

bool TarsilRunPreparation::isRunning(QObject* dispatcher)
{
    return running(dispatcher) != nullptr;
}

void TarsilRunPreparation::drop(QObject* dispatcher)
{
    if (!dispatcher)
        return;
    for (QObject* child : dispatcher->children()) {
        if (auto* preparation = dynamic_cast<Holder*>(child)) {
            preparation->running = false;
            preparation->waiters.clear();
            preparation->setObjectName(QString());
            preparation->deleteLater();
        }
    }
}

void TarsilRunPreparation::prepare(QObject* dispatcher, QObject* context, const std::function<void()>& then)
{
    const Waiter waiter{context != nullptr, QPointer<QObject>(context), then ? then : std::function<void()>([] {})};
    if (Holder* busy = running(dispatcher)) {
        busy->waiters << waiter;
        return;
    }
    Holder* preparation = inPlace(dispatcher);
    if (!preparation) {
        waiter.then();
        return;
    }
    preparation->running = true;
    preparation->waiters << waiter;
    const QPointer<Holder> guard(preparation);
    const auto called = std::make_shared<bool>(false);
    const Done done = [guard, called] {
        if (*called)
            return;
        *called = true;
        finish(guard);
    };
    // A copy: the preparation may replace or remove itself while it runs.
    const Preparation run = preparation->run;
    run(done);
}
