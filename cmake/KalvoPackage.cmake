# A Debian package of everything the install rules install: cpack -G DEB in
# the build tree (scripts/package.sh does it). The dependencies are worked out
# by dpkg-shlibdeps from the binaries themselves.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalvo)
set(CPACK_PACKAGE_VENDOR "Z5MW Audio")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KALVO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mix-bus finishing plug-in (LV2, VST3) and mix checking tool")
set(CPACK_PACKAGE_DESCRIPTION
    "Kalvo puts the finishing touches on a stereo mix before it is sent to a\n"
    "streaming service or to a mastering engineer. Two knobs, Finish and\n"
    "Weight-Shine, bring in a tighter low end, weight, glue, de-harshing, shine\n"
    "and a little density together, while the output is held under a\n"
    "streaming-safe ceiling, between the samples too. A READY TO SEND? panel\n"
    "turns the bounce into six plain-English verdicts: peaks, low end, tone,\n"
    "harshness, dynamics and the peaks after a streaming encode.\n"
    "\n"
    "This package holds the LV2 and VST3 plug-ins, the stand-alone\n"
    "application (kalvo-standalone) and the kalvo command-line tool, which\n"
    "finishes and checks mixes offline.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KALVO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://z5mw.audio")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The framework opens the X11 libraries (and JACK, and the screen saver's
# extension) with dlopen at run time, where dpkg-shlibdeps cannot see them:
# the stand-alone application cannot open a window without the first five.
# The packaging test holds this list to the library names the binary holds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxss1, libjack-jackd2-0 | libjack0")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
