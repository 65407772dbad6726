#include "update/PackageReleaseNotesBrowser.h"

#include "update/PackageReleaseNotesLineBreaks.h"

#include <QMimeData>
#include <QTextDocumentFragment>

PackageReleaseNotesBrowser::PackageReleaseNotesBrowser(QWidget* parent) : QTextBrowser(parent) {}

QMimeData* PackageReleaseNotesBrowser::createMimeDataFromSelection() const
{
    const QTextDocumentFragment selection = textCursor().selection();
    const QChar mark(PackageReleaseNotesLineBreaks::Mark);
    auto* data = new QMimeData;
    data->setHtml(selection.toHtml("utf-8").remove(mark));
    data->setText(selection.toPlainText().remove(mark));
    return data;
}
