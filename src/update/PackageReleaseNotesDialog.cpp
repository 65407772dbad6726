#include "update/PackageReleaseNotesDialog.h"

#include "update/PackageReleaseNotesBrowser.h"
#include "update/PackageReleaseNotesDocument.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

PackageReleaseNotesDialog::PackageReleaseNotesDialog(QWidget* parent, const QString& notes) : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    setWindowTitle(QStringLiteral("Release Notes"));
    resize(600, 400);

    auto* layout = new QVBoxLayout(this);
    auto* browser = new PackageReleaseNotesBrowser(this);
    browser->setReadOnly(true);
    browser->setAcceptRichText(true);
    // The notes come from the update server: they show as text with a few formats (no link), and
    // nothing they name is loaded.
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    browser->setSearchPaths(QStringList());
    // Filled before the browser takes it: the browser's cursor, and with it the view, then start
    // at the notes' first line (filling it in place moves them to the end).
    auto* document = new PackageReleaseNotesDocument(browser);
    document->setNotes(notes);
    browser->setDocument(document);
    layout->addWidget(browser, 1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setDefault(true);
    close->setAutoDefault(true);
    row->addWidget(close);
    layout->addLayout(row);
    connect(close, &QPushButton::pressed, this, &QDialog::accept);
}
