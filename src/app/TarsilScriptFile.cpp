/*
 * Turns a script's XML into the settings blocks, panels and action lists of a run. The constructor
 * first copies values from the connected documents, then reads the file over them, so a copied
 * block that no element names keeps its current value. The text is checked for size and structure
 * before the DOM parser gets it. The root's device number must then match the connected one, and
 * the family's parser hands a table of element readers to one shared walk over the children.
 * Elements take effect in document order, and their problems gather in one result object.
 */
#include "app/TarsilScriptFile.h"

#include "app/TarsilBlockPulseScriptAction.h"
#include "app/TarsilBlockPulseSettings.h"
#include "app/TarsilCommRequestScriptAction.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilScriptQuorinRequest.h"

#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"
#include "frontend/panels/TarsilGraphWidgetSettings.h"
#include "frontend/panels/TarsilNumberWidgetSettings.h"
#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"

#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/tarsil1/Tarsil_I_DriverClearCounter.h"
#include "drivers/tarsil1/Tarsil_I_DriverCommRequest.h"
#include "drivers/tarsil2/Tarsil_II_DriverCommRequest.h"
#include "drivers/trio/QuorinDriver_Trio_CommRequest.h"
#include "settings/XmlInputCheck.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <boost/make_shared.hpp>

// The constant has its value in the class; this definition gives it the storage it needs once
// something binds a reference to it, as std::min does.
const int TarsilScriptFile::MaxPanels;

namespace {

// The child elements of node, in document order; other child nodes are left out.
QList<QDomElement> childElements(const QDomNode& node)
{
    QList<QDomElement> elements;
    const QDomNodeList children = node.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomNode child = children.at(i);
        if (child.isElement())
            elements << child.toElement();
    }
    return elements;
}

// Builds a driver request from a command code. A payload is set only when there is one, so
// request<R>(0x42) stays as its constructor made it. The codes passed in this file are all below
// 0x80, so the cast to char changes none of them, whether char is signed or not.
template <class Request>
DeviceICommRequestPtr request(int command, const QByteArray& payload = QByteArray())
{
    boost::shared_ptr<Request> r = boost::make_shared<Request>(char(command));
    if (!payload.isEmpty())
        r->setPayload(payload);
    return r;
}

// Wraps each request in an action of its own, so the order of the calls is the order of the
// actions in the list.
void appendRequest(TarsilScriptActionList* actions, const DeviceICommRequestPtr& r)
{
    actions->append(boost::make_shared<TarsilCommRequestScriptAction>(r));
}

// The request codes of a supply family's action lists.
struct QuorinActionCodes
{
    // Each set code goes out with a payload, the matching read code and "after" without one. A PWM
    // element in a Trio list thus gives 0x26, 0x46, 0x30, and in an Alto list 0x24, 0x44, 0x28.
    int frequencySet, frequencyRead, pwmSet, pwmRead, after;
};

} // namespace

// Device and DeviceType both start as the connected type. Only Device is bound to the root's
// "device" attribute, so parseConfig can compare the two afterwards. The document values must be
// taken before processFile runs: taken later, they would overwrite what the script has set.
TarsilScriptFile::TarsilScriptFile(const QString& path, const TarsilScriptSource& source) : m_mode(0)
{
    takeDocumentValues(source);
    setValue(DeviceType, source.deviceType);
    setValue(Device, source.deviceType);
    processFile(path, source);
}

TarsilScriptFile::~TarsilScriptFile() {}

