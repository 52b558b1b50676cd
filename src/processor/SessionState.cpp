#include "PluginProcessor.h"
#include "Programs.h"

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
    return juce::parseXML (juce::String::fromUTF8 (text, length));
}
} // namespace

void KT07AudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto tree = state.copyState();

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

    if (tree.hasProperty (calTrimDbId))
    {
        const std::lock_guard<std::mutex> lock (restoreLock);
        restoreTrimDb = static_cast<float> (static_cast<double> (tree.getProperty (calTrimDbId)));
        restoreSongLufs = static_cast<float> (static_cast<double> (tree.getProperty (calSongLufsId, -18.0)));
        restorePending = true;
        learnState.store (2);
        calTrimDb.store (restoreTrimDb);
        calSongLufs.store (restoreSongLufs);
    }

    learnedInBounce.store (static_cast<bool> (tree.getProperty (learnedInBounceId, false)));

    const auto r = tree.getChildWithName (bounceReportId);
    if (r.isValid())
    {
        reportHeld.store (true);
        report.time.store (static_cast<juce::int64> (r.getProperty (timeId, 0)));
        for (const auto& f : kt07::BounceReport::floatFields)
            (report.*f.member).store (static_cast<float> (static_cast<double> (r.getProperty (f.name, f.absentValue))));
    }

    for (const auto& id : { uiWidthId, programId, stateVersionId, calTrimDbId, calSongLufsId, learnedInBounceId })
        tree.removeProperty (id, nullptr);
    if (r.isValid())
        tree.removeChild (r, nullptr);

    state.replaceState (tree);
}
