# The transfer engine and what it stands on: no widget here, all of it goes into qr_core.
file(GLOB _qr_transfer CONFIGURE_DEPENDS ${QR_DIR}/*.h ${QR_DIR}/*.cpp)
list(APPEND QR_CORE_SOURCES ${_qr_transfer})
