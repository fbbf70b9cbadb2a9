#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// Hosting a bundle and creating processors needs JUCE's message system.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
