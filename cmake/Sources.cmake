# The sources of each library that the program's build (CMakeLists.txt) and
# the fuzz tree configured on its own (tests/fuzz) both define. Both take the
# lists from here, so a file added to a library reaches both builds.
#
#   velmora_library_sources(<the src folder>)
#
# sets VELMORA_<LIBRARY>_SOURCES in the caller's scope for UTIL, GATEWAY
# (with error.cpp), CRYPTO (with the mainnet guard of the onchain folder),
# ONCHAIN (without it), WALLET and ACL.
function(velmora_library_sources src)
  set(VELMORA_UTIL_SOURCES ${src}/util/runtime.cpp ${src}/util/json.cpp ${src}/util/text.cpp
                           ${src}/util/private_files.cpp PARENT_SCOPE)

  # Every source of the gateway folder: errors, the client and one file per group of records.
  file(GLOB gateway CONFIGURE_DEPENDS ${src}/gateway/*.cpp)
  set(VELMORA_GATEWAY_SOURCES ${gateway} PARENT_SCOPE)

  file(GLOB crypto CONFIGURE_DEPENDS ${src}/crypto/*.cpp)
  set(VELMORA_CRYPTO_SOURCES ${crypto} ${src}/onchain/guard.cpp PARENT_SCOPE)

  file(GLOB onchain CONFIGURE_DEPENDS ${src}/onchain/*.cpp)
  list(REMOVE_ITEM onchain ${src}/onchain/guard.cpp)
  set(VELMORA_ONCHAIN_SOURCES ${onchain} PARENT_SCOPE)

  file(GLOB wallet CONFIGURE_DEPENDS ${src}/wallet/*.cpp)
  set(VELMORA_WALLET_SOURCES ${wallet} PARENT_SCOPE)

  # The shell's rules that need no toolkit: who may invoke what, shortcut texts.
  set(VELMORA_ACL_SOURCES ${src}/shell/acl.cpp ${src}/shell/shortcut.cpp PARENT_SCOPE)
endfunction()
