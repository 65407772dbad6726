#include "update/PackageReleaseNotesBrowser.h"

#include "update/PackageReleaseNotesLineBreaks.h"

#include <QMimeData>
#include <QTextDocumentFragment>

PackageReleaseNotesBrowser::PackageReleaseNotesBrowser(QWidget* parent) : QTextBrowser(parent) {}

QMimeData* PackageReleaseNotesBrowser::createMimeDataFromSelection() const
{
    const QTextDocumentFragment selection = textCursor().selection();
    const QChar mark(PackageReleaseNotesLineBreaks::Mark);
    // A cut is a mark and a line separator, which the fragment writes as a line break.
    const QString cut = PackageReleaseNotesLineBreaks::cut();
    auto* data = new QMimeData;
    data->setHtml(selection.toHtml("utf-8").remove(cut.left(1) + QStringLiteral("<br />")).remove(mark));
    data->setText(selection.toPlainText().remove(cut.left(1) + QLatin1Char('\n')).remove(mark));
    return data;
}
