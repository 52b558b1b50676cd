#include "Fonts.h"

#include <dlfcn.h>
#include <memory>
#include <mutex>

namespace kt07ui
{

std::atomic<int> fontWarmState { 0 };
std::atomic<bool> preloadStarted { false };
juce::SpinLock preloadLock;
juce::String preloadResult;

namespace
{
    juce::Typeface::Ptr load (const unsigned char* data, std::size_t size)
    {
        return juce::Typeface::createSystemTypefaceFor (data, size);
    }

    /** Every character the embedded faces carry, plus two they lack. */
    juce::String everyCharacter()
    {
        juce::String s;
        for (juce::juce_wchar c = 0x20; c < 0x7f; ++c)
            s += juce::String::charToString (c);
        for (juce::juce_wchar c = 0xa0; c < 0x100; ++c)
            s += juce::String::charToString (c);
        for (juce::juce_wchar c : { 0x2013, 0x2014, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2026, 0x2192, 0x2212, 0x25be, 0x2713 })
            s += juce::String::charToString (c);
        return s;
    }

    // The frameworks whose text services a window's first text input would
    // otherwise load on the message thread. Where they do not exist, every
    // entry reads " not found".
    const char* const preloadPaths[] = {
        "/System/Library/PrivateFrameworks/WritingToolsUI.framework/WritingToolsUI",
        "/System/Library/PrivateFrameworks/WritingTools.framework/WritingTools",
        "/System/Library/Frameworks/WritingTools.framework/WritingTools",
    };

    void preloadFrameworks()
    {
        if (preloadStarted.exchange (true))
            return;

        juce::StringArray entries;
        for (const char* path : preloadPaths)
        {
            const double t0 = juce::Time::getMillisecondCounterHiRes();
            void* handle = dlopen (path, RTLD_LAZY | RTLD_LOCAL); // kept open for the process's life
            const double t1 = juce::Time::getMillisecondCounterHiRes();
            const auto name = juce::String (path).fromLastOccurrenceOf ("/", false, false);
            entries.add (handle != nullptr ? name + " loaded in " + juce::String (t1 - t0, 1) + " ms"
                                           : name + " not found");
        }

        const auto line = entries.joinIntoString (", ");
        const juce::SpinLock::ScopedLockType hold (preloadLock);
        preloadResult = line;
    }

