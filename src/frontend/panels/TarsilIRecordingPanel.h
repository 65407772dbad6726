// A panel that records what the instrument measures and saves it as CSV or PNG: a graph panel
// (TarsilGraphWidgetBase), or a Tarsil Mod board's recording graph (Tarsil_Mod_Schematic). When
// the instrument goes away the main window keeps such a panel while it holds a recording, and
// asks before a recording never saved goes; what it asks by is said here, the same for every
// panel that records.
#pragma once

#include <QObject>

#include <functional>

class TarsilIRecordingPanel
{
public:
    // How the instrument went away: unplugged, or its connection ended by a communication error.
    enum InstrumentLoss { Unplugged, CommunicationError };

    virtual ~TarsilIRecordingPanel() {}

    // The panel holds samples of a recording (to look at and export).
    virtual bool hasRecording() const = 0;
    // The recording the panel holds has been saved, as CSV or PNG, and nothing was recorded since.
    virtual bool recordingExported() const = 0;
    // The one test of an unsaved recording: there is one, and it was not saved.
    bool recordingUnsaved() const { return hasRecording() && !recordingExported(); }

    // The instrument is gone: a recording going on has ended, and nothing of this panel reaches
    // an instrument any more (the next one's readings and commands are none of its business).
    // The panel keeps what it recorded on screen and for export, and says in its status how the
    // instrument went. True when a recording was going on.
    virtual bool endWithoutInstrument(InstrumentLoss loss) = 0;
    // endWithoutInstrument ran, and how the instrument went.
    virtual bool isWithoutInstrument() const = 0;
    virtual InstrumentLoss instrumentLoss() const = 0;

    // Calls call (in context's thread, for as long as context lives) whenever the recording is
    // saved.
    virtual void whenSaved(QObject* context, const std::function<void()>& call) = 0;

    // The recording panel a widget of the panel area is, or null.
    static TarsilIRecordingPanel* of(QObject* panel)
    {
        return dynamic_cast<TarsilIRecordingPanel*>(panel);
    }
};