// Copies from whichever documents the source holds; for a null pointer that family's blocks stay
// as constructed. With neither Tarsil document present, the mode remains the 0 given by the
// constructor.
void TarsilScriptFile::takeDocumentValues(const TarsilScriptSource& source)
{
    // The run mode comes from the connected family's own Document.
    if (TarsilFamilies::scriptElements(source.deviceType) == TarsilFamilies::TarsilIIElements && source.tarsilII)
        m_mode = source.tarsilII->getMode();
    else if (source.tarsilI)
        m_mode = source.tarsilI->getMode();
    if (source.tarsilI) {
        m_t1Stopwatch = source.tarsilI->getStopwatch();
        m_t1PWM = source.tarsilI->getPWM();
        m_t1DAC = source.tarsilI->getDAC();
    }
    if (source.tarsilII) {
        Tarsil_II_Document* const d = source.tarsilII;
        m_t2Sampling = d->getSampling();
        m_t2Stopwatch = d->getStopwatch();
        m_t2PWMFrequency = d->getPWMFrequency();
        m_t2PWM1 = d->getPWM1();
        m_t2PWM2 = d->getPWM2();
        // These two generator blocks are more than defaults: a "dac1" or "dac2" element is read on
        // top of them and changes them in part, both at the top level and in an action list.
        m_t2DAC1 = d->getDAC1();
        m_t2DAC2 = d->getDAC2();
        m_t2TriggerLevel = d->getTriggerLevel();
    }
    if (source.alto) {
        m_altoSampling = source.alto->getSampling();
        m_altoVoltage = source.alto->getVoltage();
        m_altoPolarity = source.alto->getPolarity();
        m_altoPWM = source.alto->getPWM();
        m_altoPWMFrequency = source.alto->getPWMFrequency();
    }
    // A Trio's three voltages are not taken: its script sets them from its own values, 0 V where
    // it sets none, the supply's safe state, also when "-script" opens it again at a reconnection.
    if (source.generic)
        m_genericVoltage = source.generic->getVoltage();
    if (source.calma)
        m_calmaVoltage = source.calma->getVoltage();
    if (source.ondo)
        m_ondoVoltage = source.ondo->getVoltage();
    if (source.wavo) {
        m_wavoSampling = source.wavo->getSampling();
        m_wavoVoltage = source.wavo->getVoltage();
    }
}

// Reads, checks and parses the file, then passes the document on to parseConfig. Each early return
// replaces m_result with one error and leaves the blocks as takeDocumentValues filled them.
void TarsilScriptFile::processFile(const QString& path, const TarsilScriptSource& source)
{
    // The path stands in as the title until a "titel" element gives a name, so a script that fails
    // to load still has something to be listed and logged under.
    setValue(Title, path);
    if (!QFileInfo(path).isFile()) {
        m_result = XmlScriptResult(QStringLiteral("Unable to find script file."));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_result = XmlScriptResult(QStringLiteral("Unable to open script file."));
        return;
    }
    // A script is a few kilobytes; a file beyond the check's bound is not read whole.
    const QByteArray text = XmlInputCheck::readBounded(file);
    // This test relies on readBounded returning more than MaxSize bytes for an oversized file; a
    // read cut off at exactly MaxSize would pass here as a complete script.
    if (text.size() > XmlInputCheck::MaxSize) {
        m_result = XmlScriptResult(QStringLiteral("Unable to open script file. ") + XmlInputCheck::tooLargeText());
        return;
    }
    // The DOM parser recurses once per nesting level and builds whatever entities expand to:
    // the check measures the text first, refuses it beyond its bounds with the place, and
    // decodes it for the parser (Latin-1 when it is neither declared nor valid UTF-8).
    XmlInputCheck check;
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    // The check and the parser report through the same message, line and column, so the one
    // failure branch below serves both. The parser runs only on text that passed the check.
    bool parsed = check.check(text) == XmlInputCheck::Passed;
    if (!parsed) {
        message = check.message();
        line = check.line();
        column = check.column();
    } else {
        // The false leaves namespace processing off, so a tag is compared by its name as written,
        // prefix included.
        parsed = document.setContent(check.text(), false, &message, &line, &column);
    }
    if (!parsed) {
        qDebug("%s - %i,%i: %s", qPrintable(getTitle()), line, column, qPrintable(message));
        m_result = XmlScriptResult(message + QStringLiteral(" (%1,%2)").arg(line).arg(column));
        return;
    }
    parseConfig(document, source);
}

