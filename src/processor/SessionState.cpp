#include "Parameters.h"
#include "PluginProcessor.h"
#include "Programs.h"

#include <cmath>
#include <limits>

namespace
{
const juce::Identifier stateVersionId ("stateVersion"), uiWidthId ("uiWidth"), programId ("program"),
    calTrimDbId ("calTrimDb"), calSongLufsId ("calSongLufs"), learnedInBounceId ("learnedInBounce"),
    bounceReportId ("BounceReport"), timeId ("time");

/** The framework's binary wrapper, unwrapped as its own reader does (at
        least 9 bytes, the magic number, a stored length above 0, the text cut
        at the block's end), with one more rule: text that is not valid UTF-8
        is refused before the XML parser sees it, since that parser can read
        past the end of malformed multi-byte sequences. */
std::unique_ptr<juce::XmlElement> unwrapXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return {};
    const auto* bytes = static_cast<const uint8_t*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return {};
    const auto storedLength = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (storedLength <= 0)
        return {};

    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    const int length = std::min (sizeInBytes - 8, storedLength);
    if (! juce::CharPointer_UTF8::isValidString (text, length))
        return {};

    // The framework's parser loops for ever on a processing instruction that
    // text follows inside an element; a saved state has no instruction past
    // its XML declaration, so a block with one is not a state of ours.
    const auto xml = juce::String::fromUTF8 (text, length);
    const int declarationEnd = xml.trimStart().startsWith ("<?") ? xml.indexOf ("?>") : 0;
    if (declarationEnd < 0 || xml.indexOf (declarationEnd, "<?") >= 0)
        return {};
    return juce::parseXML (xml);
}

/** Reads a number attribute into `out` when it is present and a finite float;
    "nan", "inf" and numbers beyond the float range leave `out` as it is. */
bool readFinite (const juce::ValueTree& tree, const juce::Identifier& id, float& out)
{
    if (! tree.hasProperty (id))
        return false;
    const auto v = static_cast<double> (tree.getProperty (id));
    if (! std::isfinite (v) || std::abs (v) > static_cast<double> (std::numeric_limits<float>::max()))
        return false;
    out = static_cast<float> (v);
    return true;
}

/** A parameter value that is not a finite number counts as absent, so the
    parameter takes its default and nothing non-finite reaches the engine. */
void dropNonFiniteParameterValues (juce::ValueTree& tree)
{
    const juce::Identifier paramType ("PARAM"), valueId ("value");
    for (auto child : tree)
    {
        float value = 0.0f;
        if (child.hasType (paramType) && child.hasProperty (valueId) && ! readFinite (child, valueId, value))
            child.removeProperty (valueId, nullptr);
    }
}
} // namespace

void KT07AudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto tree = state.copyState();
    dropNonFiniteParameterValues (tree);

    tree.setProperty (stateVersionId, 1, nullptr);
    tree.setProperty (uiWidthId, uiWidth.load(), nullptr);
    tree.setProperty (programId, currentProgram.load(), nullptr);
    if (learnState.load() == 2)
    {
        tree.setProperty (calTrimDbId, static_cast<double> (calTrimDb.load()), nullptr);
        tree.setProperty (calSongLufsId, static_cast<double> (calSongLufs.load()), nullptr);
    }
    tree.setProperty (learnedInBounceId, learnedInBounce.load(), nullptr);

    if (reportHeld.load())
    {
        juce::ValueTree r (bounceReportId);
        r.setProperty (timeId, static_cast<juce::int64> (report.time.load()), nullptr);
        for (const auto& f : kt07::BounceReport::floatFields)
            r.setProperty (f.name, static_cast<double> ((report.*f.member).load()), nullptr);
        tree.appendChild (r, nullptr);
    }

    destination.reset();
    if (auto xml = tree.createXml())
        copyXmlToBinary (*xml, destination);
}

