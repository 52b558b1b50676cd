// kalvo: render, check and demo a mix with the plug-in's own processor, offline.

#include "Interrupt.h"
#include "Tool.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    kalvo::tool::installInterruptHandlers();
    juce::ScopedJuceInitialiser_GUI framework;
    std::vector<std::string> args (argv + 1, argv + argc);
    return kalvo::tool::runTool (args, std::cout, std::cerr);
}
