#include "app/TarsilSettingsDialog.h"

#include "ui/UIDialogs.h"
#include "ui/UIPropertyBinding.h"
#include "ui/UIWidgetFor.h"
#include "update/PackageAppData.h"
#include "update/PackageServerSettings.h"
#include "update/PackageWorkSteps.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtConcurrent>

TarsilSettingsDialog::TarsilSettingsDialog(QWidget* parent, const TarsilGlobalSettings& settings)
    : QDialog(parent), m_settings(settings), m_pSearchPathsEditor(nullptr), m_pImport(nullptr), m_importStop(false)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(QStringLiteral("Global Settings"));
    resize(500, height());

    auto* layout = new QVBoxLayout(this);

    auto* updates = new QGroupBox(QStringLiteral("Updates"));
    auto* updatesLayout = new QGridLayout(updates);
    updatesLayout->addWidget(new QLabel(QStringLiteral("Check for updates online")), 0, 0);
    auto* onlineCheck = new UIWidgetFor<QCheckBox>;
    updatesLayout->addWidget(onlineCheck, 0, 1);
    updatesLayout->setColumnStretch(2, 1);
    auto* repositoryButton = new QPushButton(QStringLiteral("Use repository"));
    repositoryButton->setToolTip(QStringLiteral("If there is no internet access, new updates can be manually installed "
                                                "using a repository archive.\nThe update repository is available on %1.")
                                     .arg(PackageServerSettings().makerWebAddress()));
    updatesLayout->addWidget(repositoryButton, 0, 3);
    layout->addWidget(updates);

    auto* paths = new QGroupBox(QStringLiteral("Paths"));
    auto* pathsLayout = new QVBoxLayout(paths);
    pathsLayout->addWidget(new QLabel(QStringLiteral("Script search paths")), 0, Qt::AlignLeft);
    m_pSearchPathsEditor = new QTextEdit;
    m_pSearchPathsEditor->setAcceptRichText(false);
    pathsLayout->addWidget(m_pSearchPathsEditor, 1);
    layout->addWidget(paths);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* okButton = new QPushButton(QStringLiteral("Ok"));
    okButton->setDefault(true);
    okButton->setAutoDefault(true);
    buttons->addWidget(okButton);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"));
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    onlineCheck->setBinding(
        new UIPropertyBinding<TarsilGlobalSettingsTraits>(&m_settings, TarsilGlobalSettings::OnlineUpdateCheck));

    // One folder a line; empty parts are dropped. The lines go in as plain text, so a folder
    // name that looks like markup stays as it is.
    const QStringList folders = m_settings.value(TarsilGlobalSettings::ScriptSearchPaths)
                                    .toString()
                                    .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    m_pSearchPathsEditor->setPlainText(folders.join(QLatin1Char('\n')));

    connect(repositoryButton, &QPushButton::pressed, this, &TarsilSettingsDialog::selectUpdateZipPackage);
    connect(m_pSearchPathsEditor, &QTextEdit::textChanged, this, &TarsilSettingsDialog::onSearchPathsChanged);
    connect(okButton, &QPushButton::pressed, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::pressed, this, &QDialog::reject);
}

TarsilSettingsDialog::~TarsilSettingsDialog()
{
    // An import reports to this dialog: it is told to stop and ends first, at its next safe
    // point (it leaves the data directory with the old content or the new, whole, and the
    // package lock free), so that the program's end is not held up by what is left to unpack.
    if (m_pImport) {
        m_importStop = true;
        PackageWorkSteps::reached(QStringLiteral("import told to stop"));
        m_pImport->waitForFinished();
        QApplication::restoreOverrideCursor();
    }
}

void TarsilSettingsDialog::onSearchPathsChanged()
{
    QString text = m_pSearchPathsEditor->toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1Char(';'));
    m_settings.setValue(TarsilGlobalSettings::ScriptSearchPaths, text);
}

void TarsilSettingsDialog::reject()
{
    // An import in progress keeps the dialog open; its outcome is shown when it ends.
    if (!m_pImport)
        QDialog::reject();
}

void TarsilSettingsDialog::selectUpdateZipPackage()
{
    if (m_pImport)
        return;
    const QString path = UIDialogs::current().getOpenFileName(this, QStringLiteral("Select repository"), QString(),
                                                              QStringLiteral("Update repository (*.zip)"));
    if (path.isEmpty())
        return;
    // A repository may be large: it is unpacked in a worker while the windows go on being drawn;
    // the dialog takes no input until the import has ended, and onImportEnded shows its outcome.
    m_pImport = new QFutureWatcher<ImportOutcome>(this);
    connect(m_pImport, &QFutureWatcher<ImportOutcome>::finished, this, &TarsilSettingsDialog::onImportEnded);
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_importStop = false;
    const std::atomic<bool>* stop = &m_importStop;
    m_pImport->setFuture(QtConcurrent::run([path, stop] {
        ImportOutcome outcome;
        outcome.ok = PackageAppData(QStringLiteral("Tarsil"), QString())
                         .extractRepository(path, &outcome.inUse, &outcome.error, &outcome.folderFault, stop);
        return outcome;
    }));
}

void TarsilSettingsDialog::onImportEnded()
{
    const ImportOutcome outcome = m_pImport->result();
    m_pImport->deleteLater();
    m_pImport = nullptr;
    QApplication::restoreOverrideCursor();
    setEnabled(true);

    const QString title = QStringLiteral("Repository update");
    if (outcome.ok)
        UIDialogs::information(this, title, QStringLiteral("The repository was extracted successfully."));
    else if (outcome.inUse)
        UIDialogs::critical(this, title,
                            QStringLiteral("The update packages are in use by an update check or another running "
                                           "Tarsil.\nTry again when it has finished."));
    else if (outcome.folderFault)
        UIDialogs::critical(this, title, outcome.error);
    else
        UIDialogs::critical(this, title,
                            QStringLiteral("An error was encountered.\n%1Make sure that the correct repository file "
                                           "was used.")
                                .arg(outcome.error.isEmpty() ? QString() : outcome.error + QLatin1Char('\n')));
    // Refused because the packages are in use, another Tarsil may be changing them right then.
    emit repositoryImported();
}
