# Everything here is work without a widget: it goes into qr_core.
file(GLOB _qr_services CONFIGURE_DEPENDS ${QR_DIR}/*.h ${QR_DIR}/*.cpp)
list(APPEND QR_CORE_SOURCES ${_qr_services})
