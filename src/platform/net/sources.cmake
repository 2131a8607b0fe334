list(APPEND QR_CORE_SOURCES ${QR_DIR}/host_lookup.h ${QR_DIR}/host_lookup.cpp)