// Checks the root and its device number, then chooses the family's parser. From here on problems
// are added to m_result instead of replacing it, so one pass over a script can report several.
void TarsilScriptFile::parseConfig(const QDomNode& document, const TarsilScriptSource& source)
{
    // Every top-level node of the document counts, not just elements: a comment standing beside
    // "config" makes the count 2, and the script is refused.
    const QDomNodeList roots = document.childNodes();
    const int count = roots.count();
    const QString rootMessage = QStringLiteral("Invalid number of root nodes. Only one expected, but found %1.");
    if (count != 1) {
        m_result.add(XmlScriptResult(rootMessage.arg(count)));
        return;
    }
    const QDomNode config = roots.at(0);
    if (config.nodeName() != QLatin1String("config")) {
        m_result.add(XmlScriptResult(rootMessage.arg(1)));
        return;
    }
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<TarsilScriptFile, int>(QStringLiteral("device"), 1, 2, false, this, Device));
    m_result.add(attributes.parse(config));
    if (!m_result.ok)
        return;
    // DeviceType still holds the connected type, while Device may have been replaced by the root's
    // attribute. A script for device 2 opened on device 1 stops here, before any panel, block or
    // action is read.
    if (value(Device).toInt() != value(DeviceType).toInt()) {
        m_result.add(XmlScriptResult(QStringLiteral("Script and target device do not match.")));
        return;
    }
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a new element set is added.
    switch (TarsilFamilies::scriptElements(value(DeviceType).toInt())) {
    case TarsilFamilies::TarsilIElements: parseTarsilI(config, source); break;
    case TarsilFamilies::TarsilIIElements: parseTarsilII(config, source); break;
    case TarsilFamilies::AltoElements: parseQuorinAlto(config, source); break;
    case TarsilFamilies::TrioElements: parseQuorinTrio(config, source); break;
    case TarsilFamilies::WavoElements: parseQuorinWavo(config, source); break;
    case TarsilFamilies::SupplyElements: parseQuorinSupply(config, source); break;
    case TarsilFamilies::NoScriptElements: // Tarsil Mod and unknown families: nothing below "config" is read
        break;
    }
}

// Replaces the path that processFile put in as the title. With several title elements, the last
// one that sets a name stays.
void TarsilScriptFile::parseTitle(const QDomNode& element)
{
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<TarsilScriptFile, QString>(QStringLiteral("name"), true, this, Title));
    m_result.add(attributes.parse(element));
}

// Appends the settings of one "ui" element's panels in document order; parseFamily calls this for
// each "ui" element, so their panels add up in one list. A tag outside the family's names is
// passed over without an error.
void TarsilScriptFile::parseUi(const QDomNode& element, const QStringList& names, const TarsilScriptSource& source)
{
    TarsilScriptElementReaders::PanelContext context;
    context.source = source;
    // The list may still be empty at this point, because "ui" can stand before the run element
    // whose actions fill it. The pointer lets a panel see the overrides appended later; a copy
    // would stay empty.
    context.pwmOverrideActions = &m_pwmOverrideActions;
    for (const QDomElement& child : childElements(element)) {
        const QString tag = child.tagName();
        if (!names.contains(tag))
            continue;
        if (tag == QLatin1String("graph")) {
            m_widgetSettings << TarsilIWidgetSettingsPtr(new TarsilGraphWidgetSettings(child, m_result));
        } else if (tag == QLatin1String("number")) {
            m_widgetSettings << TarsilIWidgetSettingsPtr(new TarsilNumberWidgetSettings(child, m_result));
        } else {
            const TarsilScriptElementReaders::PanelReader reader = TarsilScriptElementReaders::panelReader(tag);
            if (!reader)
                continue;
            const TarsilIWidgetSettingsPtr settings = reader(child, m_result, context);
            // A reader may give back an empty pointer; leaving it out spares the users of the
            // panel list a null entry.
            if (settings)
                m_widgetSettings << settings;
        }
    }
}

// Reads the action lists and the loop below a run element. The lists are appended to and never
// cleared here, so two "prestart" elements add up in document order, while a second "loop"
// replaces the first.
void TarsilScriptFile::parseRunChildren(const QDomNode& element, bool withLoop, const TarsilScriptSource& source)
{
    const TarsilFamilies::ScriptElements elements = TarsilFamilies::scriptElements(value(DeviceType).toInt());
    for (const QDomElement& child : childElements(element)) {
        const QString tag = child.tagName();
        TarsilScriptActionList* list = nullptr;
        if (tag == QLatin1String("prestart"))
            list = &m_preStartActions;
        else if (tag == QLatin1String("poststart"))
            list = &m_postStartActions;
        else if (tag == QLatin1String("poststop"))
            list = &m_postStopActions;
        // The connected family, not the tag, decides how the actions are read, since the same tag
        // leads to different request codes. Alto and Trio share one parser, which tells them apart
        // itself. Wavo and the plain supplies never get here, as their tables hold no run reader.
        if (list) {
            if (elements == TarsilFamilies::TarsilIElements)
                parseTarsilIActions(child, source, list);
            else if (elements == TarsilFamilies::TarsilIIElements)
                parseTarsilIIActions(child, source, list);
            else if (elements == TarsilFamilies::AltoElements || elements == TarsilFamilies::TrioElements)
                parseQuorinAltoActions(child, source, list);
        } else if (withLoop && tag == QLatin1String("loop")) {
            m_loopSettings = TarsilLoopSettings(child, m_result);
        }
    }
}

