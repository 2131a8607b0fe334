list(APPEND QR_CORE_SOURCES ${QR_DIR}/launcher.h ${QR_DIR}/launcher.cpp ${QR_DIR}/run_to_end.h ${QR_DIR}/posted_waiters.h)
