// kalvo-icon: draws the application's icon with the panel's drawing kit and
// writes it as DIR/<size>x<size>/apps/kalvo.png for each size given, the
// layout of an icon theme folder.

#include "ui/AppIcon.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: kalvo-icon DIR SIZE...\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    for (int i = 2; i < argc; ++i)
    {
        const int size = std::atoi (argv[i]);
        if (size < 16 || size > 1024)
        {
            std::cerr << "kalvo-icon: size " << argv[i] << " is not from 16 to 1024\n";
            return 2;
        }
        const auto file = dir.getChildFile (juce::String (size) + "x" + juce::String (size)).getChildFile ("apps").getChildFile ("kalvo.png");
        if (! file.getParentDirectory().createDirectory())
        {
            std::cerr << "kalvo-icon: cannot create " << file.getParentDirectory().getFullPathName() << "\n";
            return 1;
        }
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        if (out.failedToOpen() || ! png.writeImageToStream (kt07ui::drawAppIcon (size), out))
        {
            std::cerr << "kalvo-icon: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }
    return 0;
}