void TarsilScriptFile::parseFamily(const QDomNode& config, const QStringList& panels, const TarsilScriptSource& source,
                                   const ElementTable& elements)
{
    // Each panel is a window part with its own plot or controls: a script with more than any
    // real one needs is refused before one is made.
    int panelCount = 0;
    // A first pass that only counts, over all "ui" elements together: two of them with three
    // graphs each give 6.
    for (const QDomElement& ui : childElements(config)) {
        if (ui.tagName() != QLatin1String("ui"))
            continue;
        for (const QDomElement& panel : childElements(ui)) {
            const QString tag = panel.tagName();
            // This condition follows what parseUi would build, so a panel without a registered
            // reader does not count. The two must change together, or the limit no longer matches
            // the panels that are made.
            if (panels.contains(tag)
                && (tag == QLatin1String("graph") || tag == QLatin1String("number")
                    || TarsilScriptElementReaders::panelReader(tag)))
                ++panelCount;
        }
    }
    // Exactly MaxPanels panels still pass. Above that the title is the one thing read from the
    // children: blocks keep their earlier values, and no panel or action is added.
    if (panelCount > MaxPanels) {
        m_result.add(XmlScriptResult(
            QStringLiteral("The script has %1 panels; a script may have at most %2.").arg(panelCount).arg(MaxPanels)));
        // Its title still names it in the script list.
        for (const QDomElement& child : childElements(config)) {
            if (child.tagName() == QLatin1String("titel"))
                parseTitle(child);
        }
        return;
    }

    // Document order decides between elements that write the same block: with "pwm1" followed by
    // "digiout1", the digital output is what remains.
    for (const QDomElement& child : childElements(config)) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("titel")) {
            parseTitle(child);
        } else if (tag == QLatin1String("ui")) {
            parseUi(child, panels, source);
        } else {
            const ElementReader reader = elements.value(tag);
            if (reader)
                reader(child);
        }
    }
}

// Makes a reader that builds a new Block from the element and assigns it over the member, so the
// previous values are not handed to the constructor. The extra arguments go between the element
// and the result: with KindPWM the reader calls Block(element, KindPWM, m_result). The reader
// keeps this object's address and the member's, so it must not outlive the script file.
template <class Block, class... Arguments>
TarsilScriptFile::ElementReader TarsilScriptFile::into(Block* block, Arguments... arguments)
{
    return [this, block, arguments...](const QDomElement& element) { *block = Block(element, arguments..., m_result); };
}

// Like into, but for an element that starts a kind of run: it also sets the mode and reads the
// actions below the element. The source is captured by reference, so the reader may be used only
// while the caller's source exists; parseFamily calls it before returning.
template <class Block>
TarsilScriptFile::ElementReader TarsilScriptFile::runInto(Block* block, int mode, bool withLoop,
                                                          const TarsilScriptSource& source)
{
    return [this, block, mode, withLoop, &source](const QDomElement& element) {
        // KeepMode leaves the mode alone, as Alto and Trio need. The Tarsil families pass 0 for
        // "sampling" and 1 for "stopwatch"; in a script with both, the later element decides the
        // mode, while the actions of both are kept.
        if (mode != KeepMode)
            m_mode = mode;
        *block = Block(element, m_result);
        parseRunChildren(element, withLoop, source);
    };
}