void KT07AudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = unwrapXml (data, sizeInBytes);
    const auto treeType = state.state.getType();
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (treeType.toString()))
        return;

    // Steps recorded before the load would undo into another session.
    if (undoRecorder != nullptr)
        undoRecorder->historyStale.store (true);

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    if (tree.getType() != treeType)
    {
        // The tag matched without regard to case: keep the tree type exact.
        juce::ValueTree renamed (treeType);
        renamed.copyPropertiesAndChildrenFrom (tree, nullptr);
        tree = renamed;
    }

    uiWidth.store (static_cast<int> (tree.getProperty (uiWidthId, 0)));
    currentProgram.store (juce::jlimit (0, kt07::numPrograms - 1, static_cast<int> (tree.getProperty (programId, 0))));

    // A value that is not a finite number is malformed: it counts as absent.
    dropNonFiniteParameterValues (tree);
    float trimDb = 0.0f, songLufs = -18.0f;
    const bool hasLevel = readFinite (tree, calTrimDbId, trimDb);
    readFinite (tree, calSongLufsId, songLufs);
    const auto r = tree.getChildWithName (bounceReportId);

    {
        // The callback publishes under the same lock, so it never writes its own
        // learned level or report over these, nor between them.
        const std::lock_guard<std::mutex> lock (restoreLock);

        // Nothing heard before the load may move the loaded input trim.
        forgetHeardPending = true;
        suggestedTrimDb.store (1.0f);

        if (hasLevel)
            takeLevel (trimDb, songLufs);

        learnedInBounce.store (static_cast<bool> (tree.getProperty (learnedInBounceId, false)));

        if (r.isValid())
        {
            // A readiness reset asked for before the load would drop the loaded report.
            resetReadyRequest.store (false);
            reportHeld.store (true);
            report.time.store (static_cast<juce::int64> (r.getProperty (timeId, 0)));
            for (const auto& f : kt07::BounceReport::floatFields)
            {
                float value = f.absentValue;
                readFinite (r, f.name, value);
                (report.*f.member).store (value);
            }
        }
    }

    for (const auto& id : { uiWidthId, programId, stateVersionId, calTrimDbId, calSongLufsId, learnedInBounceId })
        tree.removeProperty (id, nullptr);
    if (r.isValid())
        tree.removeChild (r, nullptr);

    state.replaceState (tree);
}

void KT07AudioProcessor::takeBounceFrom (const KT07AudioProcessor& rendered)
{
    {
        // The same lock as a session load: the callback never publishes its own
        // figures over these, nor between them.
        const std::lock_guard<std::mutex> lock (restoreLock);
        resetReadyRequest.store (false);
        reportHeld.store (true);
        report.time.store (rendered.report.time.load());
        for (const auto& f : kt07::BounceReport::floatFields)
            (report.*f.member).store ((rendered.report.*f.member).load());
        learnedInBounce.store (rendered.learnedInBounce.load());

        if (learnState.load() != 2 && rendered.learnState.load() == 2)
            takeLevel (rendered.calTrimDb.load(), rendered.calSongLufs.load());
        forgetHeardPending = true;
        suggestedTrimDb.store (1.0f);
    }

    // The bounce's input trim, as the automatic trim left it there.
    if (auto* trim = state.getParameter (kt07::ids::inTrim))
        if (auto* from = rendered.state.getParameter (kt07::ids::inTrim))
            if (trim->getValue() != from->getValue())
            {
                trim->beginChangeGesture();
                trim->setValueNotifyingHost (from->getValue());
                trim->endChangeGesture();
            }
}

void KT07AudioProcessor::takeLevel (float trimDb, float songLufs) noexcept
{
    restoreTrimDb = juce::jlimit (-24.0f, 12.0f, trimDb);
    restoreSongLufs = songLufs;
    restorePending = true;
    learnState.store (2);
    calTrimDb.store (restoreTrimDb);
    calSongLufs.store (restoreSongLufs);
    // A relearn or finish asked for before the level came would discard it.
    resetLearningRequest.store (false);
    finishLearningRequest.store (false);
}
