#include "ui/UIInfoTip.h"

#include "ui/UIIUserInput.h"

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

// The tip icons are compiled into the library; a static library needs them registered by hand.
static void registerTipPictures()
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        Q_INIT_RESOURCE(ui);
    }
}

const char* const UIInfoTip::PropertyName = "InfoTip";

QVariant UIInfoTip::identity(const QWidget* widget)
{
    return QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(widget));
}

UIInfoTip::UIInfoTip(int kind, QWidget* widget, const QString& message, int timeoutMs)
{
    show(kind, widget, message, timeoutMs);
}

UIInfoTip::UIInfoTip(int kind, UIIUserInput* input, const QString& message, int timeoutMs)
{
    QWidget* widget = input ? qobject_cast<QWidget*>(input->object()) : nullptr;
    Q_ASSERT_X(widget, "UIInfoTip", "the input is not a widget");
    if (widget)
        show(kind, widget, message, timeoutMs);
}

void UIInfoTip::show(int kind, QWidget* widget, const QString& message, int timeoutMs)
{
    QWidget* parent = widget ? widget->parentWidget() : nullptr;
    if (!parent)
        return;

    const QVariant id = identity(widget);
    const QObjectList children = parent->children();
    for (QObject* child : children) {
        const QVariant owner = child->property(PropertyName);
        if (owner.isValid() && owner == id)
            delete child;
    }

    const char* picture = nullptr;
    switch (kind) {
    case Remove:
        return;
    case Error:
        picture = ":/rc/error_small.png";
        break;
    case Information:
        picture = ":/rc/info_small.png";
        break;
    default:
        Q_ASSERT_X(false, "UIInfoTip", "unknown tip kind");
        return;
    }

    registerTipPictures();
    const QPixmap pixmap(QString::fromLatin1(picture));
    QLabel* label = new QLabel(parent);
    label->setPixmap(pixmap);
    label->setFrameRect(pixmap.rect());
    // Only the picture's square belongs to the tip: a larger label would cover its neighbours
    // and take their mouse clicks.
    label->resize(pixmap.size());
    label->setToolTip(message);
    label->setProperty(PropertyName, id);
    label->move(widget->mapToParent(QPoint(-12, -8)));
    label->show();

    if (timeoutMs != -1)
        QTimer::singleShot(timeoutMs, label, &QObject::deleteLater);
    // A tip never outlives its widget: another widget made later at the same address would
    // otherwise inherit it.
    QObject::connect(widget, &QObject::destroyed, label, &QObject::deleteLater);
}
