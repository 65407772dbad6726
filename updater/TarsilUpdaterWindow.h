#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

class QLabel;
class QPushButton;
class TarsilUpdaterFiles;

// The updater's one window: a message and the buttons "Cancel" and "Next". "Next" puts the
// program package "Tarsil.pkg" of the data directory in place of the program "Tarsil" (with the
// platform's executable suffix) in the program directory and shows the outcome; the previous
// program stays beside it as "Tarsil.old" until the next update.
//
// The replacement never leaves the program directory without a program: the package is first
// checked against the manifest "Tarsil.pkm", copied beside the program as "Tarsil.new", checked
// again and given the execute permission; only then is the program renamed to "Tarsil.old" and
// the copy renamed into its place. When a step fails, the program is back under its name and
// the copy is removed.
class TarsilUpdaterWindow : public QMainWindow
{
    Q_OBJECT

public:
    // files: the file operations (tests pass their own; not owned); null for the real ones.
    TarsilUpdaterWindow(const QString& dataDirectory, const QString& programDirectory,
                        TarsilUpdaterFiles* files = nullptr);
    ~TarsilUpdaterWindow() override;

    // The file name of the program in the program directory: "Tarsil" and the platform's
    // executable suffix.
    static QString programFileName();

private slots:
    void onNext();
    void onCancel();

private:
    // Puts the copy newPath (checked to hold the checksum) in place of programPath, keeping the
    // program as oldPath. False with the message shown when a step fails.
    bool replaceProgram(const QString& packagePath, const QString& programPath, const QString& oldPath,
                        const QString& newPath, quint32 checksum);
    void finish(const QString& message);

    QLabel* m_pMessageLabel;
    QPushButton* m_pNextButton;
    QPushButton* m_pCancelButton;
    QString m_dataDirectory;
    QString m_programDirectory;
    std::unique_ptr<TarsilUpdaterFiles> m_ownFiles;
    TarsilUpdaterFiles* m_pFiles;
};