// There is one PWM block, so "pwm" and "digiout" write the same member and differ in the kind they
// pass. The names with and without the 1 are equal. A "loop" is read below "sampling" but ignored
// below "stopwatch".
void TarsilScriptFile::parseTarsilI(const QDomNode& config, const TarsilScriptSource& source)
{
    static const QStringList panels = {QStringLiteral("graph"), QStringLiteral("number"),
                                       QStringLiteral("signalgenerator"), QStringLiteral("pwmcontrol")};
    typedef Tarsil_I_DriverPWM PWM;
    const ElementReader pwm = into(&m_t1PWM, PWM::KindPWM);
    const ElementReader digital = into(&m_t1PWM, PWM::KindDigital);
    const ElementReader dac = into(&m_t1DAC);
    parseFamily(config, panels, source,
                {{QStringLiteral("sampling"), runInto(&m_t1Sampling, 0, true, source)},
                 {QStringLiteral("stopwatch"), runInto(&m_t1Stopwatch, 1, false, source)},
                 {QStringLiteral("pwm"), pwm},
                 {QStringLiteral("pwm1"), pwm},
                 {QStringLiteral("digiout"), digital},
                 {QStringLiteral("digiout1"), digital},
                 {QStringLiteral("dac"), dac},
                 {QStringLiteral("dac1"), dac}});
}

void TarsilScriptFile::parseTarsilII(const QDomNode& config, const TarsilScriptSource& source)
{
    static const QStringList panels = {QStringLiteral("graph"), QStringLiteral("number"),
                                       QStringLiteral("signalgenerator"), QStringLiteral("pwmcontrol")};
    typedef Tarsil_II_DriverPWM PWM;
    const ElementReader pwm1 = into(&m_t2PWM1, PWM::KindPWM);
    const ElementReader digital1 = into(&m_t2PWM1, PWM::KindDigital);
    // A generator element changes only the values it names.
    const auto dac = [this](Tarsil_II_DriverDAC* block) -> ElementReader {
        // The current block goes in as the base, so two "dac1" elements build on each other,
        // whereas a second "pwm1" replaces the first completely.
        return [this, block](const QDomElement& element) { *block = Tarsil_II_DriverDAC(*block, element, m_result); };
    };
    // Each of the two outputs has three element names, for PWM, digital and timer, that write one
    // block, so the last of them in the script counts. Names without a digit mean output 1; the
    // timers have no such short form.
    parseFamily(config, panels, source,
                {{QStringLiteral("sampling"), runInto(&m_t2Sampling, 0, true, source)},
                 {QStringLiteral("stopwatch"), runInto(&m_t2Stopwatch, 1, false, source)},
                 {QStringLiteral("trigger"), into(&m_t2TriggerLevel)},
                 {QStringLiteral("pwmfrequency"), into(&m_t2PWMFrequency)},
                 {QStringLiteral("pwm1"), pwm1},
                 {QStringLiteral("pwm"), pwm1},
                 {QStringLiteral("digiout1"), digital1},
                 {QStringLiteral("digiout"), digital1},
                 {QStringLiteral("timer1"), into(&m_t2PWM1, PWM::KindTimer)},
                 {QStringLiteral("pwm2"), into(&m_t2PWM2, PWM::KindPWM)},
                 {QStringLiteral("digiout2"), into(&m_t2PWM2, PWM::KindDigital)},
                 {QStringLiteral("timer2"), into(&m_t2PWM2, PWM::KindTimer)},
                 {QStringLiteral("dac1"), dac(&m_t2DAC1)},
                 {QStringLiteral("dac"), dac(&m_t2DAC1)},
                 {QStringLiteral("dac2"), dac(&m_t2DAC2)}});
}

// A "signalgenerator" panel is not among this family's names, so it is skipped even while a reader
// is registered for it.
void TarsilScriptFile::parseQuorinAlto(const QDomNode& config, const TarsilScriptSource& source)
{
    static const QStringList panels = {QStringLiteral("graph"), QStringLiteral("number"), QStringLiteral("pwmcontrol"),
                                       QStringLiteral("psucontrol")};
    typedef QuorinDriver_Alto_PWM PWM;
    const ElementReader pwm = into(&m_altoPWM, PWM::PWMVariant);
    const ElementReader digital = into(&m_altoPWM, PWM::DigitalOutputVariant);
    parseFamily(config, panels, source,
                {{QStringLiteral("sampling"), runInto(&m_altoSampling, KeepMode, true, source)},
                 {QStringLiteral("pwmfrequency"), into(&m_altoPWMFrequency)},
                 {QStringLiteral("pwm1"), pwm},
                 {QStringLiteral("pwm"), pwm},
                 {QStringLiteral("digiout1"), digital},
                 {QStringLiteral("digiout"), digital}});
}

