#include "app/TarsilScriptListWidget.h"

#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilScriptExamples.h"
#include "app/TarsilScriptFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalMapper>
#include <QStandardPaths>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

const int LabelStretch = 132;

QString expandMacros(QString path)
{
    path.replace(QStringLiteral("%AppPath%"), QCoreApplication::applicationDirPath());
    path.replace(QStringLiteral("%Documents%"), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    path.replace(QStringLiteral("%Home%"), QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    return path;
}

// The disabled entry of a script that does not open: its title (the file name while the
// reader found none) and the reader's messages as the tool tip.
QPushButton* brokenScriptEntry(const TarsilScriptFile& script, const QFileInfo& file)
{
    const QString title = script.getTitle();
    auto* entry = new QPushButton(title == file.absoluteFilePath() || title.isEmpty() ? file.fileName() : title);
    entry->setIcon(entry->style()->standardIcon(QStyle::SP_MessageBoxWarning));
    entry->setEnabled(false);
    // The messages quote the script's text: shown as plain text, whatever it holds.
    entry->setToolTip(Qt::convertFromPlainText(script.getErrors().join(QLatin1Char('\n')), Qt::WhiteSpaceNormal));
    return entry;
}

} // namespace

TarsilScriptListWidget::TarsilScriptListWidget(QWidget* parent, const QString& searchPaths, TarsilContext* context)
    : QWidget(parent), m_pContext(context)
{
    auto* outer = new QVBoxLayout(this);
    auto* prompt = new QLabel(QStringLiteral("What do you want to do?"));
    outer->addWidget(prompt, LabelStretch);
    auto* row = new QHBoxLayout;
    auto* column = new QVBoxLayout;
    outer->addLayout(row, 0);
    row->addStretch(1);
    row->addLayout(column);
    row->addStretch(1);
    outer->addStretch(1);

    auto* mapper = new QSignalMapper(this);

    QStringList folders = searchPaths.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& folder : folders)
        folder = expandMacros(folder);
    // The shipped examples of the connected family come last, unless a search path named them.
    const QString examples = TarsilScriptExamples::folder(m_pContext->deviceType);
    if (!examples.isEmpty()) {
        bool searched = false;
        for (const QString& folder : folders)
            searched = searched || QFileInfo(folder).canonicalFilePath() == examples;
        if (!searched)
            folders << examples;
    }

    const TarsilScriptSource source = TarsilFamilies::scriptSource(*m_pContext);
    const QStringList filter{QStringLiteral("*.kvx")};
    bool found = false;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        if (folder.isEmpty() || !dir.exists())
            continue;
        const QFileInfoList files = dir.entryInfoList(filter, QDir::Files, QDir::Name);
        for (const QFileInfo& file : files) {
            const QString path = file.absoluteFilePath();
            const TarsilScriptFile script(path, source);
            if (script.isValid() && script.getDeviceType() == m_pContext->deviceType) {
                auto* button = new QPushButton(script.getTitle());
                column->addWidget(button);
                connect(button, SIGNAL(pressed()), mapper, SLOT(map()));
                mapper->setMapping(button, path);
                found = true;
                continue;
            }
            qDebug().noquote() << path;
            for (const QString& message : script.getErrors())
                qDebug().noquote() << message;
            // A script of another family is none of this list's business; a broken one is
            // shown, disabled, so that its author learns why it does not open.
            if (!script.isForAnotherDevice())
                column->addWidget(brokenScriptEntry(script, file));
        }
    }

    if (!found) {
        prompt->hide();
        prompt->deleteLater();
        auto* none = new QLabel(QStringLiteral("No valid scripts found!"));
        QFont font = none->font();
        font.setWeight(75);
        // A font set in points has no pixel size: double the point size then.
        if (font.pixelSize() > 0)
            font.setPixelSize(font.pixelSize() * 2);
        else
            font.setPointSizeF(font.pointSizeF() * 2);
        none->setFont(font);
        // In the prompt's place, above the entries of broken scripts if there are any.
        outer->insertWidget(0, none, LabelStretch);
    }

    connect(mapper, SIGNAL(mapped(QString)), this, SLOT(onScriptSelected(QString)));
}

void TarsilScriptListWidget::onScriptSelected(QString path)
{
    emit scriptSelected(path);
}
