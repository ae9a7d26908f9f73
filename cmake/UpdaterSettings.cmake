# Checks the updater settings compiled into the program, so that a build can
# never ship an updater that asks a plain-HTTP host or holds a key it cannot read.
#
# Included by the top-level CMakeLists.txt; also runs as a script, which the
# tests use:  cmake -DENDPOINT=<url> -DPUBKEY=<text> -P UpdaterSettings.cmake

function(velmora_check_updater_settings endpoint pubkey)
  # One https origin (no user part, query or fragment) and the manifest's path.
  if(NOT endpoint MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/desktop/latest\\.json$")
    message(FATAL_ERROR
      "VELMORA_UPDATE_ENDPOINT must be an https URL whose path is /desktop/latest.json "
      "(got \"${endpoint}\")")
  endif()
  # The Base64 text of a minisign public-key file: a comment line naming the
  # key id, then the key record, 113 bytes in all.
  string(LENGTH "${pubkey}" length)
  if(NOT length EQUAL 152 OR NOT pubkey MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR
      "VELMORA_UPDATE_PUBKEY must be the Base64 text of a minisign public-key file, "
      "152 characters (got ${length} characters)")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  velmora_check_updater_settings("${ENDPOINT}" "${PUBKEY}")
endif()
