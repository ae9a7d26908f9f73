# The end-to-end configuration's settings (included by tests/CMakeLists.txt):
# the program as released, but for the peers it knows by heart, which are the
# fixed loopback ports the end-to-end tests forward to peers of their own.
# Shortened native waits for those tests belong here too, as settings of this
# configuration only (cmake/BuildSettings.cmake); the release configuration
# keeps its own.
set(E2E_DEFAULT_GATEWAY_URL "http://127.0.0.1:${VELMORA_E2E_GATEWAY_PORT}")
set(E2E_CHAT_URL "http://127.0.0.1:${VELMORA_E2E_CHAT_PORT}")
# Long enough for the status cache (10 s) to lapse within a few cycles.
set(E2E_TRAY_POLL_PAUSE_MS 3000)