// Nothing was copied from a Trio's document beforehand, so a block here holds its constructed
// values until an element replaces it.
void TarsilScriptFile::parseQuorinTrio(const QDomNode& config, const TarsilScriptSource& source)
{
    static const QStringList panels = {QStringLiteral("graph"), QStringLiteral("number"), QStringLiteral("pwmcontrol"),
                                       QStringLiteral("psucontrol")};
    typedef QuorinDriver_Trio_PWM PWM;
    const ElementReader pwm1 = into(&m_trioPWM1, PWM::DutyCycleVariant);
    const ElementReader digital1 = into(&m_trioPWM1, PWM::DigitalOutputVariant);
    parseFamily(config, panels, source,
                {{QStringLiteral("sampling"), runInto(&m_trioRunMeasurement, KeepMode, true, source)},
                 {QStringLiteral("pwmfrequency"), into(&m_trioPWMFrequency)},
                 {QStringLiteral("pwm1"), pwm1},
                 {QStringLiteral("pwm"), pwm1},
                 {QStringLiteral("digiout1"), digital1},
                 {QStringLiteral("digiout"), digital1},
                 {QStringLiteral("pwm2"), into(&m_trioPWM2, PWM::DutyCycleVariant)},
                 {QStringLiteral("digiout2"), into(&m_trioPWM2, PWM::DigitalOutputVariant)}});
}

// Here "sampling" goes through into, not runInto: the block is read, but "prestart", "poststart",
// "poststop" and "loop" below it are not, and the mode stays as it was.
void TarsilScriptFile::parseQuorinWavo(const QDomNode& config, const TarsilScriptSource& source)
{
    static const QStringList panels = {QStringLiteral("psucontrol"), QStringLiteral("graph")};
    parseFamily(config, panels, source, {{QStringLiteral("sampling"), into(&m_wavoSampling)}});
}

// With an empty table, only "titel" and "ui" elements have an effect.
void TarsilScriptFile::parseQuorinSupply(const QDomNode& config, const TarsilScriptSource& source)
{
    static const QStringList panels = {QStringLiteral("psucontrol")};
    parseFamily(config, panels, source, {});
}

void TarsilScriptFile::parsePWMOverride(const QDomNode& element, int family, const TarsilScriptSource& source,
                                        TarsilScriptActionList* actions)
{
    const TarsilScriptElementReaders::ActionReader reader =
        TarsilScriptElementReaders::actionReader(QStringLiteral("pwmoverride"));
    if (!reader)
        return;
    const TarsilIScriptActionPtr action = reader(element, m_result, family, source);
    if (!action)
        return;
    // The same action object goes into two lists: the run's own list, which keeps its place among
    // the other actions, and the shared list that the PWM panels point to. If a registered reader
    // returns another type of action, the cast gives null and the action is in the first list
    // only.
    actions->append(action);
    const TarsilPWMOverrideScriptActionPtr pwmOverride = boost::dynamic_pointer_cast<TarsilPWMOverrideScriptAction>(action);
    if (pwmOverride)
        m_pwmOverrideActions.append(pwmOverride);
}

