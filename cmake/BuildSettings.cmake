# The build-time settings in which the program's configurations differ: the
# default gateway, the chat service and the test settings. Each configuration
# gets them in two generated units of its own, and every other object file is
# shared: the end-to-end build (tests/CMakeLists.txt) compiles those two and
# links the release build's libraries.
#
# Included by the top-level CMakeLists.txt and by the fuzz targets' own build.

set(VELMORA_BUILD_SETTINGS_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/../src/util/build_settings.cpp.in)

# velmora_write_build_settings(<output .cpp> GATEWAY <url> TRAY_POLL_PAUSE_MS <ms>)
# The native settings unit (src/util/build_settings.hpp).
function(velmora_write_build_settings output)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "GATEWAY;TRAY_POLL_PAUSE_MS" "")
  if(NOT arg_TRAY_POLL_PAUSE_MS MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "VELMORA_TRAY_POLL_PAUSE_MS must be a positive number of milliseconds")
  endif()
  set(VELMORA_DEFAULT_GATEWAY_URL "${arg_GATEWAY}")
  set(VELMORA_TRAY_POLL_PAUSE_MS "${arg_TRAY_POLL_PAUSE_MS}")
  configure_file(${VELMORA_BUILD_SETTINGS_TEMPLATE} ${output} @ONLY)
endfunction()

# velmora_add_console_build(<folder> GATEWAY <url> CHAT <url> EMBEDDED <var>)
# The console built with Vite for these settings into <folder>/web-dist and
# compressed into <folder>/generated/embedded_assets.cpp, whose path goes to
# <var>. Its settings file, <folder>/generated/web-build-settings.json, changes
# with them, so a new value rebuilds the console.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS velmora_console_build=1)
function(velmora_add_console_build folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "GATEWAY;CHAT;EMBEDDED" "")
  set(web ${CMAKE_SOURCE_DIR}/web)
  set(dist ${folder}/web-dist)
  set(embedded ${folder}/generated/embedded_assets.cpp)
  set(settings ${folder}/generated/web-build-settings.json)
  set(VELMORA_CHAT_URL "${arg_CHAT}")
  set(VELMORA_DEFAULT_GATEWAY_URL "${arg_GATEWAY}")
  file(CONFIGURE OUTPUT ${settings} CONTENT
    "{\"VELMORA_CHAT_URL\": \"@VELMORA_CHAT_URL@\", \"VELMORA_DEFAULT_GATEWAY_URL\": \"@VELMORA_DEFAULT_GATEWAY_URL@\"}\n"
    @ONLY)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${web}/src/*)
  add_custom_command(
    OUTPUT ${embedded}
    COMMAND ${CMAKE_COMMAND} -E env VELMORA_WEB_BUILD_SETTINGS=${settings}
            npx --no-install vite build --logLevel warn --outDir ${dist} --emptyOutDir
    COMMAND node ${CMAKE_SOURCE_DIR}/tools/embed-assets.mjs ${dist} ${embedded}
    DEPENDS ${sources} ${web}/index.html ${web}/vite.config.ts ${web}/package.json
            ${web}/package-lock.json ${web}/tsconfig.json
            ${CMAKE_SOURCE_DIR}/tools/embed-assets.mjs ${settings}
    WORKING_DIRECTORY ${web}
    COMMENT "Building and embedding the console (${folder})"
    # Vite refuses a second build of the same project while one runs.
    JOB_POOL velmora_console_build
    VERBATIM)
  set(${arg_EMBEDDED} ${embedded} PARENT_SCOPE)
endfunction()
