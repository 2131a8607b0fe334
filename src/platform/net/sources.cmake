list(APPEND QR_CORE_SOURCES ${QR_DIR}/host_lookup.h ${QR_DIR}/host_lookup.cpp ${QR_DIR}/rate_bucket.h ${QR_DIR}/rate_bucket.cpp)