// Turns the children into requests in document order. The values are encoded straight into the
// payloads, so a "pwm" action leaves m_t1PWM, the block read from the top level, unchanged.
void TarsilScriptFile::parseTarsilIActions(const QDomNode& list, const TarsilScriptSource& source,
                                           TarsilScriptActionList* actions)
{
    typedef Tarsil_I_DriverCommRequest R;
    for (const QDomElement& child : childElements(list)) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("squarewave")) {
            Tarsil_I_DriverPWM pwm;
            pwm.setValue(Tarsil_I_DriverPWM::Mode, int(Tarsil_I_DriverPWM::ModeDigital));
            pwm.setValue(Tarsil_I_DriverPWM::State, false);
            TarsilBlockPulseScriptAction::RequestList second;
            // One PWM object serves both halves of the wave, so the payload for the off state must
            // be taken before the state is switched to on. "first" holds the on request and
            // "second" the off request.
            second << request<R>(0x23, pwm.toRawData());
            pwm.setValue(Tarsil_I_DriverPWM::State, true);
            TarsilBlockPulseScriptAction::RequestList first;
            first << request<R>(0x23, pwm.toRawData());
            const TarsilBlockPulseSettings settings(child, m_result);
            actions->append(boost::make_shared<TarsilBlockPulseScriptAction>(settings, first, second));
        } else if (tag == QLatin1String("pwmoverride")) {
            parsePWMOverride(child, value(DeviceType).toInt(), source, actions);
        } else if (tag == QLatin1String("pwm") || tag == QLatin1String("pwm1") || tag == QLatin1String("digiout")
                   || tag == QLatin1String("digiout1")) {
            const bool digital = tag.startsWith(QLatin1String("digiout"));
            const Tarsil_I_DriverPWM pwm(child, digital ? Tarsil_I_DriverPWM::KindDigital : Tarsil_I_DriverPWM::KindPWM,
                                         m_result);
            appendRequest(actions, request<R>(0x23, pwm.toRawData()));
            appendRequest(actions, request<R>(0x42));
        } else if (tag == QLatin1String("dac") || tag == QLatin1String("dac1")) {
            const Tarsil_I_DriverDAC dac(child, m_result);
            appendRequest(actions, request<R>(0x24, dac.toRawData()));
            appendRequest(actions, request<R>(0x43));
        } else if (tag == QLatin1String("clear")) {
            const Tarsil_I_DriverClearCounter clear(child, m_result);
            appendRequest(actions, request<R>(0x22, clear.toRawData()));
        }
    }
}

// Turns the children into requests for the two-output family. Unlike at the top level, the digit
// is required here: a plain "pwm" or "dac" matches no branch and is passed over.
void TarsilScriptFile::parseTarsilIIActions(const QDomNode& list, const TarsilScriptSource& source,
                                            TarsilScriptActionList* actions)
{
    typedef Tarsil_II_DriverCommRequest R;
    for (const QDomElement& child : childElements(list)) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("squarewave1") || tag == QLatin1String("squarewave2")) {
            const int code = tag == QLatin1String("squarewave1") ? 0x23 : 0x24;
            Tarsil_II_DriverPWM pwm;
            pwm.setValue(Tarsil_II_DriverPWM::Mode, int(Tarsil_II_DriverPWM::ModeDigital));
            pwm.setValue(Tarsil_II_DriverPWM::State, false);
            TarsilBlockPulseScriptAction::RequestList second;
            // Each half of the wave carries its own 0x2a after the set request, just as the single
            // PWM actions below end with one.
            second << request<R>(code, pwm.toRawData(false)) << request<R>(0x2a);
            pwm.setValue(Tarsil_II_DriverPWM::State, true);
            TarsilBlockPulseScriptAction::RequestList first;
            first << request<R>(code, pwm.toRawData(false)) << request<R>(0x2a);
            const TarsilBlockPulseSettings settings(child, m_result);
            actions->append(boost::make_shared<TarsilBlockPulseScriptAction>(settings, first, second));
        } else if (tag == QLatin1String("pwmfrequency")) {
            const Tarsil_II_DriverPWMFrequency frequency(child, m_result);
            appendRequest(actions, request<R>(0x22, frequency.toRawData()));
            appendRequest(actions, request<R>(0x42));
            appendRequest(actions, request<R>(0x2a));
        } else if (tag == QLatin1String("pwmoverride")) {
            parsePWMOverride(child, value(DeviceType).toInt(), source, actions);
        } else if (tag == QLatin1String("pwm1") || tag == QLatin1String("pwm2") || tag == QLatin1String("digiout1")
                   || tag == QLatin1String("digiout2") || tag == QLatin1String("timer1")
                   || tag == QLatin1String("timer2")) {
            // The digit selects the codes and the start of the tag selects the kind. "digiout2"
            // gives a digital block sent as 0x24, then 0x44 and 0x2a; "timer1" gives 0x23, 0x43
            // and 0x2a.
            const bool second = tag.endsWith(QLatin1Char('2'));
            const int kind = tag.startsWith(QLatin1String("pwm"))       ? Tarsil_II_DriverPWM::KindPWM
                             : tag.startsWith(QLatin1String("digiout")) ? Tarsil_II_DriverPWM::KindDigital
                                                                        : Tarsil_II_DriverPWM::KindTimer;
            const Tarsil_II_DriverPWM pwm(child, kind, m_result);
            appendRequest(actions, request<R>(second ? 0x24 : 0x23, pwm.toRawData(false)));
            appendRequest(actions, request<R>(second ? 0x44 : 0x43));
            appendRequest(actions, request<R>(0x2a));
        } else if (tag == QLatin1String("dac1") || tag == QLatin1String("dac2")) {
            const bool second = tag == QLatin1String("dac2");
            // Values the element does not name come from the top-level block as read so far: from
            // the document, or from a "dac1" that stands earlier in the script than the run
            // element. One that stands later does not reach this action. The result is not written
            // back, so two such actions in a list start from the same base.
            const Tarsil_II_DriverDAC dac(second ? m_t2DAC2 : m_t2DAC1, child, m_result);
            appendRequest(actions, request<R>(second ? 0x26 : 0x25, dac.toRawData()));
            appendRequest(actions, request<R>(second ? 0x46 : 0x45));
        } else if (tag == QLatin1String("clear")) {
            appendRequest(actions, request<R>(0x2b));
        }
    }
}

