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
// The program directory never lacks a program, whenever the updater is stopped: the package is
// checked against the manifest "Tarsil.pkm", copied beside the program as "Tarsil.new", checked
// again and given the execute permission; the program gets the second name "Tarsil.old" (a hard
// link, or a checked copy where the file system has none) without losing its own, and one
// rename(2) then puts the copy in its place. Nothing is removed while the program may be
// missing: a directory left without one (an update stopped by an older updater, or by hand)
// first gets it back from a "Tarsil.new" that matches the manifest, which completes that
// update, or else from "Tarsil.old". Only regular files are put back: a link or a FIFO under
// either name counts as no copy, and is neither followed nor waited on. A directory with no
// copy to put back gets the checked package installed.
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
    // What restoreProgram did: nothing (the program is there), complete the stopped update, put
    // the previous program back, or nothing it could (the program is still missing).
    enum class Repair { NotNeeded, Completed, Restored, Missing };

    // Gives a program directory without a program its program back (see above); error: the
    // system's error of the last failed step, 0 when there was nothing to put back.
    Repair restoreProgram(const QString& programPath, const QString& oldPath, const QString& newPath,
                          int* error);
    // Puts a copy of the package (checked to hold the checksum) in place of programPath, keeping
    // the program as oldPath. False with the message shown when a step fails.
    bool replaceProgram(const QString& packagePath, const QString& programPath, const QString& oldPath,
                        const QString& newPath, quint32 checksum);
    // Keeps the program programPath also under oldPath; 0 or the system's error.
    int keepProgram(const QString& programPath, const QString& oldPath);
    // Gives a copy put back in place of the program the permissions of a program (see there);
    // 0 or the system's error.
    int restorePermissions(const QString& path);
    // A final outcome: only "Done" is left.
    void finish(const QString& message);
    // A failure that may pass: "Try again" runs "Next" again.
    void offerRetry(const QString& message);
    // The failure of a step with the system's error: a full disk says so, otherwise message.
    void fail(int error, const char* message);

    QLabel* m_pMessageLabel;
    QPushButton* m_pNextButton;
    QPushButton* m_pCancelButton;
    QString m_dataDirectory;
    QString m_programDirectory;
    std::unique_ptr<TarsilUpdaterFiles> m_ownFiles;
    TarsilUpdaterFiles* m_pFiles;
};
