#pragma once

#include <QString>
#include <QStringList>

// The example scripts shipped with the program: one folder per instrument family below an
// "examples" folder, named as the simulated-instrument seam names the families ("tarsil1",
// "tarsil2", "alto", "generic", "trio", "calma", "wavo", "ondo"). The "examples" folder is
// looked for next to the executable (a build tree, or a copied program folder), then in
// "../share/tarsil/examples" from it (an installed program).
class TarsilScriptExamples
{
public:
    // The name of a family's folder; empty for a family without scripts (Tarsil Mod, 0).
    static QString familyFolderName(int family);
    // The folders where the "examples" folder is looked for, in order.
    static QStringList candidateRoots();
    // The existing example folder of the family, absolute; empty when there is none.
    static QString folder(int family);
};
