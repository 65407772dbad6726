#pragma once

#include <boost/shared_ptr.hpp>

#include <QList>

class TarsilRequestDispatcherBase;

// One action of a Document's pre-start, post-start or post-stop list: the family dispatcher
// runs it around a run, and the action sends its requests through that dispatcher.
class TarsilIScriptAction
{
public:
    virtual ~TarsilIScriptAction() {}
    virtual void execute(TarsilRequestDispatcherBase* dispatcher) = 0;
};

typedef boost::shared_ptr<TarsilIScriptAction> TarsilIScriptActionPtr;
typedef QList<TarsilIScriptActionPtr> TarsilScriptActionList;