// Serves both Alto and Trio lists, which differ in request class, payload class and codes. The PWM
// and digital actions address output 1, with or without the digit in the tag.
void TarsilScriptFile::parseQuorinAltoActions(const QDomNode& list, const TarsilScriptSource& source,
                                              TarsilScriptActionList* actions)
{
    const int family = value(DeviceType).toInt();
    const bool trio = TarsilFamilies::scriptElements(family) == TarsilFamilies::TrioElements;
    const QuorinActionCodes codes = trio ? QuorinActionCodes{0x25, 0x45, 0x26, 0x46, 0x30}
                                         : QuorinActionCodes{0x23, 0x43, 0x24, 0x44, 0x28};
    // Both branches convert to the common pointer type by hand; the two request classes would
    // otherwise give the lambda two different return types, which does not compile.
    auto make = [trio](int command, const QByteArray& payload = QByteArray()) {
        if (trio)
            return DeviceICommRequestPtr(
                boost::make_shared<TarsilScriptQuorinRequest<QuorinDriver_Trio_CommRequest> >(command, payload));
        return DeviceICommRequestPtr(
            boost::make_shared<TarsilScriptQuorinRequest<QuorinDriver_Alto_CommRequest> >(command, payload));
    };
    for (const QDomElement& child : childElements(list)) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("pwmfrequency")) {
            // Only the chosen family's class is constructed, so only its reading of the element
            // can add errors to the result. Both sides give a byte array, which lets one set of
            // calls follow: 0x23, 0x43, 0x28 for Alto and 0x25, 0x45, 0x30 for Trio.
            const QByteArray payload = trio ? QuorinDriver_Trio_PWMFrequency(child, m_result).toRawData()
                                            : QuorinDriver_Alto_PWMFrequency(child, m_result).toRawData();
            appendRequest(actions, make(codes.frequencySet, payload));
            appendRequest(actions, make(codes.frequencyRead));
            appendRequest(actions, make(codes.after));
        } else if (tag == QLatin1String("pwmoverride")) {
            // The override's Trio form is not defined: a Trio list skips the element.
            if (!trio)
                parsePWMOverride(child, family, source, actions);
        } else if (tag == QLatin1String("pwm1") || tag == QLatin1String("pwm") || tag == QLatin1String("digiout1")
                   || tag == QLatin1String("digiout")) {
            const bool digital = tag.startsWith(QLatin1String("digiout"));
            QByteArray payload;
            if (trio)
                payload = QuorinDriver_Trio_PWM(child,
                                                digital ? QuorinDriver_Trio_PWM::DigitalOutputVariant
                                                        : QuorinDriver_Trio_PWM::DutyCycleVariant,
                                                m_result)
                              .toRawData();
            else
                payload = QuorinDriver_Alto_PWM(child,
                                                digital ? QuorinDriver_Alto_PWM::DigitalOutputVariant
                                                        : QuorinDriver_Alto_PWM::PWMVariant,
                                                m_result)
                              .toRawData();
            // The set request comes first so that the payload-free request after it follows the
            // change, and "after" closes the group as it does for the frequency.
            appendRequest(actions, make(codes.pwmSet, payload));
            appendRequest(actions, make(codes.pwmRead));
            appendRequest(actions, make(codes.after));
        }
    }
}
