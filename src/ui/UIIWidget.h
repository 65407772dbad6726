// An input that is a widget of its own and may have a buddy (its label).
#pragma once

#include "ui/UIIUserInput.h"

class UIIWidget : public UIIUserInput
{
public:
    // The widget enabled and disabled together with the input; a later call replaces it.
    virtual void setBuddy(QWidget* buddy) = 0;
};
