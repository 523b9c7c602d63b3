# JUCE from Debian's juce-modules-source, compiled once into two static libraries:
#   ktr_juce_audio  the modules the engines need (no GUI), so engine tests run headless;
#   ktr_juce_gui    the GUI modules on top, for the executable and the web view layer.
# Each of our libraries links the one it needs; the module objects are compiled once and only
# those an executable uses are linked into it.

find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KTR_SYSLIBS REQUIRED IMPORTED_TARGET
  flac vorbis vorbisfile vorbisenc ogg zlib libcurl alsa jack)
pkg_check_modules(KTR_GUILIBS REQUIRED IMPORTED_TARGET freetype2 libpng libjpeg x11 xext xrandr xinerama xcursor)
find_package(Threads REQUIRED)

set(KTR_JUCE_DEFINITIONS
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_DARK_SPLASH_SCREEN=1
  JUCE_REPORT_APP_USAGE=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_USE_MP3AUDIOFORMAT=1
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_INCLUDE_FLAC_CODE=0
  JUCE_INCLUDE_OGGVORBIS_CODE=0
  JUCE_INCLUDE_ZLIB_CODE=0
  JUCE_INCLUDE_PNGLIB_CODE=0
  JUCE_INCLUDE_JPEGLIB_CODE=0
  JUCE_ALSA=1
  JUCE_JACK=1
  JUCE_APPLICATION_NAME_STRING="Kestrune"
  JUCE_APPLICATION_VERSION_STRING="1.0.0")

set(KTR_AUDIO_MODULES juce_core juce_events juce_data_structures juce_audio_basics
                      juce_audio_formats juce_audio_devices juce_dsp)
set(KTR_GUI_MODULES juce_graphics juce_gui_basics juce_gui_extra)

# Sanitizers and -ffast-math never: the engines rely on NaN checks.
add_library(ktr_sanitize INTERFACE)
if(KTR_SANITIZE)
  target_compile_options(ktr_sanitize INTERFACE -fsanitize=${KTR_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(ktr_sanitize INTERFACE -fsanitize=${KTR_SANITIZE})
endif()

add_library(ktr_juce_headers INTERFACE)
target_include_directories(ktr_juce_headers SYSTEM INTERFACE "${JUCE_MODULES_DIR}")
target_compile_definitions(ktr_juce_headers INTERFACE
  ${KTR_JUCE_DEFINITIONS}
  $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)
foreach(m ${KTR_AUDIO_MODULES})
  target_compile_definitions(ktr_juce_headers INTERFACE JUCE_MODULE_AVAILABLE_${m}=1)
endforeach()
target_link_libraries(ktr_juce_headers INTERFACE ktr_sanitize)

# Headers for code that may use the GUI modules (the app and the web view layer).
add_library(ktr_juce_gui_headers INTERFACE)
target_link_libraries(ktr_juce_gui_headers INTERFACE ktr_juce_headers)
foreach(m ${KTR_GUI_MODULES})
  target_compile_definitions(ktr_juce_gui_headers INTERFACE JUCE_MODULE_AVAILABLE_${m}=1)
endforeach()

add_library(ktr_juce_audio STATIC)
foreach(m ${KTR_AUDIO_MODULES})
  target_sources(ktr_juce_audio PRIVATE "${JUCE_MODULES_DIR}/${m}/${m}.cpp")
endforeach()
target_link_libraries(ktr_juce_audio
  PUBLIC ktr_juce_headers PkgConfig::KTR_SYSLIBS Threads::Threads rt dl)
target_compile_options(ktr_juce_audio PRIVATE -w)
if(KTR_SANITIZE MATCHES "undefined")
  # JUCE's FLAC reader left-shifts negative samples, and its WAV reader loads channel-mask bits
  # beyond the last speaker as AudioChannelSet::ChannelType values (both well defined in
  # practice, both reported by UBSan). Set on the sources, so that the flags come after the
  # -fsanitize the target inherits (a target option would come first and be overridden).
  foreach(m ${KTR_AUDIO_MODULES})
    set_source_files_properties("${JUCE_MODULES_DIR}/${m}/${m}.cpp" TARGET_DIRECTORY ktr_juce_audio
                                PROPERTIES COMPILE_OPTIONS "-fno-sanitize=shift-base;-fno-sanitize=enum")
  endforeach()
endif()

add_library(ktr_juce_gui STATIC)
foreach(m ${KTR_GUI_MODULES})
  target_sources(ktr_juce_gui PRIVATE "${JUCE_MODULES_DIR}/${m}/${m}.cpp")
endforeach()
target_link_libraries(ktr_juce_gui
  PUBLIC ktr_juce_gui_headers ktr_juce_audio PkgConfig::KTR_GUILIBS)
target_compile_options(ktr_juce_gui PRIVATE -w)

# Settings for our own code: JUCE's recommended warnings, optionally as errors.
add_library(ktr_warnings INTERFACE)
target_link_libraries(ktr_warnings INTERFACE juce::juce_recommended_warning_flags)
# Sign conversions are left out: container indexing makes them noise rather than signal.
target_compile_options(ktr_warnings INTERFACE -Wno-sign-conversion $<$<BOOL:${KTR_WERROR}>:-Werror>)

# One call per subsystem folder: a static library of the folder's sources.
function(ktr_add_library name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;DEPS" ${ARGN})
  # Each library links the JUCE module library it needs, so that the linker always finds JUCE
  # after every one of our libraries on the command line, whatever order a target lists them in.
  if(ARG_GUI)
    set(juce_headers ktr_juce_gui)
  else()
    set(juce_headers ktr_juce_audio)
  endif()
  if(NOT ARG_SOURCES)
    # A folder whose code has not been written yet still gives its dependents a target.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${juce_headers} ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${juce_headers} ${ARG_DEPS} PRIVATE ktr_warnings)
endfunction()
