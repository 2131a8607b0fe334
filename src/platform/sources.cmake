list(APPEND QR_CORE_SOURCES ${QR_DIR}/errors.h)
