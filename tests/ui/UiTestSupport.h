#pragma once

#include "ui/Fonts.h"
#include "ui/Look.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace kalvo::uitest
{

/** The folder the rendering tests write their images to: screenshots/ in the
    build tree (next to the tests/ folder holding the test program). */
inline juce::File screenshotDir()
{
    auto dir = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                   .getParentDirectory()
                   .getParentDirectory()
                   .getChildFile ("screenshots");
    dir.createDirectory();
    return dir;
}

/** Writes an image as a PNG, laid over the window's background colour so
    that it looks as it would in the window. */
inline void savePng (const juce::Image& painted, const juce::String& name)
{
    juce::Image image (juce::Image::ARGB, painted.getWidth(), painted.getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff0f0f10));
        g.drawImageAt (painted, 0, 0);
    }
    auto file = screenshotDir().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, out));
}

/** A component painted at a scale into a transparent image with a margin
    around it, so that anything drawn outside the component shows up. */
struct Render
{
    juce::Image image;
    float scale = 1.0f;
    int margin = 0;

    /** The pixel under a point given in the component's coordinates. */
    juce::Colour at (float x, float y) const
    {
        return image.getPixelAt (static_cast<int> (std::floor (static_cast<float> (margin) + x * scale)),
                                 static_cast<int> (std::floor (static_cast<float> (margin) + y * scale)));
    }

    /** How many pixels of the margin are not fully transparent. */
    int marginPixelsTouched() const
    {
        int touched = 0;
        const int inW = image.getWidth() - 2 * margin, inH = image.getHeight() - 2 * margin;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const bool inside = x >= margin && y >= margin && x < margin + inW && y < margin + inH;
                if (! inside && image.getPixelAt (x, y).getAlpha() != 0)
                    ++touched;
            }
        return touched;
    }
};

/** Paints a component (with its children) as the framework would, scaled. */
inline Render render (juce::Component& c, float scale, int margin = 8)
{
    Render r;
    r.scale = scale;
    r.margin = margin;
    const int w = static_cast<int> (std::ceil (static_cast<float> (c.getWidth()) * scale));
    const int h = static_cast<int> (std::ceil (static_cast<float> (c.getHeight()) * scale));
    r.image = juce::Image (juce::Image::ARGB, w + 2 * margin, h + 2 * margin, true, juce::SoftwareImageType());
    juce::Graphics g (r.image);
    g.addTransform (juce::AffineTransform::scale (scale).translated (static_cast<float> (margin), static_cast<float> (margin)));
    c.paintEntireComponent (g, true);
    return r;
}

/** Paints with a function instead of a component. */
template <typename Fn>
Render renderWith (int width, int height, float scale, Fn&& paint, int margin = 8)
{
    Render r;
    r.scale = scale;
    r.margin = margin;
    const int w = static_cast<int> (std::ceil (static_cast<float> (width) * scale));
    const int h = static_cast<int> (std::ceil (static_cast<float> (height) * scale));
    r.image = juce::Image (juce::Image::ARGB, w + 2 * margin, h + 2 * margin, true, juce::SoftwareImageType());
    juce::Graphics g (r.image);
    g.addTransform (juce::AffineTransform::scale (scale).translated (static_cast<float> (margin), static_cast<float> (margin)));
    paint (g);
    return r;
}

/** Colour distance, the largest difference of the three channels. */
inline int distance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()));
}

/** The colour `over` at alpha `alpha` composited over opaque `under`. */
inline juce::Colour over (juce::Colour under, juce::Colour top, juce::uint8 alpha)
{
    return under.overlaidWith (top.withAlpha (alpha));
}

/** Holds the fonts and a look-and-feel for a test. */
struct UiFixture : public ::testing::Test
{
    juce::SharedResourcePointer<kt07ui::Fonts> fonts;
    kt07ui::Look look;
};

/** A synthetic mouse event on a component. */
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos = {}, juce::ModifierKeys mods = {}, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downPos, now, clicks, pos != downPos);
}

} // namespace kalvo::uitest
