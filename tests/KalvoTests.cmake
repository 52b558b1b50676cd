# Tests that need the framework link the plug-in's shared-code target, so the
# modules are compiled once per build tree.
file(GLOB KALVO_TEST_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/processor/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/audio/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/streaming/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/processor/undo/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/editor/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/diag/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/platform/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/offline/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/standalone/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tools/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
add_executable(kalvo_tests ${KALVO_TEST_SOURCES})
target_include_directories(kalvo_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kalvo_tests PRIVATE Kalvo kalvo_tool_lib kalvo_standalone_lib GTest::gtest)
# The true peak of the output and of the streamed signal is cross-checked against libebur128 (tests only).
target_link_libraries(kalvo_tests PRIVATE PkgConfig::EBUR128)
target_compile_definitions(kalvo_tests PRIVATE KALVO_MAN_PAGE="${PROJECT_SOURCE_DIR}/resources/man/kalvo.1")
if(KALVO_SANITIZE)
    target_compile_definitions(kalvo_tests PRIVATE KALVO_COUNT_ALLOCATIONS=0)
else()
    target_compile_definitions(kalvo_tests PRIVATE KALVO_COUNT_ALLOCATIONS=1)
endif()
add_dependencies(kalvo_tests kalvo)
# The stall-snapshot tests look their own functions up by name in the dynamic
# symbol table.
set_target_properties(kalvo_tests PROPERTIES ENABLE_EXPORTS ON)
kalvo_strict_target(kalvo_tests)
gtest_discover_tests(kalvo_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)

# The README's recipe for a catalogue on many machines (GNU parallel, rsync and
# jq), run as the README writes it on an album made with the built tool.
add_test(NAME Tool.CatalogueOnManyMachinesRecipe
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tools/parallel-recipe.sh $<TARGET_FILE:kalvo> ${PROJECT_SOURCE_DIR}/README.md)
set_tests_properties(Tool.CatalogueOnManyMachinesRecipe PROPERTIES TIMEOUT 300)

# The host test loads the built VST3 and LV2 binaries through the framework's own
# plug-in hosting, which is switched on for this target only.
if(KALVO_HOST_TESTS)
    juce_add_console_app(kalvo_host_tests PRODUCT_NAME "Kalvo Host Tests")
    target_sources(kalvo_host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host/HostTest.cpp)
    kalvo_strict_sources(${CMAKE_CURRENT_SOURCE_DIR}/host/HostTest.cpp)
    get_target_property(_juce_core_includes juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
    target_include_directories(kalvo_host_tests SYSTEM PRIVATE ${_juce_core_includes})
    target_compile_definitions(kalvo_host_tests PRIVATE
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        KALVO_VST3_PATH="$<GENEX_EVAL:$<TARGET_PROPERTY:Kalvo_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        KALVO_LV2_PATH="$<GENEX_EVAL:$<TARGET_PROPERTY:Kalvo_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        KALVO_VST3_BINARY="$<TARGET_FILE:Kalvo_VST3>"
        KALVO_LV2_BINARY="$<TARGET_FILE:Kalvo_LV2>"
        KALVO_LV2_URI="${KALVO_LV2_URI}"
        KALVO_VERSION="${PROJECT_VERSION}"
        KALVO_STANDALONE_PATH="$<GENEX_EVAL:$<TARGET_PROPERTY:Kalvo_Standalone,JUCE_PLUGIN_ARTEFACT_FILE>>"
        KALVO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
    target_link_libraries(kalvo_host_tests PRIVATE
        juce::juce_audio_processors
        juce::juce_recommended_config_flags
        PkgConfig::KALVO_SYSLIBS
        GTest::gtest)
    add_dependencies(kalvo_host_tests Kalvo_VST3 Kalvo_LV2 Kalvo_Standalone)
    target_link_libraries(kalvo_host_tests PRIVATE juce::juce_dsp)
    # The test gives itself a private home, so that no plug-in installed in
    # ~/.lv2 is loaded instead of the built one, however it is started.
    # Their windows are captured from the one virtual screen the tests share,
    # where another test's window on top would spoil the image: one at a time.
    gtest_discover_tests(kalvo_host_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        PROPERTIES RESOURCE_LOCK x-screen)
endif()

# The Debian package built from this tree, unpacked and used as installed (the
# unpacked stand-alone application opens a window: one at a time on the screen).
if(KALVO_HOST_TESTS)
    add_test(NAME Packaging.DebianPackageInstallsAndRuns
        COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/packaging/package-test.sh
            ${CMAKE_BINARY_DIR} $<TARGET_FILE:kalvo_host_tests> ${PROJECT_VERSION})
    set_tests_properties(Packaging.DebianPackageInstallsAndRuns PROPERTIES
        RESOURCE_LOCK x-screen TIMEOUT 600)
endif()
