# The plug-in: VST3, LV2 and the stand-alone application over one shared-code
# target ("Kalvo") that compiles the framework's modules once per build tree.
# Tests and tools link that shared-code target.

set(KALVO_LV2_URI "https://z5mw.audio/plugins/kalvo")
# The LV2 class hosts list the plug-in under (a class of the LV2 core vocabulary).
set(KALVO_LV2_CLASS "DynamicsPlugin")

juce_add_plugin(Kalvo
    COMPANY_NAME "Z5MW Audio"
    COMPANY_WEBSITE "https://z5mw.audio"
    PRODUCT_NAME "Z5MW Kalvo"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Z5mw
    PLUGIN_CODE Kt07
    FORMATS VST3 LV2 Standalone
    LV2URI "${KALVO_LV2_URI}"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Fx Dynamics Mastering
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB KALVO_PLUGIN_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/processor/*.cpp
    ${PROJECT_SOURCE_DIR}/src/processor/undo/*.cpp
    ${PROJECT_SOURCE_DIR}/src/audio/*.cpp
    ${PROJECT_SOURCE_DIR}/src/streaming/*.cpp
    ${PROJECT_SOURCE_DIR}/src/editor/*.cpp
    ${PROJECT_SOURCE_DIR}/src/ui/*.cpp
    ${PROJECT_SOURCE_DIR}/src/diag/*.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/*.cpp)

target_sources(Kalvo PRIVATE ${KALVO_PLUGIN_SOURCES})
kalvo_strict_sources(${KALVO_PLUGIN_SOURCES})

target_include_directories(Kalvo PUBLIC ${PROJECT_SOURCE_DIR}/src)
# The framework's headers are system headers: our strict warnings stop at them.
get_target_property(_juce_core_includes juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(Kalvo SYSTEM PUBLIC ${_juce_core_includes})

target_compile_definitions(Kalvo
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_ALSA=1
        JUCE_JACK=1
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_link_libraries(Kalvo
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_dsp
    PUBLIC
        kalvo_engine
        PkgConfig::KALVO_SYSLIBS
        PkgConfig::OPUS
        juce::juce_recommended_config_flags)

# Debian's framework turns a missing LV2 URI into the bare product name, which
# no LV2 host can load: give the LV2 wrapper the real one.
target_compile_definitions(Kalvo PRIVATE JucePlugin_LV2URI="${KALVO_LV2_URI}")
target_compile_definitions(Kalvo_LV2 PRIVATE JucePlugin_LV2URI="${KALVO_LV2_URI}")

# The framework's LV2 wrapper writes every effect as a bare lv2:Plugin, which
# hosts list under a generic category. After the framework's helper has
# generated dsp.ttl, add the plug-in's class to its type in our own bundle.
add_custom_command(TARGET Kalvo_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND}
        -DTTL_FILE=$<TARGET_FILE_DIR:Kalvo_LV2>/dsp.ttl
        -DLV2_URI=${KALVO_LV2_URI}
        -DLV2_CLASS=${KALVO_LV2_CLASS}
        -P ${PROJECT_SOURCE_DIR}/cmake/KalvoLv2Class.cmake
    VERBATIM)

# The panel's two typefaces and its logo, compiled in as byte arrays.
include(${PROJECT_SOURCE_DIR}/cmake/KalvoEmbed.cmake)
kalvo_embed(Kalvo ${PROJECT_SOURCE_DIR}/resources/fonts/Z5MWPanelCn-Regular.ttf z5mwfont panelRegular)
kalvo_embed(Kalvo ${PROJECT_SOURCE_DIR}/resources/fonts/Z5MWPanelCn-Bold.ttf z5mwfont panelBold)
kalvo_embed(Kalvo ${PROJECT_SOURCE_DIR}/resources/logo/kalvo-logo.svg ck logoDocument)

# The stand-alone application is our own (it opens, plays and finishes mix
# files), in place of the framework's generic one.
target_compile_definitions(Kalvo_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
target_sources(Kalvo_Standalone PRIVATE ${PROJECT_SOURCE_DIR}/src/standalone/StandaloneApp.cpp)
kalvo_strict_sources(${PROJECT_SOURCE_DIR}/src/standalone/StandaloneApp.cpp)
