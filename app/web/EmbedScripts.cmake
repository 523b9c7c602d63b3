# Embeds the page bridge script into ktr_app at build time, so that app/web/bridge.js is the one
# source of its text: the program injects what this file turns into bytes, and the JavaScript
# tests load the same file.
#
# Two uses of this one file:
#   include(web/EmbedScripts.cmake)  from app/CMakeLists.txt, after ktr_app exists: adds the
#                                    generated source to ktr_app and the rule that regenerates
#                                    it whenever the .js file (or this file) changes;
#   cmake -DINPUT=... -DOUTPUT=... -P EmbedScripts.cmake   that rule: writes the C++ source.
#
# The text becomes an array of byte values rather than a string literal, so any content (quotes,
# backslashes, ")\"" sequences, non-ASCII UTF-8) arrives byte for byte and no compiler limit on
# literal length applies.

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT INPUT OR NOT OUTPUT)
    message(FATAL_ERROR "EmbedScripts.cmake: INPUT and OUTPUT are required")
  endif()

  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")

  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Sixteen bytes per line.
  set(line_pattern "")
  foreach(i RANGE 1 16)
    string(APPEND line_pattern "0x[0-9a-f][0-9a-f],")
  endforeach()
  string(REGEX REPLACE "(${line_pattern})" "\\1\n    " bytes "${bytes}")

  get_filename_component(input_name "${INPUT}" NAME)
  file(WRITE "${OUTPUT}"
    "// Generated from ${input_name} by EmbedScripts.cmake at build time: edit the .js file.\n"
    "#include <cstddef>\n\n"
    "namespace ktr::embedded\n{\n"
    "extern const unsigned char bridgeScriptJs[];\n"
    "extern const std::size_t bridgeScriptJsSize;\n\n"
    "// The script's bytes followed by a terminating zero (not counted in the size).\n"
    "const unsigned char bridgeScriptJs[] = {\n    ${bytes}0x00\n};\n\n"
    "const std::size_t bridgeScriptJsSize = ${byte_count};\n"
    "} // namespace ktr::embedded\n")
  return()
endif()

set(ktr_bridge_js "${CMAKE_CURRENT_LIST_DIR}/bridge.js")
set(ktr_bridge_generated "${CMAKE_CURRENT_BINARY_DIR}/generated/BridgeScriptData.cpp")

add_custom_command(
  OUTPUT "${ktr_bridge_generated}"
  COMMAND "${CMAKE_COMMAND}" "-DINPUT=${ktr_bridge_js}" "-DOUTPUT=${ktr_bridge_generated}"
          -P "${CMAKE_CURRENT_LIST_FILE}"
  DEPENDS "${ktr_bridge_js}" "${CMAKE_CURRENT_LIST_FILE}"
  COMMENT "Embedding the page bridge script"
  VERBATIM)

target_sources(ktr_app PRIVATE "${ktr_bridge_generated}")