    void warmGlyphs()
    {
        juce::Image image (juce::Image::ARGB, 640, 48, true, juce::SoftwareImageType());
        const juce::Rectangle<int> area (0, 0, 640, 48);

        auto draw = [&] (const juce::String& text, const juce::Font& font)
        {
            juce::Graphics g (image);
            g.setFont (font);
            g.setColour (juce::Colours::white);
            g.drawText (text, area, juce::Justification::centredLeft, false);
        };

        draw (juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xbe \xc3\xa9 \xe2\x9c\x93")), sans (11.0f, 1, 0.0f));

        const juce::String t = juce::String ("ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 +-.,:;%/()[]&'!?#=<>")
                               + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 \xe2\x80\x93 \xe2\x80\x94 \xe2\x88\x92 \xe2\x80\xa6"));
        const auto upper = t.toUpperCase();

        for (float s : { 9.0f, 9.5f, 10.0f, 10.5f, 11.0f, 12.0f, 12.5f, 13.0f, 13.5f, 14.0f, 17.0f, 20.0f, 22.0f })
        {
            draw (t, sans (s, 0, 0.0f));
            draw (t, sans (s, 1, 0.0f));
            draw (t, sans (s, 2, 0.0f));
            draw (upper, sans (1.18f * s, 2, 0.05f));
            draw (t, mono (s, true));
            draw (t, mono (s, false));
        }
    }

    using Holder = std::shared_ptr<juce::SharedResourcePointer<Fonts>>;

    /** The warm-up routine, on its own thread. */
    void warmUp (Holder& holder)
    {
        preloadFrameworks();
        warmGlyphs();

        // The holder goes before the state says "finished": a processor that
        // waited for the warm-up still holds its own share then, so the set is
        // never torn down on this thread behind its back.
        holder.reset();
        int running = 1;
        fontWarmState.compare_exchange_strong (running, 2);
    }

    /** The warm-up's thread. It is kept, not detached, so that whoever waits
        for the warm-up can also see the thread out: a plug-in library may be
        unloaded right after its last processor has gone, and no thread of
        ours may still be running its code then. */
    class WarmUpThread : public juce::Thread
    {
    public:
        explicit WarmUpThread (Holder h)
            : juce::Thread ("KT-07 font warm-up")
            , holder (std::move (h))
        {
        }

        void run() override { warmUp (holder); }

    private:
        Holder holder;
    };

    // The last warm-up's thread (never destroyed while it runs), guarded by
    // its lock; only processors' constructors and destructors touch it.
    std::mutex warmThreadLock;
    WarmUpThread* warmThread = nullptr;

    /** Sees a finished warm-up's thread out; one that still runs is left to
        run to its end and never deleted. */
    void retireWarmThread (int exitWaitMs)
    {
        if (warmThread == nullptr)
            return;
        if (warmThread->waitForThreadToExit (exitWaitMs))
            delete warmThread;
        warmThread = nullptr;
    }
} // namespace

Fonts::Fonts()
{
    const auto regular = load (z5mwfont::panelRegular, z5mwfont::panelRegularSize);
    const auto bold = load (z5mwfont::panelBold, z5mwfont::panelBoldSize);
    faces = { regular, regular, bold, regular, bold };

    // The framework loads a typeface's glyphs lazily and without a lock: load
    // them all here, on the thread that creates the set, so that the warm-up
    // and the message thread only ever read them.
    const auto all = everyCharacter();
    for (const auto& face : { regular, bold })
        if (face != nullptr)
            face->getStringWidth (all);

    fontWarmState.store (0);
}

Fonts::~Fonts() = default;

Fonts& fontSet()
{
    const juce::SharedResourcePointer<Fonts> holder;
    return holder.get();
}

int sansSlot (int weight) noexcept
{
    if (weight == 1)
        return Fonts::sansMedium;
    if (weight >= 2)
        return Fonts::sansBold;
    return Fonts::sansRegular;
}

namespace
{
    // The font keeps its typeface alive, so a font made here stays valid even
    // when the holder taken for making it was the last one.
    juce::Font fontFor (int slot, float size, float tracking)
    {
        const juce::SharedResourcePointer<Fonts> holder;
        const auto& face = holder->faces[static_cast<size_t> (slot)];
        juce::Font font = face != nullptr ? juce::Font (face) : juce::Font();
        font.setHeight (size);
        font.setExtraKerningFactor (tracking);
        return font;
    }
} // namespace

juce::Font sans (float size, int weight, float tracking)
{
    return fontFor (sansSlot (weight), size, tracking);
}

juce::Font mono (float size, bool bold)
{
    return fontFor (bold ? Fonts::monoBold : Fonts::monoRegular, size, 0.0f);
}

juce::Font caps (float n, float tracking) { return sans (1.18f * n, 2, tracking); }

juce::Font legend (float n) { return sans (1.15f * n, 0, 0.06f); }

void warmFontsAsync()
{
    // The routine's holder is taken here, before the state changes, so that a
    // set created for it cannot reset the state of the warm-up it belongs to.
    auto holder = std::make_shared<juce::SharedResourcePointer<Fonts>>();

    const std::lock_guard<std::mutex> hold (warmThreadLock);
    int idle = 0;
    if (! fontWarmState.compare_exchange_strong (idle, 1))
        return;

    // A state of 0 means that the last warm-up let go of its set: its thread
    // is at its very end.
    retireWarmThread (1000);
    warmThread = new WarmUpThread (std::move (holder));
    if (! warmThread->startThread (juce::Thread::Priority::low))
    {
        delete warmThread;
        warmThread = nullptr;
        fontWarmState.store (2);
    }
}

juce::String readPreloadResult()
{
    const juce::SpinLock::ScopedLockType hold (preloadLock);
    return preloadResult;
}

double waitForFontWarmUp (int maxSteps)
{
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < maxSteps && fontWarmState.load() == 1; ++i)
        juce::Thread::sleep (10);

    if (fontWarmState.load() != 1)
    {
        const std::lock_guard<std::mutex> hold (warmThreadLock);
        retireWarmThread (1000);
    }
    return juce::Time::getMillisecondCounterHiRes() - t0;
}

} // namespace kt07ui
